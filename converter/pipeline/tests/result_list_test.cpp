// The work's result list: the user's operations, the counts they keep, the
// fitting of new lines into the master's fields, and what an observer hears.

#include "converter/pipeline/result_list.h"
#include "converter/pipeline/result_filter.h"

#include "common/sjis.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace mirvel {
namespace {

AddressChange change(std::int64_t code, bool check = false, std::vector<AddressLines> alternatives = {})
{
    AddressChange c;
    c.custCode = code;
    c.oldLines = {ToCp932("愛知県北設楽郡津具村大字小松１"), "", ""};
    c.newLines = alternatives.empty() ? AddressLines{ToCp932("愛知県北設楽郡設楽町津具大字小松１"), "", ""}
                                      : alternatives.front();
    c.reasons.set(CheckReason::TownNameAlone, check);
    c.alternatives = std::move(alternatives);
    return c;
}

struct Heard : ResultListObserver
{
    void resultRowsAdded(std::size_t first, std::size_t count) override
    {
        log.push_back("add " + std::to_string(first) + "+" + std::to_string(count));
    }
    void resultRowChanged(std::size_t index) override { log.push_back("change " + std::to_string(index)); }
    void resultRowRemoved(std::size_t index) override { log.push_back("remove " + std::to_string(index)); }
    void resultRowInserted(std::size_t index) override { log.push_back("insert " + std::to_string(index)); }
    void resultRowsCleared() override { log.push_back("clear"); }
    void resultListGone() override { log.push_back("gone"); }
    std::vector<std::string> log;
};

TEST(ResultListOperationsTest, OperationsKeepTheCounts)
{
    const AddressLines a1{ToCp932("愛知県豊田市稲武町"), "", ""};
    const AddressLines a2{ToCp932("愛知県豊田市"), ToCp932("稲武町"), ""};
    Heard heard;
    ResultList list;
    list.setObserver(&heard);
    list.append(change(0));
    list.append(change(1, true));
    list.append(change(2, false, {a1, a2}));
    list.append(change(3));
    EXPECT_EQ(list.counts(), (ResultCounts{4, 1, 1, 0, 0, 0, 0}));

    list.edit(0, list.at(0).newLines); // OK without a change
    EXPECT_FALSE(list.edited(0));
    list.pickAlternative(2, 0); // the applied one again
    EXPECT_FALSE(list.edited(2));
    list.pickAlternative(2, 1);
    EXPECT_TRUE(list.edited(2));
    EXPECT_EQ(list.at(2).newLines, a2);
    list.edit(1, {ToCp932("手で直した"), "", ""});
    EXPECT_EQ(list.counts(), (ResultCounts{4, 1, 1, 2, 0, 0, 0}));

    list.exclude(1); // an edited row to check
    EXPECT_EQ(list.counts(), (ResultCounts{3, 1, 0, 1, 1, 0, 0}));
    EXPECT_EQ(list.at(1).custCode, 2);
    EXPECT_THROW(list.exclude(3), std::exception);
    EXPECT_THROW(list.pickAlternative(0, 0), std::exception); // row 0 has none

    list.clear();
    EXPECT_EQ(list.counts(), ResultCounts{});
    EXPECT_EQ(heard.log, (std::vector<std::string>{"add 0+1", "add 1+1", "add 2+1", "add 3+1", "change 0", "change 2",
                                                    "change 2", "change 1", "remove 1", "clear"}));
}

// The run takes out whole records that the work database did not get: the
// rows that stay keep their marks, the counts are those of the rows that
// stay (an earlier exclusion still counted), and the window hears of a new list.
TEST(ResultListOperationsTest, DroppedRecordsLeaveWithAllTheirRows)
{
    Heard heard;
    ResultList list;
    for (const std::int64_t code : {7, 8, 7, 9, 8})
        list.append(change(code, code == 9));
    list.edit(0, {ToCp932("手で直した住所"), "", ""}); // record 7's later row is overridden
    list.edit(1, {ToCp932("手で直した住所"), "", ""});
    list.exclude(4);
    list.setObserver(&heard);

    list.dropRecords([](std::int64_t code) { return code == 8 || code == 9; });
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.at(0).custCode, 7);
    EXPECT_EQ(list.at(1).custCode, 7);
    EXPECT_TRUE(list.edited(0));
    EXPECT_TRUE(list.overridden(1));
    ResultCounts expected;
    expected.rows = 2;
    expected.edited = 1;
    expected.overridden = 1;
    expected.excluded = 1;
    EXPECT_EQ(list.counts(), expected);
    EXPECT_EQ(heard.log, (std::vector<std::string>{"clear", "add 0+2"}));

    // The record's edit still governs its rows.
    list.exclude(0);
    EXPECT_FALSE(list.overridden(0));
}

// An exclusion is undone with the row as it left: back in its place among
// the rows, with its edit, its checked mark and what its edit overrides; the
// counts and the observer follow.
TEST(ResultListOperationsTest, AnExcludedRowComesBackAsItLeft)
{
    Heard heard;
    ResultList list;
    for (const std::int64_t code : {7, 8, 7, 9})
        list.append(change(code));
    list.edit(0, {ToCp932("手で直した住所"), "", ""}); // record 7's later row is overridden
    list.setReviewed(1, true);
    EXPECT_TRUE(list.holdsReviewWork());
    list.setObserver(&heard);

    list.exclude(1);
    list.exclude(0);
    EXPECT_FALSE(list.overridden(0)); // record 7's row 2 counts again
    ASSERT_EQ(list.excludedCount(), 2u);
    EXPECT_EQ(list.excludedAt(0).custCode, 8);
    EXPECT_TRUE(list.excludedEdited(1));
    EXPECT_EQ(list.counts().excluded, 2u);
    EXPECT_EQ(list.counts().reviewed, 0u);

    // Back in the run's order, whichever comes first.
    EXPECT_EQ(list.include(1), 0u); // record 7's edited row
    EXPECT_TRUE(list.edited(0));
    EXPECT_TRUE(list.overridden(1));
    EXPECT_EQ(list.include(0), 1u); // record 8, still checked
    EXPECT_TRUE(list.reviewed(1));
    std::vector<std::int64_t> codes;
    for (std::size_t i = 0; i < list.size(); ++i)
        codes.push_back(list.at(i).custCode);
    EXPECT_EQ(codes, (std::vector<std::int64_t>{7, 8, 7, 9}));
    EXPECT_EQ(list.counts().excluded, 0u);
    EXPECT_EQ(list.counts().reviewed, 1u);
    EXPECT_EQ(list.counts().edited, 1u);
    EXPECT_EQ(list.counts().overridden, 1u);
    EXPECT_EQ(list.excludedCount(), 0u);
    EXPECT_THROW(list.include(0), std::exception);
    EXPECT_EQ(std::count(heard.log.begin(), heard.log.end(), "insert 0"), 1);
    EXPECT_EQ(std::count(heard.log.begin(), heard.log.end(), "insert 1"), 1);

    list.clear();
    EXPECT_EQ(list.excludedCount(), 0u);
    EXPECT_FALSE(list.holdsReviewWork());
}

// The checked mark is a person's: counted, shown in the counts text, and
// taken away by an edit that changes the lines (OK without a change keeps it).
TEST(ResultListOperationsTest, TheCheckedMarkGoesWithAnEdit)
{
    ResultList list;
    list.append(change(0, true));
    list.append(change(1));
    EXPECT_EQ(CountsText(list.counts()).find(ToCp932("確認済み")), std::string::npos);
    list.setReviewed(0, true);
    list.setReviewed(0, true);
    EXPECT_EQ(list.counts().reviewed, 1u);
    EXPECT_NE(CountsText(list.counts()).find(ToCp932("・確認済み 1 件")), std::string::npos);
    list.edit(0, list.at(0).newLines);
    EXPECT_TRUE(list.reviewed(0));
    list.edit(0, {ToCp932("手で直した住所"), "", ""});
    EXPECT_FALSE(list.reviewed(0));
    EXPECT_EQ(list.counts().reviewed, 0u);
}

// A chained record's later row was computed from the earlier row's lines
// before they were fitted; it shows as its old lines the earlier row's lines
// as the list shows them. Other records and unfitted chains keep theirs.
TEST(ResultListOperationsTest, AChainedRowShowsTheEarlierRowsLinesAsListed)
{
    ResultList list;
    list.setLineWidths({30, 30, 30});
    list.append(change(7)); // 愛知県北設楽郡設楽町津具大字小松１: 34 bytes, wrapped
    const AddressLines wrapped = list.at(0).newLines;
    ASSERT_EQ(list.fit(0), LineFit::Wrapped);
    AddressChange later = change(7);
    later.oldLines = {ToCp932("愛知県北設楽郡設楽町津具大字小松１"), "", ""};
    later.newLines = {ToCp932("愛知県設楽町津具大字小松１"), "", ""};
    list.append(later);
    EXPECT_EQ(list.at(1).oldLines, wrapped);
    AddressChange other = change(8);
    other.oldLines = later.oldLines;
    list.append(other); // another record: its own lines
    EXPECT_EQ(list.at(2).oldLines, later.oldLines);
    AddressChange third = change(7);
    third.oldLines = {ToCp932("愛知県設楽町津具大字小松１"), "", ""}; // the second row's lines, which fit
    list.append(third);
    EXPECT_EQ(list.at(3).oldLines, third.oldLines);
}

TEST(ResultListOperationsTest, FitsNewLinesAsTheyComeAndAsTheyAreEdited)
{
    ResultList list;
    list.append(change(0)); // before the widths are known: as it is
    list.setLineWidths({30, 30, 30});
    list.append(change(1));
    EXPECT_EQ(list.fit(0), LineFit::Fits);
    EXPECT_EQ(list.at(0).newLines[0].size(), 34u);
    EXPECT_EQ(list.fit(1), LineFit::Wrapped);
    // Broken behind the municipality, not inside the area's name.
    EXPECT_EQ(list.at(1).newLines, (AddressLines{ToCp932("愛知県北設楽郡設楽町"), ToCp932("津具大字小松１"), ""}));

    const std::string long30 = ToCp932("あいうえおかきくけこさしすせそ");
    list.edit(0, {long30 + "x", long30, long30});
    EXPECT_EQ(list.fit(0), LineFit::TooLong);
    EXPECT_EQ(list.at(0).newLines, (AddressLines{long30 + "x", long30, long30})); // left as typed
    EXPECT_EQ(list.counts().wrapped, 1u);
    EXPECT_EQ(list.counts().tooLong, 1u);
    list.edit(0, {"short", "", ""});
    EXPECT_EQ(list.counts().tooLong, 0u);
}

// A record that chained rules convert is listed once per rule. A person's
// edit of one of its rows is what the record gets: the rows after it (and an
// edited row before a later edited one) are overridden, and Save leaves them.
TEST(ResultListOperationsTest, AnEditOverridesTheLaterRowsOfItsRecord)
{
    struct Op
    {
        enum { Edit, Unchanged, Exclude, Append } kind;
        std::size_t row = 0;
    };
    struct Case
    {
        const char *name;
        std::vector<Op> ops;
        std::vector<bool> overridden; // by row, after the operations
    };
    // Rows 0, 2 and 3 are three steps of record 7's chain; row 1 is record 8.
    const Case cases[] = {
        {"no edit", {}, {false, false, false, false}},
        {"the first step edited", {{Op::Edit, 0}}, {false, false, true, true}},
        {"the middle step edited", {{Op::Edit, 2}}, {false, false, false, true}},
        {"the last step edited", {{Op::Edit, 3}}, {false, false, false, false}},
        {"another record edited", {{Op::Edit, 1}}, {false, false, false, false}},
        {"OK without a change", {{Op::Unchanged, 0}}, {false, false, false, false}},
        {"a later edit replaces an earlier one", {{Op::Edit, 0}, {Op::Edit, 3}}, {true, false, false, false}},
        {"the edited row excluded", {{Op::Edit, 0}, {Op::Exclude, 0}}, {false, false, false}},
        {"an overridden row excluded", {{Op::Edit, 0}, {Op::Exclude, 2}}, {false, false, true}},
        {"a step the run adds after the edit", {{Op::Edit, 2}, {Op::Append}}, {false, false, false, true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Heard heard;
        ResultList list;
        for (const std::int64_t code : {7, 8, 7, 7})
            list.append(change(code));
        list.setObserver(&heard);
        for (const Op &op : c.ops) {
            switch (op.kind) {
            case Op::Edit:
                list.edit(op.row, {ToCp932("手で直した住所"), "", ""});
                break;
            case Op::Unchanged:
                list.edit(op.row, list.at(op.row).newLines);
                break;
            case Op::Exclude:
                list.exclude(op.row);
                break;
            case Op::Append:
                list.append(change(7));
                break;
            }
        }
        std::vector<bool> overridden;
        std::size_t marked = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            overridden.push_back(list.overridden(i));
            marked += list.overridden(i) ? 1 : 0;
        }
        EXPECT_EQ(overridden, c.overridden);
        EXPECT_EQ(list.counts().overridden, marked);
        EXPECT_EQ(CountsText(list.counts()).find(ToCp932("編集で置き換え")) != std::string::npos, marked > 0);
    }

    // The window hears of every row whose mark changed, not only the edited one.
    Heard heard;
    ResultList list;
    for (const std::int64_t code : {7, 8, 7, 7})
        list.append(change(code));
    list.setObserver(&heard);
    list.edit(0, {ToCp932("手で直した住所"), "", ""});
    std::sort(heard.log.begin(), heard.log.end());
    EXPECT_EQ(heard.log, (std::vector<std::string>{"change 0", "change 2", "change 3"}));
}

TEST(ResultListOperationsTest, TellsItsObserverWhenItGoes)
{
    Heard heard;
    {
        ResultList list;
        list.setObserver(&heard);
    }
    EXPECT_EQ(heard.log, (std::vector<std::string>{"gone"}));
}

} // namespace
} // namespace mirvel

namespace mirvel {
namespace {

AddressLines lines(std::string_view l1, std::string_view l2 = "", std::string_view l3 = "")
{
    return {ToCp932(l1), ToCp932(l2), ToCp932(l3)};
}

// Today's postal list chooses the form of a rule's new address: the one form
// it writes is written and the rule's form kept behind it; several forms are
// offered and none written; an area it does not know is to check. The counts,
// the filter and the reasons agree on which rows are to check.
TEST(ResultListOperationsTest, TodaysPostalListChoosesTheForm)
{
    const char *towns[][3] = {
        {"岩手県", "盛岡市", "渋民"},         {"岩手県", "盛岡市", "玉山"},       {"岩手県", "盛岡市", "玉山区渋民"},
        {"宮崎県", "宮崎市", "清武町木原"},   {"埼玉県", "白岡市", "下大崎"},     {"埼玉県", "鶴ヶ島市", "三ツ木"},
        {"石川県", "羽咋郡宝達志水町", "今浜"}, {"愛知県", "豊田市", "小渡町"},  {"栃木県", "栃木市", "大平町富田"},
        {"栃木県", "栃木市", "藤岡町富田"},
    };
    std::vector<PostalTownEntry> entries;
    for (const auto &t : towns)
        entries.push_back({ToCp932(t[0]), ToCp932(t[1]), ToCp932(t[2])});
    const PostalTowns postal = PostalTowns::FromEntries(entries);
    using R = CheckReason;
    struct Case
    {
        const char *name;
        AddressLines rule; // the rule's new lines
        const char *prefecture;
        AddressLines written;
        std::vector<AddressLines> alternatives;
        std::vector<R> reasons;
    };
    const Case cases[] = {
        {"the old town's name dropped (玉山村)", lines("岩手県盛岡市玉山渋民１２３"), "岩手県", lines("岩手県盛岡市渋民１２３"),
         {lines("岩手県盛岡市渋民１２３"), lines("岩手県盛岡市玉山渋民１２３")}, {}},
        {"大字 dropped behind the old town (清武町)", lines("宮崎県宮崎市清武町大字木原５２００"), "宮崎県",
         lines("宮崎県宮崎市清武町木原５２００"),
         {lines("宮崎県宮崎市清武町木原５２００"), lines("宮崎県宮崎市清武町大字木原５２００")}, {}},
        {"大字 dropped (白岡市)", lines("埼玉県白岡市大字下大崎１"), "埼玉県", lines("埼玉県白岡市下大崎１"),
         {lines("埼玉県白岡市下大崎１"), lines("埼玉県白岡市大字下大崎１")}, {}},
        {"a municipality's old character (鶴ケ島市)", lines("埼玉県鶴ケ島市三ツ木１"), "埼玉県", lines("埼玉県鶴ヶ島市三ツ木１"),
         {lines("埼玉県鶴ヶ島市三ツ木１"), lines("埼玉県鶴ケ島市三ツ木１")}, {}},
        {"a municipality's old character (宝逹志水町)", lines("石川県羽咋郡宝逹志水町今浜１"), "石川県",
         lines("石川県羽咋郡宝達志水町今浜１"),
         {lines("石川県羽咋郡宝達志水町今浜１"), lines("石川県羽咋郡宝逹志水町今浜１")}, {}},
        // The area ends its line, the house number on the next.
        {"町 added, the area ending its line", lines("愛知県豊田市大字小渡", "１２３"), "愛知県",
         lines("愛知県豊田市小渡町", "１２３"), {lines("愛知県豊田市小渡町", "１２３"), lines("愛知県豊田市大字小渡", "１２３")},
         {}},
        {"two old towns' names in front", lines("栃木県栃木市富田８"), "栃木県", lines("栃木県栃木市富田８"),
         {lines("栃木県栃木市富田８"), lines("栃木県栃木市大平町富田８"), lines("栃木県栃木市藤岡町富田８")},
         {R::UnknownArea, R::SeveralForms}},
        {"nothing like it", lines("愛知県豊田市あいう１"), "愛知県", lines("愛知県豊田市あいう１"), {}, {R::UnknownArea}},
        {"known as written", lines("愛知県豊田市小渡町１"), "愛知県", lines("愛知県豊田市小渡町１"), {}, {}},
    };
    ResultList list;
    list.setPostalTowns(&postal);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        AddressChange row = change(static_cast<std::int64_t>(i));
        row.newLines = c.rule;
        row.prefecture = ToCp932(c.prefecture);
        list.append(row);
        EXPECT_EQ(list.at(i).newLines, c.written) << c.name;
        EXPECT_EQ(list.at(i).alternatives, c.alternatives) << c.name;
        EXPECT_EQ(list.at(i).reasons.list(), c.reasons) << c.name;
    }
    // A row converted on the town name alone keeps its mark without alternatives.
    AddressChange alone = change(100, true);
    alone.newLines = lines("愛知県豊田市小渡町１");
    list.append(alone);
    EXPECT_EQ(list.at(list.size() - 1).reasons.list(), std::vector<R>{R::TownNameAlone});

    const ResultCounts &counts = list.counts();
    EXPECT_EQ(counts.check, 3u);
    EXPECT_EQ(counts.unknownArea, 2u);
    ResultFilter check;
    check.kind = ResultKind::Check;
    EXPECT_EQ(MatchingRows(list, check).size(), counts.check);
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(IsOfKind(list.at(i), ResultKind::Check), list.toCheck(i)) << i;

    // A person's choice is judged again: the form of the list is known.
    list.pickAlternative(6, 2);
    EXPECT_FALSE(list.at(6).toCheck());
    EXPECT_EQ(list.counts().unknownArea, 1u);
    EXPECT_EQ(list.counts().check, 2u);
}

} // namespace
} // namespace mirvel
