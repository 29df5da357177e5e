#include "common/WorkDirectories.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace talwen {
namespace common {

namespace {

namespace fs = std::filesystem;

const char* const kOwnerPrefix = "wchat-recover process ";

// The process a lock file names; 0 when it names none (a file still being made).
long ownerOf(const std::string& text) {
    if (text.compare(0, std::char_traits<char>::length(kOwnerPrefix), kOwnerPrefix) != 0) return 0;
    const char* digits = text.c_str() + std::char_traits<char>::length(kOwnerPrefix);
    char* end = nullptr;
    const long process = std::strtol(digits, &end, 10);
    return end != digits && process > 0 && (*end == '\n' || *end == '\0') ? process : 0;
}

}  // namespace

std::unique_ptr<FileLock> lockWorkDirectory(const std::string& directory, std::string* failure) {
    const std::string path = (fs::u8path(directory) / kWorkLockName).u8string();
    return FileLock::create(path, kOwnerPrefix + std::to_string(currentProcessId()) + "\n", failure);
}

std::vector<AbandonedWork> removeAbandonedWork(const std::string& parent, const std::vector<std::string>& prefixes) {
    std::vector<AbandonedWork> found;
    std::error_code ec;
    fs::directory_iterator entries(fs::u8path(parent), ec);
    if (ec) return found;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().u8string();
        bool named = false;
        for (const std::string& prefix : prefixes) named = named || name.compare(0, prefix.size(), prefix) == 0;
        // A link is never followed: only a real directory of that name is looked into.
        if (!named || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
        AbandonedWork work;
        work.path = entry.path().u8string();
        {
            std::string text;
            const std::unique_ptr<FileLock> lock =
                FileLock::takeAbandoned((entry.path() / kWorkLockName).u8string(), &text);
            if (!lock) continue;  // not ours, or its run still lives
            work.process = ownerOf(text);
            if (work.process == 0) continue;
        }  // given up before the removal: Windows removes no open file
        fs::remove_all(entry.path(), ec);
        work.removed = !ec;
        if (ec) work.failure = ec.message();
        found.push_back(std::move(work));
    }
    return found;
}

std::string abandonedWorkText(const AbandonedWork& work) {
    const std::string what = "an earlier run's working directory left by process " + std::to_string(work.process);
    if (work.removed) return "removed " + what + ": " + work.path;
    return "cannot remove " + what + ": " + work.path + " (" + work.failure + ")";
}

}  // namespace common
}  // namespace talwen
