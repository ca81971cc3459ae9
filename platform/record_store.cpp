// The SQLite side of the record manager: a record file opened, checked and
// read or written through statements prepared once (record_store.h).

#include "record_store.h"

#include "btrcall.h"
#include "common/deployment_settings.h"
#include "lock_wait.h"
#include "native_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>

namespace mirvel::btr {
namespace {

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

} // namespace

Store::~Store()
{
    // Back to a single self-contained file (SQLite deletes the journal
    // unless another connection is writing). A connection that never got
    // this far (a file locked or foreign at its open) leaves the file alone
    // rather than wait for its lock once more.
    if (m_journalPersisted)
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

int16_t Store::open(const std::filesystem::path &path, bool readOnly, std::shared_ptr<Store> &out)
{
    int16_t status = openConnection(path, readOnly, out);
    if (status == StatusNeedsRecovery)
        status = rollBackInterruptedWrite(path) ? openConnection(path, readOnly, out) : StatusNeedsRecovery;
    return status;
}

std::string Store::keyValue(int key, std::string_view record) const
{
    std::string value;
    for (const auto &s : m_description.keys[static_cast<std::size_t>(key)].segments)
        value.append(record.substr(static_cast<std::size_t>(s.offset), static_cast<std::size_t>(s.length)));
    return value;
}

int16_t Store::fetch(Query q, int key, std::string_view keyValue, std::int64_t id, Row &row)
{
    sqlite3_stmt *s = m_queries[static_cast<std::size_t>(key)][q];
    sqlite3_bind_blob(s, 1, keyValue.data(), static_cast<int>(keyValue.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 2, id);
    return stepRow(s, row);
}

int16_t Store::fetchBatch(Query q, int key, std::string_view keyValue, std::int64_t id, int limit,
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

std::optional<std::uint32_t> Store::changeCounter()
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

int16_t Store::fetchById(std::int64_t id, Row &row)
{
    sqlite3_bind_int64(m_byId, 1, id);
    return stepRow(m_byId, row);
}

int16_t Store::insert(std::string_view record, std::int64_t &id)
{
    bindRecord(m_insert, record);
    const int rc = sqlite3_step(m_insert);
    sqlite3_reset(m_insert);
    if (rc != SQLITE_DONE)
        return statusOf(rc);
    id = sqlite3_last_insert_rowid(m_db);
    return StatusSuccess;
}

int16_t Store::update(std::int64_t id, std::string_view record)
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

int16_t Store::remove(std::int64_t id)
{
    sqlite3_bind_int64(m_delete, 1, id);
    return stepChange(m_delete);
}

int16_t Store::count(std::uint32_t &n)
{
    const int rc = sqlite3_step(m_count);
    if (rc == SQLITE_ROW)
        n = static_cast<std::uint32_t>(sqlite3_column_int64(m_count, 0));
    sqlite3_reset(m_count);
    return rc == SQLITE_ROW ? StatusSuccess : statusOf(rc);
}

int16_t Store::begin()
{
    if (!m_marks->tryLockWriter() && m_marks->usable())
        return StatusFileLocked;
    const int16_t status = exec("BEGIN IMMEDIATE");
    m_inTransaction = status == StatusSuccess;
    if (!m_inTransaction)
        m_marks->unlockWriter();
    return status;
}

int16_t Store::commit()
{
    int16_t status = exec("COMMIT");
    if (status != StatusSuccess)
        exec("ROLLBACK");
    m_inTransaction = false;
    m_marks->unlockWriter();
    return status;
}

void Store::rollback()
{
    exec("ROLLBACK");
    m_inTransaction = false;
    m_marks->unlockWriter();
}

int16_t Store::openConnection(const std::filesystem::path &path, bool readOnly, std::shared_ptr<Store> &out)
{
    auto store = std::shared_ptr<Store>(new Store);
    store->m_readOnly = readOnly;
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(SqlitePath(path).c_str(), &store->m_db, flags, nullptr);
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
bool Store::rollBackInterruptedWrite(const std::filesystem::path &path)
{
    sqlite3 *db = nullptr;
    bool done = false;
    if (sqlite3_open_v2(SqlitePath(path).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK
        && !sqlite3_db_readonly(db, "main")) { // SQLite falls back to read-only on a read-only file
        WaitForLocksInShortSteps(db);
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
int16_t Store::pragmaAnswers(const char *sql, std::string_view expected, int16_t otherAnswer)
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

int16_t Store::exec(const char *sql)
{
    return statusOrSuccess(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

int16_t Store::statusOrSuccess(int rc)
{
    return rc == SQLITE_OK ? StatusSuccess : statusOf(rc);
}

int16_t Store::stepRow(sqlite3_stmt *s, Row &row)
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

int16_t Store::stepChange(sqlite3_stmt *s)
{
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        return statusOf(rc);
    return sqlite3_changes(m_db) == 1 ? StatusSuccess : StatusConflict;
}

// Binds data and the key columns as ?1, ?2 ... ?(keys + 1).
void Store::bindRecord(sqlite3_stmt *s, std::string_view record)
{
    sqlite3_bind_blob(s, 1, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
    for (std::size_t k = 0; k < m_description.keys.size(); ++k) {
        const std::string value = keyValue(static_cast<int>(k), record);
        sqlite3_bind_blob(s, static_cast<int>(k) + 2, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
    }
}

sqlite3_stmt *Store::prepare(const std::string &sql, int16_t &status)
{
    sqlite3_stmt *s = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK && status == StatusSuccess)
        status = rc == SQLITE_NOTADB ? StatusNotARecordFile : StatusIoError;
    return s;
}

// Reads a small integer result of `sql`; false when the file does not answer.
bool Store::scalar(const char *sql, std::int64_t &value, int &rc)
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
int16_t Store::load()
{
    sqlite3_extended_result_codes(m_db, 1);
    WaitForLocksInShortSteps(m_db);
    // A file from outside must not run its own code inside our statements.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);

    int16_t status = checkMarksAndVersion();
    if (status == StatusSuccess)
        status = setDiskModes();
    if (status == StatusSuccess)
        status = readDescription();
    if (status == StatusSuccess)
        status = prepareStatements();
    return status;
}

// The application id and format version of a record file, and none of the
// schema objects that would run code of the file's own.
int16_t Store::checkMarksAndVersion()
{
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
    return StatusSuccess;
}

int16_t Store::setDiskModes()
{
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
        m_journalPersisted = true;
    }
    // Reads come from the file mapped into memory rather than one system
    // call per page: a whole master is read in key order, which is not
    // the order its records lie in. Only speed depends on it. The first
    // 256 MB are mapped, no more: every page of the map that a load touches
    // stays in the program's memory until the file closes (a million
    // customers' master is 800 MB), and the rest of a larger file read
    // through the system's cache loads no slower.
    sqlite3_exec(m_db, "PRAGMA mmap_size = 268435456", nullptr, nullptr, nullptr);
    return StatusSuccess;
}

// The record length and the keys' segments into m_description.
int16_t Store::readDescription()
{
    std::int64_t recordLength = 0, infoRows = 0;
    int rc = SQLITE_OK;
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
    return StatusSuccess;
}

int16_t Store::prepareStatements()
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

} // namespace mirvel::btr
