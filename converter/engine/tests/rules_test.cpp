/*
 * Pins down how conversion rule text is read, from single values up to whole files. Dates, line
 * kinds, six-value entries and "#" area rules are each tested alone; the last test feeds raw lines
 * to AmbiguousTowns and then queries it with entries built by ConversionEntry::fromValues.
 * Japanese fixtures pass through S first, because the expected values and error texts are compared
 * as CP932 bytes. The tests share no state and can run in any order.
 */
#include "converter/engine/rules.h"

#include "common/error.h"
#include "test_text.h"

#include <gtest/gtest.h>

namespace mirvel {
namespace {

using test::S;

TEST(ParseDateTest, AcceptsCalendarDatesOnly)
{
    EXPECT_EQ(ParseDate("2005/04/01"), (Date{2005, 4, 1}));
    EXPECT_EQ(ParseDate("2005/4/1"), (Date{2005, 4, 1}));
    // Blanks around the date are ignored, and 29 February passes because 2004 is a leap year;
    // 2005/02/29 is among the rejected texts below.
    EXPECT_EQ(ParseDate(" 2004/02/29 "), (Date{2004, 2, 29}));
    EXPECT_EQ(ParseDate("05/4/1"), (Date{2005, 4, 1}));
    // Four digits are taken as written: "0005" is year 5, while the two-digit "05" above gets a
    // century.
    EXPECT_EQ(ParseDate("0005/4/1"), (Date{5, 4, 1}));
    // A two-digit year lands within 49 years of today, so the expectations are computed from the
    // current year. With 2025, "74" gives 2074 and "76" gives 1976. The year exactly 50 away is
    // left untested.
    const int year = Date::today().year;
    EXPECT_EQ(ParseDate(std::to_string((year + 49) % 100) + "/1/1").year, year + 49);
    EXPECT_EQ(ParseDate(std::to_string((year + 51) % 100) + "/1/1").year, year + 51 - 100);
    for (const char *bad : {"", "2005/02/29", "2005/13/01", "2005/00/10", "2005/04/31", "2005-04-01", "2005/04",
                            "2005/04/01/1", "平成17年4月1日", "2005/4/1x", "12345/1/1", "/4/1"}) {
        const std::string text = S(bad);
        try {
            ParseDate(text);
            // Reached when nothing was thrown; the failure is non-fatal, so the remaining texts
            // are still tried.
            ADD_FAILURE() << bad << " was taken for a date";
        } catch (const Error &e) {
            // The message quotes the input unchanged, so it is compared with the same CP932 bytes
            // that were parsed.
            EXPECT_EQ(e.what(), S("'") + text + S("' は日付ではありません")) << bad;
        }
    }
}

TEST(ParseDateTest, OrdersAsCalendarDates)
{
    // Compared as text, "2005/3/31" would sort after "2005/04/01", since '3' is greater than '0';
    // the order must come from the numbers.
    EXPECT_LT(ParseDate("2005/3/31"), ParseDate("2005/04/01"));
    EXPECT_LT(ParseDate("2004/12/31"), ParseDate("2005/1/1"));
    // toString pads month and day to two digits.
    EXPECT_EQ(ParseDate("2003/04/01").toString(), "2003/04/01");
}

TEST(ClassifyLineTest, KindsByTrimmedLineAndOpenBlock)
{
    // The two "#B,a,b" rows differ in blockOpen and a leading blank: a "#" line is an area line
    // while a block is open, otherwise a rule line.
    const struct
    {
        std::string line;
        bool blockOpen;
        LineKind kind;
    } cases[] = {
        {"", true, LineKind::Blank},
        {" \t\r", false, LineKind::Blank},
        {"  // note", true, LineKind::Comment},
        {"//", false, LineKind::Comment},
        {"/ x", false, LineKind::Rule},
        {" #B,a,b", true, LineKind::Area},
        {"#B,a,b", false, LineKind::Rule}, // no block open: a "#" line opens one
        {S("\u3000"), true, LineKind::Rule}, // the full-width space is not blank
        {S("愛知県,a,b"), true, LineKind::Rule},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ClassifyLine(c.line, c.blockOpen), c.kind) << c.line;
}

TEST(ConversionEntryTest, RequiresSixValuesAndNamesTheMissingPosition)
{
    const auto e = ConversionEntry::fromValues(S({"県", "甲郡", "乙町", "丙市", "乙町", "2005/04/01", "#B", "", "x", "y"}));
    EXPECT_EQ(e.oldCity, S("甲郡"));
    EXPECT_EQ(e.designatorCode, "#B");
    EXPECT_EQ(e.exclusionWords, (std::vector<std::string>{"x", "y"}));
    // The count covers all ten values, including the empty one at index 7, which does not show up
    // among the exclusion words.
    EXPECT_EQ(e.valueCount, 10u);

    // The index in the message is the first missing position: with three values, 0 to 2 exist and
    // the error names 3.
    for (std::size_t n = 0; n < 6; ++n) {
        std::vector<std::string> values(n, "v");
        try {
            ConversionEntry::fromValues(values);
            ADD_FAILURE() << n << " values were enough";
        } catch (const Error &err) {
            EXPECT_EQ(err.what(), S("リストのインデックスが範囲を超えています (") + std::to_string(n) + ")");
        }
    }
}

TEST(AreaRuleTest, ValuesCheckedWhenUsed)
{
    // Blanks around each value are dropped. The exclusion words start at index 4, so the "-" at
    // index 3 is not one of them.
    const AreaRule full(S(" #C , 戊, 己, -, 除外, 語"));
    EXPECT_EQ(full.designatorCode(), "#C");
    EXPECT_EQ(full.areaName(), S("戊"));
    EXPECT_EQ(full.newAreaName(), S("己"));
    EXPECT_EQ(full.exclusionWords(), S({"除外", "語"}));

    // Quotes keep the blanks inside the value, yet the code still comes back trimmed.
    const AreaRule quotedCode("\" #E \",x,y");
    EXPECT_EQ(quotedCode.designatorCode(), "#E");

    // Construction accepts a short line; an accessor throws when the value it needs is missing,
    // whereas absent exclusion words simply give an empty list.
    const AreaRule shortRule("#D,x");
    EXPECT_TRUE(shortRule.exclusionWords().empty());
    EXPECT_EQ(shortRule.areaName(), "x");
    EXPECT_THROW(shortRule.newAreaName(), Error);
    EXPECT_THROW(AreaRule("#D").areaName(), Error);
}

} // namespace
} // namespace mirvel

namespace mirvel {
namespace {

// Which rule lines of a file cannot tell apart an address without its county.
TEST(AmbiguousTownsTest, OtherPlacesOfTheSameNameButNotTheStepsOfAChain)
{
    // Counties sharing a town name within one prefecture make it ambiguous, as with the three for
    // 東村 in 群馬県. The 稲武町 lines do not, because the new place of the first is the old place of the
    // second.
    const std::vector<std::string> lines = test::S({
        "header,v1",
        "群馬県,勢多郡,東村,みどり市,東町,2006/03/27",
        "群馬県,吾妻郡,東村,吾妻郡,東吾妻町,2006/03/27",
        "#,\"\",x", // an area line is no rule line
        "群馬県,佐波郡,東村,伊勢崎市,,2005/01/01",
        "// 北設楽郡稲武町 -> 東加茂郡稲武町 -> 豊田市稲武町: one place",
        "愛知県,北設楽郡,稲武町,東加茂郡,稲武町,2003/12/01",
        "愛知県,東加茂郡,稲武町,豊田市,稲武町,2005/04/01",
        "愛知県,幡豆郡,一色町,西尾市,一色町,2011/04/01",
        "愛知県,幡豆郡,一色町,西尾市,一色町,2011/04/01", // the same line twice: one place
        "兵庫県,宍粟郡,一宮町,宍粟市,一宮町,2005/04/01",
        "兵庫県,津名郡,一宮町,淡路市,一宮町,2005/04/01",
        "岐阜県,恵那郡,東村", // too short to be applied: still a rule line of its place
        "岐阜県,揖斐郡,東村,揖斐郡,揖斐川町,2005/01/31",
        "END,END,END",
    });
    const AmbiguousTowns ambiguous = AmbiguousTowns::fromLines(lines);
    const struct
    {
        std::vector<std::string_view> rule;
        bool ambiguous;
    } cases[] = {
        {{"群馬県", "勢多郡", "東村", "みどり市", "東町", "2006/03/27"}, true},
        {{"群馬県", "吾妻郡", "東村", "吾妻郡", "東吾妻町", "2006/03/27"}, true},
        {{"群馬県", "佐波郡", "東村", "伊勢崎市", "", "2005/01/01"}, true},
        {{"愛知県", "北設楽郡", "稲武町", "東加茂郡", "稲武町", "2003/12/01"}, false},
        {{"愛知県", "東加茂郡", "稲武町", "豊田市", "稲武町", "2005/04/01"}, false},
        {{"愛知県", "幡豆郡", "一色町", "西尾市", "一色町", "2011/04/01"}, false},
        {{"兵庫県", "宍粟郡", "一宮町", "宍粟市", "一宮町", "2005/04/01"}, true},
        {{"兵庫県", "津名郡", "一宮町", "淡路市", "一宮町", "2005/04/01"}, true},
        {{"岐阜県", "揖斐郡", "東村", "揖斐郡", "揖斐川町", "2005/01/31"}, true},
        {{"静岡県", "勢多郡", "東村", "みどり市", "東町", "2006/03/27"}, false}, // another prefecture
    };
    // Each case needs six values for fromValues, so the three-value 岐阜県 line is tested through its
    // effect: it makes the 揖斐郡 entry ambiguous.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rule[1].data());
        EXPECT_EQ(ambiguous.contains(ConversionEntry::fromValues(test::S(c.rule))), c.ambiguous);
    }
}

} // namespace
} // namespace mirvel
