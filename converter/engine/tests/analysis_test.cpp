#include "converter/engine/analysis.h"

#include "common/comma_text.h"
#include "common/error.h"
#include "converter/engine/memory_table.h"
#include "test_text.h"

#include <gtest/gtest.h>

#include <functional>

namespace mirvel {
namespace {

using test::S;

// The lines the analysis puts in place of the last one.
class ReplacedLines : public ProgressLog
{
public:
    void appendLine(std::string_view) override {}
    void replaceLastLine(std::string_view line) override { lines.emplace_back(line); }
    void startAnew(std::string_view) override {}
    void removeLastLine() override {}
    std::vector<std::string> lines;
};

// Records everything the analysis tells its window, and answers its questions.
class RecordingHost : public AnalysisHost
{
public:
    void letMessagesRun() override
    {
        ++messageRuns;
        if (onMessages)
            onMessages(*this);
    }
    bool abortRequested() const override { return abort; }
    void clearAbortRequested() override { abort = false; }
    bool analysisStopped() const override { return stopped; }
    bool confirmAbort() override
    {
        ++questions;
        return answers.empty() ? false : [this] {
            bool a = answers.front();
            answers.erase(answers.begin());
            return a;
        }();
    }
    ProgressLog &progressLog() override { return log; }
    void addAddressChange(AddressChange row) override { rows.push_back(std::move(row)); }
    std::size_t resultRowCount() const override { return rows.size(); }
    void setStatusText(const std::string &text) override { status.push_back(text); }
    void reportAmbiguousTowns(const std::string &line, const std::vector<std::string> &codes) override
    {
        ambiguousLine = line;
        ambiguousCodes = codes;
    }

    bool abort = false;
    bool stopped = false;
    std::vector<bool> answers;
    int questions = 0;
    int messageRuns = 0;
    std::function<void(RecordingHost &)> onMessages;
    ReplacedLines log;
    std::vector<AddressChange> rows;
    std::vector<std::string> status;
    std::string ambiguousLine;
    std::vector<std::string> ambiguousCodes;
};

// Counts the searches of a memory table.
class CountingTable : public MemoryAddressTable
{
public:
    std::vector<CandidateRow> searchCandidates(std::string_view prefecture, std::string_view oldCity,
                                               std::string_view oldTown) override
    {
        searches.push_back(std::string(prefecture) + "|" + std::string(oldTown));
        return MemoryAddressTable::searchCandidates(prefecture, oldCity, oldTown);
    }
    std::vector<std::string> searches;
};

struct Fixture
{
    CountingTable table;
    RecordingHost host;
    AnalysisSettings settings{"", {2003, 4, 1}, {2026, 12, 15}};

    void add(std::string_view l1, std::string_view l2 = "", std::string_view l3 = "")
    {
        table.addRow(S("客") + std::to_string(table.size()), {S(l1), S(l2), S(l3)});
    }
    AnalysisEnd run(std::initializer_list<std::string_view> utf8Lines)
    {
        return RunAnalysis(S(utf8Lines), settings, table, host);
    }
    std::vector<std::string> newLine1s() const
    {
        std::vector<std::string> out;
        for (const auto &r : host.rows)
            out.push_back(std::to_string(r.custCode) + ":" + r.newLines[0]);
        return out;
    }
};

std::string rowText(std::string_view caption, std::string_view utf8)
{
    return std::string(caption) + ":" + S(utf8);
}

TEST(RunAnalysisTest, BlockGrammar)
{
    Fixture f;
    f.add("某県甲郡乙町１");
    f.add("某県甲郡丁村２");
    f.add("某県戊郡己町３");
    EXPECT_EQ(f.run({"header,v1",
                     "#B,x,y,z,w,2005/04/01",
                     "某県,甲郡,乙町,丙市,乙町,2005/04/01",
                     "  // a comment inside the block",
                     "",
                     "#,\"\",新",
                     "某県,甲郡,丁村,丙市,丁町,2005/04/01",
                     "某県,戊郡,己町,庚市,己町,2005/04/01",
                     "#,\"\",X"}),
              AnalysisEnd::EndOfFile);
    // The "#" line before any rule line is a rule; the area line belongs to the
    // second block; the last block (with its area line) is never applied.
    EXPECT_EQ(f.newLine1s(), (std::vector<std::string>{rowText("0", "某県丙市乙町新１"), rowText("1", "某県丙市丁町２")}));
    EXPECT_EQ(f.table.searches.size(), 3u);
    EXPECT_EQ(f.table.lines(2)[0], S("某県戊郡己町３"));
    // The status count after every applied block.
    EXPECT_EQ(f.host.status, S({"0 件", "1 件", "2 件"}));
}

TEST(RunAnalysisTest, ProgressLines)
{
    // Line numbers count the header and comments; the spinner turns with every
    // rule line read, and the third of each five leaves the last line as it is.
    Fixture f;
    std::vector<std::string> lines{"header", "// comment"};
    for (int i = 0; i < 7; ++i)
        lines.push_back(S("県,市") + std::to_string(i) + S(",町,新市,町,2005/04/01"));
    RunAnalysis(lines, f.settings, f.table, f.host);
    EXPECT_EQ(f.host.log.lines,
              S({"｜検索中...  ( 2 / 9 ) 県 - 市0町", "／検索中...  ( 3 / 9 ) 県 - 市1町", "―検索中...  ( 5 / 9 ) 県 - 市3町",
                 "＼検索中...  ( 6 / 9 ) 県 - 市4町", "｜検索中...  ( 7 / 9 ) 県 - 市5町", "／検索中...  ( 8 / 9 ) 県 - 市6町"}));
}

TEST(RunAnalysisTest, DateRangeAndDefaultPrefecture)
{
    Fixture f;
    f.add("甲郡乙町１");       // names no prefecture
    f.add("某県甲郡乙町２");
    f.add("他県甲郡乙町３");
    f.settings.firstDate = {2005, 4, 1};
    f.settings.lastDate = {2006, 3, 31};
    f.run({"h",
           "某県,甲郡,乙町,丙市,乙町,2005/4/1",  // on the first date
           "某県,甲郡,乙町,丙市,乙町,2005/3/31", // a day before: not searched
           "#,\"\",新",
           "他県,甲郡,乙町,丁市,乙町,2006/03/31", // on the last date
           "end,of,file"});
    EXPECT_EQ(f.newLine1s(), (std::vector<std::string>{rowText("1", "某県丙市乙町２"), rowText("2", "他県丁市乙町３")}));
    EXPECT_EQ(f.table.searches.size(), 2u);
    EXPECT_EQ(f.host.status.size(), 3u); // the out-of-range block still refreshes the count

    // With 某県 as the default prefecture, its rules also find addresses without it.
    Fixture g;
    g.add("甲郡乙町１");
    g.add("他県甲郡乙町３");
    g.settings.defaultPrefecture = S("某県");
    g.run({"h", "某県,甲郡,乙町,丙市,乙町,2005/4/1", "他県,甲郡,乙町,丁市,乙町,2005/4/1", "x,y,z"});
    EXPECT_EQ(g.newLine1s(), (std::vector<std::string>{rowText("0", "丙市乙町１"), rowText("1", "他県丙市乙町３")}));
}

TEST(RunAnalysisTest, RowsOfTwoRulesAndImageIndexes)
{
    Fixture f;
    f.add("某県東郡稲町１");
    f.add("某県稲町２"); // lacks the old city: image 1, and the new city is written in
    f.add("某県西市辰戊");
    f.run({"h",
           "某県,東郡,稲町,中郡,稲武町,2003/10/01",
           "某県,中郡,稲武町,豊市,稲武町,2005/04/01",
           "某県,,辰,,辰,2005/04/01", // renames nothing (and names no city)
           "#,戊,戊",
           "#,戊,庚",
           "z,z,z"});
    ASSERT_EQ(f.host.rows.size(), 5u);
    const auto &first = f.host.rows[0];
    EXPECT_EQ(first.custCode, 0);
    EXPECT_EQ(first.name, S("客0"));
    EXPECT_EQ(first.newLines[0], S("某県中郡稲武町１"));
    EXPECT_EQ(first.date, "2003/10/01");
    EXPECT_FALSE(first.reasons.has(CheckReason::TownNameAlone));
    EXPECT_FALSE(first.hasAlternatives());
    EXPECT_EQ(f.host.rows[1].custCode, 1);
    EXPECT_EQ(f.host.rows[1].newLines[0], S("某県中郡稲武町２"));
    EXPECT_TRUE(f.host.rows[1].reasons.has(CheckReason::TownNameAlone));
    // The second rule's row starts from the first rule's result; the table
    // holds the final address. The address that lacked the county follows
    // the chain as well, now naming the county.
    const auto &second = f.host.rows[2];
    EXPECT_EQ(second.custCode, 0);
    EXPECT_EQ(second.oldLines[0], S("某県中郡稲武町１"));
    EXPECT_EQ(second.prefecture + "|" + second.newCity + "|" + second.date, S("某県|豊市|2005/04/01"));
    EXPECT_EQ(first.oldPlace, S("東郡稲町"));   // the rule's old county and town
    EXPECT_EQ(second.oldPlace, S("中郡稲武町")); // the window names the merger by them
    EXPECT_EQ(second.newLines[0], S("某県豊市稲武町１"));
    EXPECT_EQ(f.table.lines(0)[0], S("某県豊市稲武町１"));
    EXPECT_EQ(f.host.rows[3].custCode, 1);
    EXPECT_EQ(f.host.rows[3].newLines[0], S("某県豊市稲武町２"));
    EXPECT_FALSE(f.host.rows[3].reasons.has(CheckReason::TownNameAlone));
    // A rule that changes nothing but offers alternatives still lists the row,
    // with the applied address first.
    const auto &alt = f.host.rows[4];
    EXPECT_EQ(alt.custCode, 2);
    EXPECT_EQ(alt.newLines[0], alt.oldLines[0]);
    EXPECT_FALSE(alt.reasons.has(CheckReason::TownNameAlone));
    EXPECT_EQ(alt.alternatives, (std::vector<AddressLines>{{S("某県西市辰戊"), "", ""}, {S("某県西市辰庚"), "", ""}}));
}

// Without the county: the chain is followed; a town name of several places is
// left alone and reported once per address, unless another rule converts it.
TEST(RunAnalysisTest, AddressesWithoutTheCounty)
{
    Fixture f;
    f.add("愛知県稲武町大野１");
    f.add("群馬県東村箱島１");
    f.add("群馬県吾妻郡東村箱島１");
    f.add("熊本県泗水町豊水１");
    f.add("愛知県一色町一色１");
    f.run({"h",
           "愛知県,北設楽郡,稲武町,東加茂郡,稲武町,2003/12/01",
           "愛知県,東加茂郡,稲武町,豊田市,稲武町,2005/04/01",
           "群馬県,勢多郡,東村,みどり市,東町,2006/03/27",
           "群馬県,吾妻郡,東村,吾妻郡,東吾妻町,2006/03/27",
           "熊本県,菊池郡,泗水町,菊池市,泗水町,2005/03/22",
           "熊本県,,泗水町,,菊池市泗水町,2005/03/22,,,菊池郡泗水町",
           "END,END,END"});
    EXPECT_EQ(f.newLine1s(), (std::vector<std::string>{rowText("0", "愛知県東加茂郡稲武町大野１"),
                                                        rowText("0", "愛知県豊田市稲武町大野１"),
                                                        rowText("2", "群馬県吾妻郡東吾妻町箱島１"),
                                                        rowText("3", "熊本県菊池市泗水町豊水１")}));
    EXPECT_TRUE(f.host.rows[0].reasons.has(CheckReason::TownNameAlone));
    EXPECT_EQ(f.table.lines(4)[0], S("愛知県一色町一色１")); // no rule of its own: untouched
    EXPECT_EQ(f.host.ambiguousLine, S("▲郡名がなく同じ名前の町村が複数あるため変換しなかった住所: 1 件"));
    EXPECT_EQ(f.host.ambiguousCodes, (std::vector<std::string>{"1"}));

    // Nothing left: no report.
    Fixture g;
    g.add("群馬県吾妻郡東村箱島１");
    g.run({"h", "群馬県,勢多郡,東村,みどり市,東町,2006/03/27", "群馬県,吾妻郡,東村,吾妻郡,東吾妻町,2006/03/27",
           "END,END,END"});
    EXPECT_EQ(g.host.ambiguousLine, "");
}

TEST(RunAnalysisTest, UnchangedCandidateGivesNoRow)
{
    Fixture f;
    f.add("某県丙市乙町");
    f.run({"h", "某県,甲郡,乙町,丙市,乙町,2005/04/01", "z,z,z"});
    EXPECT_TRUE(f.host.rows.empty());
}

TEST(RunAnalysisTest, AbortQuestionAndStopFlag)
{
    const std::initializer_list<std::string_view> data{"h", "県,甲,乙,丙,乙,2005/04/01", "県,丁,乙,丙,乙,2005/04/01",
                                                        "end,of,file"};
    // No: the question is asked once and the run goes on to the end.
    Fixture no;
    no.host.abort = true;
    no.host.answers = {false};
    EXPECT_EQ(no.run(data), AnalysisEnd::EndOfFile);
    EXPECT_EQ(no.host.questions, 1);
    EXPECT_FALSE(no.host.abort);
    EXPECT_EQ(no.table.searches.size(), 2u);

    // Yes after the first block: the run ends before the next line is used.
    Fixture yes;
    yes.host.onMessages = [n = 0](RecordingHost &h) mutable {
        if (++n == 3)
            h.abort = true;
    };
    yes.host.answers = {true};
    EXPECT_EQ(yes.run(data), AnalysisEnd::AbortConfirmed);
    EXPECT_EQ(yes.table.searches.size(), 1u);
    EXPECT_TRUE(yes.host.abort);

    Fixture stop;
    stop.host.onMessages = [](RecordingHost &h) { h.stopped = true; };
    EXPECT_EQ(stop.run(data), AnalysisEnd::Stopped);
    EXPECT_TRUE(stop.table.searches.empty());
}

TEST(RunAnalysisTest, ErrorsNameTheirValues)
{
    auto message = [](std::initializer_list<std::string_view> lines) {
        Fixture f;
        f.add("県甲乙");
        try {
            f.run(lines);
        } catch (const Error &e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // A rule line with fewer than three values fails as soon as it is read;
    // every such error names the line as an editor counts it, and the value
    // that is missing.
    EXPECT_EQ(message({"h", "県,甲"}), S("リストのインデックスが範囲を超えています (2) (変換データ 2 行目: この行には 3 個目の値がありません。変換データが壊れているか、書き方が誤っています)"));
    EXPECT_EQ(message({"h", "// c", "\u3000"}), S("リストのインデックスが範囲を超えています (1) (変換データ 3 行目: この行には 2 個目の値がありません。変換データが壊れているか、書き方が誤っています)"));
    // Fewer than six, or a bad date, when the block is applied.
    EXPECT_EQ(message({"h", "県,甲,乙,丙", "z,z,z"}), S("リストのインデックスが範囲を超えています (4) (変換データ 2 行目: この行には 5 個目の値がありません。変換データが壊れているか、書き方が誤っています)"));
    EXPECT_EQ(message({"h", "県,甲,乙,丙,乙,2005/02/30", "z,z,z"}), S("'2005/02/30' は日付ではありません (変換データ 2 行目)"));
    // Never applied: the last block may be short.
    EXPECT_EQ(message({"h", "県,甲,乙,丙,乙,2005/04/01", "県,甲,乙"}), "no error");
    // An area line too short for what it does, when it meets a candidate.
    EXPECT_EQ(message({"h", "県,甲,乙,丙,乙,2005/04/01", "#,a,b", "#B", "z,z,z"}),
              S("リストのインデックスが範囲を超えています (1) (変換データ 4 行目: この行には 2 個目の値がありません。変換データが壊れているか、書き方が誤っています)"));

    // The file as the run names it.
    Fixture f;
    f.settings.dataFileName = S("data/CV_data.dat");
    try {
        f.run({"h", "県,甲"});
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        EXPECT_EQ(e.what(), S("リストのインデックスが範囲を超えています (2) (data/CV_data.dat 2 行目: この行には 3 個目の値がありません。変換データが壊れているか、書き方が誤っています)"));
    }
}

TEST(RunAnalysisTest, EmptyDataAndHeaderOnly)
{
    for (auto lines : {std::vector<std::string>{}, std::vector<std::string>{"header"}}) {
        Fixture f;
        f.add("x");
        EXPECT_EQ(RunAnalysis(lines, f.settings, f.table, f.host), AnalysisEnd::EndOfFile);
        EXPECT_TRUE(f.host.rows.empty());
        EXPECT_TRUE(f.host.status.empty());
    }
}

} // namespace
} // namespace mirvel
