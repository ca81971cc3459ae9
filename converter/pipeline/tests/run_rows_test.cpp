// The run's rows: its searches against the same searches of the work
// database, on rows with odd bytes, dangling lead bytes and new addresses
// written meanwhile; the changed rows it stores for Save, and how an abort
// stops that storing.

#include "converter/pipeline/run_rows.h"

#include "converter/pipeline/master_records.h"

#include "common/sjis.h"
#include "converter/engine/unattended_host.h"
#include "converter/workdb/tests/test_support.h"
#include "recording_window.h"

#include <gtest/gtest.h>

#include <array>
#include <tuple>

namespace mirvel {
namespace {

using Found = std::vector<std::array<std::string, 5>>;

Found columns(const std::vector<CandidateRow> &rows)
{
    Found out;
    for (const CandidateRow &r : rows)
        out.push_back({r.custCode, r.name, r.city, r.town, r.address});
    return out;
}

void UpdateStoredAddress(WorkDatabase &db, const std::string &custCode, const AddressLines &lines)
{
    db.StartTransaction();
    SqlStatement &update = db.statement();
    update.clearLines();
    update.addLine("UPDATE CUSTOMERS SET CITY = :CITY, TOWN = :TOWN, ADDRESS = :ADDRESS WHERE CUSTCODE = :CUSTCODE");
    update.prepare();
    update.setText("CITY", WorkDatabase::StoredText(lines[0]));
    update.setText("TOWN", WorkDatabase::StoredText(lines[1]));
    update.setText("ADDRESS", WorkDatabase::StoredText(lines[2]));
    update.setText("CUSTCODE", custCode);
    update.execute();
    db.Commit();
}

TEST(RunRowsTest, AnswersEverySearchAsTheWorkDatabase)
{
    test::DatabaseCopy copy;
    WorkDatabase db;
    db.setDatabaseFile(copy.file());
    db.setServer("");
    test::RecordingWindow log;
    UnattendedAnalysisHost host(log);
    RunTimes times;
    RunRows candidates(host, times);

    // NAME, CITY, TOWN, ADDRESS; the CUSTCODE is the position. "\x81" and
    // "\x9F" at the end are lead bytes without their second half: the work
    // database stores the text without them.
    const std::vector<std::array<std::string, 4>> records{
        {ToCp932("山田"), ToCp932("福岡県糟屋郡"), ToCp932("宇美町宇美"), "1-1"},
        {ToCp932("佐藤") + "\x81", ToCp932("糟屋郡"), ToCp932("宇美町") + "\x9F", ""},
        {"n", ToCp932("福岡県福岡市"), ToCp932("中央区天神"), ""},
        {"n", ToCp932("熊本県"), ToCp932("宇美町"), ""},
        {ToCp932("髙橋"), ToCp932("福岡県糟屋郡"), ToCp932("宇美町") + "\xF0\x40", "\xFB\xFC"},
        {"n", ToCp932("福岡県") + "\xF0\x40", "\xFB\xFC" + ToCp932("宇美町"), ""},
        {"n", "100%", "off", ""},
        {"n", ToCp932("アン"), "", ""},
        {"", "", "", ""},
        {"n", ToCp932("福岡県糟屋郡"), ToCp932("宇美町"), ToCp932("１０") + "\x81"},
    };
    db.Connect();
    db.StartTransaction();
    db.ClearCustomers();
    db.PrepareInsert();
    for (std::size_t n = 0; n < records.size(); ++n) {
        const auto &[name, city, town, address] = records[n];
        db.InsertCustomer(static_cast<std::int64_t>(n), "C" + std::to_string(n), name, city, town, address);
        candidates.add("C" + std::to_string(n), name, city, town, address);
    }
    db.Commit();
    EXPECT_EQ(db.trimmedRecords(), 2u);
    EXPECT_EQ(candidates.trimmedRecords(), 2u);

    // Prefecture, town: names that begin inside a character, end in a lead
    // byte, are empty, hold wildcards or odd bytes.
    const std::vector<std::pair<std::string, std::string>> searches{
        {ToCp932("福岡県"), ToCp932("宇美町")},
        {"", ToCp932("宇美町")},
        {"", ""},
        {"\xFB\xFC", ToCp932("宇美町") + "\xF0\x40"},
        {"", "\xF0\x40"},
        {"", "%"},
        {"", "A\x83"},
        {"", "\x83"},
        {ToCp932("福岡県"), "\x81"},
        {ToCp932("熊本県"), ToCp932("天神")},
        {"", ToCp932("１０")},
    };
    const auto compare = [&](const char *when) {
        for (const auto &[prefecture, town] : searches) {
            SCOPED_TRACE(std::string(when) + ": " + Cp932ToUtf8Lossy(prefecture) + " / " + Cp932ToUtf8Lossy(town));
            const Found fromCopy = columns(candidates.searchCandidates(prefecture, "", town));
            EXPECT_EQ(fromCopy, columns(db.SearchCandidates(prefecture, "", town)));
        }
    };
    compare("as loaded");
    EXPECT_GT(candidates.searchesNarrowed(), 0u);

    // New addresses, seen by the next search: a row leaves the town, two rows
    // come to it, one with a dangling lead byte.
    const std::vector<std::pair<std::string, AddressLines>> changes{
        {"0", {ToCp932("福岡県糟屋郡"), ToCp932("須恵町"), "1-1"}},
        {"2", {ToCp932("福岡県"), ToCp932("宇美町") + "\xF0\x40", ""}},
        {"7", {"", "", ToCp932("宇美町") + "\x81"}},
    };
    for (const auto &[row, lines] : changes) {
        candidates.storeNewAddress(row, lines);
        UpdateStoredAddress(db, row, lines);
    }
    compare("after new addresses");
    db.Disconnect();
    EXPECT_THROW(candidates.storeNewAddress("10", {"", "", ""}), Error);
}

// A host whose user presses Abort at the `abortAt`th pass over the messages
// and answers the question with `answer`.
class AbortingHost : public AnalysisHost
{
public:
    AbortingHost(int abortAt, bool answer)
        : m_abortAt(abortAt)
        , m_answer(answer)
    {
    }
    void letMessagesRun() override
    {
        if (++m_messages == m_abortAt)
            m_abort = true;
    }
    bool abortRequested() const override { return m_abort; }
    void clearAbortRequested() override { m_abort = false; }
    bool analysisStopped() const override { return false; }
    bool confirmAbort() override
    {
        ++questions;
        return m_answer;
    }
    ProgressLog &progressLog() override { return m_log; }
    std::string lastLine() const { return m_log.logText().empty() ? "" : m_log.logText().back(); }
    void addAddressChange(AddressChange) override {}
    std::size_t resultRowCount() const override { return 0; }
    void setStatusText(const std::string &) override {}
    void requestAbort() { m_abort = true; }

    int questions = 0;

private:
    test::RecordingWindow m_log;
    int m_abortAt;
    bool m_answer;
    int m_messages = 0;
    bool m_abort = false;
};

struct StoreFixture
{
    StoreFixture()
    {
        db.setDatabaseFile(copy.file());
        db.setServer("");
    }
    // CUSTCODE|CODE|CITY|TOWN|ADDRESS|O_CITY|O_TOWN|O_ADDRESS of every stored row, in CUSTCODE order.
    std::vector<std::string> stored()
    {
        db.Connect();
        db.StartTransaction();
        SqlStatement &query = db.statement();
        query.clearLines();
        query.addLine("SELECT CUSTCODE, CODE, CITY, TOWN, ADDRESS, O_CITY, O_TOWN, O_ADDRESS FROM CUSTOMERS");
        query.addLine("ORDER BY CUSTCODE");
        query.prepare();
        query.execute();
        std::vector<std::string> out;
        while (query.next()) {
            std::string line = std::to_string(query.integer(0));
            for (int c = 1; c < 8; ++c)
                line += "|" + query.text(c);
            out.push_back(line);
        }
        query.close();
        db.Commit();
        db.Disconnect();
        return out;
    }

    test::DatabaseCopy copy;
    WorkDatabase db;
    RunTimes times;
};

// The work database gets each changed row once, in the order the rules first
// changed it, with the lines the last rule left and the lines as loaded; the
// rows left alone never go there, and the rows of an earlier run are gone.
TEST(RunRowsTest, StoresEachChangedRowOnceWithItsLoadedLines)
{
    StoreFixture f;
    f.db.Connect();
    f.db.StartTransaction();
    f.db.PrepareInsert();
    f.db.InsertCustomer(9, "OLD", "n", "a", "b", "c"); // an earlier run's row
    f.db.Commit();
    f.db.Disconnect();

    AbortingHost host(0, true);
    RunRows rows(host, f.times);
    LoadedKeys keys;
    for (const char *code : {"K0", "K1", "K2", "K3"}) {
        rows.add(code, "n", std::string("c") + code, "t", "a\x81");
        keys.add(code);
    }
    rows.storeNewAddress("2", {"x2", "y2", "z2"});
    rows.storeNewAddress("0", {"x0", "", ""});
    rows.storeNewAddress("2", {"u2", "v2", "w2\x82"}); // a second rule on the same row
    EXPECT_EQ(rows.changedCount(), 2u);
    EXPECT_EQ(rows.changedAfter(1), (std::vector<std::int64_t>{0}));

    f.db.Connect();
    rows.storeChanged(f.db, keys);
    EXPECT_FALSE(f.db.InTransaction());
    f.db.Disconnect();
    EXPECT_EQ(rows.storedCount(), 2u);
    EXPECT_EQ(f.stored(), (std::vector<std::string>{"0|K0|x0|||cK0|t|a", "2|K2|u2|v2|w2|cK2|t|a"}));
    EXPECT_EQ(host.questions, 0);
}

// Abort while the rows are stored stops the storing at the next pass over the
// messages, once the user says yes; the rows stored before it stay. After an
// abort of the analysis, what it did is stored without asking again.
TEST(RunRowsTest, AbortWhileStoring)
{
    constexpr int kRows = 3000;
    struct Case
    {
        const char *name;
        int abortAt;       // pass over the messages at which Abort is pressed
        bool answer;       // to "中断しますか?"
        bool abortedBefore; // the analysis was aborted before the storing
        std::size_t stored;
        int questions;
    };
    const Case cases[] = {
        {"Abort, yes", 2, true, false, 2048, 1},
        {"Abort, no", 1, false, false, kRows, 1},
        {"after an aborted analysis", 0, true, true, kRows, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        AbortingHost host(c.abortAt, c.answer);
        if (c.abortedBefore)
            host.requestAbort();
        RunRows rows(host, f.times);
        LoadedKeys keys;
        for (int i = 0; i < kRows; ++i) {
            const std::string code = "K" + std::to_string(i);
            rows.add(code, "n", "old", "", "");
            keys.add(code);
            rows.storeNewAddress(std::to_string(i), {"new", "", ""});
        }
        f.db.Connect();
        rows.storeChanged(f.db, keys);
        f.db.Disconnect();
        EXPECT_EQ(rows.storedCount(), c.stored);
        EXPECT_EQ(f.stored().size(), c.stored);
        EXPECT_EQ(host.questions, c.questions);
        EXPECT_EQ(host.lastLine(), "□作業データベースに保存中... 2048 / 3000 件");
    }
}

} // namespace
} // namespace mirvel
