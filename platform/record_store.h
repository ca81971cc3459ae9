#pragma once
// The SQLite side of the record manager (record_manager.cpp): one connection
// to one record file (record_file_format.h) with its statements prepared.
// Internal to the platform library.

#include "record_file_format.h"
#include "record_locks.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace mirvel::btr {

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
    ~Store();

    // A file that a killed writer left with a hot journal has the journal
    // rolled back first, also for a read-only open and in a read-only folder:
    // every open must see the data from before the interrupted transaction.
    static int16_t open(const std::filesystem::path &path, bool readOnly, std::shared_ptr<Store> &out);

    const FileDescription &description() const { return m_description; }
    bool readOnly() const { return m_readOnly; }
    bool inTransaction() const { return m_inTransaction; }

    std::string keyValue(int key, std::string_view record) const;

    // 0 and `row` filled, 9 when no row qualifies, else an error status.
    int16_t fetch(Query q, int key, std::string_view keyValue, std::int64_t id, Row &row);

    // Up to `limit` rows stepping from the position (Next or Previous), in
    // the order the Gets meet them; none at the end of the file.
    int16_t fetchBatch(Query q, int key, std::string_view keyValue, std::int64_t id, int limit,
                       std::vector<Row> &rows);

    // The file change counter (header bytes 24-27), which every committed
    // write increments, read through SQLite's own descriptor so that no other
    // descriptor of this process ever closes on the file. nullopt when unreadable.
    std::optional<std::uint32_t> changeCounter();

    int16_t fetchById(std::int64_t id, Row &row);
    int16_t insert(std::string_view record, std::int64_t &id);
    int16_t update(std::int64_t id, std::string_view record);
    int16_t remove(std::int64_t id);
    int16_t count(std::uint32_t &n);

    // The write-transaction mark comes first: a second writer then fails at
    // once instead of waiting in SQLite for a transaction that may last long.
    int16_t begin();
    int16_t commit();
    void rollback();

    // Another position block's store or another process has a write
    // transaction open on the file: a lock or write now could only wait.
    bool writerElsewhere() const { return !m_inTransaction && m_marks->writerElsewhere(); }

private:
    Store() = default;

    static int16_t openConnection(const std::filesystem::path &path, bool readOnly, std::shared_ptr<Store> &out);
    static bool rollBackInterruptedWrite(const std::filesystem::path &path);

    int16_t load();
    int16_t checkMarksAndVersion();
    int16_t setDiskModes();
    int16_t readDescription();
    int16_t prepareStatements();

    int16_t pragmaAnswers(const char *sql, std::string_view expected, int16_t otherAnswer);
    int16_t exec(const char *sql);
    static int16_t statusOrSuccess(int rc);
    int16_t stepRow(sqlite3_stmt *s, Row &row);
    int16_t stepChange(sqlite3_stmt *s);
    void bindRecord(sqlite3_stmt *s, std::string_view record);
    sqlite3_stmt *prepare(const std::string &sql, int16_t &status);
    bool scalar(const char *sql, std::int64_t &value, int &rc);

    sqlite3 *m_db = nullptr;
    std::unique_ptr<RecordLocks> m_marks; // the write-transaction mark of this connection
    FileDescription m_description;
    bool m_readOnly = false;
    bool m_journalPersisted = false; // set to PERSIST by this connection
    bool m_inTransaction = false;
    std::vector<std::array<sqlite3_stmt *, QueryCount>> m_queries;
    sqlite3_stmt *m_byId = nullptr;
    sqlite3_stmt *m_insert = nullptr;
    sqlite3_stmt *m_update = nullptr;
    sqlite3_stmt *m_updateData = nullptr; // when no key value changes: the indexes stay untouched
    sqlite3_stmt *m_delete = nullptr;
    sqlite3_stmt *m_count = nullptr;
};

} // namespace mirvel::btr
