// WorkDatabase against the embedded engine, each test on a fresh copy of the
// built database.

#include "converter/workdb/work_database.h"
#include "test_support.h"

#include "common/sjis.h"

#include <firebird/Interface.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <array>
#include <random>

using namespace std::string_literals;

namespace mirvel {
namespace {

// One row of CUSTOMERS with each column read as text. Null reads as empty text, so addressIsNull
// is kept beside address to tell the two apart.
struct Row
{
    std::string custCode, code, name, city, town, address, oldCity, oldTown, oldAddress;
    bool addressIsNull = false;
};

class WorkDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Points the object at this test's own copy. The empty server name gives a connection
        // string without a host, which selects the embedded engine.
        m_db.setDatabaseFile(m_copy.file());
        m_db.setServer("");
    }

    // Loads the records as the load does: one transaction, numbered from 0.
    void load(const std::vector<std::array<std::string, 5>> &records)
    {
        m_db.Connect();
        m_db.StartTransaction();
        m_db.ClearCustomers();
        m_db.PrepareInsert();
        std::int64_t n = 0;
        // The six-argument insert fills both the current and the O_ columns from the same three
        // lines, so a freshly loaded row counts as unchanged.
        for (const auto &r : records)
            m_db.InsertCustomer(n++, r[0], r[1], r[2], r[3], r[4]);
        m_db.Commit();
        m_db.Disconnect();
    }

    // Reads the whole table, connecting only if needed and leaving the connection as it was found.
    // It starts its own transaction, so none may be open at the call. It also uses the database's
    // shared statement, so an insert prepared earlier has to be prepared again afterwards.
    std::vector<Row> rows()
    {
        const bool wasConnected = m_db.Connected();
        if (!wasConnected)
            m_db.Connect();
        m_db.StartTransaction();
        SqlStatement &s = m_db.statement();
        s.clearLines();
        s.addLine("SELECT * FROM CUSTOMERS ORDER BY CUSTCODE");
        s.prepare();
        s.execute();
        std::vector<Row> out;
        while (s.next())
            out.push_back({s.text("CUSTCODE"), s.text("CODE"), s.text("NAME"), s.text("CITY"), s.text("TOWN"),
                           s.text("ADDRESS"), s.text("O_CITY"), s.text("O_TOWN"), s.text("O_ADDRESS"),
                           s.isNull("ADDRESS")});
        // The cursor is closed before the commit ends the transaction it was opened in.
        s.close();
        m_db.Commit();
        if (!wasConnected)
            m_db.Disconnect();
        return out;
    }

    test::DatabaseCopy m_copy;
    WorkDatabase m_db;
};

TEST_F(WorkDatabaseTest, ConfigureUsesTheProgramsDataFileAndSettings)
{
    DeploymentSettings settings;
    settings.set(Setting::DatabaseServer, "");
    settings.set(Setting::DefaultDatabasePassword, "secret");
    WorkDatabase db;
    // Nothing is opened here: Configure only derives the path and the connection string, so the
    // directory need not exist. Calling it again on the same object must replace the earlier
    // server.
    db.Configure("/opt/prog", settings);
    EXPECT_EQ(db.databaseFile(), std::filesystem::path("/opt/prog/data/DAT.FDB"));
    EXPECT_EQ(db.connectionString(), "/opt/prog/data/DAT.FDB");
    EXPECT_EQ(db.DatabaseUserName(), "SYSDBA");
    settings.set(Setting::DatabaseServer, "localhost");
    db.Configure("/opt/prog", settings);
    EXPECT_EQ(db.connectionString(), "localhost:/opt/prog/data/DAT.FDB");
}

// The embedded engine keeps the cache the work database asks for: the engine
// says so itself (a route it ignores, such as the attachment's page-buffer
// item, would leave its default of 2,048).
TEST_F(WorkDatabaseTest, TheEngineKeepsTheCachePagesAskedFor)
{
    m_db.Connect();
    m_db.StartTransaction();
    SqlStatement &s = m_db.statement();
    s.clearLines();
    s.addLine("SELECT MON$PAGE_BUFFERS FROM MON$DATABASE");
    s.prepare();
    s.execute();
    ASSERT_TRUE(s.next());
    EXPECT_EQ(s.integer(0), WorkDatabase::kCachePages);
    s.close();
    m_db.Commit();
    m_db.Disconnect();
}

TEST_F(WorkDatabaseTest, LoadAndAChangedRow)
{
    load({{"C001", ToCp932("山田太郎"), ToCp932("福岡県糟屋郡"), ToCp932("宇美町宇美"), "1-2-3"},
          {"C002", ToCp932("佐藤"), ToCp932("愛知郡"), ToCp932("長久手町"), ""},
          {"C003", "", "", "", ""}});
    auto r = rows();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].custCode, "0");
    EXPECT_EQ(r[0].code, "C001");
    EXPECT_EQ(r[0].name, ToCp932("山田太郎"));
    EXPECT_EQ(r[0].city, ToCp932("福岡県糟屋郡"));
    // The O_ columns equal the current ones after a load; the changed row further down is where
    // they part.
    EXPECT_EQ(r[0].oldTown, ToCp932("宇美町宇美"));
    EXPECT_EQ(r[0].oldAddress, "1-2-3");
    EXPECT_EQ(r[2].custCode, "2");
    // The address master has two address lines: its third is empty text, not null.
    EXPECT_EQ(r[1].address, "");
    EXPECT_FALSE(r[1].addressIsNull);
    EXPECT_EQ(r[1].oldAddress, "");

    // A changed row: its lines now, and as loaded for Save to compare.
    m_db.Connect();
    m_db.StartTransaction();
    m_db.ClearCustomers();
    m_db.PrepareInsert();
    const std::string city = ToCp932("長久手市"), town = ToCp932("岩作"), oldCity = ToCp932("愛知郡"),
                      oldTown = ToCp932("長久手町");
    // This form takes the number and both sets of lines explicitly. The number 1 must be stored as
    // given, not counted anew from 0, although this is the only row in the table.
    m_db.InsertCustomer({1, "C002", ToCp932("佐藤"), {city, town, ""}, {oldCity, oldTown, ""}});
    m_db.Commit();
    m_db.Disconnect();
    r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].custCode, "1");
    EXPECT_EQ(r[0].code, "C002");
    EXPECT_EQ(r[0].city, city);
    EXPECT_EQ(r[0].town, town);
    EXPECT_EQ(r[0].oldCity, oldCity);
    EXPECT_EQ(r[0].oldTown, oldTown);
}

TEST_F(WorkDatabaseTest, ASecondLoadReplacesTheFirstAndNumbersFromZero)
{
    // Three rows first, then two: if the second load did not clear the table, the rows left over
    // or the repeated numbers would show.
    load({{"A", "a", "x", "", ""}, {"B", "b", "x", "", ""}, {"C", "c", "x", "", ""}});
    load({{"D", "d", "y", "", ""}, {"E", "e", "y", "", ""}});
    const auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].custCode, "0");
    EXPECT_EQ(r[0].code, "D");
    EXPECT_EQ(r[1].custCode, "1");
    EXPECT_EQ(r[1].code, "E");
}

TEST_F(WorkDatabaseTest, InsertStoresAnyFieldBytesAndDropsADanglingLeadByte)
{
    // Fields as a product file may hold them: IBM extensions (髙 FB FC),
    // user-defined characters (F0 40), a lead byte before an invalid trail, NUL,
    // control bytes, half-width katakana.
    const std::string odd = "\xFB\xFC\xF0\x40\x81\x20\x00\x01\x7F\xB1\x80\xA0\xFD\xFE\xFF"s;
    // A fixed seed gives the same bytes in every run, so a failing record can be reproduced by its
    // index.
    std::mt19937 random(7);
    std::vector<std::array<std::string, 5>> records;
    // Cutting after three bytes splits F0 40 between city and town. F0 is no lead byte to
    // Firebird, so the city keeps all three bytes.
    records.push_back({"K1", odd, odd, odd.substr(0, 3), odd.substr(3)});
    for (int i = 0; i < 50; ++i) {
        std::array<std::string, 5> r;
        for (std::size_t f = 0; f < 5; ++f) {
            // Eight bytes are at most eight characters, so a random code fits its VARCHAR(8)
            // however the bytes pair up. A longer one could fail for its length, which is not what
            // is tested here.
            const std::size_t size = f == 0 ? 8 : 30;
            for (std::size_t k = 0; k < size; ++k)
                r[f] += static_cast<char>(random() & 0xFF);
        }
        records.push_back(r);
    }
    // Cut in the middle of a character: "東" is 93 8C.
    records.push_back({ToCp932("山田") + "\x93", ToCp932("東"), ToCp932("東") + "\x93", "", "\x93"});
    records.push_back({"\x80\x81", "A\xFD", "A\x80", "\xA0", "\xFF"}); // 80 81 is one character for it

    m_db.Connect();
    m_db.StartTransaction();
    m_db.ClearCustomers();
    m_db.PrepareInsert();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto &r = records[i];
        m_db.InsertCustomer(static_cast<std::int64_t>(i), r[0], r[1], r[2], r[3], r[4]);
    }
    m_db.Commit();
    // Counts the records that lost a byte in some field, not the fields; it is compared below with
    // a count made separately from the input.
    const std::size_t trimmed = m_db.trimmedRecords();
    m_db.Disconnect();

    // Firebird's SJIS_0208 takes 80-9F and E0-EF for lead bytes, and refuses
    // a value only when its last byte is one without a trail byte.
    const auto cut = [](const std::string &s) {
        std::size_t walk = 0;
        while (walk < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[walk]);
            walk += (c >= 0x80 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF) ? 2 : 1;
        }
        return walk > s.size() ? s.substr(0, s.size() - 1) : s;
    };
    std::size_t expectedTrimmed = 0;
    const auto r = rows();
    ASSERT_EQ(r.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto &in = records[i];
        // A record counts once however many of its fields are cut: the one with 山田 loses a byte in
        // three fields and adds 1.
        bool any = false;
        for (const auto &f : in)
            any = any || cut(f) != f;
        expectedTrimmed += any;
        EXPECT_EQ(r[i].code, cut(in[0])) << i;
        EXPECT_EQ(r[i].name, cut(in[1])) << i;
        EXPECT_EQ(r[i].city, cut(in[2])) << i;
        EXPECT_EQ(r[i].town, cut(in[3])) << i;
        EXPECT_EQ(r[i].address, cut(in[4])) << i;
        EXPECT_EQ(r[i].oldAddress, cut(in[4])) << i;
    }
    // The last two records are also checked against literal values, so that a mistake in the cut
    // function above cannot hide behind itself. An address that was only a lead byte becomes
    // empty.
    EXPECT_EQ(r[r.size() - 2].code, ToCp932("山田"));
    EXPECT_EQ(r[r.size() - 2].address, "");
    EXPECT_EQ(r.back().code, "\x80\x81");
    EXPECT_EQ(r.back().name, "A\xFD");
    EXPECT_EQ(r.back().city, "A");
    EXPECT_EQ(r.back().town, "\xA0");
    EXPECT_EQ(trimmed, expectedTrimmed);
    // Keeps the comparison above from passing with zero on both sides.
    EXPECT_GE(trimmed, 1u);
}

TEST_F(WorkDatabaseTest, AFailureInTheMiddleOfALoadLeavesTheCommittedRows)
{
    m_db.Connect();
    m_db.StartTransaction();
    m_db.ClearCustomers();
    m_db.PrepareInsert();
    for (int i = 0; i < 5; ++i) {
        std::string code(1, 'C');
        code += std::to_string(i);
        m_db.InsertCustomer(i, code, "n", "c", "t", "a");
    }
    // A customer code of 17 bytes does not fit (VARCHAR(8) of 2-byte characters).
    try {
        // The error belongs to this one insert. The transaction and the five rows before it stay
        // usable, which is what lets the commit below keep them.
        m_db.InsertCustomer(5, "12345678901234567", "n", "c", "t", "a");
        FAIL() << "no error";
    } catch (const DatabaseError &e) {
        EXPECT_TRUE(e.hasIscCode(isc_string_truncation)) << e.what();
        EXPECT_EQ(e.sqlState(), "22001");
    }
    m_db.Commit(); // the load's clean-up
    m_db.Disconnect();
    // rows() opens a new connection, so it sees only what was committed.
    const auto r = rows();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[4].code, "C4");
}

TEST_F(WorkDatabaseTest, AddressColumnsHoldLongRewrittenAddresses)
{
    // Adds two bytes at a time and stops at exactly 254 bytes, which is 127 characters.
    const std::string line = [] {
        std::string s;
        while (s.size() < 254)
            s += ToCp932("長");
        return s;
    }();
    m_db.Connect();
    m_db.StartTransaction();
    m_db.PrepareInsert();
    // The long text goes into all three current lines at once, so a single column that was too
    // narrow would make the insert throw.
    m_db.InsertCustomer({0, "L", "n", {line, line, line}, {"a", "b", "c"}});
    m_db.Commit();
    m_db.Disconnect();
    EXPECT_EQ(rows().at(0).address, line);
}

// ----- the candidate search -----

class SearchTest : public WorkDatabaseTest
{
protected:
    // Loads the records through load(), which disconnects again, then connects once more and stays
    // connected for the test body; TearDown closes that connection. No transaction is left open,
    // because SearchCandidates starts its own.
    void SetUp() override
    {
        WorkDatabaseTest::SetUp();
        // CITY, TOWN, ADDRESS of each record; its CUSTCODE is its position.
        load({
            {"0", "n", ToCp932("福岡県糟屋郡"), ToCp932("宇美町宇美"), "1-1"},
            {"1", "n", ToCp932("糟屋郡"), ToCp932("宇美町"), ""},
            {"2", "n", ToCp932("福岡県福岡市"), ToCp932("中央区天神"), ""},
            {"3", "n", ToCp932("熊本県"), ToCp932("宇美町"), ""}, // another prefecture
            {"4", ToCp932("髙橋") /* FB FC */, ToCp932("福岡県糟屋郡"), ToCp932("宇美町") + "\xF0\x40", "\xFB\xFC"},
            {"5", "n", ToCp932("福岡県") + "\xF0\x40", "\xFB\xFC" + ToCp932("宇美町"), ""},
            {"6", "n", "100%", "off", ""},
            {"7", "n", "1000", "ff", ""},
            // "ア" 83 41 then "ン" 83 93: the bytes 41 83 straddle them, as does "A\x83"
            {"8", "n", ToCp932("アン"), "", ""},
            {"9", "n", ToCp932("福岡県糟屋郡"), ToCp932("宇美町"), "9"},
            {"10", "n", ToCp932("福岡県糟屋郡"), ToCp932("宇美町"), "10"},
        });
        // A row with a null column is never found.
        m_db.Connect();
        m_db.StartTransaction();
        SqlStatement &s = m_db.statement();
        s.clearLines();
        // Written as plain SQL because the null has to reach the ADDRESS column. City and town
        // match the usual search terms, so the null alone keeps row 11 out of the results.
        s.addLine("INSERT INTO CUSTOMERS (CUSTCODE, CODE, CITY, TOWN, ADDRESS) VALUES (11, 'N', :C, :T, NULL)");
        s.prepare();
        s.setText("C", ToCp932("福岡県糟屋郡"));
        s.setText("T", ToCp932("宇美町"));
        s.execute();
        m_db.Commit();
    }

    void TearDown() override { m_db.Disconnect(); }

    // Runs a search and keeps only the numbers, in the order returned. The middle argument is a
    // word that no record holds; rows are found all the same, so it does not narrow the search.
    std::vector<std::string> found(std::string_view prefecture, std::string_view town)
    {
        std::vector<std::string> codes;
        for (const CandidateRow &r : m_db.SearchCandidates(prefecture, "ignored", town))
            codes.push_back(r.custCode);
        return codes;
    }
};

TEST_F(SearchTest, FindsByCharacterContainmentInCustcodeOrder)
{
    using V = std::vector<std::string>;
    struct Case
    {
        std::string prefecture, town;
        V expected;
    };
    // An empty term matches every row. The first term is looked for beyond the city: FB FC is
    // found in the address of row 4 and in the town of row 5. As a wildcard, "0%" would also find
    // row 7 and "1_0" would find rows 6 and 7. Row 10 comes after row 9, so the order is by
    // number, not by text.
    const Case cases[] = {
        {ToCp932("福岡県"), ToCp932("宇美町"), {"0", "4", "5", "9", "10"}},
        {"", ToCp932("宇美町"), {"0", "1", "3", "4", "5", "9", "10"}},
        {"", "", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        {ToCp932("福岡県"), "", {"0", "2", "4", "5", "9", "10"}},
        {"\xFB\xFC", "", {"4", "5"}},                 // 髙 itself
        {"\xF0\x40", ToCp932("宇美町"), {"4", "5"}},     // a user-defined character
        {"\x41\x83", "", {}},                          // straddles ア|ン
        {ToCp932("ア") + "\x83", "", {}},                 // ends inside ン
        {"A", "", {}},                                 // the trail byte of ア is not a letter A
        {"0%", "", {"6"}},                             // "%" is a literal, not a wildcard
        {"1_0", "", {}},                               // so is "_"
        {ToCp932("宮崎県"), "", {}},
    };
    for (const Case &c : cases) {
        // Some terms end inside a character, so the lossy conversion is used to make them
        // printable.
        SCOPED_TRACE(Cp932ToUtf8Lossy(c.prefecture) + " / " + Cp932ToUtf8Lossy(c.town));
        EXPECT_EQ(found(c.prefecture, c.town), c.expected);
    }
}

TEST_F(SearchTest, ReturnsTheColumnsAndCommitsItsTransaction)
{
    // Row 5 has both byte sequences too, but its F0 40 follows 福岡県 in the city and not 宇美町, so
    // only row 4 is left.
    const auto rows = m_db.SearchCandidates("\xFB\xFC", "", ToCp932("宇美町") + "\xF0\x40");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].custCode, "4");
    EXPECT_EQ(rows[0].name, ToCp932("髙橋"));
    EXPECT_EQ(rows[0].city, ToCp932("福岡県糟屋郡"));
    EXPECT_EQ(rows[0].town, ToCp932("宇美町") + "\xF0\x40");
    EXPECT_EQ(rows[0].address, "\xFB\xFC");
    // The search must end the transaction it started, or the next one could not start.
    EXPECT_FALSE(m_db.InTransaction());
}

TEST_F(SearchTest, TheRowCallbackSeesEveryFetchedRowAndCanStop)
{
    int calls = 0;
    const auto all = m_db.SearchCandidates(ToCp932("福岡県"), "", ToCp932("宇美町"), [&] {
        ++calls;
        return true;
    });
    EXPECT_EQ(all.size(), 5u);
    // A lower bound, since the callback runs for fetched rows and the result may hold fewer than
    // were fetched.
    EXPECT_GE(calls, 5);

    calls = 0;
    // The callback answers true, true, false. The row at which it stops is still part of the
    // result: three calls, three rows out of eleven.
    const auto some = m_db.SearchCandidates("", "", "", [&] { return ++calls < 3; });
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(some.size(), 3u);
    EXPECT_FALSE(m_db.InTransaction());
}

TEST_F(SearchTest, AnErrorInTheCallbackStillCommits)
{
    // The error must reach the caller, but only after the transaction has ended. The search that
    // follows shows that the same connection and statement can be used again.
    EXPECT_THROW(m_db.SearchCandidates("", "", "", [] () -> bool { throw Error("stop"); }), Error);
    EXPECT_FALSE(m_db.InTransaction());
    EXPECT_EQ(found("", ToCp932("中央区")), std::vector<std::string>{"2"});
}

// ----- the clearing at close -----

class RecordingLog : public ProgressLog
{
public:
    // Drops everything logged so far, including the "old" line that each new log begins with; if
    // that line survives, startAnew was not called.
    void startAnew(std::string_view line) override { lines = {std::string(line)}; }
    void appendLine(std::string_view line) override { lines.emplace_back(line); }
    // Needs at least one line, since back() on an empty vector is undefined; the same goes for
    // removeLastLine.
    void replaceLastLine(std::string_view line) override { lines.back() = std::string(line); }
    void removeLastLine() override { lines.pop_back(); }
    void letMessagesRun() override { ++messageRuns; }
    std::vector<std::string> lines{"old"};
    int messageRuns = 0;
};

TEST_F(WorkDatabaseTest, ClearingAtCloseEmptiesTheTableWithTwoLogLines)
{
    load({{"A", "a", "x", "", ""}, {"B", "b", "x", "", ""}});
    RecordingLog log;
    m_db.ClearAtClose(log);
    // One line remains of two: the closing line replaces the opening one instead of following it.
    EXPECT_EQ(log.lines, std::vector<std::string>{ToCp932("■終了処理が完了しました")});
    // Messages get to run once for each of the two lines, so that both can be shown while the work
    // blocks.
    EXPECT_EQ(log.messageRuns, 2);
    EXPECT_FALSE(m_db.Connected());
    EXPECT_TRUE(rows().empty());
    m_db.ClearAtClose(log); // with nothing loaded it still runs
    EXPECT_EQ(log.lines, std::vector<std::string>{ToCp932("■終了処理が完了しました")});
}

TEST_F(WorkDatabaseTest, ClearingAtCloseKeepsItsFirstLineWhenTheDatabaseIsMissing)
{
    m_db.setDatabaseFile(m_copy.directory() / "missing.fdb");
    RecordingLog log;
    // The opening line is written before the connection is tried. The error leaves before it can
    // be replaced, so it stays as the last thing shown.
    EXPECT_THROW(m_db.ClearAtClose(log), DatabaseError);
    EXPECT_EQ(log.lines, std::vector<std::string>{ToCp932("□終了処理を行っています...")});
    EXPECT_FALSE(m_db.Connected());
}

// ----- the start-up connection test, embedded -----

TEST_F(WorkDatabaseTest, ConnectionTestConnectsAndDisconnects)
{
    const auto result = TestConnection(m_db);
    EXPECT_EQ(result.outcome, ConnectionTestOutcome::Connected);
    // The test closes the connection it opened, so a later Connect starts from a disconnected
    // object.
    EXPECT_FALSE(m_db.Connected());
}

TEST_F(WorkDatabaseTest, AMissingFileIsADatabaseProblemNamingTheFile)
{
    m_db.setDatabaseFile(m_copy.directory() / "missing.fdb");
    const auto result = TestConnection(m_db);
    EXPECT_EQ(result.outcome, ConnectionTestOutcome::DatabaseProblem);
    // The full path has to appear, not just the file name, so the user can see which file was
    // tried.
    EXPECT_NE(result.message.find((m_copy.directory() / "missing.fdb").string()), std::string::npos);
    EXPECT_NE(result.message.find(ToCp932("を開けません")), std::string::npos);
}

// A damaged work database (its header or a pointer page overwritten, as a
// disk fault leaves it): every error of Connect names the file, says in
// plain words what is wrong and what to do instead of the engine's words,
// and the start-up connection test names it without the prefix twice.
TEST_F(WorkDatabaseTest, ADamagedFileIsNamedWhenItCannotBeOpened)
{
    const std::string path = m_copy.file().string();
    // The undamaged bytes are kept in memory and written back before each round, so the second
    // damage is tested alone and not on top of the first.
    const std::string original = [&] {
        std::ifstream in(m_copy.file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    for (const std::streamoff at : {std::streamoff(16), std::streamoff(3 * 8192)}) {
        SCOPED_TRACE(at);
        {
            // The unnamed stream closes at the end of this statement, so the restored file is
            // complete before the next stream opens it.
            std::ofstream(m_copy.file(), std::ios::binary | std::ios::trunc) << original;
            // Opened for reading as well as writing because writing alone would truncate the file.
            // The block ends before Connect so that the damage has been flushed to the file.
            std::fstream f(m_copy.file(), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(at);
            // 200 bytes are overwritten from offset 16, but only a single byte at 3 * 8192 =
            // 24576; each has its own message below.
            f << std::string(at == 16 ? 200 : 1, '\x07');
        }
        try {
            m_db.Connect();
            ADD_FAILURE() << "a damaged file was opened";
            m_db.Disconnect();
        } catch (const DatabaseError &e) {
            // The message is CP932 and the literals here are UTF-8, so it is converted once for
            // all the comparisons.
            const std::string text = Cp932ToUtf8Lossy(e.what());
            // rfind with position 0 can match only at the start, so this checks that the message
            // begins with the prefix.
            EXPECT_EQ(text.rfind("作業データベース「" + path + "」: ", 0), 0u) << text;
            EXPECT_NE(text.find(at == 16 ? "作業データベースとして読めないファイルです" : "ファイルが壊れています"),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("「mirvel workdb create ファイル名」で作り直してから"), std::string::npos) << text;
            // Words from the engine's English messages, which must not show through in the text
            // given to the user.
            EXPECT_EQ(text.find("consistency"), std::string::npos) << text;
            EXPECT_EQ(text.find("corrupt"), std::string::npos) << text;
        }
        // The file is still damaged here. The test's message must name the path, but without the
        // prefix that Connect puts before its own errors.
        const auto result = TestConnection(m_db);
        EXPECT_EQ(result.outcome, ConnectionTestOutcome::DatabaseProblem);
        EXPECT_NE(result.message.find(path), std::string::npos) << Cp932ToUtf8Lossy(result.message);
        EXPECT_EQ(result.message.find(ToCp932("作業データベース「") + path + ToCp932("」: ")), std::string::npos)
            << Cp932ToUtf8Lossy(result.message);
    }
}

TEST(ConnectionErrors, Classification)
{
    struct Case
    {
        long isc;
        long sqlCode;
        const char *state;
        ConnectionTestOutcome outcome;
    };
    // Neither SQLCODE nor SQLSTATE is enough to choose the outcome: -902 occurs with all three
    // outcomes, and 08001 stands for an unreachable server in one case and a database problem in
    // another. The ISC code separates them.
    const Case cases[] = {
        {isc_network_error, -902, "08006", ConnectionTestOutcome::ServerUnreachable},
        {isc_unavailable, -904, "08001", ConnectionTestOutcome::ServerUnreachable},
        {isc_lock_conflict, -904, "40001", ConnectionTestOutcome::ServerUnreachable},
        {isc_login, -902, "28000", ConnectionTestOutcome::LoginRejected},
        {isc_io_error, -902, "08001", ConnectionTestOutcome::DatabaseProblem},
        {isc_sys_request, -902, "HY000", ConnectionTestOutcome::DatabaseProblem},
    };
    // The errors are built by hand with one ISC code each, so the classification is tested without
    // a database.
    for (const Case &c : cases)
        EXPECT_EQ(ClassifyConnectionError(DatabaseError("m", {c.isc}, c.sqlCode, c.state)), c.outcome) << c.isc;
    EXPECT_EQ(ServerUnreachableMessage(),
              ToCp932("データベースサーバーに接続できません\nWndowsのコントロールパネルからFirebirdを起動するか、\n"
                   "Firebird 1.0または1.5がインストールされているか確認してください。\n\n"
                   "この問題が解決するまでは、本製品は使用できません。"));
}

} // namespace
} // namespace mirvel
