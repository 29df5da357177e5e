#pragma once

#include "backup/FileRecord.h"
#include "backup/ManifestReading.h"
#include "backup/MbdbParser.h"
#include "backup/MbdbRecord.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace talwen::backup {

// Reads the file list of a Manifest.db, the SQLite manifest that backups of
// iOS 10 and later keep instead of Manifest.mbdb: table Files with fileID, domain,
// relativePath, flags (1 file, 2 directory, 4 link) and file.
//
// The database is opened read-only as immutable, so SQLite neither writes, locks
// nor creates journal files beside it. Only plain files are returned, each with
// fileName "<first two digits of fileID>/<fileID>", where the backup stores it.
// Rows whose fileID is not 40 hexadecimal digits are dropped, so no name taken
// from the database can point outside the backup directory. A damaged database
// gives the rows read before the damage; one that cannot be opened, or whose Files
// is no plain table (a view, a virtual table, a column computed as it is read: the
// backup author's SQL, which is never run), gives none. *reading (when given)
// tells which of these it was. A set *stop (may be null) ends the read at once.
class ManifestDb {
public:
    static std::vector<MbdbRecord> readFiles(const std::string& manifestPath);
    // The files of the selection (MbdbParser::Selection: a domain and limits).
    static std::vector<MbdbRecord> readFiles(const std::string& manifestPath, const MbdbParser::Selection& selection,
                                             ManifestReading* reading, const std::atomic<bool>* stop = nullptr);

    // The records of an encrypted backup's decrypted Manifest.db, keyed by the
    // files' fileName, for the files of the selection. A row whose "file" column
    // is not a file record is left out.
    static std::map<std::string, FileRecord> readFileRecords(const std::string& manifestPath,
                                                             const MbdbParser::Selection& selection,
                                                             ManifestReading* reading,
                                                             const std::atomic<bool>* stop = nullptr);

    static bool isFileId(const std::string& fileId);

private:
    static std::vector<MbdbRecord> readRows(const std::string& manifestPath, const MbdbParser::Selection& selection,
                                            ManifestReading* reading, std::map<std::string, FileRecord>* fileRecords,
                                            const std::atomic<bool>* stop);
};

} // namespace talwen::backup
