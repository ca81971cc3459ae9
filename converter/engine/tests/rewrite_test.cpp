#include "converter/engine/rewrite.h"

#include "common/comma_text.h"
#include "common/error.h"
#include "test_text.h"

#include <gtest/gtest.h>

namespace mirvel {
namespace {

using test::S;

ConversionEntry entry(std::initializer_list<std::string_view> utf8Values)
{
    return ConversionEntry::fromValues(S(utf8Values));
}

CandidateRow row(std::string_view l1, std::string_view l2 = "", std::string_view l3 = "")
{
    return {"7", S("顧客"), S(l1), S(l2), S(l3)};
}

AddressLines lines(std::string_view l1, std::string_view l2 = "", std::string_view l3 = "")
{
    return {S(l1), S(l2), S(l3)};
}

std::string joined(std::string_view l1, std::string_view l2 = "", std::string_view l3 = "")
{
    return JoinCommaText({S(l1), S(l2), S(l3)});
}

// The rule of the worked example: 甲郡乙町 merged into 丙市, "#B".
const ConversionEntry &workedEntry()
{
    static const ConversionEntry e = entry({"某県", "甲郡", "乙町", "丙市", "乙町", "2005/04/01", "#B"});
    return e;
}

TEST(ReplaceFirstTest, ReplacesBehindTheCursorOnABoundary)
{
    std::size_t cursor = 0;
    bool replaced = false;
    EXPECT_EQ(ReplaceFirst(S("甲郡"), S("丙市"), S("甲郡乙町"), cursor, replaced), S("丙市乙町"));
    EXPECT_TRUE(replaced);
    EXPECT_EQ(cursor, 4u);

    // An empty new name leaves the cursor where the old name stood.
    cursor = 2;
    EXPECT_EQ(ReplaceFirst(S("大字"), "", S("乙大字戊大字"), cursor, replaced), S("乙戊大字"));
    EXPECT_EQ(cursor, 2u);

    // Not found behind the cursor: nothing changes, the flag is cleared.
    cursor = 4;
    EXPECT_EQ(ReplaceFirst(S("甲郡"), "x", S("甲郡乙町"), cursor, replaced), S("甲郡乙町"));
    EXPECT_FALSE(replaced);
    EXPECT_EQ(cursor, 4u);

    // A cursor at or beyond the end finds nothing; an empty name is never found.
    cursor = 99;
    EXPECT_EQ(ReplaceFirst("a", "b", "aaa", cursor, replaced), "aaa");
    EXPECT_FALSE(replaced);
    cursor = 0;
    EXPECT_EQ(ReplaceFirst("", "b", "aaa", cursor, replaced), "aaa");
    EXPECT_FALSE(replaced);

    // The boundary counts from the cursor: "A" as the trail byte of "ア" (83 41)
    // is no match, the next "A" is.
    cursor = 0;
    EXPECT_EQ(ReplaceFirst("A", "B", "\x83" "AA", cursor, replaced), "\x83" "AB");
    EXPECT_EQ(cursor, 3u);
    // A 0x5C trail byte ("ソ" 83 5C) is not a backslash.
    cursor = 0;
    EXPECT_EQ(ReplaceFirst("\\", "/", S("ソ") + "\\", cursor, replaced), S("ソ") + "/");
}

TEST(ApplyEntryTest, WorkedExample)
{
    const auto r = ApplyEntry(workedEntry(), row("甲郡乙町大字戊１２３"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->newLines, lines("丙市乙町戊１２３"));
    EXPECT_EQ(r->oldLines, lines("甲郡乙町大字戊１２３"));
    EXPECT_EQ(r->cursors, (LineCursors{8, 0, 0}));
    EXPECT_EQ(r->anchorLine, 1);
    EXPECT_EQ(r->anchorCursor, 8u);
    EXPECT_FALSE(r->areaRuleApplied);
    EXPECT_TRUE(r->alternatives.empty());

    std::vector<CandidateRecord> records{*r};
    ApplyAreaRules({S("#D,戊,己")}, records);
    EXPECT_EQ(records[0].newLines, lines("丙市乙町己１２３"));
    EXPECT_TRUE(records[0].alternatives.empty());

    // A later area line naming the same area gives two alternatives, applied one first.
    records = {*r};
    ApplyAreaRules({S("#D,戊,己"), S("#D,戊,庚")}, records);
    EXPECT_EQ(records[0].newLines, lines("丙市乙町己１２３"));
    EXPECT_EQ(records[0].alternatives,
              (std::vector<std::string>{joined("丙市乙町己１２３"), joined("丙市乙町庚１２３")}));
}

TEST(ApplyEntryTest, CitiesAndTownsAcrossLines)
{
    const auto e = entry({"某県", "甲郡", "乙町", "丙市", "丁町", "2005/04/01"});
    // The city only in line 2: line 1 keeps cursor 0 and the town is found there first.
    auto r = ApplyEntry(e, row("乙町", "甲郡"));
    EXPECT_EQ(r->newLines, lines("丁町", "丙市"));
    EXPECT_EQ(r->cursors, (LineCursors{4, 4, 0}));
    EXPECT_EQ(r->anchorLine, 1);

    // The town in line 1 only in front of the new city: searched in line 2 instead.
    r = ApplyEntry(e, row("乙町甲郡", "乙町３"));
    EXPECT_EQ(r->newLines, lines("乙町丙市", "丁町３"));
    EXPECT_EQ(r->cursors, (LineCursors{8, 4, 0}));
    EXPECT_EQ(r->anchorLine, 1);
    EXPECT_EQ(r->anchorCursor, 8u);

    // Neither name: nothing changes and there is no anchor.
    r = ApplyEntry(e, row("某県戊村"));
    EXPECT_EQ(r->newLines, r->oldLines);
    EXPECT_EQ(r->anchorLine, 0);
    EXPECT_EQ(r->anchorCursor, 0u);

    // The city found only on the trail byte of a character is not found: "甲郡"
    // preceded by a lone lead byte would straddle.
    r = ApplyEntry(e, {"1", "", "\x88" + S("甲郡乙町"), "", ""});
    EXPECT_EQ(r->newLines[0], "\x88" + S("甲郡丁町")); // 88 8D is one character
}

TEST(ApplyEntryTest, Exclusions)
{
    const auto withWords = entry({"某県", "甲郡", "乙町", "丙市", "丁町", "2005/04/01", "", "", "団地", "寮"});
    EXPECT_FALSE(ApplyEntry(withWords, row("甲郡乙町", "", "東団地")));
    EXPECT_FALSE(ApplyEntry(withWords, row("寮甲郡乙町")));
    EXPECT_TRUE(ApplyEntry(withWords, row("甲郡乙町", "団", "地")));

    // Old and new names equal: an address holding both is already converted.
    const auto same = entry({"某県", "丙市", "乙町", "丙市", "乙町", "2005/04/01"});
    EXPECT_FALSE(ApplyEntry(same, row("丙市", "乙町１")));
    EXPECT_TRUE(ApplyEntry(same, row("乙町１")));
}

TEST(ApplyEntryTest, PrefectureAndDesignators)
{
    // "#D" deletes the first 字 anywhere, even the one of 大字.
    auto r = ApplyEntry(entry({"某県", "甲郡", "乙町", "丙市", "乙町", "2005/04/01", "#D"}), row("甲郡乙町大字戊"));
    EXPECT_EQ(r->newLines, lines("丙市乙町大戊"));

    // "#C": 大字 behind the replaced names, then the first 字 from the start.
    r = ApplyEntry(entry({"某県", "甲郡", "乙町", "丙市", "乙町", "2005/04/01", "#C"}), row("字甲郡乙町大字戊小字己"));
    EXPECT_EQ(r->newLines, lines("丙市乙町戊小字己"));
    EXPECT_EQ(r->cursors[0], 10u);

    // "#B" does not delete a 大字 in front of the replaced names.
    r = ApplyEntry(entry({"某県", "甲郡", "乙町", "丙市", "乙町", "2005/04/01", "#B"}), row("大字甲郡乙町"));
    EXPECT_EQ(r->newLines, lines("大字丙市乙町"));

    // The prefecture is replaced from the start of the lines; cursors stay.
    r = ApplyEntry(entry({"某県", "甲郡", "乙町", "丙市", "乙町", "2005/04/01", "", "新県"}), row("某県甲郡乙町"));
    EXPECT_EQ(r->newLines, lines("新県丙市乙町"));
    EXPECT_EQ(r->cursors[0], 12u);
    // With seven values there is no newPrefecture.
    r = ApplyEntry(entry({"某県", "甲郡", "乙町", "丙市", "乙町", "2005/04/01", "#X"}), row("某県甲郡乙町大字"));
    EXPECT_EQ(r->newLines, lines("某県丙市乙町大字"));
}

CandidateRecord recordOf(const ConversionEntry &e, std::string_view l1, std::string_view l2 = "")
{
    auto r = ApplyEntry(e, row(l1, l2));
    EXPECT_TRUE(r);
    return *r;
}

const ConversionEntry &plainEntry()
{
    static const ConversionEntry e = entry({"某県", "甲郡", "乙町", "丙市", "乙町", "2005/04/01"});
    return e;
}

TEST(ApplyAreaRulesTest, FirstApplicableLineWinsAndOthersAreAlternatives)
{
    // The first line is excluded for the record by its words; the second applies
    // without alternatives, and a third line naming the area is an alternative.
    std::vector<CandidateRecord> records{recordOf(plainEntry(), "甲郡乙町戊団地")};
    ApplyAreaRules({S("#,戊,己,-,団地"), S("#,戊,庚")}, records);
    EXPECT_EQ(records[0].newLines, lines("丙市乙町庚団地"));
    EXPECT_TRUE(records[0].alternatives.empty());

    records = {recordOf(plainEntry(), "甲郡乙町戊団地")};
    ApplyAreaRules({S("#,戊,己,-,団地"), S("#,戊,庚"), S("#,辰,巳"), S("#,戊,辛")}, records);
    EXPECT_EQ(records[0].newLines, lines("丙市乙町庚団地"));
    EXPECT_EQ(records[0].alternatives,
              (std::vector<std::string>{joined("丙市乙町庚団地"), joined("丙市乙町辛団地")}));

    // An area line's words count only behind the cursors: 団地 in front does not exclude.
    records = {recordOf(plainEntry(), "団地甲郡乙町戊")};
    ApplyAreaRules({S("#,戊,己,-,団地")}, records);
    EXPECT_EQ(records[0].newLines, lines("団地丙市乙町己"));

    // The area name in front of the cursor is absent; one record, two lines, both skip.
    records = {recordOf(plainEntry(), "戊甲郡乙町")};
    ApplyAreaRules({S("#,戊,己")}, records);
    EXPECT_EQ(records[0].newLines, lines("戊丙市乙町"));
    EXPECT_FALSE(records[0].areaRuleApplied);
}

TEST(ApplyAreaRulesTest, OneAreaLinePerRecord)
{
    std::vector<CandidateRecord> records{recordOf(plainEntry(), "甲郡乙町戊己"), recordOf(plainEntry(), "甲郡乙町己")};
    ApplyAreaRules({S("#,戊,辰"), S("#,己,巳")}, records);
    EXPECT_EQ(records[0].newLines, lines("丙市乙町辰己")); // the second line does not touch it
    EXPECT_EQ(records[1].newLines, lines("丙市乙町巳"));
}

TEST(ApplyAreaRulesTest, DesignatorsOfAreaLines)
{
    // "#C" looks for 字 behind the place where it deleted 大字.
    std::vector<CandidateRecord> records{recordOf(plainEntry(), "甲郡乙町字戊大字己字庚")};
    ApplyAreaRules({S("#C,己,辛")}, records);
    EXPECT_EQ(records[0].newLines, lines("丙市乙町字戊辛庚"));

    // "#E" removes the first of two occurrences of the area name, then acts as "#C".
    records = {recordOf(plainEntry(), "甲郡乙町大字戊字戊１")};
    ApplyAreaRules({S("#E,戊,己")}, records);
    EXPECT_EQ(records[0].newLines, lines("丙市乙町己１"));

    // Codes are compared after trimming; an unknown code deletes nothing but applies.
    records = {recordOf(plainEntry(), "甲郡乙町大字戊")};
    ApplyAreaRules({S("\" #B \",戊,己")}, records);
    EXPECT_EQ(records[0].newLines, lines("丙市乙町己"));
    records = {recordOf(plainEntry(), "甲郡乙町大字戊")};
    ApplyAreaRules({S("#Q,戊,己")}, records);
    EXPECT_EQ(records[0].newLines, lines("丙市乙町大字己"));
}

TEST(ApplyAreaRulesTest, InsertionAtTheAnchor)
{
    std::vector<CandidateRecord> records{recordOf(plainEntry(), "甲郡乙町１番", "某")};
    ApplyAreaRules({S("#,\"\",新区")}, records);
    EXPECT_EQ(records[0].newLines, lines("丙市乙町新区１番", "某"));
    EXPECT_TRUE(records[0].areaRuleApplied);

    // The anchor in line 2 when line 1 held neither name.
    records = {recordOf(plainEntry(), "某県", "甲郡乙町１")};
    ApplyAreaRules({S("#,\"\",新区")}, records);
    EXPECT_EQ(records[0].newLines, lines("某県", "丙市乙町新区１"));

    // No anchor: the record is only marked, and a later line no longer applies.
    records = {recordOf(plainEntry(), "某県戊")};
    ApplyAreaRules({S("#,\"\",新区"), S("#,戊,己")}, records);
    EXPECT_EQ(records[0].newLines, lines("某県戊"));
    EXPECT_TRUE(records[0].areaRuleApplied);
}

TEST(ApplyAreaRulesTest, ShortLinesFailWhereTheyAreUsed)
{
    auto failsWith = [](std::vector<std::string> area, std::vector<CandidateRecord> records, int position) {
        try {
            ApplyAreaRules(area, records);
            ADD_FAILURE() << "no error";
        } catch (const Error &e) {
            EXPECT_EQ(e.what(), S("リストのインデックスが範囲を超えています (") + std::to_string(position) + ")");
        }
    };
    failsWith({"#B"}, {recordOf(plainEntry(), "甲郡乙町")}, 1);
    failsWith({S("#B,戊")}, {recordOf(plainEntry(), "甲郡乙町戊")}, 2);
    // An empty area name inserts: three values needed when there is an anchor.
    failsWith({"#B,\"\""}, {recordOf(plainEntry(), "甲郡乙町")}, 2);

    // Without records, or where nothing is renamed or inserted, short lines pass.
    std::vector<CandidateRecord> none;
    EXPECT_NO_THROW(ApplyAreaRules({"#B"}, none));
    std::vector<CandidateRecord> noAnchor{recordOf(plainEntry(), "某県")};
    EXPECT_NO_THROW(ApplyAreaRules({"#B,\"\""}, noAnchor));
    std::vector<CandidateRecord> absent{recordOf(plainEntry(), "甲郡乙町")};
    EXPECT_NO_THROW(ApplyAreaRules({S("#B,戊")}, absent));
}

TEST(RemoveDuplicateNameTest, OnlyTheFirstLineHoldingTheNameTwice)
{
    CandidateRecord r;
    r.newLines = lines("戊１", "戊戊", "戊戊");
    RemoveDuplicateName(r, S("戊"));
    EXPECT_EQ(r.newLines, lines("戊１", "戊", "戊戊"));
    RemoveDuplicateName(r, "");
    EXPECT_EQ(r.newLines, lines("戊１", "戊", "戊戊"));
}

} // namespace
} // namespace mirvel
