#pragma once

#include <string>

namespace talwen::backup {

// How the read of a backup's manifest ended. A manifest that cannot be read, or
// that stops at damage, must not pass for one that lists no file of the messenger.
struct ManifestReading {
    enum class Ending {
        Whole,      // read to its end
        Unreadable, // not a manifest that can be opened, or one without its file table
        Damaged,    // the read stopped at damage; the records before it were kept
        Stopped,    // a stop was asked for during the read
    };
    Ending ending = Ending::Whole;
    std::string why;        // for Unreadable, Damaged and Stopped: what the reader reported
    bool overLimit = false; // a limit of the selection left records out
};

} // namespace talwen::backup
