// The record manager behind BTRCALL: record files stored as SQLite databases
// (record_file_format.h), record locks in companion lock files
// (record_locks.h), position blocks that name a cursor of this process.

#include "btrcall.h"
#include "common/deployment_settings.h"
#include "file_names.h"
#include "record_file_format.h"
#include "record_locks.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mirvel::btr {
namespace {

// The rows that a Get can ask for along one key.
enum Query {
    QueryFirst,
    QueryLast,
    QueryNext,
    QueryPrevious,
    QueryEqual,
    QueryGreaterOrEqual,
    QueryGreater,
    QueryLessThan,
    QueryLessThanOrEqual,
    QueryNextBatch,     // up to ?3 rows after the position
    QueryPreviousBatch, // up to ?3 rows before it, nearest first
    QueryCount,
};

// Rows fetched ahead by one query for the Gets that step along a key.
constexpr int kReadAhead = 64;

int16_t statusOf(int sqliteCode)
{
    // A hot journal that this connection may not roll back, or whose rollback
    // could not delete it (a read-only folder).
    if (sqliteCode == SQLITE_READONLY_ROLLBACK || sqliteCode == SQLITE_IOERR_DELETE)
        return StatusNeedsRecovery;
    switch (sqliteCode & 0xFF) {
    case SQLITE_CONSTRAINT:
        return StatusDuplicateKey;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return StatusFileLocked;
    case SQLITE_READONLY:
        return StatusAccessDenied;
    case SQLITE_FULL:
        return StatusDiskFull;
    case SQLITE_NOTADB:
        return StatusNotARecordFile;
    default:
        return StatusIoError;
    }
}

// How writes reach the disk, from the deployment setting RecordFileSync:
// "full" (the default) makes every completed write survive a power loss;
// "normal" and "off" survive the end of the program only, not a power loss.
const char *syncPragma()
{
    std::string value = "full";
    try {
        value = DeploymentSettings::forProgram().value(Setting::RecordFileSync);
    } catch (const std::exception &) {
        // an unreadable mirvel.ini: keep the safe default
    }
    if (value == "off")
        return "PRAGMA synchronous = OFF";
    if (value == "normal")
        return "PRAGMA synchronous = NORMAL";
    return "PRAGMA synchronous = FULL";
}

struct Row
{
    std::int64_t id = 0;
    std::string data;
};

// One SQLite connection to one record file, shared by every position block of
// this process that has the file open (so that a transaction sees its own
// writes through all of them). Statements are prepared once and reset after
// every use, so no read transaction stays open between calls.
class Store
{
public:
    ~Store()
    {
        // Back to a single self-contained file (SQLite deletes the journal
        // unless another connection is writing).
        if (!m_readOnly)
            sqlite3_exec(m_db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
        for (auto &perKey : m_queries)
            for (sqlite3_stmt *s : perKey)
                sqlite3_finalize(s);
        for (sqlite3_stmt *s : {m_byId, m_insert, m_update, m_updateData, m_delete, m_count})
            sqlite3_finalize(s);
        if (m_inTransaction)
            m_marks->unlockWriter();
        sqlite3_close_v2(m_db);
    }

    // A file that a killed writer left with a hot journal has the journal
    // rolled back first, also for a read-only open and in a read-only folder:
    // every open must see the data from before the interrupted transaction.
    static int16_t open(const std::filesystem::path &path, bool readOnly, std::shared_ptr<Store> &out)
    {
        int16_t status = openConnection(path, readOnly, out);
        if (status == StatusNeedsRecovery)
            status = rollBackInterruptedWrite(path) ? openConnection(path, readOnly, out) : StatusNeedsRecovery;
        return status;
    }

    const FileDescription &description() const { return m_description; }
    bool readOnly() const { return m_readOnly; }
    bool inTransaction() const { return m_inTransaction; }

    std::string keyValue(int key, std::string_view record) const
    {
        std::string value;
        for (const auto &s : m_description.keys[static_cast<std::size_t>(key)].segments)
            value.append(record.substr(static_cast<std::size_t>(s.offset), static_cast<std::size_t>(s.length)));
        return value;
    }

    // 0 and `row` filled, 9 when no row qualifies, else an error status.
    int16_t fetch(Query q, int key, std::string_view keyValue, std::int64_t id, Row &row)
    {
        sqlite3_stmt *s = m_queries[static_cast<std::size_t>(key)][q];
        sqlite3_bind_blob(s, 1, keyValue.data(), static_cast<int>(keyValue.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 2, id);
        return stepRow(s, row);
    }

    // Up to `limit` rows stepping from the position (Next or Previous), in
    // the order the Gets meet them; none at the end of the file.
    int16_t fetchBatch(Query q, int key, std::string_view keyValue, std::int64_t id, int limit,
                       std::vector<Row> &rows)
    {
        sqlite3_stmt *s = m_queries[static_cast<std::size_t>(key)][q == QueryNext ? QueryNextBatch : QueryPreviousBatch];
        sqlite3_bind_blob(s, 1, keyValue.data(), static_cast<int>(keyValue.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 2, id);
        sqlite3_bind_int(s, 3, limit);
        int16_t status = StatusSuccess;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            Row row;
            row.id = sqlite3_column_int64(s, 0);
            const auto *bytes = static_cast<const char *>(sqlite3_column_blob(s, 1));
            const int size = sqlite3_column_bytes(s, 1);
            if (size != m_description.recordLength || !bytes) {
                status = StatusIoError;
                break;
            }
            row.data.assign(bytes, static_cast<std::size_t>(size));
            rows.push_back(std::move(row));
        }
        if (status == StatusSuccess && rc != SQLITE_DONE && rc != SQLITE_ROW)
            status = statusOf(rc);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return status;
    }

    // The file change counter (header bytes 24-27), which every committed
    // write increments, read through SQLite's own descriptor so that no other
    // descriptor of this process ever closes on the file. nullopt when unreadable.
    std::optional<std::uint32_t> changeCounter()
    {
        sqlite3_file *file = nullptr;
        if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
            || !file->pMethods)
            return std::nullopt;
        unsigned char bytes[4];
        if (file->pMethods->xRead(file, bytes, 4, 24) != SQLITE_OK)
            return std::nullopt;
        return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8)
               | bytes[3];
    }

    int16_t fetchById(std::int64_t id, Row &row)
    {
        sqlite3_bind_int64(m_byId, 1, id);
        return stepRow(m_byId, row);
    }

    int16_t insert(std::string_view record, std::int64_t &id)
    {
        bindRecord(m_insert, record);
        const int rc = sqlite3_step(m_insert);
        sqlite3_reset(m_insert);
        if (rc != SQLITE_DONE)
            return statusOf(rc);
        id = sqlite3_last_insert_rowid(m_db);
        return StatusSuccess;
    }

    int16_t update(std::int64_t id, std::string_view record)
    {
        Row old;
        if (const int16_t status = fetchById(id, old); status != StatusSuccess)
            return status == StatusEndOfFile ? StatusConflict : status;
        bool keysChanged = false;
        for (std::size_t k = 0; k < m_description.keys.size() && !keysChanged; ++k)
            keysChanged = keyValue(static_cast<int>(k), old.data) != keyValue(static_cast<int>(k), record);
        if (!keysChanged) {
            sqlite3_bind_blob(m_updateData, 1, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(m_updateData, 2, id);
            return stepChange(m_updateData);
        }
        bindRecord(m_update, record);
        sqlite3_bind_int64(m_update, static_cast<int>(m_description.keys.size()) + 2, id);
        return stepChange(m_update);
    }

    int16_t remove(std::int64_t id)
    {
        sqlite3_bind_int64(m_delete, 1, id);
        return stepChange(m_delete);
    }

    int16_t count(std::uint32_t &n)
    {
        const int rc = sqlite3_step(m_count);
        if (rc == SQLITE_ROW)
            n = static_cast<std::uint32_t>(sqlite3_column_int64(m_count, 0));
        sqlite3_reset(m_count);
        return rc == SQLITE_ROW ? StatusSuccess : statusOf(rc);
    }

    // The write-transaction mark comes first: a second writer then fails at
    // once instead of waiting in SQLite for a transaction that may last long.
    int16_t begin()
    {
        if (!m_marks->tryLockWriter() && m_marks->usable())
            return StatusFileLocked;
        const int16_t status = exec("BEGIN IMMEDIATE");
        m_inTransaction = status == StatusSuccess;
        if (!m_inTransaction)
            m_marks->unlockWriter();
        return status;
    }

    int16_t commit()
    {
        int16_t status = exec("COMMIT");
        if (status != StatusSuccess)
            exec("ROLLBACK");
        m_inTransaction = false;
        m_marks->unlockWriter();
        return status;
    }

    void rollback()
    {
        exec("ROLLBACK");
        m_inTransaction = false;
        m_marks->unlockWriter();
    }

    // Another position block's store or another process has a write
    // transaction open on the file: a lock or write now could only wait.
    bool writerElsewhere() const { return !m_inTransaction && m_marks->writerElsewhere(); }

private:
    Store() = default;

    static int16_t openConnection(const std::filesystem::path &path, bool readOnly, std::shared_ptr<Store> &out)
    {
        auto store = std::shared_ptr<Store>(new Store);
        store->m_readOnly = readOnly;
        const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
        int rc = sqlite3_open_v2(path.c_str(), &store->m_db, flags, nullptr);
        if (rc != SQLITE_OK)
            return rc == SQLITE_CANTOPEN ? StatusFileNotFound : statusOf(rc);
        store->m_marks = std::make_unique<RecordLocks>(path);
        const int16_t status = store->load();
        if (status != StatusSuccess)
            return status;
        out = std::move(store);
        return StatusSuccess;
    }

    // Rolls back the hot journal of `path` through a short read-write
    // connection in exclusive locking mode, which zeroes the journal's header
    // instead of deleting it: write permission on the file and its journal is
    // enough, the folder may be read-only. (A journal mode would not do: its
    // PRAGMA reads the file, and so rolls back, before it takes effect.) The
    // zeroed journal is harmless; the next writer's close removes it. False
    // when it cannot be done.
    static bool rollBackInterruptedWrite(const std::filesystem::path &path)
    {
        sqlite3 *db = nullptr;
        bool done = false;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK
            && !sqlite3_db_readonly(db, "main")) { // SQLite falls back to read-only on a read-only file
            sqlite3_busy_timeout(db, 2000);
            sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
            sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
            done = sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE; SELECT count(*) FROM sqlite_schema", nullptr,
                                nullptr, nullptr)
                   == SQLITE_OK;
        }
        sqlite3_close_v2(db);
        return done;
    }

    // Runs a PRAGMA that answers with a text: 0 when the answer is
    // `expected`, the status of a failure, or `otherAnswer`.
    int16_t pragmaAnswers(const char *sql, std::string_view expected, int16_t otherAnswer)
    {
        sqlite3_stmt *s = nullptr;
        int rc = sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(s);
        int16_t status = rc == SQLITE_ROW ? otherAnswer : statusOf(rc);
        if (rc == SQLITE_ROW) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
            if (text && std::string_view(text) == expected)
                status = StatusSuccess;
        }
        sqlite3_finalize(s);
        return status;
    }

    int16_t exec(const char *sql) { return statusOrSuccess(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr)); }

    static int16_t statusOrSuccess(int rc) { return rc == SQLITE_OK ? StatusSuccess : statusOf(rc); }

    int16_t stepRow(sqlite3_stmt *s, Row &row)
    {
        const int rc = sqlite3_step(s);
        int16_t status = StatusSuccess;
        if (rc == SQLITE_ROW) {
            row.id = sqlite3_column_int64(s, 0);
            const auto *bytes = static_cast<const char *>(sqlite3_column_blob(s, 1));
            const int size = sqlite3_column_bytes(s, 1);
            if (size != m_description.recordLength || !bytes)
                status = StatusIoError; // a record of the wrong length: the file is damaged
            else
                row.data.assign(bytes, static_cast<std::size_t>(size));
        } else {
            status = rc == SQLITE_DONE ? StatusEndOfFile : statusOf(rc);
        }
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return status;
    }

    int16_t stepChange(sqlite3_stmt *s)
    {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            return statusOf(rc);
        return sqlite3_changes(m_db) == 1 ? StatusSuccess : StatusConflict;
    }

    // Binds data and the key columns as ?1, ?2 ... ?(keys + 1).
    void bindRecord(sqlite3_stmt *s, std::string_view record)
    {
        sqlite3_bind_blob(s, 1, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
        for (std::size_t k = 0; k < m_description.keys.size(); ++k) {
            const std::string value = keyValue(static_cast<int>(k), record);
            sqlite3_bind_blob(s, static_cast<int>(k) + 2, value.data(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT);
        }
    }

    sqlite3_stmt *prepare(const std::string &sql, int16_t &status)
    {
        sqlite3_stmt *s = nullptr;
        const int rc = sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        if (rc != SQLITE_OK && status == StatusSuccess)
            status = rc == SQLITE_NOTADB ? StatusNotARecordFile : StatusIoError;
        return s;
    }

    // Reads a small integer result of `sql`; false when the file does not answer.
    bool scalar(const char *sql, std::int64_t &value, int &rc)
    {
        sqlite3_stmt *s = nullptr;
        rc = sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(s);
            if (rc == SQLITE_ROW)
                value = sqlite3_column_int64(s, 0);
        }
        sqlite3_finalize(s);
        return rc == SQLITE_ROW;
    }

    // Checks the marks, then the structure, before anything else touches the file.
    int16_t load()
    {
        sqlite3_extended_result_codes(m_db, 1);
        sqlite3_busy_timeout(m_db, 2000);
        // A file from outside must not run its own code inside our statements.
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);

        std::int64_t appId = 0, version = 0, foreign = 0;
        int rc = SQLITE_OK;
        if (!scalar("PRAGMA application_id", appId, rc))
            return rc == SQLITE_NOTADB ? StatusNotARecordFile : statusOf(rc);
        if (appId != static_cast<std::int32_t>(kApplicationId))
            return StatusNotARecordFile;
        if (!scalar("PRAGMA user_version", version, rc))
            return statusOf(rc);
        if (version != kFormatVersion)
            return StatusNotARecordFile;
        if (!scalar("SELECT count(*) FROM sqlite_schema WHERE type IN ('trigger', 'view')", foreign, rc))
            return statusOf(rc);
        if (foreign != 0)
            return StatusNotARecordFile;
        // How far a completed write has reached the disk when the call
        // returns: as RecordFileSync says (see syncPragma).
        if (sqlite3_exec(m_db, syncPragma(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return StatusIoError;
        // While open, a commit overwrites the journal's header instead of
        // creating and deleting the journal; the last close removes it again.
        // A file that another program keeps in WAL mode stays refused: its
        // committed writes would not be in the file that a backup copies.
        if (!m_readOnly) {
            if (const int16_t status = pragmaAnswers("PRAGMA journal_mode = PERSIST", "persist", StatusNotARecordFile);
                status != StatusSuccess)
                return status;
        }
        // Reads come from the file mapped into memory rather than one system
        // call per page: a whole master is read in key order, which is not
        // the order its records lie in. Only speed depends on it.
        sqlite3_exec(m_db, "PRAGMA mmap_size = 1073741824", nullptr, nullptr, nullptr);

        std::int64_t recordLength = 0, infoRows = 0;
        if (!scalar("SELECT count(*) FROM file_info", infoRows, rc) || infoRows != 1
            || !scalar("SELECT record_length FROM file_info", recordLength, rc))
            return StatusIoError;
        m_description.recordLength = static_cast<int>(std::clamp<std::int64_t>(recordLength, -1, 1 << 20));

        int16_t status = StatusSuccess;
        sqlite3_stmt *s = prepare("SELECT key_number, segment, offset, length, duplicates FROM key_segments"
                                  " ORDER BY key_number, segment",
                                  status);
        while (status == StatusSuccess && (rc = sqlite3_step(s)) == SQLITE_ROW) {
            const std::int64_t key = sqlite3_column_int64(s, 0);
            const std::int64_t segment = sqlite3_column_int64(s, 1);
            auto &keys = m_description.keys;
            if (key == static_cast<std::int64_t>(keys.size()) && key < kMaxKeys && segment == 0)
                keys.push_back({{}, sqlite3_column_int64(s, 4) != 0});
            else if (keys.empty() || key != static_cast<std::int64_t>(keys.size()) - 1
                     || segment != static_cast<std::int64_t>(keys.back().segments.size())
                     || segment >= kMaxSegments)
                status = StatusIoError; // numbers with gaps or out of order
            if (status == StatusSuccess)
                keys.back().segments.push_back(
                    {static_cast<int>(std::clamp<std::int64_t>(sqlite3_column_int64(s, 2), -1, 1 << 20)),
                     static_cast<int>(std::clamp<std::int64_t>(sqlite3_column_int64(s, 3), -1, 1 << 20))});
        }
        if (status == StatusSuccess && rc != SQLITE_DONE)
            status = statusOf(rc);
        sqlite3_finalize(s);
        if (status != StatusSuccess)
            return status;
        if (!m_description.problem().empty())
            return StatusIoError;
        return prepareStatements();
    }

    int16_t prepareStatements()
    {
        int16_t status = StatusSuccess;
        const std::size_t keyCount = m_description.keys.size();
        m_queries.resize(keyCount);
        for (std::size_t k = 0; k < keyCount; ++k) {
            const std::string c = "k" + std::to_string(k);
            const std::string select = "SELECT id, data FROM records ";
            const std::string up = " ORDER BY " + c + ", id LIMIT 1";
            const std::string down = " ORDER BY " + c + " DESC, id DESC LIMIT 1";
            // Every query names ?1 and ?2 so that binding is the same for all.
            const std::string both = " AND ?2 IS NOT NULL";
            auto &q = m_queries[k];
            q[QueryFirst] = prepare(select + "WHERE ?1 IS NOT NULL" + both + up, status);
            q[QueryLast] = prepare(select + "WHERE ?1 IS NOT NULL" + both + down, status);
            q[QueryNext] = prepare(select + "WHERE (" + c + ", id) > (?1, ?2)" + up, status);
            q[QueryPrevious] = prepare(select + "WHERE (" + c + ", id) < (?1, ?2)" + down, status);
            q[QueryEqual] = prepare(select + "WHERE " + c + " = ?1" + both + up, status);
            q[QueryGreaterOrEqual] = prepare(select + "WHERE " + c + " >= ?1" + both + up, status);
            q[QueryGreater] = prepare(select + "WHERE " + c + " > ?1" + both + up, status);
            q[QueryLessThan] = prepare(select + "WHERE " + c + " < ?1" + both + down, status);
            q[QueryLessThanOrEqual] = prepare(select + "WHERE " + c + " <= ?1" + both + down, status);
            const std::string upMany = " ORDER BY " + c + ", id LIMIT ?3";
            const std::string downMany = " ORDER BY " + c + " DESC, id DESC LIMIT ?3";
            q[QueryNextBatch] = prepare(select + "WHERE (" + c + ", id) > (?1, ?2)" + upMany, status);
            q[QueryPreviousBatch] = prepare(select + "WHERE (" + c + ", id) < (?1, ?2)" + downMany, status);
        }
        std::string columns = "data", params = "?1", assignments = "data = ?1";
        for (std::size_t k = 0; k < keyCount; ++k) {
            const std::string n = std::to_string(k);
            const std::string p = "?" + std::to_string(k + 2);
            columns += ", k" + n;
            params += ", " + p;
            assignments += ", k" + n + " = " + p;
        }
        m_byId = prepare("SELECT id, data FROM records WHERE id = ?1", status);
        m_insert = prepare("INSERT INTO records(" + columns + ") VALUES(" + params + ")", status);
        m_update = prepare("UPDATE records SET " + assignments + " WHERE id = ?" + std::to_string(keyCount + 2),
                           status);
        m_updateData = prepare("UPDATE records SET data = ?1 WHERE id = ?2", status);
        m_delete = prepare("DELETE FROM records WHERE id = ?1", status);
        m_count = prepare("SELECT count(*) FROM records", status);
        return status;
    }

    sqlite3 *m_db = nullptr;
    std::unique_ptr<RecordLocks> m_marks; // the write-transaction mark of this connection
    FileDescription m_description;
    bool m_readOnly = false;
    bool m_inTransaction = false;
    std::vector<std::array<sqlite3_stmt *, QueryCount>> m_queries;
    sqlite3_stmt *m_byId = nullptr;
    sqlite3_stmt *m_insert = nullptr;
    sqlite3_stmt *m_update = nullptr;
    sqlite3_stmt *m_updateData = nullptr; // when no key value changes: the indexes stay untouched
    sqlite3_stmt *m_delete = nullptr;
    sqlite3_stmt *m_count = nullptr;
};

// The state of one position block: its file, position and record locks.
struct Cursor
{
    std::shared_ptr<Store> store;
    std::unique_ptr<RecordLocks> locks;
    bool readOnly = false;

    bool havePosition = false;
    int positionKey = -1;
    std::string positionValue;
    std::int64_t positionId = 0;
    bool current = false; // the last Get or Insert succeeded: Update and Delete apply to positionId

    // Rows read ahead for Next or Previous along aheadKey, valid while the
    // file's change counter still reads aheadCounter: a committed write by
    // anyone changes it and the rows are read again.
    std::vector<Row> ahead; // the next row last
    Query aheadDirection = QueryNext;
    int aheadKey = -1;
    std::uint32_t aheadCounter = 0;

    std::int64_t singleLock = -1;
    std::set<std::int64_t> multipleLocks;

    bool holds(std::int64_t id) const { return singleLock == id || multipleLocks.count(id) != 0; }
    void release(std::int64_t id)
    {
        if (singleLock == id)
            singleLock = -1;
        multipleLocks.erase(id);
        if (!holds(id))
            locks->unlock(id);
    }
    void releaseSingle()
    {
        if (singleLock >= 0 && !multipleLocks.count(singleLock))
            locks->unlock(singleLock);
        singleLock = -1;
    }
    void releaseMultiple()
    {
        for (std::int64_t id : multipleLocks)
            if (id != singleLock)
                locks->unlock(id);
        multipleLocks.clear();
    }
};

// What a position block holds while its file is open: a mark, the cursor's
// number and the process that opened it (a block inherited through fork()
// names nothing in the child).
struct BlockTag
{
    char magic[4];
    std::uint32_t handle;
    std::int32_t pid;
};
static_assert(sizeof(BlockTag) <= kPositionBlockSize);
constexpr char kBlockMagic[4] = {'M', 'R', 'V', 'p'};

// getpid() costs a system call on every Get; the child of a fork() learns its own.
pid_t g_pid = 0;

pid_t currentProcess()
{
    static const bool registered = [] {
        ::pthread_atfork(nullptr, nullptr, [] { g_pid = ::getpid(); });
        g_pid = ::getpid();
        return true;
    }();
    (void)registered;
    return g_pid;
}

bool isGet(unsigned op)
{
    return op == OpGetEqual || op == OpGetNext || op == OpGetPrevious || op == OpGetGreater
           || op == OpGetGreaterOrEqual || op == OpGetLessThan || op == OpGetLessThanOrEqual || op == OpGetFirst
           || op == OpGetLast;
}

Query queryOf(unsigned op)
{
    switch (op) {
    case OpGetEqual: return QueryEqual;
    case OpGetNext: return QueryNext;
    case OpGetPrevious: return QueryPrevious;
    case OpGetGreater: return QueryGreater;
    case OpGetGreaterOrEqual: return QueryGreaterOrEqual;
    case OpGetLessThan: return QueryLessThan;
    case OpGetLessThanOrEqual: return QueryLessThanOrEqual;
    case OpGetFirst: return QueryFirst;
    default: return QueryLast;
    }
}

// The text of a NUL-terminated path in the key buffer, or nullopt.
std::optional<std::string> pathIn(const void *keyBuffer, std::uint8_t keyLength)
{
    if (!keyBuffer)
        return std::nullopt;
    const auto *bytes = static_cast<const char *>(keyBuffer);
    const void *nul = std::memchr(bytes, 0, keyLength);
    if (!nul || nul == bytes)
        return std::nullopt;
    return std::string(bytes, static_cast<const char *>(nul));
}

struct Call
{
    unsigned operation;
    unsigned bias;
    void *positionBlock;
    void *data;
    std::uint32_t *dataLength;
    void *key;
    std::uint8_t keyLength;
    std::int8_t keyNumber;

    std::uint32_t length() const { return dataLength ? *dataLength : 0; }
};

class Manager
{
public:
    int16_t call(const Call &c)
    {
        switch (c.operation) {
        case OpOpen: return open(c);
        case OpClose: return close(c);
        case OpInsert: return insert(c);
        case OpUpdate: return update(c);
        case OpDelete: return remove(c);
        case OpCreate: return create(c);
        case OpStat: return stat(c);
        case OpUnlock: return unlock(c);
        case OpBeginTransaction:
        case OpBeginConcurrentTransaction:
            if (m_transaction)
                return StatusTransactionActive;
            m_transaction = true;
            return StatusSuccess;
        case OpEndTransaction: return endTransaction(true);
        case OpAbortTransaction: return endTransaction(false);
        case OpStop:
        case OpReset:
            endTransaction(false);
            m_cursors.clear();
            return StatusSuccess;
        default:
            if (isGet(c.operation))
                return get(c);
            return StatusInvalidOperation;
        }
    }

private:
    Cursor *cursorOf(void *positionBlock)
    {
        if (!positionBlock)
            return nullptr;
        BlockTag tag;
        std::memcpy(&tag, positionBlock, sizeof tag);
        if (std::memcmp(tag.magic, kBlockMagic, sizeof kBlockMagic) != 0 || tag.pid != currentProcess())
            return nullptr;
        auto it = m_cursors.find(tag.handle);
        return it == m_cursors.end() ? nullptr : it->second.get();
    }

    int16_t open(const Call &c)
    {
        if (!c.positionBlock)
            return StatusFileNotOpen;
        if (cursorOf(c.positionBlock))
            return StatusInvalidOperation; // the block already has a file open
        const auto text = pathIn(c.key, c.keyLength);
        const auto native = text ? NativePath(*text) : std::nullopt;
        if (!native)
            return StatusInvalidFileName;
        const std::filesystem::path path = ResolveNameCase(*native);
        struct stat st = {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return StatusFileNotFound;

        const bool readOnly = c.keyNumber == -2;
        const StoreKey storeKey{st.st_dev, st.st_ino, readOnly, currentProcess()};
        std::shared_ptr<Store> store = m_stores[storeKey].lock();
        if (!store) {
            const int16_t status = Store::open(path, readOnly, store);
            if (status != StatusSuccess)
                return status;
            m_stores[storeKey] = store;
        }
        auto cursor = std::make_unique<Cursor>();
        cursor->store = std::move(store);
        cursor->locks = std::make_unique<RecordLocks>(path);
        cursor->readOnly = readOnly;

        const std::uint32_t handle = ++m_nextHandle;
        m_cursors[handle] = std::move(cursor);
        BlockTag tag;
        std::memcpy(tag.magic, kBlockMagic, sizeof kBlockMagic);
        tag.handle = handle;
        tag.pid = currentProcess();
        std::memset(c.positionBlock, 0, kPositionBlockSize);
        std::memcpy(c.positionBlock, &tag, sizeof tag);
        return StatusSuccess;
    }

    int16_t close(const Call &c)
    {
        if (!cursorOf(c.positionBlock))
            return StatusFileNotOpen;
        BlockTag tag;
        std::memcpy(&tag, c.positionBlock, sizeof tag);
        m_cursors.erase(tag.handle); // closing the lock descriptor ends its locks
        std::memset(c.positionBlock, 0, kPositionBlockSize);
        return StatusSuccess;
    }

    int16_t get(const Call &c)
    {
        Cursor *cursor = cursorOf(c.positionBlock);
        if (!cursor)
            return StatusFileNotOpen;
        Store &store = *cursor->store;
        const FileDescription &d = store.description();
        const int key = c.keyNumber;
        if (key < 0 || key >= static_cast<int>(d.keys.size()))
            return StatusInvalidKeyNumber;
        const int keySize = d.keys[static_cast<std::size_t>(key)].length();
        if (!c.key || c.keyLength < keySize)
            return StatusKeyBufferTooShort;
        if (!c.data || c.length() < static_cast<std::uint32_t>(d.recordLength))
            return StatusDataBufferLength;

        const Query q = queryOf(c.operation);
        const bool stepping = q == QueryNext || q == QueryPrevious;
        std::string value;
        std::int64_t id = 0;
        if (stepping) {
            if (!cursor->havePosition)
                return StatusInvalidPositioning;
            if (cursor->positionKey != key)
                return StatusDifferentKeyNumber;
            value = cursor->positionValue;
            id = cursor->positionId;
        } else {
            value.assign(static_cast<const char *>(c.key), static_cast<std::size_t>(keySize));
        }

        Row row;
        int16_t status;
        if (stepping && c.bias == 0 && !store.inTransaction())
            status = stepAhead(*cursor, q, key, value, id, row);
        else {
            cursor->ahead.clear();
            status = store.fetch(q, key, value, id, row);
        }
        if (status == StatusEndOfFile && q == QueryEqual)
            status = StatusKeyNotFound;
        if (status == StatusSuccess && c.bias != 0)
            status = lockFetched(*cursor, c.bias, row);
        if (status != StatusSuccess) {
            cursor->current = false;
            if (!stepping && status != StatusRecordLocked)
                cursor->havePosition = false;
            return status;
        }
        deliver(c, *cursor, key, row);
        return StatusSuccess;
    }

    // The next row along the key: from the rows read ahead while nobody has
    // written to the file since, else from a new read of kReadAhead rows.
    int16_t stepAhead(Cursor &cursor, Query q, int key, const std::string &value, std::int64_t id, Row &row)
    {
        const auto counter = cursor.store->changeCounter();
        if (!cursor.ahead.empty() && counter && *counter == cursor.aheadCounter && cursor.aheadDirection == q
            && cursor.aheadKey == key) {
            row = std::move(cursor.ahead.back());
            cursor.ahead.pop_back();
            return StatusSuccess;
        }
        cursor.ahead.clear();
        std::vector<Row> rows;
        const int16_t status = cursor.store->fetchBatch(q, key, value, id, counter ? kReadAhead : 1, rows);
        if (status != StatusSuccess)
            return status;
        if (rows.empty())
            return StatusEndOfFile;
        row = std::move(rows.front());
        // Read before the rows: a write that slipped in between only costs a new read.
        cursor.aheadCounter = counter.value_or(0);
        cursor.aheadDirection = q;
        cursor.aheadKey = key;
        for (std::size_t i = rows.size(); i-- > 1;)
            cursor.ahead.push_back(std::move(rows[i]));
        return StatusSuccess;
    }

    // Takes the lock of the row just found, then reads it again: until the
    // lock was ours another holder could still change it.
    int16_t lockFetched(Cursor &cursor, unsigned bias, Row &row)
    {
        if (!cursor.locks->usable())
            return StatusLockError;
        if (cursor.store->writerElsewhere())
            return StatusFileLocked; // the record could not be written anyway
        const bool had = cursor.holds(row.id);
        if (!cursor.locks->tryLock(row.id))
            return StatusRecordLocked;
        if (bias == kSingleNoWaitLock) {
            if (cursor.singleLock != row.id)
                cursor.releaseSingle();
            cursor.singleLock = row.id;
        } else {
            cursor.multipleLocks.insert(row.id);
        }
        const int16_t status = cursor.store->fetchById(row.id, row);
        if (status != StatusSuccess) {
            if (!had)
                cursor.release(row.id);
            return status == StatusEndOfFile ? StatusConflict : status;
        }
        return StatusSuccess;
    }

    // Hands a found record to the caller and makes it the position.
    void deliver(const Call &c, Cursor &cursor, int key, const Row &row)
    {
        std::memcpy(c.data, row.data.data(), row.data.size());
        *c.dataLength = static_cast<std::uint32_t>(row.data.size());
        positionOn(c, cursor, key, row.id, row.data);
    }

    void positionOn(const Call &c, Cursor &cursor, int key, std::int64_t id, std::string_view record)
    {
        const std::string value = cursor.store->keyValue(key, record);
        if (c.key && c.keyLength >= value.size())
            std::memcpy(c.key, value.data(), value.size());
        cursor.havePosition = true;
        cursor.positionKey = key;
        cursor.positionValue = value;
        cursor.positionId = id;
        cursor.current = true;
    }

    // The common checks of Insert and Update; `record` receives the record.
    int16_t checkWrite(const Call &c, Cursor *cursor, std::string_view &record)
    {
        if (!cursor)
            return StatusFileNotOpen;
        if (cursor->readOnly)
            return StatusAccessDenied;
        const int recordLength = cursor->store->description().recordLength;
        if (!c.data || c.length() != static_cast<std::uint32_t>(recordLength))
            return StatusDataBufferLength;
        if (c.keyNumber >= static_cast<int>(cursor->store->description().keys.size()))
            return StatusInvalidKeyNumber;
        record = std::string_view(static_cast<const char *>(c.data), static_cast<std::size_t>(recordLength));
        cursor->ahead.clear();
        return joinTransaction(*cursor);
    }

    // A write outside a transaction of this process fails at once while
    // another holds one (it would wait and then fail); inside, the begin of
    // this process's own transaction on the file does the same check.
    int16_t joinTransaction(Cursor &cursor)
    {
        if (cursor.store->inTransaction())
            return StatusSuccess;
        if (!m_transaction)
            return cursor.store->writerElsewhere() ? StatusFileLocked : StatusSuccess;
        const int16_t status = cursor.store->begin();
        if (status == StatusSuccess)
            m_inTransaction.push_back(cursor.store);
        return status;
    }

    int16_t insert(const Call &c)
    {
        Cursor *cursor = cursorOf(c.positionBlock);
        std::string_view record;
        int16_t status = checkWrite(c, cursor, record);
        if (status != StatusSuccess)
            return status;
        std::int64_t id = 0;
        status = cursor->store->insert(record, id);
        if (status == StatusSuccess && c.keyNumber >= 0)
            positionOn(c, *cursor, c.keyNumber, id, record);
        return status;
    }

    // Update and Delete act on the current record, holding its lock meanwhile
    // (taken for the moment when the caller did not hold it), and end its lock.
    int16_t update(const Call &c)
    {
        Cursor *cursor = cursorOf(c.positionBlock);
        std::string_view record;
        int16_t status = checkWrite(c, cursor, record);
        if (status != StatusSuccess)
            return status;
        if (!cursor->current)
            return StatusInvalidPositioning;
        const std::int64_t id = cursor->positionId;
        if ((status = lockForWrite(*cursor, id)) != StatusSuccess)
            return status;
        status = cursor->store->update(id, record);
        cursor->release(id);
        if (status == StatusSuccess && c.keyNumber >= 0)
            positionOn(c, *cursor, c.keyNumber, id, record);
        return status;
    }

    int16_t remove(const Call &c)
    {
        Cursor *cursor = cursorOf(c.positionBlock);
        if (!cursor)
            return StatusFileNotOpen;
        if (cursor->readOnly)
            return StatusAccessDenied;
        if (!cursor->current)
            return StatusInvalidPositioning;
        const std::int64_t id = cursor->positionId;
        cursor->ahead.clear();
        int16_t status = joinTransaction(*cursor);
        if (status == StatusSuccess)
            status = lockForWrite(*cursor, id);
        if (status != StatusSuccess)
            return status;
        status = cursor->store->remove(id);
        cursor->release(id);
        if (status == StatusSuccess)
            cursor->current = false; // the position stays, so Next finds the record after it
        return status;
    }

    int16_t lockForWrite(Cursor &cursor, std::int64_t id)
    {
        if (cursor.holds(id))
            return StatusSuccess;
        if (!cursor.locks->usable())
            return StatusLockError;
        return cursor.locks->tryLock(id) ? StatusSuccess : StatusRecordLocked;
    }

    int16_t unlock(const Call &c)
    {
        Cursor *cursor = cursorOf(c.positionBlock);
        if (!cursor)
            return StatusFileNotOpen;
        if (c.keyNumber != -2)
            cursor->releaseSingle();
        cursor->releaseMultiple();
        return StatusSuccess;
    }

    int16_t stat(const Call &c)
    {
        Cursor *cursor = cursorOf(c.positionBlock);
        if (!cursor)
            return StatusFileNotOpen;
        FileDescription d = cursor->store->description();
        int16_t status = cursor->store->count(d.recordCount);
        if (status != StatusSuccess)
            return status;
        const std::string bytes = d.encode();
        if (!c.data || c.length() < bytes.size())
            return StatusDataBufferLength;
        std::memcpy(c.data, bytes.data(), bytes.size());
        *c.dataLength = static_cast<std::uint32_t>(bytes.size());
        return StatusSuccess;
    }

    int16_t endTransaction(bool commit)
    {
        if (!m_transaction)
            return StatusNoTransaction;
        int16_t status = StatusSuccess;
        for (auto &store : m_inTransaction) {
            if (!commit)
                store->rollback();
            else if (int16_t s = store->commit(); s != StatusSuccess && status == StatusSuccess)
                status = s;
        }
        m_inTransaction.clear();
        m_transaction = false;
        return status;
    }

    // Builds the new file under a temporary name and links it into place, so
    // that an existing file is never replaced and a failed create leaves nothing.
    int16_t create(const Call &c)
    {
        const auto text = pathIn(c.key, c.keyLength);
        const auto native = text ? NativePath(*text) : std::nullopt;
        if (!native || !native->has_filename())
            return StatusInvalidFileName;
        const auto description =
            c.data ? FileDescription::decode({static_cast<const char *>(c.data), c.length()}) : std::nullopt;
        if (!description || !description->problem().empty())
            return StatusInvalidFileDescription;
        std::error_code ec;
        if (std::filesystem::exists(ResolveNameCase(*native), ec))
            return StatusFileExists;

        std::filesystem::path temporary = *native;
        temporary += ".creating-" + std::to_string(::getpid());
        std::filesystem::remove(temporary, ec);
        int16_t status = writeNewFile(temporary, *description);
        if (status == StatusSuccess && ::link(temporary.c_str(), native->c_str()) != 0) {
            if (errno == EEXIST)
                status = StatusFileExists;
            else if (std::filesystem::exists(*native, ec)) // a file system without hard links
                status = StatusFileExists;
            else if (::rename(temporary.c_str(), native->c_str()) != 0)
                status = StatusCreateError;
        }
        std::filesystem::remove(temporary, ec);
        return status;
    }

    static int16_t writeNewFile(const std::filesystem::path &path, const FileDescription &d)
    {
        sqlite3 *db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        std::string sql = "PRAGMA application_id = " + std::to_string(static_cast<std::int32_t>(kApplicationId))
                          + "; PRAGMA user_version = " + std::to_string(kFormatVersion)
                          + "; PRAGMA journal_mode = DELETE; BEGIN;"
                            " CREATE TABLE file_info(record_length INTEGER NOT NULL);"
                            " INSERT INTO file_info VALUES("
                          + std::to_string(d.recordLength)
                          + ");"
                            " CREATE TABLE key_segments(key_number INTEGER NOT NULL, segment INTEGER NOT NULL,"
                            " offset INTEGER NOT NULL, length INTEGER NOT NULL, duplicates INTEGER NOT NULL,"
                            " PRIMARY KEY(key_number, segment));";
        std::string columns;
        std::string indexes;
        for (std::size_t k = 0; k < d.keys.size(); ++k) {
            const std::string n = std::to_string(k);
            for (std::size_t s = 0; s < d.keys[k].segments.size(); ++s)
                sql += " INSERT INTO key_segments VALUES(" + n + ", " + std::to_string(s) + ", "
                       + std::to_string(d.keys[k].segments[s].offset) + ", "
                       + std::to_string(d.keys[k].segments[s].length) + ", " + (d.keys[k].duplicates ? "1" : "0")
                       + ");";
            columns += ", k" + n + " BLOB NOT NULL";
            indexes += std::string(" CREATE ") + (d.keys[k].duplicates ? "" : "UNIQUE ") + "INDEX key_" + n
                       + " ON records(k" + n + ");";
        }
        sql += " CREATE TABLE records(id INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL" + columns + ");"
               + indexes + " COMMIT;";
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
        return rc == SQLITE_OK ? StatusSuccess : rc == SQLITE_FULL ? StatusDiskFull : StatusCreateError;
    }

    struct StoreKey
    {
        dev_t device;
        ino_t inode;
        bool readOnly;
        pid_t process; // a connection inherited through fork() is never used in the child
        auto operator<=>(const StoreKey &) const = default;
    };

    std::map<std::uint32_t, std::unique_ptr<Cursor>> m_cursors;
    std::map<StoreKey, std::weak_ptr<Store>> m_stores;
    std::vector<std::shared_ptr<Store>> m_inTransaction; // kept open until the transaction ends
    bool m_transaction = false;
    std::uint32_t m_nextHandle = 0;
};

std::mutex g_mutex;

Manager &manager()
{
    // Never destroyed: at process exit the kernel ends the locks and an
    // unfinished SQLite transaction is rolled back by the next open.
    static Manager *instance = new Manager;
    return *instance;
}

} // namespace
} // namespace mirvel::btr

extern "C" int16_t BTRCALL(uint16_t operation, void *positionBlock, void *dataBuffer, uint32_t *dataLength,
                           void *keyBuffer, uint8_t keyLength, int8_t keyNumber)
{
    using namespace mirvel::btr;
    Call call{operation, 0, positionBlock, dataBuffer, dataLength, keyBuffer, keyLength, keyNumber};
    for (unsigned bias : {kMultipleNoWaitLock, kSingleNoWaitLock}) {
        if (operation >= bias && isGet(operation - bias)) {
            call.operation = operation - bias;
            call.bias = bias;
            break;
        }
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    try {
        return manager().call(call);
    } catch (...) {
        return StatusIoError; // out of memory and the like: no exception crosses a C entry point
    }
}
