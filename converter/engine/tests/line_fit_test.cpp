// Fitting new lines into the master's 30-byte fields: never cut, wrapped on a
// character boundary when the lines together fit, refused when they do not.

#include "converter/engine/line_fit.h"

#include "common/sjis.h"

#include <gtest/gtest.h>

namespace mirvel {
namespace {

AddressLines lines(std::string_view l1, std::string_view l2 = "", std::string_view l3 = "")
{
    return {ToCp932(l1), ToCp932(l2), ToCp932(l3)};
}

constexpr LineWidths kKokm{30, 30, 30};
constexpr LineWidths kAdrm{30, 30, 0};

TEST(FitLinesTest, WrapsOnCharacterBoundariesOrRefuses)
{
    struct Case
    {
        const char *name;
        AddressLines in;
        LineWidths widths;
        LineFit fit;
        AddressLines out; // as given when the lines are left alone
    };
    const Case cases[] = {
        {"fits as it is (exactly 30 bytes)", lines("愛知県北設楽郡設楽町津具大字小"), kKokm, LineFit::Fits,
         lines("愛知県北設楽郡設楽町津具大字小")},
        // The case of the field: 34 bytes, "松１" went missing.
        {"wraps into line 2", lines("愛知県北設楽郡設楽町津具大字小松１"), kKokm, LineFit::Wrapped,
         lines("愛知県北設楽郡設楽町津具大字小", "松１")},
        {"overflow goes in front of line 2", lines("愛知県北設楽郡設楽町津具大字小松", "１２３"), kKokm,
         LineFit::Wrapped, lines("愛知県北設楽郡設楽町津具大字小", "松１２３")},
        {"wraps into lines 2 and 3", lines("愛知県北設楽郡設楽町津具大字小松", "あいうえおかきくけこさしすせそ", "ビル"),
         kKokm, LineFit::Wrapped, lines("愛知県北設楽郡設楽町津具大字小", "松あいうえおかきくけこさしすせ", "そビル")},
        {"cannot fit: line 3 overflows", lines("愛知県北設楽郡設楽町津具大字小松", "あいうえおかきくけこさしすせそ",
                                              "たちつてとなにぬねのはひふへほ"),
         kKokm, LineFit::TooLong,
         lines("愛知県北設楽郡設楽町津具大字小松", "あいうえおかきくけこさしすせそ", "たちつてとなにぬねのはひふへほ")},
        // "1" shifts every double-byte character by one: byte 30 is the lead
        // byte of "か", which moves whole, leaving line 1 at 29 bytes.
        {"a double-byte character at the boundary", lines("1某県丙市辰町２丁目あいうえおかきく", "", "編集"), kKokm,
         LineFit::Wrapped, lines("1某県丙市辰町２丁目あいうえお", "かきく", "編集")},
        // A trail byte 0x5C ("表" is 95 5C) at the boundary is no place to cut.
        {"0x5C trail byte at the boundary", lines("1表表表表表表表表表表表表表表表表"), kKokm, LineFit::Wrapped,
         lines("1表表表表表表表表表表表表表表", "表表")},
        {"the address master has two lines", lines("愛知県北設楽郡設楽町津具大字小松１", "", "無視される"), kAdrm,
         LineFit::Wrapped, lines("愛知県北設楽郡設楽町津具大字小", "松１", "無視される")},
        {"the address master: line 2 cannot pass it on", lines("愛知県北設楽郡設楽町津具大字小", "あいうえおかきくけこさしすせそた"),
         kAdrm, LineFit::TooLong, lines("愛知県北設楽郡設楽町津具大字小", "あいうえおかきくけこさしすせそた")},
        {"no limits", lines("愛知県北設楽郡設楽町津具大字小松１"), kUnlimitedLines, LineFit::Fits,
         lines("愛知県北設楽郡設楽町津具大字小松１")},
    };
    for (const Case &c : cases) {
        AddressLines got = c.in;
        EXPECT_EQ(FitLines(got, c.widths), c.fit) << c.name;
        EXPECT_EQ(got, c.out) << c.name;
        EXPECT_EQ(got[0] + got[1] + got[2], c.in[0] + c.in[1] + c.in[2]) << c.name << ": the joined address stays";
    }
}

} // namespace
} // namespace mirvel
