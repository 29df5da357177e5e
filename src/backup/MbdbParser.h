#pragma once

#include "backup/MbdbRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talwen::backup {

// Decodes the bytes of a Manifest.mbdb (big-endian):
//   header "mbdb" 0x05 0x00, then records until the end of the input.
// A record is domain, path, link target (strings), data hash, encryption key
// (data strings), 40 fixed bytes and propertyCount (name string, value data string)
// pairs. A string is a 2-byte length L and L bytes; L = 0xFFFF is the empty string.
// Never reads outside [data, data + size); a record cut off by the end of the input
// is dropped and the records before it are kept. Pure functions, thread-safe.
class MbdbParser {
public:
    // Which records a parse keeps: those of one domain (all when empty), at most
    // maxRecords of them. Dropping the others as they are read keeps the memory of
    // a large manifest to the records the caller needs. Records whose path
    // alwaysKeep accepts are counted apart, up to maxAlwaysKept: a manifest too long
    // to keep whole still gives the few files the caller cannot do without,
    // wherever they are listed.
    struct Selection {
        std::string domain;
        std::size_t maxRecords = SIZE_MAX;
        bool (*alwaysKeep)(const std::string& path) = nullptr;
        std::size_t maxAlwaysKept = 0;

        // What becomes of the next record of the selected domain: kept, dropped
        // (the limit of its kind is reached), or the read can stop (every limit is
        // reached). counts holds the records kept so far of either kind.
        enum class Verdict { Keep, Drop, Stop };
        struct Counts {
            std::size_t kept = 0;
            std::size_t alwaysKept = 0;
        };
        Verdict next(const std::string& path, Counts* counts) const;
    };

    // The file starts with the header of a Manifest.mbdb.
    static bool hasHeader(const std::uint8_t* data, std::size_t size);

    static std::vector<MbdbRecord> parse(const std::uint8_t* data, std::size_t size);
    // The selected records; *overLimit (when given) tells whether a limit of the
    // selection left records out.
    static std::vector<MbdbRecord> parse(const std::uint8_t* data, std::size_t size, const Selection& selection,
                                         bool* overLimit);

    // Text of a data string: the bytes unchanged when all lie in 0x20..0x7F, else
    // upper-case hexadecimal, two digits per byte.
    static std::string dataStringText(const std::uint8_t* bytes, std::size_t size);

    // The 40 fixed bytes as upper-case hexadecimal in groups of 2, 4, 4, 4, 4, 4, 4,
    // 4, 8, 1 and 1 bytes separated by one blank. Precondition: 40 bytes readable.
    static std::string statText(const std::uint8_t* fixed);
};

} // namespace talwen::backup
