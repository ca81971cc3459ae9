// Fitting new lines into the master's 30-byte fields: never cut, wrapped where
// a person would break the address when the lines together fit, cut on a
// character boundary and marked to check only where no such place fits,
// refused when they do not fit at all.

#include "converter/engine/line_fit.h"

#include "converter/engine/postal_towns.h"

#include "common/sjis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

namespace mirvel {
namespace {

AddressLines lines(std::string_view l1, std::string_view l2 = "", std::string_view l3 = "")
{
    return {ToCp932(l1), ToCp932(l2), ToCp932(l3)};
}

constexpr LineWidths kKokm{30, 30, 30};
constexpr LineWidths kAdrm{30, 30, 0};

struct Case
{
    const char *name;
    AddressLines in;
    LineWidths widths;
    LineFit fit;
    AddressLines out; // as given when the lines are left alone
};

void expectFits(const Case &c, const PostalTowns *postal)
{
    AddressLines got = c.in;
    EXPECT_EQ(FitLines(got, c.widths, postal), c.fit) << c.name;
    EXPECT_EQ(got, c.out) << c.name << ": " << Cp932ToUtf8Lossy(got[0]) << " / " << Cp932ToUtf8Lossy(got[1]) << " / "
                          << Cp932ToUtf8Lossy(got[2]);
    EXPECT_EQ(got[0] + got[1] + got[2], c.in[0] + c.in[1] + c.in[2]) << c.name << ": the joined address stays";
}

// Addresses of a national company's master that Save used to store cut inside
// a number or a place name (the old cut after the slash in the name), and
// what a person writes for each.
TEST(FitLinesTest, BreaksRealAddressesWhereAPersonWould)
{
    const Case cases[] = {
        {"東原４ / －１", lines("静岡県静岡市清水区蒲原町東原４－１"), kKokm, LineFit::Wrapped,
         lines("静岡県静岡市清水区蒲原町東原", "４－１")},
        {"東原１３ / ６", lines("石川県かほく市七塚町字東原１３６"), kKokm, LineFit::Wrapped,
         lines("石川県かほく市七塚町字東原", "１３６")},
        {"足和 / 田宮前３", lines("山梨県南都留郡富士河口湖町足和田宮前３"), kKokm, LineFit::Wrapped,
         lines("山梨県南都留郡富士河口湖町", "足和田宮前３")},
        {"新田７９ / 番", lines("群馬県多野郡神流町中里新田７９番"), kKokm, LineFit::Wrapped,
         lines("群馬県多野郡神流町中里新田", "７９番")},
        {"本郷３４ / 番", lines("宮城県遠田郡美里町北浦本郷３４番"), kKokm, LineFit::Wrapped,
         lines("宮城県遠田郡美里町北浦本郷", "３４番")},
        // What the second line held goes behind what moves.
        {"in front of line 2", lines("群馬県多野郡神流町中里新田７９番", "　山田方"), kKokm, LineFit::Wrapped,
         lines("群馬県多野郡神流町中里新田", "７９番　山田方")},
        // Names whose last characters look like the end of another name.
        {"四日市市", lines("三重県四日市市あいうえおかきくけこ１"), kKokm, LineFit::Wrapped,
         lines("三重県四日市市", "あいうえおかきくけこ１")},
        {"十日町市", lines("新潟県十日町市あいうえおかきくけこ１"), kKokm, LineFit::Wrapped,
         lines("新潟県十日町市", "あいうえおかきくけこ１")},
        {"大和郡山市 has no county", lines("奈良県大和郡山市あいうえおかきくけこ"), kKokm, LineFit::Wrapped,
         lines("奈良県大和郡山市", "あいうえおかきくけこ")},
        {"神奈川県 and a ward", lines("神奈川県横浜市港北区あいうえおかき１２"), kKokm, LineFit::Wrapped,
         lines("神奈川県横浜市港北区", "あいうえおかき１２")},
        {"behind the house number", lines("愛知県豊田市小渡町１２３コーポ山田２０１"), kKokm, LineFit::Wrapped,
         lines("愛知県豊田市小渡町１２３", "コーポ山田２０１")},
        {"behind a blank", lines("愛知県豊田市小渡町１２ 山田ハイツ東棟２０１"), kKokm, LineFit::Wrapped,
         lines("愛知県豊田市小渡町１２ ", "山田ハイツ東棟２０１")},
    };
    for (const Case &c : cases)
        expectFits(c, nullptr);
}

TEST(FitLinesTest, WrapsOnCharacterBoundariesToCheckOrRefuses)
{
    const Case cases[] = {
        {"fits as it is (exactly 30 bytes)", lines("愛知県北設楽郡設楽町津具大字小"), kKokm, LineFit::Fits,
         lines("愛知県北設楽郡設楽町津具大字小")},
        // The case of the field: 34 bytes, "松１" went missing.
        {"wraps into line 2", lines("愛知県北設楽郡設楽町津具大字小松１"), kKokm, LineFit::Wrapped,
         lines("愛知県北設楽郡設楽町", "津具大字小松１")},
        {"overflow goes in front of line 2", lines("愛知県北設楽郡設楽町津具大字小松", "１２３"), kKokm,
         LineFit::Wrapped, lines("愛知県北設楽郡設楽町", "津具大字小松１２３")},
        // No natural place in line 2: cut there, and to check.
        {"wraps into lines 2 and 3", lines("愛知県北設楽郡設楽町津具大字小松", "あいうえおかきくけこさしすせそ", "ビル"),
         kKokm, LineFit::WrappedToCheck,
         lines("愛知県北設楽郡設楽町", "津具大字小松あいうえおかきくけ", "こさしすせそビル")},
        {"cannot fit: line 3 overflows", lines("愛知県北設楽郡設楽町津具大字小松", "あいうえおかきくけこさしすせそ",
                                              "たちつてとなにぬねのはひふへほ"),
         kKokm, LineFit::TooLong,
         lines("愛知県北設楽郡設楽町津具大字小松", "あいうえおかきくけこさしすせそ", "たちつてとなにぬねのはひふへほ")},
        // "A" shifts every double-byte character by one: byte 30 is the lead
        // byte of "か", which moves whole, leaving line 1 at 29 bytes.
        {"a double-byte character at the boundary", lines("Aあいうえおかきくけこさしすせそ", "", "編集"), kKokm,
         LineFit::WrappedToCheck, lines("Aあいうえおかきくけこさしすせ", "そ", "編集")},
        // A trail byte 0x5C ("表" is 95 5C) at the boundary is no place to cut.
        {"0x5C trail byte at the boundary", lines("A表表表表表表表表表表表表表表表表"), kKokm, LineFit::WrappedToCheck,
         lines("A表表表表表表表表表表表表表表", "表表")},
        // Natural breaks that leave too much for the last line: the cut that fits, to check.
        {"natural breaks do not fit", lines("愛知県北設楽郡設楽町津具大字小松", "あいうえおかきくけこさしすせ", "たちつてとなにぬねのはひふへ"),
         kKokm, LineFit::WrappedToCheck,
         lines("愛知県北設楽郡設楽町津具大字小", "松あいうえおかきくけこさしすせ", "たちつてとなにぬねのはひふへ")},
        {"the address master has two lines", lines("愛知県北設楽郡設楽町津具大字小松１", "", "無視される"), kAdrm,
         LineFit::Wrapped, lines("愛知県北設楽郡設楽町", "津具大字小松１", "無視される")},
        {"the address master: line 2 cannot pass it on", lines("愛知県北設楽郡設楽町津具大字小", "あいうえおかきくけこさしすせそた"),
         kAdrm, LineFit::TooLong, lines("愛知県北設楽郡設楽町津具大字小", "あいうえおかきくけこさしすせそた")},
        {"no limits", lines("愛知県北設楽郡設楽町津具大字小松１"), kUnlimitedLines, LineFit::Fits,
         lines("愛知県北設楽郡設楽町津具大字小松１")},
    };
    for (const Case &c : cases)
        expectFits(c, nullptr);
}

// Whatever bytes a master holds (a lead byte at the end, a trail byte 0x5C,
// control bytes), fitting and judging read no further than the text, never
// lose or reorder a byte, and leave no line longer than its field unless the
// row does not fit.
TEST(FitLinesTest, AnyBytesAreFittedWithoutLoss)
{
    const PostalTowns postal = PostalTowns::FromEntries({{ToCp932("愛知県"), ToCp932("豊田市"), ToCp932("小渡町")}});
    const std::string pieces[] = {ToCp932("愛知県"), ToCp932("豊田市"), ToCp932("郡"), ToCp932("町"), ToCp932("大字"),
                                  ToCp932("小渡町"), ToCp932("１"), ToCp932("丁目"), ToCp932("番地"), ToCp932("三"),
                                  ToCp932("－"), ToCp932("　"), " ", "7", "\x95\x5C", "\x81", "\xFC", std::string(1, '\0')};
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int n = 0; n < 3000; ++n) {
        AddressLines in;
        for (std::string &line : in)
            for (std::uint32_t k = next() % 14; k > 0; --k)
                line += pieces[next() % std::size(pieces)];
        for (const PostalTowns *list : {static_cast<const PostalTowns *>(nullptr), &postal}) {
            AddressLines got = in;
            const LineFit fit = FitLines(got, kKokm, list);
            ASSERT_EQ(got[0] + got[1] + got[2], in[0] + in[1] + in[2]);
            if (fit != LineFit::TooLong) {
                for (const std::string &line : got) {
                    ASSERT_LE(line.size(), 30u);
                }
            }
            (void)postal.judge(in, ToCp932("愛知県"));
        }
    }
}

// Today's postal list knows names that their characters do not tell: an area
// with a digit in it; a town written without its county.
TEST(FitLinesTest, TodaysPostalListKnowsTheNames)
{
    const PostalTowns postal = PostalTowns::FromEntries({
        {ToCp932("三重県"), ToCp932("名張市"), ToCp932("すずらん台東１番町")},
        {ToCp932("北海道"), ToCp932("虻田郡洞爺湖町"), ToCp932("洞爺町")},
    });
    const Case cases[] = {
        {"an area with a digit", lines("三重県名張市すずらん台東１番町１２３４"), kKokm, LineFit::Wrapped,
         lines("三重県名張市すずらん台東１番町", "１２３４")},
        {"a county-less town", lines("北海道洞爺湖町洞爺町１２３４５６７８９"), kKokm, LineFit::Wrapped,
         lines("北海道洞爺湖町洞爺町", "１２３４５６７８９")},
    };
    for (const Case &c : cases)
        expectFits(c, &postal);
}

} // namespace
} // namespace mirvel
