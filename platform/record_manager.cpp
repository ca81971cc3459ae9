// The record manager behind BTRCALL: record files stored as SQLite databases
// (record_file_format.h) reached through a store (record_store.h), record
// locks in companion lock files (record_locks.h), position blocks that name a
// cursor of this process.

#include "btrcall.h"
#include "file_names.h"
#include "native_file.h"
#include "record_file_format.h"
#include "record_locks.h"
#include "record_manager_entry.h"
#include "record_store.h"

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace mirvel::btr {
namespace {

// Rows fetched ahead by one query for the Gets that step along a key.
constexpr int kReadAhead = 64;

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

std::int32_t currentProcess()
{
    return CurrentProcessId();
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
        const auto identity = RegularFileIdentity(path);
        if (!identity)
            return StatusFileNotFound;

        const bool readOnly = c.keyNumber == -2;
        const StoreKey storeKey{*identity, readOnly, currentProcess()};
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
        temporary += ".creating-" + std::to_string(currentProcess());
        std::filesystem::remove(temporary, ec);
        int16_t status = writeNewFile(temporary, *description);
        if (status == StatusSuccess) {
            const NewNameResult named = GiveNewName(temporary, *native);
            if (named == NewNameResult::Exists)
                status = StatusFileExists;
            else if (named == NewNameResult::Failed)
                status = StatusCreateError;
        }
        std::filesystem::remove(temporary, ec);
        return status;
    }

    static int16_t writeNewFile(const std::filesystem::path &path, const FileDescription &d)
    {
        sqlite3 *db = nullptr;
        int rc = sqlite3_open_v2(SqlitePath(path).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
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
        FileIdentity file;
        bool readOnly;
        std::int32_t process; // a connection inherited through fork() is never used in the child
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

int16_t mirvel::btr::BuiltinBtrcall(uint16_t operation, void *positionBlock, void *dataBuffer, uint32_t *dataLength,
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
