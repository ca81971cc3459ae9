/*
 * Checks how an address in three lines is rewritten when municipalities merge: first by one
 * conversion entry, then by the area lines that rename districts within the new place. ApplyEntry
 * swaps the old county and town for the new names and leaves a cursor per line plus an anchor;
 * ApplyAreaRules works on those records and searches from the cursors, so the entry has to run
 * first. The tables are written in UTF-8 and pass through S, so expected positions count converted
 * bytes, two for each full-width character. The case tables share a few helper functions, and each
 * case is traced by its description or address.
 */
#include "converter/engine/rewrite.h"

#include "common/comma_text.h"
#include "common/error.h"
#include "test_text.h"

#include <gtest/gtest.h>

#include <optional>

namespace mirvel {
namespace {

using test::S;

// Values go by position: prefecture, old county, old town, new city, new town, date, designator
// code, new prefecture, then the words that exclude an address. Trailing values may be left out,
// but a gap in the middle needs an empty string.
ConversionEntry entry(std::initializer_list<std::string_view> utf8Values)
{
    return ConversionEntry::fromValues(S(utf8Values));
}

// The number and the customer name are the same in each row, so a difference between cases comes
// from the address lines alone.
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
    // Built on the first call and kept, so the returned reference stays valid for each test that
    // uses it.
    static const ConversionEntry e = entry({"某県", "甲郡", "乙町", "丙市", "乙町", "2005/04/01", "#B"});
    return e;
}

TEST(ReplaceFirstTest, ReplacesBehindTheCursorOnABoundary)
{
    // The cursor is a byte offset that goes in and comes out: the search starts there, and after a
    // match it stands behind the new name, here 0 + 4 bytes of 丙市 = 4.
    std::size_t cursor = 0;
    bool replaced = false;
    EXPECT_EQ(ReplaceFirst(S("甲郡"), S("丙市"), S("甲郡乙町"), cursor, replaced), S("丙市乙町"));
    EXPECT_TRUE(replaced);
    EXPECT_EQ(cursor, 4u);

    // An empty new name leaves the cursor where the old name stood.
    cursor = 2;
    // The search starts at byte 2, behind 乙. The 大字 there goes and the second one stays, because
    // one call replaces one occurrence.
    EXPECT_EQ(ReplaceFirst(S("大字"), "", S("乙大字戊大字"), cursor, replaced), S("乙戊大字"));
    EXPECT_EQ(cursor, 2u);

    // Not found behind the cursor: nothing changes, the flag is cleared.
    cursor = 4;
    // 甲郡 fills bytes 0 to 3, so a search from 4 misses it. The flag is still true from the call
    // before, which is what makes the check for false meaningful.
    EXPECT_EQ(ReplaceFirst(S("甲郡"), "x", S("甲郡乙町"), cursor, replaced), S("甲郡乙町"));
    EXPECT_FALSE(replaced);
    EXPECT_EQ(cursor, 4u);

    // A cursor at or beyond the end finds nothing; an empty name is never found.
    cursor = 99;
    // An offset of 99 in a text of three bytes must be taken as not found and must not throw.
    EXPECT_EQ(ReplaceFirst("a", "b", "aaa", cursor, replaced), "aaa");
    EXPECT_FALSE(replaced);
    cursor = 0;
    // A plain string search finds an empty name at the cursor, which would insert "b" here; the
    // empty name needs its own treatment.
    EXPECT_EQ(ReplaceFirst("", "b", "aaa", cursor, replaced), "aaa");
    EXPECT_FALSE(replaced);

    // The boundary counts from the cursor: "A" as the trail byte of "ア" (83 41)
    // is no match, the next "A" is.
    cursor = 0;
    // The bytes are 83 41 41: the first two are one character, so the match is at offset 2 and the
    // cursor ends at 3. The literal is split because a hex escape would otherwise take the
    // following A's as more digits.
    EXPECT_EQ(ReplaceFirst("A", "B", "\x83" "AA", cursor, replaced), "\x83" "AB");
    EXPECT_EQ(cursor, 3u);
    // A 0x5C trail byte ("ソ" 83 5C) is not a backslash.
    cursor = 0;
    EXPECT_EQ(ReplaceFirst("\\", "/", S("ソ") + "\\", cursor, replaced), S("ソ") + "/");
}

TEST(ApplyEntryTest, WorkedExample)
{
    // 甲郡 becomes 丙市 (cursor 4), 乙町 is matched behind it (cursor 8), and "#B" deletes the 大字
    // standing at 8 without moving the cursor. The anchor is the same place, with lines counted
    // from 1.
    const auto r = ApplyEntry(workedEntry(), row("甲郡乙町大字戊１２３"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->newLines, lines("丙市乙町戊１２３"));
    EXPECT_EQ(r->oldLines, lines("甲郡乙町大字戊１２３"));
    EXPECT_EQ(r->cursors, (LineCursors{8, 0, 0}));
    EXPECT_EQ(r->anchorLine, 1);
    EXPECT_EQ(r->anchorCursor, 8u);
    EXPECT_FALSE(r->areaRuleApplied);
    EXPECT_TRUE(r->alternatives.empty());

    // The area lines change the record in place, so each run starts from a fresh copy of r. A
    // single matching line leaves the alternatives empty; its result is not listed as a choice of
    // one.
    std::vector<CandidateRecord> records{*r};
    ApplyAreaRules({S("#D,戊,己")}, records);
    EXPECT_EQ(records[0].newLines, lines("丙市乙町己１２３"));
    EXPECT_TRUE(records[0].alternatives.empty());

    // A later area line naming the same area gives two alternatives, applied one first.
    records = {*r};
    // The second line's alternative has 庚 where 戊 stood, so it is worked out from the text before
    // the first line put 己 there.
    ApplyAreaRules({S("#D,戊,己"), S("#D,戊,庚")}, records);
    EXPECT_EQ(records[0].newLines, lines("丙市乙町己１２３"));
    EXPECT_EQ(records[0].alternatives,
              (std::vector<std::string>{joined("丙市乙町己１２３"), joined("丙市乙町庚１２３")}));
}

// One candidate under one rule line: its new lines, or its exclusion.
struct EntryCase
{
    const char *what;
    ConversionEntry entry;
    CandidateRow row;
    std::optional<AddressLines> newLines; // nothing: the candidate is excluded
    // Left empty, this and the two anchor fields below are not compared; a case states them just
    // where they matter.
    std::optional<LineCursors> cursors = {};
    // Counts from 1; 0 means that neither name was replaced and there is no anchor.
    std::optional<int> anchorLine = {};
    std::optional<std::size_t> anchorCursor = {};
};

void checkEntryCases(const std::vector<EntryCase> &cases)
{
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = ApplyEntry(c.entry, c.row);
        if (!c.newLines) {
            EXPECT_FALSE(r);
            continue;
        }
        // Leaves the whole function when there is no record, which protects the dereferences below
        // but also skips the remaining cases of the table.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->newLines, *c.newLines);
        if (c.cursors) {
            EXPECT_EQ(r->cursors, *c.cursors);
        }
        if (c.anchorLine) {
            EXPECT_EQ(r->anchorLine, *c.anchorLine);
        }
        if (c.anchorCursor) {
            EXPECT_EQ(r->anchorCursor, *c.anchorCursor);
        }
    }
}

TEST(ApplyEntryTest, CitiesAndTownsAcrossLines)
{
    const auto e = entry({"某県", "甲郡", "乙町", "丙市", "丁町", "2005/04/01"});
    checkEntryCases({
        {"the city only in line 2: line 1 keeps cursor 0 and the town is found there first",
         e, row("乙町", "甲郡"), lines("丁町", "丙市"), LineCursors{4, 4, 0}, 1},
        {"the town in line 1 only in front of the new city: searched in line 2 instead",
         e, row("乙町甲郡", "乙町３"), lines("乙町丙市", "丁町３"), LineCursors{8, 4, 0}, 1, 8},
        {"neither name: nothing changes and there is no anchor",
         e, row("某県戊村"), lines("某県戊村"), {}, 0, 0},
        // "甲郡" preceded by a lone lead byte would straddle: 88 8D is one character.
        {"the city found only on the trail byte of a character is not found: the town then stands behind "
         "other text and is left alone",
         e, {"1", "", "\x88" + S("甲郡乙町"), "", ""}, std::nullopt},
    });
}

TEST(ApplyEntryTest, Exclusions)
{
    // The two empty values hold the places of the designator code and the new prefecture, so that
    // 団地 and 寮 are read as excluding words.
    const auto withWords = entry({"某県", "甲郡", "乙町", "丙市", "丁町", "2005/04/01", "", "", "団地", "寮"});
    // Old and new names equal: an address holding both is already converted.
    const auto same = entry({"某県", "丙市", "乙町", "丙市", "乙町", "2005/04/01"});
    // Only the town renamed: the city and the new town name in the address do not exclude it.
    const auto townRenamed = entry({"某県", "丙市", "乙町", "丙市", "乙", "2005/04/01"});
    checkEntryCases({
        {"a word in line 3", withWords, row("甲郡乙町", "", "東団地"), std::nullopt},
        {"a word in front of the names", withWords, row("寮甲郡乙町"), std::nullopt},
        {"a word across two lines is no word", withWords, row("甲郡乙町", "団", "地"), lines("丙市丁町", "団", "地")},
        {"both names already there", same, row("丙市", "乙町１"), std::nullopt},
        // The town alone names it without its county: the new city is written in front.
        {"the new city missing", same, row("乙町１"), lines("丙市乙町１")},
        {"the new city missing, another place in front", same, row("丁市乙町１"), std::nullopt},
        {"the city kept, the town renamed", townRenamed, row("丙市乙町１"), lines("丙市乙１")},
    });
}

TEST(ApplyEntryTest, PrefectureAndDesignators)
{
    // In the "#C" case the cursor of 10 counts the leading 字 (2 bytes), 丙市 and 乙町 (4 each), as
    // they stood before that 字 was deleted. "#B" looks behind the cursor, so a 大字 in front of the
    // names survives.
    checkEntryCases({
        {"\"#D\" deletes the first 字 anywhere, even the one of 大字",
         entry({"某県", "甲郡", "乙町", "丙市", "乙町", "2005/04/01", "#D"}), row("甲郡乙町大字戊"),
         lines("丙市乙町大戊")},
        {"\"#C\": 大字 behind the replaced names, then the first 字 from the start",
         entry({"某県", "甲郡", "乙町", "丙市", "乙町", "2005/04/01", "#C"}), row("字甲郡乙町大字戊小字己"),
         lines("丙市乙町戊小字己"), LineCursors{10, 0, 0}},
        {"\"#B\" does not delete a 大字 in front of the replaced names",
         entry({"某県", "甲郡", "乙町", "丙市", "乙町", "2005/04/01", "#B"}), row("大字甲郡乙町"),
         lines("大字丙市乙町")},
        {"the prefecture is replaced from the start of the lines; cursors stay",
         entry({"某県", "甲郡", "乙町", "丙市", "乙町", "2005/04/01", "", "新県"}), row("某県甲郡乙町"),
         lines("新県丙市乙町"), LineCursors{12, 0, 0}},
        {"with seven values there is no newPrefecture",
         entry({"某県", "甲郡", "乙町", "丙市", "乙町", "2005/04/01", "#X"}), row("某県甲郡乙町大字"),
         lines("某県丙市乙町大字")},
    });
}

// Real rules of the shipped data, and the addresses people write: the county
// left out (converted, the new city in front of the new town name), another
// municipality that merely holds the old town's name (left alone), and the
// county written (converted as ever).
TEST(ApplyEntryTest, AddressesWithoutTheCounty)
{
    const auto isshiki = entry({"愛知県", "幡豆郡", "一色町", "西尾市", "一色町", "2011/04/01"});
    // An empty new town deletes the old one, so the cursor ends behind the new city: 愛知県 and 西尾市,
    // 6 + 6 = 12 bytes.
    const auto hazu = entry({"愛知県", "幡豆郡", "幡豆町", "西尾市", "", "2011/04/01"});
    const auto hazuB = entry({"愛知県", "幡豆郡", "幡豆町", "西尾市", "", "2011/04/01", "#B"});
    const auto omiya = entry({"三重県", "度会郡", "大宮町", "度会郡", "大紀町", "2005/02/14"});
    const auto iwataki = entry({"京都府", "与謝郡", "岩滝町", "与謝郡", "与謝野町岩滝", "2006/03/01"});
    const auto naka = entry({"兵庫県", "多可郡", "中町", "多可郡", "多可町中区", "2005/11/01"});
    const auto taisei = entry({"北海道", "久遠郡", "大成町", "久遠郡", "せたな町大成区", "2005/09/01"});
    const auto kizu = entry({"京都府", "相楽郡", "木津町", "木津川市", "", "2007/03/12"});
    // The new place is itself a county and the town keeps its name, so the county is all that
    // changes.
    const auto inabu = entry({"愛知県", "北設楽郡", "稲武町", "東加茂郡", "稲武町", "2003/12/01"});
    // Without its county, a town is converted when nothing but the prefecture and blanks stands in
    // front of it, on its own line or the lines before. The new city then goes in directly before
    // the town: 愛知県, 西尾市 and 一色町 give cursor 18. With the county written, other text in front,
    // such as 本社, does no harm.
    checkEntryCases({
        {"prefecture and town", isshiki, row("愛知県一色町一色１"), lines("愛知県西尾市一色町一色１"),
         LineCursors{18, 0, 0}, 1, 18},
        {"nothing of the town kept, the municipality is not lost", hazu, row("愛知県幡豆町大字南台７４０"),
         lines("愛知県西尾市大字南台７４０"), LineCursors{12, 0, 0}, 1, 12},
        {"大字 deleted behind the inserted city", hazuB, row("愛知県幡豆町大字南台７４０"),
         lines("愛知県西尾市南台７４０")},
        {"no prefecture (the default one)", isshiki, row("一色町一色１"), lines("西尾市一色町一色１")},
        {"prefecture on line 1, the town on line 2", isshiki, row("愛知県", "一色町一色１"),
         lines("愛知県", "西尾市一色町一色１"), LineCursors{0, 12, 0}, 2, 12},
        {"blanks behind the prefecture", isshiki, row("愛知県 　一色町一色１"), lines("愛知県 　西尾市一色町一色１")},
        {"a county-renaming rule: the new county goes in front", inabu, row("愛知県稲武町大野１"),
         lines("愛知県東加茂郡稲武町大野１")},
        {"the county written: as ever", isshiki, row("愛知県幡豆郡一色町一色１"), lines("愛知県西尾市一色町一色１"),
         LineCursors{18, 0, 0}, 1, 18},
        {"the county written, with a blank and a word in front: as ever", isshiki,
         row("本社 愛知県幡豆郡一色町一色１"), lines("本社 愛知県西尾市一色町一色１")},
        {"another city's town 大宮町", omiya, row("三重県四日市市大宮町１"), std::nullopt},
        {"a ward's town 岩滝町", iwataki, row("京都府京都市下京区岩滝町１"), std::nullopt},
        {"another city's town 中町", naka, row("兵庫県三田市中町１"), std::nullopt},
        {"a ward's town 大成町", taisei, row("北海道伊達市大滝区大成町１"), std::nullopt},
        {"a longer name ending in the town's name", kizu, row("京都府京都市伏見区淀木津町１"), std::nullopt},
        {"another place on line 1, the town on line 2", isshiki, row("愛知県豊橋市", "一色町１"), std::nullopt},
        {"another prefecture in front", isshiki, row("岐阜県一色町１"), std::nullopt},
        {"the new city named after the town: not written in again", isshiki, row("一色町一色１（西尾市）"),
         lines("一色町一色１（西尾市）")},
    });
}

TEST(ApplyEntryTest, AnAmbiguousTownWithoutItsCountyIsLeftAlone)
{
    const auto agatsuma = entry({"群馬県", "吾妻郡", "東村", "吾妻郡", "東吾妻町", "2006/03/27"});
    const struct
    {
        const char *address;
        const char *newAddress; // empty: left alone
        bool ambiguous;         // left because the town name is ambiguous
    } cases[] = {
        {"群馬県東村箱島１", "", true},
        {"東村箱島１", "", true},
        {"群馬県吾妻郡東村箱島１", "群馬県吾妻郡東吾妻町箱島１", false},
        {"群馬県前橋市東村１", "", false}, // another place in front: left, but not for the ambiguity
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        // The last argument tells ApplyEntry that the town name is ambiguous. It matters just when
        // the county is missing: with 吾妻郡 written the address is converted as usual.
        const EntryOutcome outcome = ApplyEntry(agatsuma, row(c.address), true);
        EXPECT_EQ(outcome.record ? outcome.record->newLines[0] : "", S(c.newAddress));
        EXPECT_EQ(outcome.ambiguousWithoutCounty, c.ambiguous);
    }
}

const ConversionEntry &plainEntry()
{
    // Has no designator code, so a 大字 or 字 in the address is still there when the area lines run,
    // and their own codes can be tested on it.
    static const ConversionEntry e = entry({"某県", "甲郡", "乙町", "丙市", "乙町", "2005/04/01"});
    return e;
}

// A record as the plain entry (甲郡乙町 into 丙市) leaves it, given in UTF-8,
// and what the area lines make of it.
struct AreaRecord
{
    // The address before the entry runs: 甲郡乙町戊 reaches the area lines as 丙市乙町戊 with the cursor at
    // 8.
    std::string_view line1;
    std::string_view line2 = "";
};

struct AreaOutcome
{
    std::string_view line1;
    std::string_view line2 = "";
    std::vector<std::string_view> alternatives = {}; // their line 1; lines 2 and 3 empty
    // Also true for a record that an area line merely marks without changing its text.
    bool applied = true;
};

struct AreaCase
{
    const char *what;
    // Comma texts of a code, the old area name and the new one; an excluding word such as 団地
    // stands fifth.
    std::vector<std::string_view> areaLines;
    std::vector<AreaRecord> records;
    std::vector<AreaOutcome> outcomes;
};

void checkAreaCases(const std::vector<AreaCase> &cases)
{
    for (const AreaCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CandidateRecord> records;
        // The result is dereferenced unchecked, so an address in these tables must be one that the
        // plain entry does not exclude.
        for (const AreaRecord &r : c.records)
            records.push_back(*ApplyEntry(plainEntry(), row(r.line1, r.line2)));
        // All records of a case go in with one call, which shows that a line used for one record
        // remains available to the next.
        ApplyAreaRules(S(c.areaLines), records);
        ASSERT_EQ(records.size(), c.outcomes.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const AreaOutcome &o = c.outcomes[i];
            EXPECT_EQ(records[i].newLines, lines(o.line1, o.line2)) << "record " << i;
            std::vector<std::string> alternatives;
            for (std::string_view a : o.alternatives)
                alternatives.push_back(joined(a));
            EXPECT_EQ(records[i].alternatives, alternatives) << "record " << i;
            EXPECT_EQ(records[i].areaRuleApplied, o.applied) << "record " << i;
        }
    }
}

TEST(ApplyAreaRulesTest, FirstApplicableLineWinsAndOthersAreAlternatives)
{
    // Alternatives come from later lines naming the same area as the line applied. In the last
    // case 戊己 becomes 辰己, and the line for 己 neither changes that record nor adds an alternative,
    // although 己 stands in it.
    checkAreaCases({
        {"the first line excluded by its words; the second applies without alternatives",
         {"#,戊,己,-,団地", "#,戊,庚"}, {{"甲郡乙町戊団地"}}, {{"丙市乙町庚団地"}}},
        {"a third line naming the area is an alternative",
         {"#,戊,己,-,団地", "#,戊,庚", "#,辰,巳", "#,戊,辛"}, {{"甲郡乙町戊団地"}},
         {{"丙市乙町庚団地", "", {"丙市乙町庚団地", "丙市乙町辛団地"}}}},
        {"an area line's words count only behind the cursors: 団地 in front does not exclude",
         {"#,戊,己,-,団地"}, {{"団地甲郡乙町戊"}}, {{"団地丙市乙町己"}}},
        {"the area name in front of the cursor is absent",
         {"#,戊,己"}, {{"戊甲郡乙町"}}, {{"戊丙市乙町", "", {}, false}}},
        {"one area line per record: the second line does not touch the first record",
         {"#,戊,辰", "#,己,巳"}, {{"甲郡乙町戊己"}, {"甲郡乙町己"}}, {{"丙市乙町辰己"}, {"丙市乙町巳"}}},
    });
}

TEST(ApplyAreaRulesTest, DesignatorsOfAreaLines)
{
    // Behind the cursor of the first case stands 字戊大字己字庚. The 大字 goes, then the 字 behind that
    // place, and 己 becomes 辛; the 字 before 戊 stays, unlike with an entry's "#C", which looks from
    // the start. For "#E", 大字戊字戊 loses its first 戊, then 大字 and 字, leaving 戊 to become 己.
    checkAreaCases({
        {"\"#C\" looks for 字 behind the place where it deleted 大字",
         {"#C,己,辛"}, {{"甲郡乙町字戊大字己字庚"}}, {{"丙市乙町字戊辛庚"}}},
        {"\"#E\" removes the first of two occurrences of the area name, then acts as \"#C\"",
         {"#E,戊,己"}, {{"甲郡乙町大字戊字戊１"}}, {{"丙市乙町己１"}}},
        {"codes are compared after trimming", {"\" #B \",戊,己"}, {{"甲郡乙町大字戊"}}, {{"丙市乙町己"}}},
        {"an unknown code deletes nothing but applies", {"#Q,戊,己"}, {{"甲郡乙町大字戊"}}, {{"丙市乙町大字己"}}},
    });
}

TEST(ApplyAreaRulesTest, InsertionAtTheAnchor)
{
    // An empty area name, written as a quoted pair, asks for insertion instead of renaming: 新区
    // goes in at byte 8, between 乙町 and １番. Without an anchor the line still uses up the record,
    // so the line for 戊 behind it has no effect.
    checkAreaCases({
        {"the new name goes in at the anchor", {"#,\"\",新区"}, {{"甲郡乙町１番", "某"}},
         {{"丙市乙町新区１番", "某"}}},
        {"the anchor in line 2 when line 1 held neither name", {"#,\"\",新区"}, {{"某県", "甲郡乙町１"}},
         {{"某県", "丙市乙町新区１"}}},
        {"no anchor: the record is only marked, and a later line no longer applies",
         {"#,\"\",新区", "#,戊,己"}, {{"某県戊"}}, {{"某県戊"}}},
    });
}

TEST(ApplyAreaRulesTest, ShortLinesFailWhereTheyAreUsed)
{
    struct Case
    {
        const char *what;
        std::string_view areaLine;
        std::vector<std::string_view> records; // line 1 of each
        // Index of the missing value, counted from 0 with the code as value 0; "#B" alone
        // therefore fails at 1.
        int failingPosition;                   // 0: no error
    };
    // Values are read when a record needs them, not checked beforehand. The same short line fails
    // at 2 for 甲郡乙町, which has an anchor to insert at, and passes for 某県, which has none.
    const Case cases[] = {
        {"no area name, met by a record", "#B", {"甲郡乙町"}, 1},
        {"no new area name where the area is renamed", "#B,戊", {"甲郡乙町戊"}, 2},
        {"an empty area name inserts: three values needed when there is an anchor", "#B,\"\"", {"甲郡乙町"}, 2},
        {"without records", "#B", {}, 0},
        {"nothing inserted without an anchor", "#B,\"\"", {"某県"}, 0},
        {"nothing renamed where the area is absent", "#B,戊", {"甲郡乙町"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CandidateRecord> records;
        for (std::string_view line1 : c.records)
            records.push_back(*ApplyEntry(plainEntry(), row(line1)));
        if (c.failingPosition == 0) {
            EXPECT_NO_THROW(ApplyAreaRules({S(c.areaLine)}, records));
            continue;
        }
        try {
            ApplyAreaRules({S(c.areaLine)}, records);
            ADD_FAILURE() << "no error";
        } catch (const Error &e) {
            // The position in the message shows which value was asked for, so a failure at another
            // step would not pass for the expected one.
            EXPECT_EQ(e.what(), S("リストのインデックスが範囲を超えています (") + std::to_string(c.failingPosition) + ")");
        }
    }
}

TEST(RemoveDuplicateNameTest, OnlyTheFirstLineHoldingTheNameTwice)
{
    CandidateRecord r;
    r.newLines = lines("戊１", "戊戊", "戊戊");
    RemoveDuplicateName(r, S("戊"));
    EXPECT_EQ(r.newLines, lines("戊１", "戊", "戊戊"));
    // An empty name must change nothing, although an empty string can be found in any text.
    RemoveDuplicateName(r, "");
    EXPECT_EQ(r.newLines, lines("戊１", "戊", "戊戊"));
}

} // namespace
} // namespace mirvel
