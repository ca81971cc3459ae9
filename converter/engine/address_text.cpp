/*
 * Cuts a CP932 address into its parts by walking it one character at a time and comparing each
 * with a fixed table of marker words. HeadNameEnds works on the front, from the prefecture to the
 * ward; the functions for designators, area names and house numbers judge the text behind that.
 * Offsets and lengths are in bytes, and a walk must start on a character boundary, or trail bytes
 * would be read as characters. The table is only read once built, so no result depends on an
 * earlier call.
 */
#include "address_text.h"

#include "common/sjis.h"

#include <array>
#include <string>

namespace mirvel {
namespace {

struct Chars
{
    std::string oaza = ToCp932("大字");
    std::string aza = ToCp932("字");
    std::string gun = ToCp932("郡");
    std::string shi = ToCp932("市");
    std::string machi = ToCp932("町");
    std::string mura = ToCp932("村");
    std::string ku = ToCp932("区");
    std::string tokyo = ToCp932("東京都");
    std::vector<std::string> prefectureEnds{ToCp932("都"), ToCp932("道"), ToCp932("府"), ToCp932("県")};
    std::vector<std::string> kanjiDigits{ToCp932("〇"), ToCp932("一"), ToCp932("二"), ToCp932("三"),
                                         ToCp932("四"), ToCp932("五"), ToCp932("六"), ToCp932("七"),
                                         ToCp932("八"), ToCp932("九"), ToCp932("十"), ToCp932("百"),
                                         ToCp932("千")};
    // What a house number is written with besides digits. The dash of code
    // page 932 (81 7C) is "－" only: the minus sign U+2212 is no character of
    // it on Windows, where converting it throws.
    std::vector<std::string> numberWords{ToCp932("番地"), ToCp932("番"), ToCp932("号"), ToCp932("丁目"),
                                         ToCp932("地割"), ToCp932("の"), ToCp932("－"), ToCp932("‐"),
                                         ToCp932("ー"), ToCp932("―"), "-"};
    std::vector<std::string> unitWords{ToCp932("丁目"), ToCp932("番"), ToCp932("号"), ToCp932("地割")};
    std::vector<std::string> hyphens{ToCp932("－"), ToCp932("‐"), ToCp932("―"), "-"};
    // What may follow an area name besides a house number and a blank.
    std::vector<std::string> areaFollowers{ToCp932("大字"), ToCp932("字"), ToCp932("小字"), ToCp932("甲"), ToCp932("乙"),
                                           ToCp932("丙"), ToCp932("丁"), ToCp932("第"), ToCp932("番"),
                                           ToCp932("（"), "("};
    // Cities whose addresses name a ward (the wards of 東京都 are municipalities).
    std::vector<std::string> wardCities{
        ToCp932("札幌市"), ToCp932("仙台市"), ToCp932("さいたま市"), ToCp932("千葉市"),  ToCp932("横浜市"),
        ToCp932("川崎市"), ToCp932("相模原市"), ToCp932("新潟市"), ToCp932("静岡市"),    ToCp932("浜松市"),
        ToCp932("名古屋市"), ToCp932("京都市"), ToCp932("大阪市"), ToCp932("堺市"),      ToCp932("神戸市"),
        ToCp932("岡山市"), ToCp932("広島市"), ToCp932("北九州市"), ToCp932("福岡市"),    ToCp932("熊本市")};
};

const Chars &chars()
{
    // Built by the first call; C++ lets only one thread do it, and if a conversion throws, the
    // next call tries again.
    static const Chars c;
    return c;
}

std::size_t charBytes(std::string_view text, std::size_t at)
{
    // A lead byte counts as two even when it is the last byte, so a position advanced by this can
    // land one behind the end.
    return at < text.size() && IsLeadByte(static_cast<unsigned char>(text[at])) ? 2 : 1;
}

std::string_view charAt(std::string_view text, std::size_t at)
{
    // substr clips at the end, so a cut-off lead byte comes back as one byte, and adding size() to
    // a position never passes the end.
    return at < text.size() ? text.substr(at, charBytes(text, at)) : std::string_view();
}

bool isDigit(std::string_view c)
{
    if (c.size() == 1)
        return c[0] >= '0' && c[0] <= '9';
    // ０ to ９: 82 4F to 82 58
    return c.size() == 2 && static_cast<unsigned char>(c[0]) == 0x82 && static_cast<unsigned char>(c[1]) >= 0x4F
           && static_cast<unsigned char>(c[1]) <= 0x58;
}

bool isOneOf(std::string_view c, const std::vector<std::string> &set)
{
    for (const std::string &s : set)
        if (c == s)
            return true;
    return false;
}

bool isBlank(std::string_view c)
{
    return c == " " || c == "\x81\x40";
}

// The word of `words` that `text` begins with at `at`, or empty.
std::string_view wordAt(std::string_view text, std::size_t at, const std::vector<std::string> &words)
{
    if (at > text.size())
        return {}; // behind a lead byte that ends the text
    // The first match wins, so a longer word must stand before its own beginning: with 番 ahead of
    // 番地, HouseNumberEnd would stop at the 地.
    for (const std::string &w : words)
        if (text.substr(at).starts_with(w))
            return w;
    return {};
}

// The end of the municipality beginning at `at`: the first 市, 町 or 村 after
// at least two characters (四日市市, 十日町市: a 市 right behind goes with it);
// 区 too in 東京都. `townsOnly`: 町 or 村 only, and no 市 before it.
std::size_t municipalityEnd(std::string_view text, std::size_t at, bool townsOnly, bool wards)
{
    const Chars &c = chars();
    std::size_t end = at;
    // The first character is never taken as a suffix, and the search gives up after seven. 町田市: 町
    // is passed over at n = 1, and 市 at n = 3 gives 6 bytes. 四日市市: 市 at n = 3 plus the 市 behind it
    // gives 8.
    for (int n = 1; n <= 7 && end < text.size(); ++n) {
        const std::string_view ch = charAt(text, end);
        end += ch.size();
        if (n < 2)
            continue;
        const bool city = ch == c.shi;
        if (townsOnly && city)
            return std::string_view::npos;
        if (city || ch == c.machi || ch == c.mura || (wards && ch == c.ku)) {
            if (charAt(text, end) == c.shi)
                end += c.shi.size();
            return end;
        }
    }
    return std::string_view::npos;
}

} // namespace

bool IsCharBoundary(std::string_view text, std::size_t offset)
{
    // A trail byte can have the value of a lead byte, so the walk must come from the front. In 大字,
    // offset 2 is reached exactly; offset 1 is jumped over and gives false.
    std::size_t at = 0;
    while (at < offset)
        at += charBytes(text, at);
    return at == offset;
}

AreaDesignator LeadingDesignator(std::string_view text)
{
    const Chars &c = chars();
    if (text.starts_with(c.oaza))
        return {c.oaza.size()};
    if (text.starts_with(c.aza))
        return {c.aza.size()};
    return {};
}

std::size_t HouseNumberStart(std::string_view text)
{
    const Chars &c = chars();
    for (std::size_t at = 0; at < text.size(); at += charBytes(text, at)) {
        const std::string_view ch = charAt(text, at);
        if (isDigit(ch))
            return at;
        if (isOneOf(ch, c.kanjiDigits)) {
            // In 千代田一丁目 the run 千 is followed by 代, so the search goes on; the run 一 at byte 6 is
            // followed by 丁目, and its start, 6, is returned.
            std::size_t end = at;
            while (isOneOf(charAt(text, end), c.kanjiDigits))
                end += charBytes(text, end);
            if (!wordAt(text, end, c.unitWords).empty())
                return at;
        }
    }
    return std::string_view::npos;
}

std::size_t HouseNumberEnd(std::string_view text, std::size_t start)
{
    const Chars &c = chars();
    // A start at or behind the end, npos included, comes back unchanged. For 1番地の2甲 from 0 the
    // steps are 1, 4, 2 and 1 bytes, and 甲 ends the number at 8.
    std::size_t at = start;
    while (at < text.size()) {
        const std::string_view ch = charAt(text, at);
        if (isDigit(ch) || isOneOf(ch, c.kanjiDigits)) {
            at += ch.size();
            continue;
        }
        const std::string_view word = wordAt(text, at, c.numberWords);
        if (word.empty())
            break;
        at += word.size();
    }
    return at;
}

std::size_t AreaNameLength(std::string_view text)
{
    const Chars &c = chars();
    // npos is the largest value, so without a house number the minimum is the whole text. A hyphen
    // or blank ahead of the number ends the name earlier: 黒田－1 gives 4, not 6.
    std::size_t end = std::min(HouseNumberStart(text), text.size());
    for (std::size_t at = 0; at < end; at += charBytes(text, at)) {
        const std::string_view ch = charAt(text, at);
        if (isBlank(ch) || isOneOf(ch, c.hyphens))
            return at;
    }
    return end;
}

bool EndsAreaName(std::string_view following)
{
    const Chars &c = chars();
    if (following.empty())
        return true;
    const std::string_view ch = charAt(following, 0);
    // A kanji numeral is enough here without a unit behind it, unlike in HouseNumberStart.
    return isDigit(ch) || isBlank(ch) || isOneOf(ch, c.hyphens) || HouseNumberStart(following) == 0
           || !wordAt(following, 0, c.areaFollowers).empty() || !wordAt(following, 0, c.kanjiDigits).empty();
}

bool EndsInTownOrVillage(std::string_view name)
{
    const Chars &c = chars();
    // Four bytes leave room for a character ahead of the suffix. ends_with compares bytes, so
    // without the boundary test a trail byte and the byte behind it could pass for 町 or 村.
    return name.size() >= 4 && IsCharBoundary(name, name.size() - 2)
           && (name.ends_with(c.machi) || name.ends_with(c.mura));
}

std::vector<std::size_t> HeadNameEnds(std::string_view text)
{
    const Chars &c = chars();
    std::vector<std::size_t> ends;
    // The end of the last part found, from which the next step starts. A part that is missing adds
    // no entry, so an index in the list does not tell which part it is. 神奈川県横浜市中区 gives 8, 14 and
    // 18; 愛知県北設楽郡設楽町 gives 6, 14 and 20.
    std::size_t at = 0;
    // 北海道, 東京都, 京都府, 愛知県: three characters; 神奈川県, 和歌山県, 鹿児島県: four.
    for (const int n : {3, 4}) {
        std::size_t end = 0;
        std::string_view last;
        for (int k = 0; k < n && end < text.size(); ++k) {
            last = charAt(text, end);
            end += last.size();
        }
        // Index 3 of prefectureEnds must stay 県, the one ending accepted for n = 4.
        if (last.size() == 2 && isOneOf(last, c.prefectureEnds) && (n == 3 || last == c.prefectureEnds[3])) {
            at = end;
            ends.push_back(at);
            break;
        }
    }
    const bool tokyo = text.starts_with(c.tokyo);
    // A county: a 郡 after two characters or more, followed by a town or village.
    for (std::size_t end = at, n = 0; end < text.size() && n < 5; ++n) {
        const std::string_view ch = charAt(text, end);
        end += ch.size();
        if (ch == c.shi || ch == c.machi || ch == c.mura)
            break;
        // n counts from 0, so a 郡 in front, as in 郡山市, is no county.
        if (n >= 1 && ch == c.gun) {
            if (municipalityEnd(text, end, true, false) != std::string_view::npos) {
                at = end;
                ends.push_back(at);
            }
            break;
        }
    }
    const std::size_t municipality = municipalityEnd(text, at, false, tokyo);
    if (municipality == std::string_view::npos)
        return ends;
    const std::string_view name = text.substr(at, municipality - at);
    at = municipality;
    ends.push_back(at);
    // Only behind a listed city is a 区 read as a ward; elsewhere it stays in the text behind the
    // municipality.
    if (isOneOf(name, c.wardCities)) {
        std::size_t end = at;
        for (int n = 1; n <= 5 && end < text.size(); ++n) {
            const std::string_view ch = charAt(text, end);
            end += ch.size();
            if (n >= 2 && ch == c.ku) {
                ends.push_back(end);
                break;
            }
        }
    }
    return ends;
}

} // namespace mirvel
