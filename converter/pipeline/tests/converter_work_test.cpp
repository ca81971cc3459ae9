#include "converter_work_fixture.h"

#include "converter/engine/conversion_data.h"
#include "converter/engine/unattended_host.h"

#include <map>

namespace mirvel {
namespace {

using namespace pipeline_test;

TEST_F(ConverterWorkTest, WorkedExampleThroughTheWholeRun)
{
    m_files.writeCustomers({{"C0000002", "山田", {"某県甲郡乙町大字戊１２３", "", ""}},
                            {"C0000001", "佐藤", {"某県丙市", "乙町", ""}},
                            {"C0000003", "鈴木", {"他県甲郡", "", ""}}});
    ConverterWork &w = work(kWorkedExample);
    ASSERT_TRUE(w.openConfirmed());
    w.convert();

    // Key order numbers the rows: C0000001 is row 0.
    EXPECT_EQ(rows(), (Lines{"1|山田|某県甲郡乙町大字戊１２３|||某県丙市乙町己１２３|||2005/04/01|-1"}));
    EXPECT_EQ(m_window.logText(),
              (Lines{"■データベース接続完了", "■データの読み込み完了", "■コンバートの準備が完了しました。",
                     "■変換データ読み込み完了", "■データ解析完了", "■データベース切断完了"}));
    EXPECT_EQ(m_window.status, "1 件");
    EXPECT_TRUE(m_window.isActionEnabled(WindowAction::Save));
    EXPECT_TRUE(m_window.isActionEnabled(WindowAction::Convert));
    EXPECT_TRUE(m_window.isActionEnabled(WindowAction::Load));
    EXPECT_FALSE(m_window.isActionEnabled(WindowAction::Abort));
    EXPECT_TRUE(w.flags().analysisStopped);
    EXPECT_FALSE(w.flags().resultsSaved);
    // Only the changed record goes to the work database, with its lines as loaded.
    EXPECT_EQ(storedRows(), (Lines{"1|C0000002|某県丙市乙町己１２３|||某県甲郡乙町大字戊１２３||"}));
}

// Work databases that earlier builds made carry a unique index on CUSTCODE:
// runs one after the other store and clear their rows there as well.
TEST_F(ConverterWorkTest, AWorkDatabaseOfAnEarlierBuildServesAsItIs)
{
    runOnWorkDatabase({"CREATE UNIQUE INDEX CUSTOMERS_CUSTCODE ON CUSTOMERS (CUSTCODE)"});

    m_files.writeCustomers({{"C0000002", "山田", {"某県甲郡乙町大字戊１２３", "", ""}},
                            {"C0000001", "佐藤", {"某県丙市", "乙町", ""}}});
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ConverterWork &w = work(kWorkedExample);
        w.convert();
        EXPECT_EQ(storedRows(), (Lines{"1|C0000002|某県丙市乙町己１２３|||某県甲郡乙町大字戊１２３||"}));
        w.clearAtClose();
        EXPECT_TRUE(storedRows().empty());
    }
}

TEST_F(ConverterWorkTest, TwoRulesOnOneAddressAndTheDateRange)
{
    m_files.writeCustomers({{"A", "田中", {"愛知県北設楽郡稲武町大字黒田１", "", ""}},
                            {"B", "林", {"稲武町２", "", ""}}});
    m_settings.DefaultPrefecture = ToCp932("愛知県");
    m_settings.LastDate = std::chrono::year{2005} / 4 / 1;
    work("h,1\n"
         "愛知県,北設楽郡,稲武町,東加茂郡,稲武町,2003/10/01\n"
         "愛知県,東加茂郡,稲武町,豊田市,稲武町,2005/04/01,#B\n"
         "愛知県,豊田市,稲武町,新市,稲武町,2005/04/02\n" // a day after the last date
         "END,END,END\n")
        .convert();
    // 稲武町２ names the town without its county (the default prefecture
    // assumed): the new county is written in, and the chain goes on.
    EXPECT_EQ(rows(), (Lines{"0|田中|愛知県北設楽郡稲武町大字黒田１|||愛知県東加茂郡稲武町大字黒田１|||2003/10/01|-1",
                             "1|林|稲武町２|||東加茂郡稲武町２|||2003/10/01|1",
                             "0|田中|愛知県東加茂郡稲武町大字黒田１|||愛知県豊田市稲武町黒田１|||2005/04/01|-1",
                             "1|林|東加茂郡稲武町２|||豊田市稲武町２|||2005/04/01|-1"}));
    // Each record once, with the lines the last rule left.
    EXPECT_EQ(storedRows(), (Lines{"0|A|愛知県豊田市稲武町黒田１|||愛知県北設楽郡稲武町大字黒田１||",
                                   "1|B|豊田市稲武町２|||稲武町２||"}));
    EXPECT_EQ(m_work->ambiguousTownCodes(), Lines{});
}

// A record that two chained rules convert is listed twice. An edit of its
// first row is what Save stores: the second row, computed from the lines the
// edit replaced, is marked overridden before Save and not written. An edit of
// the last row is stored as any edit is.
TEST_F(ConverterWorkTest, AnEditOfAChainedRecordIsWhatSaveStores)
{
    m_files.writeCustomers({{"A", "田中", {"愛知県北設楽郡稲武町大字黒田１", "", ""}},
                            {"B", "林", {"愛知県北設楽郡稲武町２", "", ""}}});
    ConverterWork &w = work("h,1\n"
                            "愛知県,北設楽郡,稲武町,東加茂郡,稲武町,2003/10/01\n"
                            "愛知県,東加茂郡,稲武町,豊田市,稲武町,2005/04/01,#B\n"
                            "END,END,END\n");
    w.convert();
    ASSERT_EQ(results().size(), 4u); // A, B, A, B
    results().edit(0, {ToCp932("愛知県豊田市稲武町黒田１－５"), ToCp932("手入力"), ""});
    results().edit(3, {ToCp932("愛知県豊田市稲武町２番地"), "", ""});
    EXPECT_FALSE(results().overridden(0));
    EXPECT_FALSE(results().overridden(1));
    EXPECT_TRUE(results().overridden(2)); // A's second step: the edit of row 0 replaces it
    EXPECT_FALSE(results().overridden(3));
    EXPECT_EQ(results().counts().overridden, 1u);

    m_window.answers = {MessageAnswer::Yes};
    const SaveOutcome outcome = w.save();
    EXPECT_EQ(outcome.result, SaveResult::Completed);
    EXPECT_EQ(outcome.notWritten, 0u);
    const auto records = m_files.readCustomers();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].lines, (std::array<std::string, 3>{"愛知県豊田市稲武町黒田１－５", "手入力", ""}));
    EXPECT_EQ(records[1].lines, (std::array<std::string, 3>{"愛知県豊田市稲武町２番地", "", ""}));
}

TEST_F(ConverterWorkTest, AnAmbiguousTownWithoutItsCountyEndsTheLog)
{
    m_files.writeCustomers({{"A", "田中", {"群馬県東村箱島１", "", ""}}, {"B", "林", {"群馬県吾妻郡東村箱島２", "", ""}}});
    ConverterWork &w = work("h,1\n"
                            "群馬県,勢多郡,東村,みどり市,東町,2006/03/27\n"
                            "群馬県,吾妻郡,東村,吾妻郡,東吾妻町,2006/03/27\n"
                            "END,END,END\n");
    w.convert();
    EXPECT_EQ(rows(), (Lines{"1|林|群馬県吾妻郡東村箱島２|||群馬県吾妻郡東吾妻町箱島２|||2006/03/27|-1"}));
    EXPECT_EQ(m_window.logText().back(), "▲郡名がなく同じ名前の町村が複数あるため変換しなかった住所: 1 件");
    EXPECT_EQ(m_window.logText().at(m_window.log.size() - 2), "■データベース切断完了");
    EXPECT_EQ(w.ambiguousTownCodes(), Lines{"0"});
    // Listed beside the changed rows for a person, as loaded, with the record's code.
    ASSERT_EQ(results().leftCount(), 1u);
    EXPECT_EQ(results().leftAt(0).custCode, 0);
    EXPECT_EQ(results().leftAt(0).code, "A");
    EXPECT_EQ(results().leftAt(0).name, ToCp932("田中"));
    EXPECT_EQ(results().leftAt(0).oldLines, (AddressLines{ToCp932("群馬県東村箱島１"), "", ""}));
    EXPECT_EQ(results().leftAt(0).newLines, results().leftAt(0).oldLines);
    EXPECT_EQ(results().at(0).code, "B");
}

// The rows a run lists when every search goes to the work database itself
// (its own SQL search over every loaded row, each new address stored with an
// UPDATE): what the run's in-memory rows must reproduce.
class WorkDatabaseSearches : public CandidateSource
{
public:
    explicit WorkDatabaseSearches(WorkDatabase &database)
        : m_database(database)
    {
    }
    std::vector<CandidateRow> searchCandidates(std::string_view prefecture, std::string_view oldCity,
                                               std::string_view oldTown) override
    {
        return m_database.SearchCandidates(prefecture, oldCity, oldTown);
    }
    void storeNewAddress(const std::string &custCode, const AddressLines &newLines) override
    {
        m_database.StartTransaction();
        SqlStatement &update = m_database.statement();
        update.clearLines();
        update.addLine("UPDATE CUSTOMERS SET CITY = :CITY, TOWN = :TOWN, ADDRESS = :ADDRESS WHERE CUSTCODE = :CUSTCODE");
        update.prepare();
        update.setText("CITY", newLines[0]);
        update.setText("TOWN", newLines[1]);
        update.setText("ADDRESS", newLines[2]);
        update.setText("CUSTCODE", custCode);
        update.execute();
        m_database.Commit();
    }

private:
    WorkDatabase &m_database;
};

Lines ListedBySearchesOfTheWorkDatabase(WorkDatabase &database, std::vector<ProductRecord> records,
                                        const std::filesystem::path &data, const ConversionSettings &settings)
{
    std::sort(records.begin(), records.end(), [](const auto &a, const auto &b) { return a.code < b.code; });
    database.Connect();
    database.StartTransaction();
    database.ClearCustomers();
    database.PrepareInsert();
    for (std::size_t n = 0; n < records.size(); ++n) {
        const ProductRecord &r = records[n];
        database.InsertCustomer(static_cast<std::int64_t>(n), ToCp932(r.code), ToCp932(r.name), ToCp932(r.lines[0]),
                                ToCp932(r.lines[1]), ToCp932(r.lines[2]));
    }
    database.Commit();
    test::RecordingWindow log;
    Lines listed;
    UnattendedAnalysisHost host(log, [&](AddressChange row) { listed.push_back(RowText(row)); });
    WorkDatabaseSearches searches(database);
    const auto date = [](std::chrono::year_month_day d) {
        return Date{static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                    static_cast<int>(static_cast<unsigned>(d.day()))};
    };
    RunAnalysis(ReadConversionLines(data, 0xA5), {settings.DefaultPrefecture, date(settings.FirstDate),
                                                  date(settings.LastDate)},
                searches, host);
    database.Disconnect();
    return listed;
}

// Every record once, with the new lines of its last row in `listed` and its
// lines as loaded, in the order "custcode|code|city|town|address|o_city|o_town|o_address".
Lines RowsSaveNeeds(const Lines &listed, std::vector<ProductRecord> records)
{
    std::sort(records.begin(), records.end(), [](const auto &a, const auto &b) { return a.code < b.code; });
    std::map<std::int64_t, std::string> last;
    for (const std::string &row : listed) {
        std::vector<std::string> v;
        std::stringstream in(row);
        for (std::string part; std::getline(in, part, '|');)
            v.push_back(part);
        const std::int64_t n = std::stoll(v.at(0));
        const ProductRecord &r = records.at(static_cast<std::size_t>(n));
        last[n] = v[0] + "|" + r.code + "|" + v.at(5) + "|" + v.at(6) + "|" + v.at(7) + "|" + r.lines[0] + "|"
                  + r.lines[1] + "|" + r.lines[2];
    }
    Lines out;
    for (const auto &[n, row] : last)
        out.push_back(row);
    return out;
}

TEST_F(ConverterWorkTest, TheRunListsWhatTheWorkDatabasesOwnSearchesFind)
{
    // Prefecture written or not, a county left out, a town the index sees in
    // few rows, a prefecture without customers (its rule is skipped), and a
    // chain of two rules.
    std::vector<ProductRecord> records;
    // (某県乙町戊 leaves the county out: the rule writes 丙市 in.)
    const char *forms[] = {"某県甲郡乙町大字戊", "甲郡乙町字戊", "某県他郡丁村大字戊", "某県乙町戊", "髙橋町"};
    for (int i = 0; i < 200; ++i) {
        const std::string form = (i == 7 || i == 150) ? "某県北郡南町" : forms[i % 5];
        records.push_back({"K" + std::to_string(1000 + i), "客", {form + std::to_string(i), "", ""}});
    }
    m_files.writeCustomers(records);
    const char *data = "h,1\n"
                       "某県,甲郡,乙町,丙市,乙町,2005/04/01,#B\n#B,戊,己\n#B,戊,庚\n"
                       "某県,他郡,丁村,丙市,丁町,2005/04/01,#C\n"
                       "某県,北郡,南町,丙市,南町,2005/04/01\n"
                       "無県,無郡,無町,有市,有町,2005/04/01\n"
                       "某県,丙市,乙町,丙市,乙町,2006/01/01\n#,戊,辛\n"
                       "END,END,END\n";
    const Lines expected =
        ListedBySearchesOfTheWorkDatabase(m_database, records, m_files.conversionData(data), m_settings);
    ASSERT_GT(expected.size(), 100u);

    work(data).convert();
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(storedRows(), RowsSaveNeeds(expected, records));
    EXPECT_EQ(m_work->searchCounts().skipped, 1u);
    EXPECT_EQ(m_work->searchCounts().narrowed, 4u);
}

// However the run ends, its list is the beginning of the whole run's list,
// and the work database holds exactly the records of the list, each with the
// lines its last listed row left and its lines as loaded: what Save needs.
TEST_F(ConverterWorkTest, WhatTheRunStoresIsWhatItListed)
{
    std::vector<ProductRecord> records;
    for (int i = 0; i < 3000; ++i) {
        std::string line = "他県遠市" + std::to_string(i); // concerned by no rule
        if (i % 30 == 5)
            line = "某県甲郡乙町大字戊" + std::to_string(i); // rule 1, then rule 2 (chain)
        else if (i % 30 == 9)
            line = "某県丙市乙町" + std::to_string(i); // rule 2 only
        else if (i % 97 == 0)
            line = "某県甲郡乙町団地" + std::to_string(i); // excluded by rule 1's word
        records.push_back({"K" + std::to_string(10000 + i), "客" + std::to_string(i), {line, "", ""}});
    }
    m_files.writeCustomers(records);
    const std::string blocks = "h,1\n"
                               "某県,甲郡,乙町,丙市,乙町,2005/04/01,#B,,団地\n#B,戊,己\n#B,戊,庚\n"
                               "某県,丙市,乙町,丁市,乙町,2006/01/01\n#,己,辛\n"
                               "某県,丁市,乙町,丁市,乙町,2007/01/01\n";
    struct Case
    {
        const char *name;
        std::string data;
        int abortAtMessage; // Abort pressed at this pass over the messages of the analysis; 0: never
    };
    const Case cases[] = {
        {"to the end", blocks + "END,END,END\n", 0},
        {"Abort in the middle of the first search", blocks + "END,END,END\n", 30},
        {"Abort in the middle of the chained search", blocks + "END,END,END\n", 300},
        {"an error in a later block", blocks + "某県,乙郡,丙村,丁市,丙町,2008/13/01\nEND,END,END\n", 0},
    };
    const Lines whole =
        ListedBySearchesOfTheWorkDatabase(m_database, records, m_files.conversionData(cases[0].data), m_settings);
    ASSERT_GT(whole.size(), 100u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_window = test::RecordingWindow();
        ConverterWork &w = work(c.data);
        m_window.onMessages = [&w, c, count = 0]() mutable {
            if (!w.flags().analysisStopped && ++count == c.abortAtMessage)
                w.requestAbort();
        };
        m_window.answers = {MessageAnswer::Yes};
        try {
            w.convert();
        } catch (const std::exception &) {
        }
        const Lines listed = rows();
        EXPECT_GE(listed.size(), c.abortAtMessage ? 10u : 100u);
        // Once the user said yes, the run stops without asking again.
        EXPECT_EQ(std::count(m_window.messages.begin(), m_window.messages.end(), "confirmation: 中断しますか?"),
                  c.abortAtMessage ? 1 : 0);
        ASSERT_LE(listed.size(), whole.size());
        for (std::size_t i = 0; i < listed.size(); ++i)
            if (listed[i] != whole[i]) {
                ADD_FAILURE() << "row " << i << " of " << listed.size() << ": " << listed[i] << " instead of " << whole[i];
                break;
            }
        if (!c.abortAtMessage)
            EXPECT_EQ(listed, whole);
        EXPECT_EQ(storedRows(), RowsSaveNeeds(listed, records));
    }
}

// Abort is pressed once, as the analysis reads its first line; the answer to
// its question decides whether the run goes on.
TEST_F(ConverterWorkTest, AbortAnsweredNoThenYes)
{
    struct Case
    {
        const char *name;
        MessageAnswer answer;
        std::size_t rows;
        const char *analysisEnd; // the log line of the analysis' end
    };
    const Case cases[] = {
        {"no: the run goes on", MessageAnswer::No, 2, "■データ解析完了"},
        {"yes: the run stops", MessageAnswer::Yes, 0, "■データ解析を中止しました"},
    };
    m_files.writeCustomers(twoCustomers());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_window = test::RecordingWindow();
        ConverterWork &w = work(kTwoBlocks);
        m_window.onMessages = [&w, pressed = false]() mutable {
            if (!w.flags().analysisStopped && !pressed) {
                pressed = true;
                w.requestAbort();
            }
        };
        m_window.answers = {c.answer};
        w.convert();
        EXPECT_EQ(m_window.messages, (Lines{"confirmation: 中断しますか?"}));
        EXPECT_EQ(results().size(), c.rows);
        EXPECT_EQ(m_window.logText(),
                  (Lines{"■データベース接続完了", "■データの読み込み完了", "■コンバートの準備が完了しました。",
                         "■変換データ読み込み完了", c.analysisEnd, "■データベース切断完了"}));
        EXPECT_EQ(m_window.isActionEnabled(WindowAction::Save), c.rows > 0);
        EXPECT_TRUE(w.flags().analysisStopped);
    }
}

TEST_F(ConverterWorkTest, StopFlagEndsTheAnalysis)
{
    m_files.writeCustomers(twoCustomers());
    ConverterWork &w = work(kTwoBlocks);
    m_window.onMessages = [&] {
        if (!w.flags().analysisStopped)
            w.flags().analysisStopped = true; // the window was closed meanwhile
    };
    w.convert();
    EXPECT_TRUE(results().empty());
    EXPECT_EQ(m_window.logText().back(), "■データベース切断完了");
    EXPECT_EQ(m_window.logText().at(m_window.log.size() - 2), "■データ解析完了");
}

TEST_F(ConverterWorkTest, ErrorsEndThroughTheFinalSteps)
{
    struct Case
    {
        const char *name;
        const char *data; // nullptr: no data file
        std::string message;
        std::size_t rows;
    };
    const Case cases[] = {
        {"bad date", "h\n某県,甲郡,乙町,丙市,乙町,2005/04/01\n某県,丁郡,辰村,丙市,辰町,2005/13/01\nEND,END,END\n",
         "'2005/13/01' は日付ではありません", 1},
        {"short rule line", "h\n某県,甲郡,乙町,丙市,乙町,2005/04/01\n某県,丁郡\n", "リストのインデックスが範囲を超えています (2)", 1},
        {"missing data file", nullptr, "は開けません", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_window = test::RecordingWindow();
        m_files.writeCustomers(twoCustomers());
        ConverterWork &w = work(c.data ? c.data : "");
        if (!c.data)
            std::filesystem::remove(m_files.root() / "CV_data.dat");
        try {
            w.convert();
            ADD_FAILURE() << "no error";
        } catch (const std::exception &e) {
            EXPECT_NE(Cp932ToUtf8Lossy(e.what()).find(c.message), std::string::npos) << Cp932ToUtf8Lossy(e.what());
        }
        EXPECT_EQ(results().size(), c.rows);
        const Lines log = m_window.logText();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.back(), "■データベース切断完了");
        EXPECT_EQ(log[log.size() - 2], "■データ解析完了");
        EXPECT_TRUE(m_window.isActionEnabled(WindowAction::Convert));
        EXPECT_EQ(m_window.isActionEnabled(WindowAction::Save), c.rows > 0);
        EXPECT_FALSE(m_database.Connected());
        EXPECT_TRUE(w.flags().analysisStopped);
    }
}

// The changed rows go to the work database when the analysis ends; an
// error there keeps the rows stored before it, and the list keeps only
// their records: Save finds every row it lists.
TEST_F(ConverterWorkTest, DatabaseErrorWhileStoringKeepsWhatWasStored)
{
    m_files.writeCustomers({{"C1", "a", {"某県甲郡乙町大字戊１", "", ""}},
                            {"C2", "b", {"某県甲郡乙町大字戊２", "", ""}},
                            {"C3", "c", {"某県甲郡乙町大字戊３", "", ""}}});
    runOnWorkDatabase({"ALTER TABLE CUSTOMERS ADD CONSTRAINT TWO_ROWS CHECK (CUSTCODE < 2)"});

    ConverterWork &w = work(kWorkedExample);
    try {
        w.convert();
        ADD_FAILURE() << "no error";
    } catch (const DatabaseError &e) {
        // The engine's words name no file: the error does.
        const std::string text = Cp932ToUtf8Lossy(e.what());
        EXPECT_EQ(text.rfind("作業データベース「" + m_copy.file().string() + "」: ", 0), 0u) << text;
        EXPECT_NE(text.find("TWO_ROWS"), std::string::npos) << text;
    }
    EXPECT_FALSE(w.flags().loadingRecords);
    EXPECT_EQ(storedRows(), (Lines{"0|C1|某県丙市乙町己１|||某県甲郡乙町大字戊１||",
                                   "1|C2|某県丙市乙町己２|||某県甲郡乙町大字戊２||"}));
    EXPECT_EQ(rows(), (Lines{"0|a|某県甲郡乙町大字戊１|||某県丙市乙町己１|||2005/04/01|-1",
                             "1|b|某県甲郡乙町大字戊２|||某県丙市乙町己２|||2005/04/01|-1"}));
    EXPECT_EQ(m_window.logText().back(), "■データベース切断完了");
    EXPECT_FALSE(m_database.Connected());
}

TEST_F(ConverterWorkTest, OpenChecksTheProductFile)
{
    ConverterWork &w = work(kTwoBlocks);
    results().append(AddressChange{});
    m_window.setActionEnabled(WindowAction::Save, true);
    EXPECT_FALSE(w.openConfirmed());
    EXPECT_TRUE(results().empty());
    EXPECT_FALSE(m_window.isActionEnabled(WindowAction::Save)); // the list is gone, and Save with it
    // The message says where it looked; without a folder chooser it offers none.
    EXPECT_EQ(m_window.messages, (Lines{"error: 対象データファイルが見つかりません。\n探した場所: "
                                        + (m_files.dataDirectory() / "Kokm.btr").string()}));
    EXPECT_EQ(m_window.logText(), (Lines{"▲対象データファイルが見つかりません"}));
    EXPECT_FALSE(m_window.isActionEnabled(WindowAction::Convert));

    // With one: asked, and the chooser's folder looked in after a choice;
    // No, or a chooser that chose nothing, leaves Open as it was.
    m_window.messages.clear();
    std::vector<std::string> asked;
    w.setFolderChooser([&](std::string_view key) {
        asked.emplace_back(key);
        return false;
    });
    m_window.answers = {MessageAnswer::No, MessageAnswer::Yes};
    EXPECT_FALSE(w.openConfirmed());
    EXPECT_FALSE(w.openConfirmed());
    EXPECT_EQ(asked, (std::vector<std::string>{"torvi\\CNTF"}));
    ASSERT_EQ(m_window.messages.size(), 2u);
    EXPECT_TRUE(m_window.messages[0].starts_with("confirmation: 対象データファイルが見つかりません。\n探した場所: "))
        << m_window.messages[0];
    EXPECT_TRUE(m_window.messages[0].ends_with("\n\nデータフォルダーを選びますか?")) << m_window.messages[0];
    w.setFolderChooser({});

    m_files.writeCustomers(twoCustomers(), "KOKM.BTR"); // found whatever its letter case
    EXPECT_TRUE(w.openConfirmed());
    EXPECT_TRUE(m_window.isActionEnabled(WindowAction::Convert));
    EXPECT_EQ(m_window.logText().back(), "■開始ボタンをクリックしてコンバートを開始してください");
}

TEST_F(ConverterWorkTest, CloseQuery)
{
    m_files.writeCustomers(twoCustomers());
    ConverterWork &w = work(kTwoBlocks);
    EXPECT_TRUE(w.closeQuery()); // nothing listed

    w.flags().loadingRecords = true;
    EXPECT_FALSE(w.closeQuery());
    EXPECT_EQ(m_window.messages.back(), "confirmation: データ取り込み中は終了できません");
    w.flags().loadingRecords = false;

    w.flags().analysisStopped = false;
    m_window.answers = {MessageAnswer::No};
    EXPECT_FALSE(w.closeQuery());
    EXPECT_FALSE(w.flags().analysisStopped);
    m_window.answers = {MessageAnswer::Yes};
    EXPECT_TRUE(w.closeQuery());
    EXPECT_TRUE(w.flags().analysisStopped);

    w.convert();
    ASSERT_FALSE(results().empty());
    m_window.answers = {MessageAnswer::Cancel};
    EXPECT_FALSE(w.closeQuery());
    m_window.answers = {MessageAnswer::No};
    EXPECT_TRUE(w.closeQuery());
    // Yes, then No to Save's own question: closes without writing.
    const std::string before = m_files.bytes("Kokm.Btr");
    m_window.answers = {MessageAnswer::Yes, MessageAnswer::No};
    EXPECT_TRUE(w.closeQuery());
    EXPECT_EQ(m_files.bytes("Kokm.Btr"), before);
    // Yes and Yes: saved, and then nothing is asked.
    m_window.answers = {MessageAnswer::Yes, MessageAnswer::Yes};
    EXPECT_TRUE(w.closeQuery());
    EXPECT_TRUE(w.flags().resultsSaved);
    const auto asked = m_window.messages.size();
    EXPECT_TRUE(w.closeQuery());
    EXPECT_EQ(m_window.messages.size(), asked);

    w.clearAtClose();
    EXPECT_EQ(m_window.logText(), (Lines{"■終了処理が完了しました"}));
    EXPECT_TRUE(storedAddresses().empty());
}

TEST_F(ConverterWorkTest, FailingSaveInTheCloseQueryKeepsTheWindowOpen)
{
    m_files.writeCustomers(twoCustomers());
    ConverterWork &w = work(kTwoBlocks);
    w.convert();
    m_database.setDatabaseFile(m_copy.directory() / "missing.fdb");
    m_window.answers = {MessageAnswer::Yes, MessageAnswer::Yes};
    EXPECT_FALSE(w.closeQuery());
    EXPECT_EQ(m_window.messages.back().rfind("error: ", 0), 0u);
    EXPECT_FALSE(w.flags().resultsSaved);
}

// The close question's answers against the ways Save can end: whether the
// window closes, and that the list, the flags and the product file stay as
// they must.
TEST_F(ConverterWorkTest, CloseQuestionAgainstSaveOutcomes)
{
    namespace fs = std::filesystem;
    m_files.writeCustomers(twoCustomers());
    ConverterWork &w = work(kTwoBlocks);
    w.convert();
    ASSERT_EQ(results().size(), 2u);
    std::vector<AddressChange> listed;
    for (std::size_t i = 0; i < results().size(); ++i)
        listed.push_back(results().at(i));
    const std::string before = m_files.bytes("Kokm.Btr");
    const fs::path dir = m_files.dataDirectory();
    const fs::path database = m_database.databaseFile();

    enum class Outcome { Completed, BackupFails, ProductFileGone, LockedRow, DatabaseError, AbortPressed };
    using enum MessageAnswer;
    struct Case
    {
        const char *name;
        std::deque<MessageAnswer> answers;
        Outcome outcome;
        bool closes;
        bool saved;
        std::size_t written; // records with a new address
        bool backup;
    };
    const Case cases[] = {
        {"no", {No}, Outcome::Completed, true, false, 0, false},
        {"cancel", {Cancel}, Outcome::Completed, false, false, 0, false},
        {"yes, then no to Save", {Yes, No}, Outcome::Completed, true, false, 0, false},
        {"saved", {Yes, Yes}, Outcome::Completed, true, true, 2, true},
        {"backup fails", {Yes, Yes}, Outcome::BackupFails, false, false, 0, false},
        {"product file gone", {Yes, Yes}, Outcome::ProductFileGone, false, false, 0, false},
        {"a locked row", {Yes, Yes}, Outcome::LockedRow, true, true, 1, true},
        {"database error", {Yes, Yes}, Outcome::DatabaseError, false, false, 0, true},
        {"abort pressed in the write-back", {Yes, Yes}, Outcome::AbortPressed, false, false, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The state right after the conversion.
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().starts_with("Kokm.old"))
                fs::remove_all(entry.path());
        std::ofstream(dir / "Kokm.Btr", std::ios::binary | std::ios::trunc) << before;
        results().clear();
        for (const AddressChange &row : listed)
            results().append(row);
        m_window.messages.clear();
        m_window.answers = c.answers;
        w.flags().resultsSaved = false;
        m_window.setActionEnabled(WindowAction::Save, true);
        m_database.setDatabaseFile(database);

        std::unique_ptr<OtherProgram> holder;
        switch (c.outcome) {
        case Outcome::Completed:
            break;
        case Outcome::BackupFails:
            fs::create_directory(dir / "Kokm.old");
            break;
        case Outcome::ProductFileGone:
            fs::remove(dir / "Kokm.Btr");
            break;
        case Outcome::LockedRow:
            holder = lockRecord(m_settings, m_files.registry(), "C2");
            ASSERT_TRUE(holder->ok());
            break;
        case Outcome::DatabaseError:
            m_database.setDatabaseFile(m_copy.directory() / "missing.fdb");
            break;
        case Outcome::AbortPressed:
            m_window.onMessages = [&] {
                if (!m_window.log.empty() && m_window.logText().back() == "□データの更新処理中...")
                    w.requestAbort();
            };
            break;
        }

        EXPECT_EQ(w.closeQuery(), c.closes);
        holder.reset();
        m_window.onMessages = nullptr;
        EXPECT_EQ(w.flags().resultsSaved, c.saved);
        EXPECT_EQ(m_window.isActionEnabled(WindowAction::Save), !c.saved);
        EXPECT_EQ(results().size(), listed.size()); // the list stays until the window is gone
        EXPECT_EQ(fs::is_regular_file(dir / "Kokm.old"), c.backup);
        if (c.outcome == Outcome::AbortPressed) {
            // The rows not written are named, as the box names every row it left.
            EXPECT_NE(m_window.messages.back().find("保存を中止したため、2 行を書き込みませんでした。もう一度保存すると残りの行を書き込みます。\nC1、C2"),
                      std::string::npos)
                << m_window.messages.back();
        } else if (!c.closes && c.answers.size() == 2) {
            EXPECT_EQ(m_window.messages.back().rfind("error: ", 0), 0u) << m_window.messages.back();
        }
        if (fs::exists(dir / "Kokm.Btr")) {
            std::size_t written = 0;
            for (const ProductRecord &r : m_files.readCustomers())
                written += r.lines[0].starts_with("某県丙市");
            EXPECT_EQ(written, c.written);
        }
    }
    m_database.setDatabaseFile(database);
}

// Today's postal list judges each new address: where it writes the area in
// one other form, that form is written and the rule's kept as an
// alternative; an area it does not know for the new municipality is to
// check, counted and logged; a known one is left alone. Then each address no
// rule changed: one the list knows (大字 or not) is not listed, one it writes
// otherwise is listed with its form, one it does not know is listed as such,
// to check, writing nothing. A damaged list stops the run with the file named.
TEST_F(ConverterWorkTest, TodaysPostalListChoosesTheFormAndJudgesEveryRow)
{
    m_files.writeCustomers({{"C1", "山田", {"愛知県東加茂郡旭町大字小渡１２", "", ""}},
                            {"C2", "佐藤", {"愛知県東加茂郡旭町大字あいう５", "", ""}},
                            {"C3", "鈴木", {"愛知県東加茂郡旭町", "杉本１", ""}},
                            {"C4", "高橋", {"愛知県豊田市", "大字杉本２", ""}},
                            {"C5", "田中", {"豊田市旭八幡３", "", ""}},
                            {"C6", "伊藤", {"愛知県豊田市かきく４", "", ""}},
                            {"C7", "渡辺", {"", "", ""}}});
    const std::filesystem::path postal = m_files.root() / "postal_towns.dat";
    std::string listed;
    {
        std::ostringstream out;
        PostalTowns::Write(out,
                           {{ToCp932("愛知県"), ToCp932("豊田市"), ToCp932("小渡町")},
                            {ToCp932("愛知県"), ToCp932("豊田市"), ToCp932("杉本")},
                            {ToCp932("愛知県"), ToCp932("豊田市"), ToCp932("旭八幡町")}},
                           "");
        listed = out.str();
        std::ofstream(postal, std::ios::binary) << listed;
    }
    const ConversionDataSource source{m_files.conversionData("h\n愛知県,東加茂郡,旭町,豊田市,,2005/04/01\nEND,END,END\n"),
                                      0xA5, postal};
    m_settings.DefaultPrefecture = ToCp932("愛知県");
    m_work = std::make_unique<ConverterWork>(m_window, m_settings, m_database, m_files.registry(), source);
    m_work->convert();
    ASSERT_EQ(rows(), (Lines{"0|山田|愛知県東加茂郡旭町大字小渡１２|||愛知県豊田市小渡町１２|||2005/04/01|0|"
                             "愛知県豊田市小渡町１２,,|愛知県豊田市大字小渡１２,,",
                             "1|佐藤|愛知県東加茂郡旭町大字あいう５|||愛知県豊田市大字あいう５|||2005/04/01|1",
                             "2|鈴木|愛知県東加茂郡旭町|杉本１||愛知県豊田市|杉本１||2005/04/01|-1",
                             "4|田中|豊田市旭八幡３|||豊田市旭八幡町３||||0|豊田市旭八幡町３,,|豊田市旭八幡３,,",
                             "5|伊藤|愛知県豊田市かきく４|||愛知県豊田市かきく４||||1"}));
    EXPECT_EQ(results().at(1).reasons.list(), std::vector<CheckReason>{CheckReason::UnknownArea});
    EXPECT_EQ(results().at(4).reasons.list(), std::vector<CheckReason>{CheckReason::NotInPostalList});
    EXPECT_TRUE(results().at(4).byPostalList);
    EXPECT_EQ(results().counts().unknownArea, 1u);
    EXPECT_EQ(results().counts().notInList, 1u);
    EXPECT_EQ(results().counts().check, 2u);
    ResultFilter check;
    check.kind = ResultKind::Check;
    EXPECT_EQ(MatchingRows(results(), check), (std::vector<std::size_t>{1, 4}));
    ResultFilter notInList;
    notInList.kind = ResultKind::NotInPostalList;
    EXPECT_EQ(MatchingRows(results(), notInList), (std::vector<std::size_t>{4}));
    EXPECT_EQ(ListedMergers(results()).size(), 1u); // the list's own rows are no merger
    const Lines log = m_window.logText();
    EXPECT_NE(std::find(log.begin(), log.end(), "■郵便番号データ読み込み完了 (3 町域)"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "▲今の郵便番号データにない町域: 1 件 (要確認)"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "▲今の郵便番号データにない住所: 1 件 (要確認)"), log.end());
    // The rows the list made reach the work database, so Save can write them.
    EXPECT_EQ(storedRows().size(), 5u);
    // An edit the list knows is no longer to check.
    results().edit(4, {ToCp932("愛知県豊田市杉本４"), "", ""});
    EXPECT_FALSE(results().at(4).toCheck());
    EXPECT_EQ(results().counts().notInList, 0u);

    // A list cut short is refused before any row is listed, with its name.
    std::ofstream(postal, std::ios::binary | std::ios::trunc) << listed.substr(0, listed.rfind("END"));
    m_work = std::make_unique<ConverterWork>(m_window, m_settings, m_database, m_files.registry(), source);
    try {
        m_work->convert();
        ADD_FAILURE() << "converted with a damaged postal list";
    } catch (const Error &e) {
        EXPECT_NE(std::string(e.what()).find("postal_towns.dat"), std::string::npos) << e.what();
    }
    EXPECT_EQ(results().size(), 0u);
}

// Loads that cannot read the whole product file: a lock of another program
// waited for (and outlasting the wait), a damaged page. A load that ends
// early says why and how far it got, raises, and lists nothing.
TEST_F(ConverterWorkTest, LoadFaults)
{
    namespace fs = std::filesystem;
    std::vector<ProductRecord> records;
    for (int i = 0; i < 400; ++i)
        records.push_back({"K" + std::to_string(1000 + i), "客", {"某県甲郡乙町" + std::to_string(i), "", ""}});
    const fs::path master = m_files.dataDirectory() / "Kokm.Btr";

    enum class Fault { LockReleased, LockHeld, DamagedPage };
    struct Case
    {
        const char *name;
        Fault fault;
        std::string error; // empty: the run completes
    };
    const Case cases[] = {
        {"a lock released while the load waits", Fault::LockReleased, ""},
        {"a lock held past the wait", Fault::LockHeld, "件目の後で止まりました: 他のプログラムがロックしています (1 秒待ちました)"},
        {"a damaged page", Fault::DamagedPage, "件目の後で止まりました: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_window = test::RecordingWindow();
        m_files.writeCustomers(records);
        ConverterWork &w = work(kTwoBlocks);
        w.setLockWait(std::chrono::seconds(1));
        std::unique_ptr<OtherProgram> holder;
        bool waited = false;
        if (c.fault == Fault::DamagedPage) {
            // A page of records in the middle of the file, overwritten.
            std::fstream f(master, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(fs::file_size(master) / 4096 / 2 * 4096 + 100));
            f << std::string(3000, '\xFF');
        } else {
            m_window.onMessages = [&] {
                const std::string last = m_window.logText().back();
                if (last == "□対象データの読み込み... 3 件" && !holder)
                    holder = lockWholeFile(master);
                if (last.find("他のプログラムがロック中のため待っています") != std::string::npos) {
                    waited = true;
                    if (c.fault == Fault::LockReleased)
                        holder.reset();
                }
            };
        }
        std::string error;
        try {
            w.convert();
        } catch (const std::exception &e) {
            error = Cp932ToUtf8Lossy(e.what());
        }
        m_window.onMessages = nullptr;
        holder.reset();
        if (c.fault != Fault::DamagedPage) {
            EXPECT_TRUE(waited);
        }
        const Lines log = m_window.logText();
        EXPECT_EQ(std::find(log.begin(), log.end(), "■データの読み込み完了") != log.end(), c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_TRUE(w.productFileRead());
            EXPECT_EQ(results().size(), records.size());
            continue;
        }
        EXPECT_NE(error.find("対象データファイル「" + master.string() + "」"), std::string::npos) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_NE(error.find("何も一覧に載せていません"), std::string::npos) << error;
        EXPECT_TRUE(w.loadEndedEarly());
        EXPECT_FALSE(w.productFileRead());
        EXPECT_TRUE(results().empty());
        EXPECT_FALSE(m_window.isActionEnabled(WindowAction::Save));
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[1].rfind("▲対象データの読み込みが ", 0), 0u) << log[1];
        EXPECT_FALSE(w.flags().loadingRecords);
        EXPECT_FALSE(m_database.Connected());
    }
}

// Two windows (or a window and `mirvel convert`) on one work database: the
// second run is refused, naming the first, and does not clear its rows; once
// the first has closed, the second runs.
// A lock file that cannot be used (a read-only file system, here a folder in
// its place) is said as such, in the error and in the log: no other
// conversion is blamed.
TEST_F(ConverterWorkTest, AnUnusableRunLockIsNotAnotherConversion)
{
    m_files.writeCustomers(twoCustomers());
    const std::filesystem::path lockFile = std::filesystem::path(m_copy.file()).concat(".run");
    std::filesystem::remove(lockFile);
    std::filesystem::create_directory(lockFile);
    ConverterWork &w = work(kTwoBlocks);
    try {
        w.convert();
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        const std::string text = Cp932ToUtf8Lossy(e.what());
        EXPECT_NE(text.find("」をロックできません: the lock file " + lockFile.string() + " cannot be opened: "),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("他のコンバート"), std::string::npos) << text;
    }
    EXPECT_EQ(m_window.logText().back(), "▲作業データベースをロックできません");
    std::filesystem::remove(lockFile);
}

TEST_F(ConverterWorkTest, OneRunPerWorkDatabase)
{
    m_files.writeCustomers(twoCustomers());
    ConverterWork &first = work(kTwoBlocks);
    first.convert();
    ASSERT_EQ(results().size(), 2u);

    test::RecordingWindow otherWindow;
    WorkDatabase otherDatabase;
    otherDatabase.Configure(m_copy.directory(), DeploymentSettings{});
    otherDatabase.setDatabaseFile(m_copy.file());
    otherDatabase.setServer("");
    otherDatabase.setDatabasePassword("masterkey");
    ConverterWork second(otherWindow, m_settings, otherDatabase, m_files.registry(),
                         ConversionDataSource{m_files.conversionData(kTwoBlocks), 0xA5});
    try {
        second.convert();
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        const std::string text = Cp932ToUtf8Lossy(e.what());
        EXPECT_NE(text.find("」は他のコンバートが使用中です: "), std::string::npos) << text;
        EXPECT_NE(text.find(", process " + std::to_string(::getpid()) + ", since "), std::string::npos) << text;
    }
    EXPECT_TRUE(second.results().empty());
    EXPECT_EQ(otherWindow.logText().back(), "▲作業データベースは他のコンバートが使用中です");
    second.clearAtClose();
    EXPECT_EQ(storedAddresses().size(), 2u); // the first run's rows stay

    m_window.answers = {MessageAnswer::Yes};
    EXPECT_EQ(first.save().result, SaveResult::Completed);
    first.clearAtClose();
    second.convert();
    EXPECT_EQ(second.results().size(), 0u); // already converted by the first run's Save
    second.clearAtClose();
}

// Abort during the load, also while it waits for another program that holds
// the whole product file (from before the run, or from the middle of the
// reading): answered within a second of the press, however long the wait
// would have lasted; the run lists nothing and ends as aborted. The Abort
// action is offered while the load waits.
TEST_F(ConverterWorkTest, AbortDuringTheLoadIsAnsweredWithinASecond)
{
    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;
    std::vector<ProductRecord> records;
    for (int i = 0; i < 50; ++i)
        records.push_back({"K" + std::to_string(1000 + i), "客", {"某県甲郡乙町" + std::to_string(i), "", ""}});
    const fs::path master = m_files.dataDirectory() / "Kokm.Btr";
    enum class Lock { None, FromTheStart, FromTheThirdRecord };
    const struct
    {
        const char *name;
        Lock lock;
    } cases[] = {
        {"while the load reads", Lock::None},
        {"while the opening waits for a lock", Lock::FromTheStart},
        {"while a read waits for a lock", Lock::FromTheThirdRecord},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_window = test::RecordingWindow();
        m_files.writeCustomers(records);
        ConverterWork &w = work(kTwoBlocks);
        w.setLockWait(std::chrono::seconds(30));
        std::unique_ptr<OtherProgram> holder;
        if (c.lock == Lock::FromTheStart)
            holder = lockWholeFile(master);
        std::optional<Clock::time_point> pressedAt;
        bool abortOffered = false;
        m_window.onMessages = [&] {
            const std::string last = m_window.logText().back();
            if (c.lock == Lock::FromTheThirdRecord && last == "□対象データの読み込み... 3 件" && !holder)
                holder = lockWholeFile(master);
            const bool waiting = last.find("他のプログラムがロック中のため待っています") != std::string::npos;
            abortOffered = abortOffered || (waiting && m_window.isActionEnabled(WindowAction::Abort));
            const bool press = c.lock == Lock::None ? last == "□対象データの読み込み... 5 件" : waiting;
            if (press && !pressedAt) {
                pressedAt = Clock::now();
                w.requestAbort();
            }
        };
        w.convert(); // no error: an abort
        const auto ended = Clock::now();
        m_window.onMessages = nullptr;
        holder.reset();

        ASSERT_TRUE(pressedAt);
        EXPECT_LT(ended - *pressedAt, std::chrono::milliseconds(1000));
        EXPECT_EQ(abortOffered, c.lock != Lock::None);
        EXPECT_TRUE(w.loadAborted());
        EXPECT_FALSE(w.productFileRead());
        EXPECT_TRUE(results().empty());
        EXPECT_FALSE(m_window.isActionEnabled(WindowAction::Save));
        EXPECT_FALSE(m_window.isActionEnabled(WindowAction::Abort));
        const Lines log = m_window.logText();
        ASSERT_GE(log.size(), 3u);
        EXPECT_TRUE(log[log.size() - 3].starts_with("▲対象データの読み込みを中止しました")) << log[log.size() - 3];
        EXPECT_EQ(log[log.size() - 2], "■データ解析を中止しました");
        EXPECT_EQ(log.back(), "■データベース切断完了");
    }
}

} // namespace
} // namespace mirvel
