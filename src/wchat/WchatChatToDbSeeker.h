#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sqlite_recovery/Database.h"
#include "sqlite_recovery/LiveRowReader.h"
#include "common/ErrorInfo.h"
#include "common/Logger.h"
#include "common/Stopwatch.h"
#include "sqlite_recovery/SeekProgressIndicator.h"
#include "sqlite_recovery/SqliteFacility.h"
#include "sqlite_recovery/TableBtree.h"
#include "wchat/CarvedChatScreen.h"
#include "wchat/ChatAttribution.h"
#include "wchat/LostPageRuns.h"
#include "sqlite_recovery/WalFile.h"
#include "wchat/PipelineStage.h"
#include "wchat/RecoveryStore.h"
#include "wchat/OtherFileCopies.h"
#include "wchat/SavedChatIndex.h"
#include "wchat/WchatChat.h"
#include "wchat/WchatFriend.h"
#include "wchat/WchatFriendDeducer.h"
#include "wchat/WchatFriendTracer.h"

namespace talwen {
namespace wchat {

// Turns one copy of the messenger's database into a recovery store, in sixteen
// stages: live contacts, carved contacts, their merge and storage; live and carved
// conversation tables, their merge and b-tree walk; the contact index; the copy of
// every live message; the carving of every message of the file, stored with its
// deduced conversation and sender; the store's counters and indexes.
//
// One object serves one recovery: construct, configure, run once, then query the
// store through getTargetDb while the object lives. run and every callback run on
// the caller's thread; the carving seeks start and join their own threads.
class WchatChatToDbSeeker {
public:
    // seekFlags of run.
    static constexpr uint32_t kSeekFriends = 0x1;
    static constexpr uint32_t kSeekChatTables = 0x2;
    // Rows per select and per store transaction when live messages are copied.
    static constexpr uint32_t kDumpBatchRows = 1000;
    // The same by row id ranges (no rows read again to skip them).
    static constexpr uint32_t kDumpRangeRows = 5000;
    // Copies live messages by LIMIT/OFFSET pages instead of row id ranges: the
    // plain way, kept to compare with (same rows, same order) and used for a
    // table without row ids.
    void setLiveCopyByOffset(bool byOffset) { liveCopyByOffset = byOffset; }

    // targetPath empty: the store is a database without a file name that lives as
    // long as the object keeps it open. logger may be null and is not owned.
    WchatChatToDbSeeker(const std::string& sourcePath, const std::string& targetPath,
                        common::Logger* logger);
    ~WchatChatToDbSeeker();
    WchatChatToDbSeeker(const WchatChatToDbSeeker&) = delete;
    WchatChatToDbSeeker& operator=(const WchatChatToDbSeeker&) = delete;

    // Told of every stage's begin and end; not owned, may be null.
    void setStageObserver(StageObserver* observer) { stageObserver = observer; }
    // When the flag turns true (from any thread), run stops at the next stage or
    // batch boundary with code -1 "Recovery cancelled!"; a carving seek ends within
    // a page when a stop is also requested on its progress indicator. A message
    // seek cut short still finishes the store, which then holds a partial result.
    // Not owned, may be null.
    void setCancelFlag(const std::atomic<bool>* flag) { cancelFlag = flag; }
    // Contacts read elsewhere (the contact database of current app versions), kept
    // with the source's own live contacts; a contact the source also has is the
    // source's. `unread` is why such a source could not be read: a reason of a
    // partial result. Before run.
    void addKnownContacts(std::vector<std::shared_ptr<WchatFriend>> contacts, const std::string& unread = "");

    // The source is known to be one of the messenger's databases (taken from its
    // place in a backup): one whose schema lists no table of the messenger (a
    // message file whose conversations were all deleted) is carved all the same
    // instead of being refused as another program's database. Before run.
    void setKnownMessengerFile(bool known) { knownMessengerFile = known; }
    // The store is one of an account's several: its counters and indexes are
    // left to the merge of the files (StoreMerger::finish). Before run.
    void setMergedLater(bool later) { mergedLater = later; }
    // The live messages' links as the live copy tallied them (see CountedLinks),
    // complete once the run has finished its store.
    const RecoveryStore::CountedLinks& getLiveCounted() const { return liveCounted; }

    // Not owned; each may be null.
    void setFriendSeekProgress(sqlite::SeekProgressIndicator* progress) { friendSeekProgress = progress; }
    void setChatTableSeekProgress(sqlite::SeekProgressIndicator* progress) {
        chatTableSeekProgress = progress;
    }
    void setChatSeekProgress(sqlite::SeekProgressIndicator* progress) { chatSeekProgress = progress; }

    // Runs the sixteen stages with threadCount seek threads per carving seek
    // (0 counts as 1). A damaged source does not stop it: a table, batch, row or
    // definition that cannot be read, or pages missing from the file's end, are
    // skipped with a reason (getPartialReasons, also kept in the store) and the run
    // goes on, carving every page there is. It stops at the first other failing
    // stage (the source cannot be opened at all, the store cannot be written, a
    // cancel); the carving of messages and the store's completion always run
    // together, and the first failure of the two is the one reported. A second call
    // is refused: one object, one recovery.
    void run(uint32_t threadCount, uint32_t seekFlags, common::ErrorInfo* error);

    // The store (null before stage 2 and after close). Query its connection with
    // SqliteAssistant::query, e.g. "SELECT * FROM WC_ChatInRoom WHERE rcFriendId = 3".
    RecoveryStore* getStore() const { return store.get(); }
    sqlite3* getTargetDb() const { return store ? store->connection() : nullptr; }
    // Lets go of everything the source's scan needed (its connection, the mapped
    // file, the contact and message indexes) and keeps the store open: the next
    // file of an account is scanned while this store waits for its rows.
    void releaseSource();
    // Carved copies of messages live in the files scanned before are not stored
    // (see OtherFileCopies); not owned, may be null, set before run().
    void setOtherFileCopies(OtherFileCopies* copies) { otherFileCopies = copies; }
    // The same, asked for when the carving of messages begins (null: none): the
    // files scanned before may still be being added to the store while this
    // file's live rows are copied.
    void setOtherFileCopiesSource(std::function<OtherFileCopies*()> source) {
        otherFileCopiesSource = std::move(source);
    }
    // Closes both connections (the store's kept statements are finalized first)
    // and the page reader, and empties the contact and message indexes.
    void close();

    // Stage operations, in the order run calls them.
    void createTargetDb(common::ErrorInfo* error);
    void loadDatabase(common::ErrorInfo* error);
    // Reads the write-ahead log beside the copy, if any; never fails the run.
    void loadWal();
    // The conversation table each frame of the log was a page of, as the log proves
    // it (see WchatFriendDeducer::setFrameTables); empty without a log.
    void proveFrameTables();
    std::vector<std::shared_ptr<WchatFriend>> seekWchatFriends(uint32_t threadCount,
                                                               common::ErrorInfo* error);
    std::vector<std::shared_ptr<sqlite::TableBtree>> seekWchatTableBtrees(uint32_t threadCount,
                                                                  common::ErrorInfo* error);
    uint32_t walkTableBtrees(const std::vector<std::shared_ptr<sqlite::TableBtree>>& tables,
                             common::ErrorInfo* error);
    uint32_t dumpAllWchatChats(const std::vector<std::shared_ptr<sqlite::TableBtree>>& tables,
                               common::ErrorInfo* error);
    // Stores one batch of live messages of the table with hashed owner name hash,
    // with its conversation and sender ties; ownerId is found or made up once.
    void writeLiveBatch(const std::vector<std::shared_ptr<WchatChat>>& batch, const std::string& hash,
                        int64_t& ownerId, common::ErrorInfo* error);
    // nextTable, when given, is the table copied next: its first rows are read
    // while the last rows of this one are stored.
    uint32_t dumpWchatChats(const std::string& tableName, const std::string* nextTable, common::ErrorInfo* error);
    uint32_t seekWchatChats(uint32_t threadCount, common::ErrorInfo* error);

    // Live contacts in order (duplicates kept), then each carved contact whose user
    // name was not seen yet.
    static std::vector<std::shared_ptr<WchatFriend>> mergeWchatFriends(
        const std::vector<std::shared_ptr<WchatFriend>>& live,
        const std::vector<std::shared_ptr<WchatFriend>>& carved);
    // Live tables followed by carved ones; a table found both ways is listed twice.
    static std::vector<std::shared_ptr<sqlite::TableBtree>> mergeTableBtrees(
        const std::vector<std::shared_ptr<sqlite::TableBtree>>& live,
        const std::vector<std::shared_ptr<sqlite::TableBtree>>& carved);

    // Why the result is partial: what the file held that could not be read (a
    // table, rows, pages, a definition), one line each, in the order met. Empty
    // when the whole file was read. At most kMaxPartialReasons lines; the last
    // one then counts those left out.
    const std::vector<std::string>& getPartialReasons() const { return partialReasons; }
    static constexpr size_t kMaxPartialReasons = 100;

    const WchatFriendTracer& getTracer() const { return tracer; }
    // The contacts made up for tables whose owner the file names nowhere, with
    // the table's hash: rcFriendId -> hash (another file may name them).
    std::map<int64_t, std::string> getNamelessOwners() const { return attribution.unprovenNamelessOwners(); }
    // Whole pages of the file as the page reader found them (0 before it opened it).
    uint32_t getPageCount() const { return database.getPages(); }
    // Carved rows of the message seek turned away as not being messages.
    uint64_t getRejectedChats() const { return chatScreen.rejected(); }
    const CarvedChatScreen& getChatScreen() const { return chatScreen; }
    // Stale carved copies merged into one message each.
    int64_t getMergedCopies() const { return mergedCopies; }
    const SavedChatIndex& getSavedChats() const { return savedChats; }
    // The copy's write-ahead log as read (null without one), and what in it was not sound.
    const sqlite::WalFile* getWal() const { return wal.get(); }

private:
    void beginStage(Stage stage, uint32_t threadCount = 0);
    void endStage(Stage stage, StageReport report);
    bool cancelled(common::ErrorInfo* error) const;
    bool stopRequested() const;
    // Whether the source's schema lists a Friend table (true when it cannot be read:
    // damage is carved as before). A message file of current app versions has none.
    bool sourceHasFriendTable() const;
    std::vector<std::shared_ptr<WchatFriend>> withKnownContacts(std::vector<std::shared_ptr<WchatFriend>> live) const;
    // Stages 3 to 15; false when a failure (not a stop) leaves nothing to finish.
    // firstCarvedId: the id of the first carved message, 0 when the seek never began.
    bool searchAndCopy(uint32_t threads, uint32_t seekFlags, common::ErrorInfo* error, int64_t* firstCarvedId);
    // Stage 16: merges, ties what is left and completes the store's counters and indexes.
    void finishStore(int64_t firstCarvedId, common::ErrorInfo* error);
    // The id the next stored message gets; 0 when the store cannot tell.
    int64_t nextChatId() const;
    // The largest MesLocalID each live table gave out, by its owner's rcFriendId.
    std::map<int64_t, int64_t> lastLiveIds() const;
    // What the runs of lost pages need to know of the live tables.
    LostPageRuns::Surviving survivingTables() const;
    uint64_t estimateRows(const std::string& tableName) const;
    // Damage met in the source: noted, and the run goes on without it.
    void notePartial(const std::string& reason);
    // A source failure of a stage becomes a reason and is cleared; true if there was one.
    bool absorb(const std::string& what, common::ErrorInfo* error);
    // Live rows read one by one after their batch failed (see dumpWchatChats).
    std::vector<std::shared_ptr<WchatChat>> selectChatsOneByOne(const std::string& tableName, uint32_t offset,
                                                                common::ErrorInfo* error);
    std::vector<std::shared_ptr<WchatFriend>> selectFriendsOneByOne(common::ErrorInfo* error);

    // When the SQLite library cannot read the file's schema (a damaged header, a
    // file cut short), the page engine reads it from page 1, and the live rows of
    // each table from its root page: they stay live instead of being carved as
    // deleted. Called once the file is loaded; notes why.
    void readSchemaPageByPageIfRefused();
    // Makes the reader and reads the schema with it, once; false without the loaded file.
    bool readPageSchema();
    // The schema's statement of table `name` read page by page, if it has one.
    std::optional<std::string> schemaSqlOf(const std::string& name) const;
    // The live contacts read page by page, with their Friend_Ext columns.
    std::vector<std::shared_ptr<WchatFriend>> readFriendsPageByPage();
    // The live conversation tables of the schema read page by page.
    std::vector<std::shared_ptr<sqlite::TableBtree>> chatTablesPageByPage() const;
    // Copies the live messages of one table read page by page, as dumpWchatChats
    // does; with `skip` (sorted MesLocalIDs) only the rows not among them.
    uint32_t dumpChatsPageByPage(const sqlite::TableBtree& table, common::ErrorInfo* error,
                                 const std::vector<int64_t>* skip = nullptr);
    // Reads every live row of table `name` page by page (rows hands each on and
    // returns false to stop; false then, or when the table's definition cannot
    // be read); a walk that missed rows is a reason of its own.
    bool readTablePageByPage(const std::string& name, uint32_t root,
                             const std::function<bool(const sqlite::Record&)>& rows);
    void noteUnreadRows(const std::string& name, const sqlite::LiveRowReader::Walk& walk);

    std::string sourcePath;
    std::string targetPath;
    std::vector<std::shared_ptr<WchatFriend>> knownContacts;
    common::Logger* logger;
    sqlite3* sourceDb = nullptr;
    std::unique_ptr<RecoveryStore> store;
    sqlite::Database database;
    sqlite::ByteArray fileBuffer;
    // The page engine's reader of live rows, with the schema it read from page 1
    // (made when first needed); schemaByPages: the library cannot read the
    // schema, so every live row is read this way.
    std::unique_ptr<sqlite::LiveRowReader> liveReader;
    std::vector<sqlite::LiveRowReader::SchemaRow> pageSchema;
    bool schemaByPages = false;
    // The copy's write-ahead log (sourcePath + "-wal"), when it has frames.
    std::unique_ptr<sqlite::WalFile> wal;
    std::vector<std::string> frameTables;
    std::vector<uint32_t> frameOwnerRoots;  // the b-tree each frame was a page of, by frame index
    sqlite::SeekProgressIndicator* friendSeekProgress = nullptr;
    sqlite::SeekProgressIndicator* chatTableSeekProgress = nullptr;
    sqlite::SeekProgressIndicator* chatSeekProgress = nullptr;
    WchatFriendTracer tracer;
    SavedChatIndex savedChats;
    OtherFileCopies* otherFileCopies = nullptr;
    std::function<OtherFileCopies*()> otherFileCopiesSource;
    CarvedChatScreen chatScreen;
    ChatAttribution attribution;
    int64_t mergedCopies = 0;
    std::shared_ptr<WchatFriendDeducer> deducer;
    // The owner (rcFriendId) of each live table copied, by table name.
    std::map<std::string, int64_t> liveTableOwners;
    // The counters of the live copy's links, added up as they are written: the
    // store's finish then reads only the carved messages' links.
    RecoveryStore::CountedLinks liveCounted;
    // The surviving tables' gaps, built from the live messages as they are written.
    LostPageRuns::GapBuilder liveGaps;

    StageObserver* stageObserver = nullptr;
    const std::atomic<bool>* cancelFlag = nullptr;
    // Friend_Ext is a plain table, read with Friend.
    bool friendExtRead = true;
    common::Stopwatch stageWatch;
    uint64_t dumpEstimate = 0;  // live messages expected by the copy
    uint64_t dumpDone = 0;
    bool runCalled = false;
    std::vector<std::string> partialReasons;
    size_t partialLeftOut = 0;
    bool dumpReadFailed = false;  // the last dumpWchatChats failed reading the source
    uint32_t oneByOneSpan = 0;     // rows the last selectChatsOneByOne tried
    uint32_t oneByOneSkipped = 0;  // rows of the current table it could not read
    std::string oneByOneFailure;   // the first of them
    // The library failed to read live rows (not: rows the translation refused)
    // of the Friend table, of the conversation table being copied.
    bool friendsMissedByLibrary = false;
    bool chatsMissedByLibrary = false;
    std::vector<int64_t> copiedIds;  // MesLocalIDs the library copied of that table
    bool liveCopyByOffset = false;
    bool knownMessengerFile = false;
    bool mergedLater = false;
    // The first batch of the next conversation table (by row id ranges), read on
    // a worker thread while the last batch of the table before it is stored: most
    // tables fit in one or two batches, so without it the copy would mostly wait
    // for the source. It reads the source only, and is taken (or waited for and
    // dropped) before anything else reads the source.
    struct ReadAhead {
        std::vector<std::shared_ptr<WchatChat>> batch;
        int64_t lastRowId = 0;
        common::ErrorInfo error;
    };
    std::string readAheadTable;
    std::future<ReadAhead> readAhead;
    // The read-ahead batch of tableName when it was read without failure; waits for
    // any read ahead and drops one of another table.
    std::optional<ReadAhead> takeReadAhead(const std::string& tableName);
};

}  // namespace wchat
}  // namespace talwen
