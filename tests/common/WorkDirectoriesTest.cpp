// A run's working directory is removed by a later run only once the process that
// made it is gone; nothing that is not ours, or whose owner lives, is touched.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/WorkDirectories.h"
#include "support/TempDir.h"

using namespace talwen::common;
namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A process that locks `directory` as a run does and is then killed (kill -9); its id.
pid_t lockedByAKilledProcess(const fs::path& directory) {
    const pid_t child = ::fork();
    if (child == 0) {
        const auto lock = lockWorkDirectory(directory.u8string());
        if (!lock) ::_exit(1);
        for (;;) ::pause();
    }
    const fs::path lockFile = directory / kWorkLockName;
    for (int waited = 0; waited < 10000 && readText(lockFile).empty(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace

TEST(WorkDirectories, OnlyOurDirectoriesWhoseProcessIsGoneAreRemoved) {
    wcrtest::TempDir temp("work-sweep");
    const fs::path parent = temp.path();
    const auto made = [&parent](const std::string& name) {
        fs::create_directories(parent / name / "decrypted-abc");
        writeText(parent / name / "MM.sqlite", "a copy of a database");
        return parent / name;
    };
    const pid_t killed = lockedByAKilledProcess(made("wchat-recover-killed"));
    auto live = lockWorkDirectory(made("wchat-recover-live").u8string());  // this process's
    ASSERT_NE(nullptr, live);
    made("wchat-recover-foreign");                                           // no lock file
    writeText(made("wchat-recover-unfinished") / kWorkLockName, "");         // no owner written yet
    writeText(made("other-name") / kWorkLockName, "wchat-recover process 1\n");  // not our name
    wcrtest::TempDir elsewhere("work-sweep-target");
    lockedByAKilledProcess(elsewhere.path());
    fs::create_directory_symlink(elsewhere.path(), parent / "wchat-recover-link");

    const std::vector<AbandonedWork> found = removeAbandonedWork(parent.u8string(), {"wchat-recover-"});
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ((parent / "wchat-recover-killed").u8string(), found[0].path);
    EXPECT_EQ(killed, found[0].process);
    EXPECT_TRUE(found[0].removed);
    EXPECT_EQ("removed an earlier run's working directory left by process " + std::to_string(killed) + ": " +
                  found[0].path,
              abandonedWorkText(found[0]));
    EXPECT_FALSE(fs::exists(parent / "wchat-recover-killed"));
    for (const char* kept :
         {"wchat-recover-live", "wchat-recover-foreign", "wchat-recover-unfinished", "other-name", "wchat-recover-link"})
        EXPECT_TRUE(fs::exists(parent / kept / "MM.sqlite") || fs::is_symlink(parent / kept)) << kept;
    EXPECT_TRUE(fs::exists(fs::path(elsewhere.path()) / kWorkLockName));

    EXPECT_TRUE(removeAbandonedWork(parent.u8string(), {"wchat-recover-"}).empty());

    // Once its owner gives the lock up, the live one is left behind too.
    live.reset();
    const std::vector<AbandonedWork> left = removeAbandonedWork(parent.u8string(), {"wchat-recover-"});
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(::getpid(), left[0].process);
    EXPECT_FALSE(fs::exists(parent / "wchat-recover-live"));
}
