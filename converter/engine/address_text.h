#pragma once
// The parts a person sees in an address written as one text (CP932):
// prefecture, county, municipality, ward, the area, its house number, and
// blanks. Without a list of places these are told by their last characters
// (県, 郡, 市, 町, 村, 区, digits, 番地, 丁目): good enough to find where a line
// may be broken, never to say that a place exists (postal_towns.h does that).

#include "common/sjis.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace mirvel {

// Whether `offset` is no trail byte of a double-byte character of `text`.
bool IsCharBoundary(std::string_view text, std::size_t offset);

// 大字 or 字 in front of an area name.
struct AreaDesignator
{
    std::size_t bytes = 0; // 0: none
};
AreaDesignator LeadingDesignator(std::string_view text);

// Where the house number of `text` (the text behind the municipality) begins:
// a digit (half or full width), or a run of kanji numerals followed by 丁目,
// 番 or 号; npos when there is none.
std::size_t HouseNumberStart(std::string_view text);
// Where the house number that begins at `start` ends: digits, hyphens, の,
// 番地, 番, 号, 丁目, 地割 and the kanji numerals of those.
std::size_t HouseNumberEnd(std::string_view text, std::size_t start);
// The bytes of the area name at the front of `text` (behind its 大字): up to
// the house number, a blank or a hyphen.
std::size_t AreaNameLength(std::string_view text);
// Whether what follows an area name can be the rest of an address: nothing,
// a house number, a blank, a sub-area (字), a lot letter (甲乙丙丁).
bool EndsAreaName(std::string_view following);

// Whether `name` ends in 町 or 村: an old town's name kept in front of its
// areas (豊田市稲武町黒田), which any area name may follow.
bool EndsInTownOrVillage(std::string_view name);

// The longest town at the front of `text` (on a character boundary, followed
// by what can follow an area name, or itself an old town's name) for which
// `known` says yes; 0 for none.
template<typename Known>
std::size_t KnownTownLength(std::string_view text, Known &&known)
{
    std::size_t best = 0;
    for (std::size_t end = 0; end < text.size() && end < 120;) {
        end += IsLeadByte(static_cast<unsigned char>(text[end])) ? 2 : 1;
        if (end > text.size())
            break;
        if (known(text.substr(0, end))
            && (EndsAreaName(text.substr(end)) || EndsInTownOrVillage(text.substr(0, end))))
            best = end;
    }
    return best;
}

// The ends of the prefecture, county, municipality and ward at the front of
// `text`, told by their last characters, in order (byte offsets).
std::vector<std::size_t> HeadNameEnds(std::string_view text);

} // namespace mirvel
