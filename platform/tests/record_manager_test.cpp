#include "platform/btrcall.h"
#include "platform/lock_wait.h"
#include "platform/record_file_format.h"
#include "platform/status_text.h"
#include "common/sjis.h"
#include "common/tests/test_directory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mirvel::btr {
namespace {

namespace fs = std::filesystem;

// Records of 16 bytes: bytes 0-3 a unique code (key 0), bytes 4-5 a group that
// repeats (key 1, duplicates allowed), bytes 6-7 a class; key 2 is the class
// followed by the code (two segments, not in record order).
constexpr int kLength = 16;

FileDescription testLayout()
{
    FileDescription d;
    d.recordLength = kLength;
    d.keys = {{{{0, 4}}, false}, {{{4, 2}}, true}, {{{6, 2}, {0, 4}}, false}};
    return d;
}

std::string record(std::string_view code, std::string_view group, std::string_view cls, char fill = '.')
{
    std::string r = std::string(code) + std::string(group) + std::string(cls);
    r.resize(kLength, fill);
    return r;
}

// One position block and the buffers of the calls made through it.
class Handle
{
public:
    int16_t open(const fs::path &path, int8_t mode = 0)
    {
        std::string key = path.string();
        key.resize(255, '\0');
        char owner = 0;
        uint32_t length = 1;
        return BTRCALL(OpOpen, m_block.data(), &owner, &length, key.data(), 255, mode);
    }
    int16_t close() { return simple(OpClose); }
    int16_t get(uint16_t op, int8_t key, std::string_view value = {})
    {
        m_key.assign(255, '\0');
        std::copy(value.begin(), value.end(), m_key.begin());
        m_record.assign(kLength + 10, '\0');
        uint32_t length = static_cast<uint32_t>(m_record.size());
        const int16_t status = BTRCALL(op, m_block.data(), m_record.data(), &length, m_key.data(), 255, key);
        m_record.resize(status == 0 ? length : 0);
        return status;
    }
    int16_t insert(std::string rec, int8_t key = 0) { return write(OpInsert, std::move(rec), key); }
    int16_t update(std::string rec, int8_t key = 0) { return write(OpUpdate, std::move(rec), key); }
    int16_t remove() { return simple(OpDelete); }
    int16_t unlock(int8_t kind = -1) { return simple(OpUnlock, kind); }
    int16_t simple(uint16_t op, int8_t key = 0)
    {
        char data[8] = {};
        char keyBuffer[255] = {};
        uint32_t length = 0;
        return BTRCALL(op, m_block.data(), data, &length, keyBuffer, 255, key);
    }
    const std::string &record() const { return m_record; }
    std::string code() const { return m_record.substr(0, 4); }
    std::array<char, 128> &block() { return m_block; }

private:
    int16_t write(uint16_t op, std::string rec, int8_t key)
    {
        m_key.assign(255, '\0');
        uint32_t length = static_cast<uint32_t>(rec.size());
        return BTRCALL(op, m_block.data(), rec.data(), &length, m_key.data(), 255, key);
    }

    std::array<char, 128> m_block{};
    std::string m_record;
    std::string m_key;
};

int16_t create(const fs::path &path, const FileDescription &d)
{
    std::string description = d.encode();
    std::string key = path.string();
    key.resize(255, '\0');
    uint32_t length = static_cast<uint32_t>(description.size());
    char block[128] = {};
    return BTRCALL(OpCreate, block, description.data(), &length, key.data(), 255, 0);
}

class RecordManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = test::FreshTestDirectory("mirvel-rm");
        m_file = m_dir / "Test.Btr";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A file holding `records`, inserted in this order.
    void makeFile(const std::vector<std::string> &records)
    {
        ASSERT_EQ(create(m_file, testLayout()), 0);
        Handle h;
        ASSERT_EQ(h.open(m_file), 0);
        ASSERT_EQ(h.simple(OpBeginTransaction), 0); // one commit, not one per record
        for (const auto &r : records) {
            ASSERT_EQ(h.insert(r), 0) << r;
        }
        ASSERT_EQ(h.simple(OpEndTransaction), 0);
        ASSERT_EQ(h.close(), 0);
    }

    // The codes met from `first` on, stepping with `step` until a non-zero status.
    static std::vector<std::string> walk(Handle &h, uint16_t first, uint16_t step, int8_t key)
    {
        std::vector<std::string> codes;
        for (int16_t s = h.get(first, key); s == 0; s = h.get(step, key))
            codes.push_back(h.code());
        return codes;
    }

    fs::path m_dir;
    fs::path m_file;
};

const std::vector<std::string> kSample = {
    record("0003", "BB", "x1"), record("0001", "AA", "x2"), record("0004", "AA", "x1"),
    record("0002", "BB", "x1"), record("\x83\x5C\x81\x40", "AA", "x0"), // "ソ　": bytes above ASCII
};

TEST_F(RecordManagerTest, GetsFollowTheChosenKeyInBothDirections)
{
    makeFile(kSample);
    Handle h;
    ASSERT_EQ(h.open(m_file), 0);
    using V = std::vector<std::string>;
    const std::string so = "\x83\x5C\x81\x40";
    // Bytes compare unsigned: the double-byte code sorts after the digits.
    EXPECT_EQ(walk(h, OpGetFirst, OpGetNext, 0), (V{"0001", "0002", "0003", "0004", so}));
    EXPECT_EQ(walk(h, OpGetLast, OpGetPrevious, 0), (V{so, "0004", "0003", "0002", "0001"}));
    // Duplicates of key 1 keep their insertion order, forwards and backwards.
    EXPECT_EQ(walk(h, OpGetFirst, OpGetNext, 1), (V{"0001", "0004", so, "0003", "0002"}));
    EXPECT_EQ(walk(h, OpGetLast, OpGetPrevious, 1), (V{"0002", "0003", so, "0004", "0001"}));
    // Two segments: class first, the code breaks ties.
    EXPECT_EQ(walk(h, OpGetFirst, OpGetNext, 2), (V{so, "0002", "0003", "0004", "0001"}));

    // The keyed Gets, and where Next goes after them.
    struct Case
    {
        uint16_t op;
        int8_t key;
        std::string value;
        int16_t status;
        std::string found;
        std::string next;
    };
    const std::vector<Case> cases = {
        {OpGetEqual, 0, "0003", 0, "0003", "0004"},
        {OpGetEqual, 0, "0005", 4, "", ""},
        {OpGetEqual, 1, "AA", 0, "0001", "0004"}, // the first of the duplicates
        {OpGetGreaterOrEqual, 0, "0003", 0, "0003", "0004"},
        {OpGetGreaterOrEqual, 0, "0000", 0, "0001", "0002"},
        {OpGetGreater, 0, "0003", 0, "0004", so},
        {OpGetGreater, 0, so, 9, "", ""},
        {OpGetLessThan, 0, "0003", 0, "0002", "0003"},
        {OpGetLessThan, 0, "0001", 9, "", ""},
        {OpGetLessThanOrEqual, 0, "0003", 0, "0003", "0004"},
        {OpGetLessThanOrEqual, 1, "AA", 0, so, "0003"}, // the last of the duplicates
        {OpGetEqual, 2, "x1" "0004", 0, "0004", "0001"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + " key " + std::to_string(c.key) + " " + c.value);
        ASSERT_EQ(h.get(c.op, c.key, c.value), c.status);
        if (c.status != 0)
            continue;
        EXPECT_EQ(h.code(), c.found);
        ASSERT_EQ(h.get(OpGetNext, c.key), 0);
        EXPECT_EQ(h.code(), c.next);
    }
    EXPECT_EQ(h.close(), 0);
}

TEST_F(RecordManagerTest, WritesKeepKeysAndPositions)
{
    makeFile(kSample);
    Handle h;
    ASSERT_EQ(h.open(m_file), 0);
    // A record changed through Update is found under its new key value.
    ASSERT_EQ(h.get(OpGetEqual, 0, "0002"), 0);
    ASSERT_EQ(h.update(record("0002", "CC", "x9", '#')), 0);
    ASSERT_EQ(h.get(OpGetEqual, 1, "CC"), 0);
    EXPECT_EQ(h.record(), record("0002", "CC", "x9", '#'));
    // Update into an existing unique key value is refused and changes nothing.
    ASSERT_EQ(h.get(OpGetEqual, 0, "0002"), 0);
    EXPECT_EQ(h.update(record("0003", "CC", "x9")), StatusDuplicateKey);
    EXPECT_EQ(h.insert(record("0001", "ZZ", "zz")), StatusDuplicateKey);
    ASSERT_EQ(h.get(OpGetEqual, 0, "0002"), 0);
    EXPECT_EQ(h.record(), record("0002", "CC", "x9", '#'));
    // After Delete, Next goes on from where the record was.
    ASSERT_EQ(h.get(OpGetEqual, 0, "0002"), 0);
    ASSERT_EQ(h.remove(), 0);
    EXPECT_EQ(h.update(record("0002", "CC", "x9")), StatusInvalidPositioning);
    ASSERT_EQ(h.get(OpGetNext, 0), 0);
    EXPECT_EQ(h.code(), "0003");
    EXPECT_EQ(h.get(OpGetEqual, 0, "0002"), StatusKeyNotFound);
    EXPECT_EQ(h.update(record("0002", "CC", "x9")), StatusInvalidPositioning);
    // The current record deleted through another position block meanwhile:
    // Update and Delete say that it changed, and nothing comes back.
    {
        Handle other;
        ASSERT_EQ(other.open(m_file), 0);
        ASSERT_EQ(h.get(OpGetEqual, 0, "0004"), 0);
        ASSERT_EQ(other.get(OpGetEqual, 0, "0004"), 0);
        ASSERT_EQ(other.remove(), 0);
        EXPECT_EQ(h.update(record("0004", "AA", "x1", '+')), StatusConflict);
        EXPECT_EQ(h.remove(), StatusConflict);
        EXPECT_EQ(h.get(OpGetEqual, 0, "0004"), StatusKeyNotFound);
        EXPECT_EQ(other.close(), 0);
    }
    EXPECT_EQ(h.close(), 0);
    // A closed file is one file: no journal stays beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 2); // and its .lck
}

// Next and Previous read rows ahead; a write by anyone else must show at once.
TEST_F(RecordManagerTest, SteppingSeesWritesMadeMeanwhile)
{
    makeFile(kSample);
    Handle reader, writer;
    ASSERT_EQ(reader.open(m_file), 0);
    ASSERT_EQ(writer.open(m_file), 0);
    ASSERT_EQ(reader.get(OpGetFirst, 0), 0); // 0001
    ASSERT_EQ(reader.get(OpGetNext, 0), 0);  // 0002, with the rest read ahead
    ASSERT_EQ(writer.get(OpGetEqual, 0, "0003"), 0);
    ASSERT_EQ(writer.update(record("0003", "BB", "x1", '*')), 0);
    ASSERT_EQ(reader.get(OpGetNext, 0), 0);
    EXPECT_EQ(reader.record(), record("0003", "BB", "x1", '*'));
    ASSERT_EQ(writer.get(OpGetEqual, 0, "0004"), 0);
    ASSERT_EQ(writer.remove(), 0);
    ASSERT_EQ(writer.insert(record("000:", "ZZ", "z1")), 0); // sorts after "0004", before the double-byte code
    ASSERT_EQ(reader.get(OpGetNext, 0), 0);
    EXPECT_EQ(reader.code(), "000:");
    ASSERT_EQ(reader.get(OpGetNext, 0), 0);
    EXPECT_EQ(reader.code(), "\x83\x5C\x81\x40");
    ASSERT_EQ(reader.get(OpGetPrevious, 0), 0);
    EXPECT_EQ(reader.code(), "000:");

    // The same when the writer is another process.
    const pid_t pid = ::fork();
    if (pid == 0) {
        Handle h;
        const bool ok = h.open(m_file) == 0 && h.get(OpGetEqual, 0, "0001") == 0
                        && h.update(record("0001", "AA", "x2", '+')) == 0;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(reader.get(OpGetPrevious, 0), 0);
    EXPECT_EQ(reader.code(), "0003");
    ASSERT_EQ(reader.get(OpGetPrevious, 0), 0);
    EXPECT_EQ(reader.code(), "0002");
    ASSERT_EQ(reader.get(OpGetPrevious, 0), 0);
    EXPECT_EQ(reader.record(), record("0001", "AA", "x2", '+'));
    EXPECT_EQ(reader.close(), 0);
    EXPECT_EQ(writer.close(), 0);
}

TEST_F(RecordManagerTest, FailuresGiveTheirStatus)
{
    makeFile(kSample);
    Handle h;
    // Nothing open through a zeroed block.
    EXPECT_EQ(h.get(OpGetFirst, 0), StatusFileNotOpen);
    EXPECT_EQ(h.close(), StatusFileNotOpen);
    EXPECT_EQ(h.open(m_dir / "Missing.Btr"), StatusFileNotFound);
    EXPECT_EQ(h.open(m_dir), StatusFileNotFound); // a directory
    EXPECT_EQ(create(m_file, testLayout()), StatusFileExists);
    EXPECT_EQ(create(m_dir / "test.btr", testLayout()), StatusFileExists); // the same name, other case
    FileDescription bad = testLayout();
    bad.keys[0].segments[0].offset = kLength - 1;
    EXPECT_EQ(create(m_dir / "Bad.Btr", bad), StatusInvalidFileDescription);
    EXPECT_FALSE(fs::exists(m_dir / "Bad.Btr"));
    // A key value holds at most 255 bytes, over all its segments.
    FileDescription wide;
    wide.recordLength = 400;
    wide.keys = {{{{0, 200}, {200, 56}}, false}};
    EXPECT_EQ(create(m_dir / "Wide.Btr", wide), StatusInvalidFileDescription);
    wide.keys[0].segments[1].length = 55;
    EXPECT_EQ(create(m_dir / "Wide.Btr", wide), 0);

    ASSERT_EQ(h.open(m_file), 0);
    EXPECT_EQ(h.open(m_file), StatusInvalidOperation); // the block is in use
    EXPECT_EQ(h.get(OpGetNext, 0), StatusInvalidPositioning);
    EXPECT_EQ(h.get(OpGetFirst, 3), StatusInvalidKeyNumber);
    EXPECT_EQ(h.get(OpGetFirst, -1), StatusInvalidKeyNumber);
    ASSERT_EQ(h.get(OpGetFirst, 0), 0);
    EXPECT_EQ(h.get(OpGetNext, 1), StatusDifferentKeyNumber);
    // A record of the wrong length, short or long, is refused, never cut or padded.
    EXPECT_EQ(h.insert(record("0009", "AA", "x1").substr(0, kLength - 1)), StatusDataBufferLength);
    EXPECT_EQ(h.insert(record("0009", "AA", "x1") + "!"), StatusDataBufferLength);
    ASSERT_EQ(h.get(OpGetFirst, 0), 0);
    EXPECT_EQ(h.update(record("0001", "AA", "x2", '!') + "!"), StatusDataBufferLength);
    EXPECT_EQ(h.update(record("0001", "AA", "x2", '!').substr(1)), StatusDataBufferLength);
    EXPECT_EQ(h.get(OpGetEqual, 0, "0009"), StatusKeyNotFound);
    ASSERT_EQ(h.get(OpGetFirst, 0), 0);
    EXPECT_EQ(h.record(), record("0001", "AA", "x2"));
    EXPECT_EQ(h.simple(99), StatusInvalidOperation);
    EXPECT_EQ(h.simple(OpEndTransaction), StatusNoTransaction);
    EXPECT_EQ(h.simple(OpAbortTransaction), StatusNoTransaction);
    {
        char small[4];
        char key[255] = {};
        uint32_t length = sizeof small;
        EXPECT_EQ(BTRCALL(OpGetFirst, h.block().data(), small, &length, key, 255, 0), StatusDataBufferLength);
        length = kLength;
        std::string buffer(kLength, '\0');
        EXPECT_EQ(BTRCALL(OpGetFirst, h.block().data(), buffer.data(), &length, key, 3, 0),
                  StatusKeyBufferTooShort);
    }
    // The end of the file, both ways.
    ASSERT_EQ(h.get(OpGetLast, 0), 0);
    EXPECT_EQ(h.get(OpGetNext, 0), StatusEndOfFile);
    ASSERT_EQ(h.get(OpGetFirst, 0), 0);
    EXPECT_EQ(h.get(OpGetPrevious, 0), StatusEndOfFile);
    EXPECT_EQ(h.close(), 0);
    EXPECT_EQ(h.get(OpGetFirst, 0), StatusFileNotOpen);

    // A read-only open refuses writes.
    ASSERT_EQ(h.open(m_file, -2), 0);
    ASSERT_EQ(h.get(OpGetFirst, 0), 0);
    EXPECT_EQ(h.update(h.record()), StatusAccessDenied);
    EXPECT_EQ(h.close(), 0);

    // An empty file: Get First finds nothing.
    ASSERT_EQ(create(m_dir / "Empty.Btr", testLayout()), 0);
    ASSERT_EQ(h.open(m_dir / "Empty.Btr"), 0);
    EXPECT_EQ(h.get(OpGetFirst, 0), StatusEndOfFile);
    EXPECT_EQ(h.get(OpGetLast, 2), StatusEndOfFile);
    EXPECT_EQ(h.close(), 0);
}

TEST_F(RecordManagerTest, NamesIgnoreLetterCase)
{
    makeFile(kSample);
    Handle h;
    ASSERT_EQ(h.open(m_dir / "TEST.btr"), 0);
    ASSERT_EQ(h.get(OpGetFirst, 0), 0);
    EXPECT_EQ(h.close(), 0);
    // A path whose bytes are not CP932 names nothing.
    EXPECT_EQ(h.open(m_dir / "\x81"), StatusInvalidFileName);
}

TEST_F(RecordManagerTest, StatDescribesTheFile)
{
    makeFile(kSample);
    Handle h;
    ASSERT_EQ(h.open(m_file), 0);
    std::string buffer(256, '\0');
    char key[255] = {};
    uint32_t length = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(BTRCALL(OpStat, h.block().data(), buffer.data(), &length, key, 255, 0), 0);
    const auto d = FileDescription::decode(std::string_view(buffer).substr(0, length));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->recordLength, kLength);
    EXPECT_EQ(d->recordCount, kSample.size());
    ASSERT_EQ(d->keys.size(), 3u);
    EXPECT_TRUE(d->keys[1].duplicates);
    EXPECT_EQ(d->keys[2].length(), 6);
    EXPECT_EQ(h.close(), 0);
}

TEST_F(RecordManagerTest, TransactionsCommitOrDiscardAllWrites)
{
    makeFile({});
    Handle a, b;
    ASSERT_EQ(a.open(m_file), 0);
    ASSERT_EQ(b.open(m_file), 0);
    ASSERT_EQ(a.simple(OpBeginTransaction), 0);
    EXPECT_EQ(a.simple(OpBeginTransaction), StatusTransactionActive);
    ASSERT_EQ(a.insert(record("0001", "AA", "x1")), 0);
    ASSERT_EQ(b.insert(record("0002", "AA", "x1")), 0);
    ASSERT_EQ(a.get(OpGetFirst, 0), 0); // the transaction sees its own writes
    ASSERT_EQ(a.simple(OpAbortTransaction), 0);
    EXPECT_EQ(a.get(OpGetFirst, 0), StatusEndOfFile);

    ASSERT_EQ(a.simple(OpBeginConcurrentTransaction), 0);
    ASSERT_EQ(a.insert(record("0001", "AA", "x1")), 0);
    ASSERT_EQ(b.close(), 0); // closing inside a transaction keeps its writes pending
    ASSERT_EQ(a.simple(OpEndTransaction), 0);
    EXPECT_EQ(walk(a, OpGetFirst, OpGetNext, 0), std::vector<std::string>{"0001"});
    EXPECT_EQ(a.close(), 0);
}

// A file written by hand from the documented format opens and reads.
TEST_F(RecordManagerTest, ReadsAHandBuiltFile)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(m_file.c_str(), &db), SQLITE_OK);
    const char *sql = "PRAGMA application_id = 1297241676; PRAGMA user_version = 1;"
                      "CREATE TABLE file_info(record_length INTEGER);"
                      "INSERT INTO file_info VALUES(6);"
                      "CREATE TABLE key_segments(key_number INTEGER, segment INTEGER, offset INTEGER,"
                      " length INTEGER, duplicates INTEGER, PRIMARY KEY(key_number, segment));"
                      "INSERT INTO key_segments VALUES(0, 0, 4, 2, 0);"
                      "CREATE TABLE records(id INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL,"
                      " k0 BLOB NOT NULL);"
                      "CREATE UNIQUE INDEX key_0 ON records(k0);"
                      "INSERT INTO records(data, k0) VALUES(CAST('abcdZZ' AS BLOB), CAST('ZZ' AS BLOB));"
                      "INSERT INTO records(data, k0) VALUES(CAST('efghAA' AS BLOB), CAST('AA' AS BLOB));";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    Handle h;
    ASSERT_EQ(h.open(m_file), 0);
    ASSERT_EQ(h.get(OpGetFirst, 0), 0);
    EXPECT_EQ(h.record(), "efghAA");
    ASSERT_EQ(h.get(OpGetNext, 0), 0);
    EXPECT_EQ(h.record(), "abcdZZ");
    EXPECT_EQ(h.close(), 0);
}

TEST_F(RecordManagerTest, ForeignAndDamagedFilesFailWithoutCrashing)
{
    auto writeBytes = [&](const fs::path &p, const std::string &bytes) {
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    Handle h;
    writeBytes(m_dir / "Text.Btr", "customer list\n");
    EXPECT_EQ(h.open(m_dir / "Text.Btr"), StatusNotARecordFile);
    writeBytes(m_dir / "Zero.Btr", "");
    EXPECT_EQ(h.open(m_dir / "Zero.Btr"), StatusNotARecordFile);
    {
        sqlite3 *db = nullptr;
        sqlite3_open((m_dir / "Other.Btr").c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        EXPECT_EQ(h.open(m_dir / "Other.Btr"), StatusNotARecordFile);
        // Our marks but a later format version.
        sqlite3_open((m_dir / "Other.Btr").c_str(), &db);
        sqlite3_exec(db, "PRAGMA application_id = 1297241676; PRAGMA user_version = 2", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        EXPECT_EQ(h.open(m_dir / "Other.Btr"), StatusNotARecordFile);
    }

    // Our file, but kept in WAL mode by another program: the journal mode
    // cannot be ours, so a normal open is refused rather than write into the WAL.
    {
        makeFile(kSample);
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(m_file.c_str(), &db), SQLITE_OK);
        sqlite3_stmt *reading = nullptr;
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id FROM records", -1, &reading, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(reading), SQLITE_ROW); // a read transaction stays open
        const int16_t status = h.open(m_file);
        EXPECT_NE(status, 0);
        if (status == 0)
            h.close();
        sqlite3_finalize(reading);
        sqlite3_close(db);
        fs::remove(m_file);
        fs::remove(m_dir / "Test.Btr.lck");
    }

    // A file of many pages, then cut short or overwritten in the middle.
    std::vector<std::string> many;
    for (int i = 0; i < 3000; ++i) {
        char code[5];
        std::snprintf(code, sizeof code, "%04d", i);
        many.push_back(record(code, "AA", "x1"));
    }
    makeFile(many);
    std::string bytes;
    {
        std::ifstream in(m_file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 40000u);
    for (int variant = 0; variant < 2; ++variant) {
        std::string damaged = bytes;
        if (variant == 0)
            damaged.resize(damaged.size() / 2);
        else
            for (std::size_t i = 8192; i < damaged.size(); i += 4096)
                std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(i) + 100, 700, '\xEE');
        const fs::path p = m_dir / ("Damaged" + std::to_string(variant) + ".Btr");
        writeBytes(p, damaged);
        int16_t status = h.open(p);
        int read = 0;
        if (status == 0) {
            for (status = h.get(OpGetFirst, 0); status == 0; status = h.get(OpGetNext, 0))
                ++read;
            EXPECT_EQ(h.close(), 0);
        }
        EXPECT_NE(status, StatusEndOfFile) << "variant " << variant;
        EXPECT_LT(read, 3000) << "variant " << variant;
    }
}

// A small protocol between the test and a child process that holds locks: the
// child reads one command byte and answers with one byte.
class Child
{
public:
    // The child opens `file` itself: a process never uses another's position blocks.
    explicit Child(const fs::path &file)
    {
        int toChild[2], toParent[2];
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0)
            std::abort();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            Handle h;
            char answer = h.open(file) == 0 ? 'o' : 'f';
            (void)!::write(toParent[1], &answer, 1);
            char command = 0;
            while (::read(toChild[0], &command, 1) == 1) {
                int16_t status = 1;
                if (command == 'L')
                    status = h.get(OpGetEqual + kSingleNoWaitLock, 0, "0002");
                else if (command == 'M')
                    status = h.get(OpGetEqual + kMultipleNoWaitLock, 0, "0003");
                else if (command == 'U')
                    status = h.unlock();
                else if (command == 'T') // a write transaction left open
                    status = h.simple(OpBeginTransaction) == 0 ? h.insert(record("0009", "ZZ", "z9")) : 1;
                else if (command == 'E')
                    status = h.simple(OpEndTransaction);
                answer = status == 0 ? 'y' : 'n';
                (void)!::write(toParent[1], &answer, 1);
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        m_out = toChild[1];
        m_in = toParent[0];
        m_opened = receive() == 'o';
    }
    ~Child()
    {
        ::close(m_out);
        ::close(m_in);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool opened() const { return m_opened; }
    bool ask(char command)
    {
        (void)!::write(m_out, &command, 1);
        return receive() == 'y';
    }
    void kill()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    char receive()
    {
        char c = 0;
        return ::read(m_in, &c, 1) == 1 ? c : 0;
    }
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    bool m_opened = false;
};

TEST_F(RecordManagerTest, RecordLocksHoldAcrossProcessesWithoutWaiting)
{
    makeFile(kSample);
    Child child(m_file);
    ASSERT_TRUE(child.opened());
    ASSERT_TRUE(child.ask('L'));
    ASSERT_TRUE(child.ask('M'));

    Handle h;
    ASSERT_EQ(h.open(m_file), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(h.get(OpGetEqual + kSingleNoWaitLock, 0, "0002"), StatusRecordLocked);
    EXPECT_EQ(h.get(OpGetEqual + kMultipleNoWaitLock, 0, "0003"), StatusRecordLocked);
    // Reading without a lock is allowed, writing is not.
    ASSERT_EQ(h.get(OpGetEqual, 0, "0002"), 0);
    EXPECT_EQ(h.update(record("0002", "BB", "x1", '!')), StatusRecordLocked);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)); // no waiting
    // Other records stay free.
    ASSERT_EQ(h.get(OpGetEqual + kSingleNoWaitLock, 0, "0001"), 0);
    ASSERT_EQ(h.unlock(), 0);

    ASSERT_TRUE(child.ask('U'));
    ASSERT_EQ(h.get(OpGetEqual + kSingleNoWaitLock, 0, "0002"), 0);
    ASSERT_EQ(h.update(record("0002", "BB", "x1", '!')), 0);
    // Update ended our lock: the child can lock it now, and we cannot.
    ASSERT_TRUE(child.ask('L'));
    EXPECT_EQ(h.get(OpGetEqual + kSingleNoWaitLock, 0, "0002"), StatusRecordLocked);
    EXPECT_EQ(h.get(OpGetEqual + kMultipleNoWaitLock, 0, "0003"), 0); // the child's unlock freed it
    // The end of the process ends its locks.
    child.kill();
    EXPECT_EQ(h.get(OpGetEqual + kSingleNoWaitLock, 0, "0002"), 0);
    EXPECT_EQ(h.record(), record("0002", "BB", "x1", '!'));
    EXPECT_EQ(h.close(), 0);
}

TEST_F(RecordManagerTest, RecordLocksSeparatePositionBlocksOfOneProcess)
{
    makeFile(kSample);
    Handle a, b;
    ASSERT_EQ(a.open(m_file), 0);
    ASSERT_EQ(b.open(m_file), 0);
    ASSERT_EQ(a.get(OpGetEqual + kSingleNoWaitLock, 0, "0001"), 0);
    EXPECT_EQ(b.get(OpGetEqual + kSingleNoWaitLock, 0, "0001"), StatusRecordLocked);
    ASSERT_EQ(b.get(OpGetEqual, 0, "0001"), 0);
    EXPECT_EQ(b.update(b.record()), StatusRecordLocked);
    // A new single-record lock gives up the previous one.
    ASSERT_EQ(a.get(OpGetNext + kSingleNoWaitLock, 0), 0);
    EXPECT_EQ(b.get(OpGetEqual + kSingleNoWaitLock, 0, "0001"), 0);
    EXPECT_EQ(b.get(OpGetEqual + kSingleNoWaitLock, 0, "0002"), StatusRecordLocked);
    // Close ends the locks of its block.
    ASSERT_EQ(a.close(), 0);
    EXPECT_EQ(b.get(OpGetEqual + kMultipleNoWaitLock, 0, "0002"), 0);
    EXPECT_EQ(b.close(), 0);
}

// A process killed while it updates leaves every record either old or new.
TEST_F(RecordManagerTest, KilledWriterLeavesWholeRecords)
{
    std::vector<std::string> records;
    for (int i = 0; i < 50; ++i) {
        char code[5];
        std::snprintf(code, sizeof code, "%04d", i);
        records.push_back(record(code, "AA", "x1", 'a'));
    }
    makeFile(records);
    for (int round = 0; round < 3; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            Handle h;
            if (h.open(m_file) != 0)
                ::_exit(1);
            char go = 'g';
            (void)!::write(ready[1], &go, 1);
            for (char fill = 'b';; fill = fill == 'z' ? 'b' : static_cast<char>(fill + 1)) {
                for (int s = h.get(OpGetFirst, 0); s == 0; s = h.get(OpGetNext, 0))
                    h.update(h.record().substr(0, 8) + std::string(kLength - 8, fill));
            }
        }
        char go = 0;
        ASSERT_EQ(::read(ready[0], &go, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        ::usleep(30000 + round * 17000);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);

        Handle h;
        ASSERT_EQ(h.open(m_file), 0);
        int count = 0;
        int16_t s = h.get(OpGetFirst, 0);
        for (; s == 0; s = h.get(OpGetNext, 0), ++count) {
            const std::string tail = h.record().substr(8);
            EXPECT_EQ(tail, std::string(tail.size(), tail[0])) << h.code();
        }
        EXPECT_EQ(s, StatusEndOfFile);
        EXPECT_EQ(count, 50);
        ASSERT_EQ(h.close(), 0);
    }
    // Once opened after the crash, the file alone is whole: a copy of it
    // without any journal beside it (a backup) passes SQLite's own check.
    fs::create_directories(m_dir / "copy");
    fs::copy_file(m_file, m_dir / "copy" / "Test.Btr");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((m_dir / "copy" / "Test.Btr").c_str(), &db), SQLITE_OK);
    sqlite3_stmt *check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
}

// Makes `file` look like a writer was killed in the middle of a transaction:
// every record rewritten with `fill` and many inserted, enough for SQLite to
// write pages into the file itself, then SIGKILL. The hot journal stays.
void killWriterInTransaction(const fs::path &file, char fill)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        Handle h;
        if (h.open(file) != 0 || h.simple(OpBeginTransaction) != 0)
            ::_exit(1);
        for (int s = h.get(OpGetFirst, 0); s == 0; s = h.get(OpGetNext, 0))
            h.update(h.record().substr(0, 8) + std::string(kLength - 8, fill));
        for (int i = 0; i < 40000; ++i) {
            char code[5];
            std::snprintf(code, sizeof code, "%04X", i + 0x1000);
            h.insert(record(code, "NN", "n1", fill));
        }
        char go = 'g';
        (void)!::write(ready[1], &go, 1);
        ::pause();
        ::_exit(0);
    }
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A read-only open of `file` by another user, one whom the permission bits
// bind (as root: a child that has become "nobody"): its status, or 200 when
// it opened but did not read exactly `records`.
int16_t readOnlyOpenByAnotherUser(const fs::path &file, const std::vector<std::string> &records)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(255);
        Handle h;
        const int16_t status = h.open(file, -2);
        if (status != 0)
            ::_exit(status);
        std::vector<std::string> seen;
        for (int s = h.get(OpGetFirst, 0); s == 0; s = h.get(OpGetNext, 0))
            seen.push_back(h.record());
        ::_exit(seen == records ? 0 : 200);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? static_cast<int16_t>(WEXITSTATUS(status)) : -1;
}

TEST_F(RecordManagerTest, ReadOnlyOpenRollsBackAKilledWritersTransaction)
{
    std::vector<std::string> records;
    for (int i = 0; i < 300; ++i) {
        char code[5];
        std::snprintf(code, sizeof code, "%04d", i);
        records.push_back(record(code, "AA", "x1", 'a'));
    }
    makeFile(records);
    const fs::path journal = m_dir / "Test.Btr-journal";

    // Who may not write the file gets words that say what to do, and the
    // file and its journal stay as they are for someone who may.
    killWriterInTransaction(m_file, 'b');
    ASSERT_TRUE(fs::exists(journal));
    const auto readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(m_file, readable);
    fs::permissions(journal, readable);
    EXPECT_EQ(readOnlyOpenByAnotherUser(m_file, records), StatusNeedsRecovery);
    EXPECT_NE(StatusText(StatusNeedsRecovery).find("-journal"), std::string::npos);
    EXPECT_TRUE(fs::exists(journal));
    // Write permission on the two files is enough: the folder may be read-only.
    const auto writable = readable | fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(m_file, writable);
    fs::permissions(journal, writable);
    fs::permissions(m_dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(readOnlyOpenByAnotherUser(m_file, records), 0);
    fs::permissions(m_dir, fs::perms::owner_write, fs::perm_options::add);

    // A read-only open rolls the transaction back and reads the old records.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1)
            killWriterInTransaction(m_file, 'c');
        Handle h;
        ASSERT_EQ(h.open(m_file, -2), 0);
        std::vector<std::string> seen;
        int16_t s = h.get(OpGetFirst, 0);
        for (; s == 0; s = h.get(OpGetNext, 0))
            seen.push_back(h.record());
        EXPECT_EQ(s, StatusEndOfFile);
        EXPECT_EQ(seen, records);
        EXPECT_EQ(h.update(records[0]), StatusAccessDenied);
        EXPECT_EQ(h.close(), 0);
    }
}

TEST_F(RecordManagerTest, WriteTransactionOfAnotherProcessFailsLocksAndWritesAtOnce)
{
    makeFile(kSample);
    Child child(m_file);
    ASSERT_TRUE(child.opened());
    ASSERT_TRUE(child.ask('T'));

    Handle h;
    ASSERT_EQ(h.open(m_file), 0);
    const auto start = std::chrono::steady_clock::now();
    // Reading goes on; locking and writing fail with one status, each at once
    // (SQLite alone would wait its busy timeout of 2 s for every call).
    ASSERT_EQ(h.get(OpGetEqual, 0, "0002"), 0);
    EXPECT_EQ(h.get(OpGetEqual + kSingleNoWaitLock, 0, "0002"), StatusFileLocked);
    EXPECT_EQ(h.get(OpGetFirst + kMultipleNoWaitLock, 0), StatusFileLocked);
    ASSERT_EQ(h.get(OpGetEqual, 0, "0002"), 0);
    EXPECT_EQ(h.update(record("0002", "BB", "x1", '!')), StatusFileLocked);
    EXPECT_EQ(h.remove(), StatusFileLocked);
    EXPECT_EQ(h.insert(record("0008", "AA", "x1")), StatusFileLocked);
    ASSERT_EQ(h.simple(OpBeginTransaction), 0);
    EXPECT_EQ(h.insert(record("0008", "AA", "x1")), StatusFileLocked);
    ASSERT_EQ(h.simple(OpAbortTransaction), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));

    // Once the other transaction has ended, all of it works.
    ASSERT_TRUE(child.ask('E'));
    ASSERT_EQ(h.get(OpGetEqual + kSingleNoWaitLock, 0, "0002"), 0);
    EXPECT_EQ(h.update(record("0002", "BB", "x1", '!')), 0);
    EXPECT_EQ(h.get(OpGetEqual, 0, "0009"), 0); // the other process's record
    EXPECT_EQ(h.close(), 0);
}

// Another program's exclusive SQLite lock on `file` (its write, as any SQLite
// client takes it), held in a child process for `held`, then let go.
class ForeignWriter
{
public:
    ForeignWriter(const fs::path &file, std::chrono::milliseconds held)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            std::abort();
        m_pid = ::fork();
        if (m_pid == 0) {
            sqlite3 *db = nullptr;
            const bool locked = sqlite3_open(file.c_str(), &db) == SQLITE_OK
                                && sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
            (void)!::write(ready[1], locked ? "y" : "n", 1);
            std::this_thread::sleep_for(held);
            ::_exit(0); // the end of the process ends its lock
        }
        char answer = 0;
        m_locked = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~ForeignWriter()
    {
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    bool locked() const { return m_locked; }

private:
    pid_t m_pid = -1;
    bool m_locked = false;
};

// A call waits for another program's lock on the whole file in short steps:
// a lock let go within the two seconds lets it succeed, as before; a thread
// that asked for a shorter wait gets the lock's status when it runs out, and
// only that thread, only while it asks.
TEST_F(RecordManagerTest, ACallWaitsForAForeignLockAsLongAsItsThreadSays)
{
    makeFile(kSample);
    enum class Caller { ThisThread, ThisThreadAfterTheLimit, AnotherThread };
    struct Case
    {
        const char *name;
        std::optional<std::chrono::milliseconds> limit; // nothing: the default wait
        Caller caller;
        int16_t status;
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        {"the default wait outlasts the lock", std::nullopt, Caller::ThisThread, 0},
        {"a shorter wait runs out first", milliseconds(100), Caller::ThisThread, StatusFileLocked},
        {"the wait of the limit's end", milliseconds(100), Caller::ThisThreadAfterTheLimit, 0},
        {"another thread keeps the default", milliseconds(100), Caller::AnotherThread, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Handle h;
        ASSERT_EQ(h.open(m_file), 0);
        std::optional<LockWaitLimit> limit;
        if (c.limit)
            limit.emplace(*c.limit);
        if (c.caller == Caller::ThisThreadAfterTheLimit)
            limit.reset();
        const std::uint64_t runOut = LockWaitsRunOut();
        int16_t status = -1;
        {
            // Let go well within the two seconds, long after the shorter wait.
            const ForeignWriter writer(m_file, milliseconds(600));
            ASSERT_TRUE(writer.locked());
            if (c.caller == Caller::AnotherThread)
                std::thread([&] { status = h.get(OpGetEqual, 0, "0002"); }).join();
            else
                status = h.get(OpGetEqual, 0, "0002");
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(LockWaitsRunOut() - runOut, c.status == 0 ? 0u : 1u);
        if (status == 0) {
            EXPECT_EQ(h.record(), kSample[3]);
        }
        limit.reset();
        EXPECT_EQ(h.close(), 0);
    }
}

TEST_F(RecordManagerTest, LockFileTakesTheMastersPermissions)
{
    makeFile(kSample);
    const fs::path lockFile = m_dir / "Test.Btr.lck";
    fs::remove(lockFile);
    fs::permissions(m_file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                                | fs::perms::group_write);
    const mode_t umask = ::umask(022);
    Handle h;
    const int16_t opened = h.open(m_file);
    ::umask(umask);
    ASSERT_EQ(opened, 0);
    ASSERT_EQ(h.get(OpGetEqual + kSingleNoWaitLock, 0, "0001"), 0);
    EXPECT_EQ(fs::status(lockFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
    EXPECT_EQ(h.close(), 0);

    // A lock file that cannot be opened has its own status, not "locked".
    fs::remove(lockFile);
    fs::create_directory(lockFile);
    ASSERT_EQ(h.open(m_file), 0);
    EXPECT_EQ(h.get(OpGetEqual + kSingleNoWaitLock, 0, "0001"), StatusLockError);
    ASSERT_EQ(h.get(OpGetEqual, 0, "0001"), 0);
    EXPECT_EQ(h.update(h.record()), StatusLockError);
    EXPECT_NE(StatusText(StatusLockError).find(".lck"), std::string::npos);
    EXPECT_EQ(h.close(), 0);
}

TEST(StatusTextTest, EveryStatusInWordsWithItsNumber)
{
    const std::vector<int> statuses = {StatusSuccess, StatusInvalidOperation, StatusIoError, StatusFileNotOpen,
                                       StatusKeyNotFound, StatusDuplicateKey, StatusInvalidKeyNumber,
                                       StatusDifferentKeyNumber, StatusInvalidPositioning, StatusEndOfFile,
                                       StatusInvalidFileName, StatusFileNotFound, StatusDiskFull,
                                       StatusKeyBufferTooShort, StatusDataBufferLength, StatusCreateError,
                                       StatusInvalidFileDescription, StatusNotARecordFile, StatusTransactionActive,
                                       StatusNoTransaction, StatusAccessDenied, StatusFileExists, StatusConflict,
                                       StatusLockError, StatusRecordLocked, StatusFileLocked, StatusNeedsRecovery};
    std::set<std::string> sentences;
    for (int status : statuses) {
        const std::string text = StatusText(status);
        const std::string number = " (status " + std::to_string(status) + ")";
        ASSERT_TRUE(text.ends_with(number)) << text;
        const std::string words = text.substr(0, text.size() - number.size());
        EXPECT_NO_THROW(Cp932ToUtf8(words)) << status;
        EXPECT_GT(words.size(), 10u) << status;
        EXPECT_TRUE(sentences.insert(words).second) << "the same words as another status: " << status;
    }
    // A number of no status here still gets words.
    EXPECT_TRUE(StatusText(9999).ends_with(" (status 9999)"));
    EXPECT_GT(StatusText(9999).size(), std::string(" (status 9999)").size());
    EXPECT_EQ(StatusText(StatusFileNotFound), ToCp932("レコードファイルが見つかりません") + " (status 12)");
}

} // namespace
} // namespace mirvel::btr
