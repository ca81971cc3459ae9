/*
 * Checks the splitting of text at commas and blanks, the joining of values into such text, and the
 * reading of one CSV record. Splitting runs as a table of named cases; joining is checked by its
 * exact output and by giving that output back to the splitter. The CSV table shows where the two
 * readers differ: there blanks stay in the field and a trailing comma adds an empty one.
 */
#include "common/comma_text.h"

#include <gtest/gtest.h>

namespace mirvel {
namespace {

using Values = std::vector<std::string>;

struct SplitCase
{
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *name;
    // A std::string, not a char pointer, so that a case can hold a zero byte: "a,b\0,c" is built
    // with its length of 6.
    std::string line;
    Values values;
};

// GoogleTest finds this overload by the argument's type and prints the name instead of the raw
// bytes of the case.
void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name;
}

class SplitCommaTextTest : public testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitCommaTextTest, GivesTheValues)
{
    EXPECT_EQ(SplitCommaText(GetParam().line), GetParam().values);
}

// Each comma outside quotes closes a value, even an empty one, but the end of the line adds one
// only if something follows the last comma: "," gives one empty value, ",," two, and "a,b," just a
// and b.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommaTextTest,
    testing::Values(
        SplitCase{"empty", "", {}},
        SplitCase{"onlyBlanks", " \t ", {}},
        SplitCase{"commaAndBlanks", "a , b  ,c,,d", {"a", "b", "c", "", "d"}},
        // comma and blanks between the first two, blanks and a comma between the
        // second and third, and a second comma directly after that
        SplitCase{"fourValuesThirdEmpty", "one, two ,,four", {"one", "two", "", "four"}},
        SplitCase{"blankSeparates", "one two", {"one", "two"}},
        SplitCase{"quotedComma", "\"a,b\"", {"a,b"}},
        SplitCase{"doubledQuote", "\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
        SplitCase{"trailingCommaAddsNothing", "a,b,", {"a", "b"}},
        SplitCase{"leadingComma", ",a", {"", "a"}},
        SplitCase{"lonelyComma", ",", {""}},
        SplitCase{"twoCommas", ",,", {"", ""}},
        SplitCase{"unterminatedQuoteRunsToEnd", "a,\"b, c", {"a", "b, c"}},
        SplitCase{"textAfterClosingQuoteIsNextValue", "\"ab\"cd", {"ab", "cd"}},
        SplitCase{"emptyQuoted", "\"\"", {""}},
        SplitCase{"tabsAndControlBytes", "\x01" "a\x1f,\x02" "b", {"a", "b"}},
        SplitCase{"zeroByteEndsText", std::string("a,b\0,c", 6), {"a", "b"}},
        // full-width space (81 40) and a 0x5C trail byte stay inside values
        SplitCase{"doubleByteNeverSeparates", "\x81\x40\x83\x5C,\x95\x5C", {"\x81\x40\x83\x5C", "\x95\x5C"}},
        SplitCase{"highBytesAreValueBytes", "\x8C\x53\x20\x92\xAC", {"\x8C\x53", "\x92\xAC"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(JoinCommaTextTest, QuotesOnlyWhatNeedsIt)
{
    EXPECT_EQ(JoinCommaText({"a b", "", "c"}), "\"a b\",,c");
    // A tab alone is quoted too, since the splitter would take it for a separator.
    EXPECT_EQ(JoinCommaText({"x\"y", "p,q", "\t"}), "\"x\"\"y\",\"p,q\",\"\t\"");
    // A single empty value needs its quotes: empty text would split into no values.
    EXPECT_EQ(JoinCommaText({""}), "\"\"");
    EXPECT_EQ(JoinCommaText({}), "");
    EXPECT_EQ(JoinCommaText({"\x83\x5C", "\x81\x40"}), "\x83\x5C,\x81\x40");
}

TEST(JoinCommaTextTest, SplitGivesValuesBackExceptATrailingEmptyOne)
{
    EXPECT_EQ(SplitCommaText(JoinCommaText({"a b", "", "c"})), (Values{"a b", "", "c"}));
    EXPECT_EQ(JoinCommaText({"a", "b", ""}), "a,b,");
    // The last comma of "a,b," only closes b, so the empty third value is lost.
    EXPECT_EQ(SplitCommaText(JoinCommaText({"a", "b", ""})), (Values{"a", "b"}));
    EXPECT_EQ(SplitCommaText(JoinCommaText({"a", "", ""})), (Values{"a", ""}));
    EXPECT_EQ(SplitCommaText(JoinCommaText({""})), (Values{""}));
}

TEST(SplitCsvRecordTest, ReadsFieldsAsRfc4180WritesThem)
{
    const struct
    {
        const char *name;
        std::string line;
        Values fields;
    } cases[] = {
        {"plain", "a,b,c", {"a", "b", "c"}},
        {"empty fields count, also the last", ",a,,", {"", "a", "", ""}},
        {"blanks are part of a field", " a , b", {" a ", " b"}},
        {"quoted comma and doubled quote", "\"x,y\",\"say \"\"hi\"\"\"", {"x,y", "say \"hi\""}},
        {"CR of a CR LF line dropped", "a,b\r", {"a", "b"}},
        {"CR inside quotes kept", "\"a\rb\"", {"a\rb"}},
        {"unclosed quote runs to the end", "\"a,b", {"a,b"}},
        {"empty line is one empty field", "", {""}},
        {"double-byte text with a trail byte like a backslash", "\x95\x5C,\x94\x5C", {"\x95\x5C", "\x94\x5C"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SplitCsvRecord(c.line), c.fields);
    }
}

} // namespace
} // namespace mirvel
