#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/PlatformFiles.h"

namespace talwen {
namespace common {

// The working directories of this program's runs. Each holds, while its run
// lives, a locked file naming the run's process (kWorkLockName); a run killed
// without cleaning up (kill -9, a crash, a power cut) leaves the file unlocked,
// and with it the copies and decrypted files it worked on. A later run removes
// such directories; nothing without our lock file, and nothing whose lock is
// held, is ever touched.
constexpr const char* kWorkLockName = ".wchat-recover.lock";

// Marks `directory` as this process's for as long as the result lives; null
// with the reason in *failure (may be null).
std::unique_ptr<FileLock> lockWorkDirectory(const std::string& directory, std::string* failure = nullptr);

struct AbandonedWork {
    std::string path;
    long process = 0;     // the process that left it
    bool removed = false;
    std::string failure;  // why it could not be removed
};

// Removes every directory directly inside `parent` whose name starts with one of
// `prefixes` and whose lock file says it is of a process that is gone; what it
// found, removed or not.
std::vector<AbandonedWork> removeAbandonedWork(const std::string& parent, const std::vector<std::string>& prefixes);

// The line that tells the user of one, for the log or the terminal.
std::string abandonedWorkText(const AbandonedWork& work);

}  // namespace common
}  // namespace talwen
