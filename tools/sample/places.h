#pragma once
// Where a sample's customers live: the municipalities that mergers ended,
// each with the areas that really belonged to it, and today's municipalities
// with their areas, all taken from the public lists in data/ (texts UTF-8).
//
// An old municipality's areas come from, in this order:
//  1. a postal list that still writes the old name (篠山市 in the list of
//     2018, before it became 丹波篠山市);
//  2. today's towns of the new municipality that begin with what the
//     builder of the conversion data keeps of the old name (いなべ市北勢町下平
//     gives 員弁郡北勢町 the area 下平);
//  3. the whole new municipality where the old one was all of it: a county
//     renamed (鳳至郡穴水町 → 鳳珠郡穴水町), a town that became the city of its
//     name alone (愛知郡長久手町 → 長久手市);
//  4. the block of postal codes (the first five digits) of the new
//     municipality that holds an area bearing the old town's name: the codes
//     of 1998 were given per municipality and survived the mergers
//     (49011xx of あま市, with the area 甚目寺, was 海部郡甚目寺町).
// A municipality none of these gives areas to (海部郡美和町 → あま市) is left
// out rather than given areas of its neighbours.

#include "converter/cvdata/merger_list.h"
#include "converter/cvdata/postal_codes.h"
#include "converter/cvdata/postal_list.h"

#include <filesystem>
#include <string>
#include <vector>

namespace mirvel::sample {

struct Place
{
    std::string prefecture;   // 愛知県
    std::string county;       // 北設楽郡; empty for a city or a town the list names without it
    std::string municipality; // 稲武町, 尾西市, or today's 豊田市, 新潟市北区
    // As the postal list writes them (黒田, 栄町, 元四丁目); an empty one where the
    // old town was one area of its name (北設楽郡津具村１２３番地).
    std::vector<std::string> areas;
};

struct Places
{
    std::vector<Place> old;   // municipalities that a merger ended, with their own areas
    std::vector<Place> today; // today's municipalities
    std::vector<std::string> oldWithoutAreas; // mergers left out, no list telling their areas (愛知県海部郡美和町)
};

// An area a person writes behind a municipality: no building floors, no
// notes of the post office ("（次のビルを除く）", "一円", "…の場合"), no
// house numbers of its own.
bool IsWritableArea(const std::string &town);

// The places of `mergers` and `today` (the last of `coded` is today's list
// with its codes; the others the lists of other years).
Places FindPlaces(const std::vector<cvdata::Merger> &mergers, const cvdata::PostalTowns &today,
                  const std::vector<cvdata::PostalCodeList> &coded);

// The same read from the lists: the merger folder, today's towns.tsv.gz and
// the folder of the codes-*.tsv.gz. Raises std::runtime_error as the list
// readers do.
Places ReadPlaces(const std::filesystem::path &mergers, const std::filesystem::path &postal,
                  const std::filesystem::path &codes);

} // namespace mirvel::sample
