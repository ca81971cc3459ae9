#include "places.h"

#include "converter/cvdata/conversion_data_build.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace mirvel::sample {
namespace {

using cvdata::KeptName;
using cvdata::StemOf;

std::size_t characterCount(const std::string &utf8)
{
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

void addArea(std::vector<std::string> &areas, const std::string &area)
{
    if (IsWritableArea(area) && std::find(areas.begin(), areas.end(), area) == areas.end())
        areas.push_back(area);
}

using Key = std::pair<std::string, std::string>; // prefecture, municipality as the post office writes it

} // namespace

bool IsWritableArea(const std::string &town)
{
    if (town.empty())
        return false;
    for (const char *note : {"（", "）", "(", ")", "一円", "場合", "以下", "番地", "地階", "、", "〜", "～"})
        if (town.find(note) != std::string::npos)
            return false;
    // A building's floor: a digit in front of 階 (赤坂ミッドタウン・タワー１４階),
    // unlike the place names 二階町 or 西野山階町.
    static const std::vector<std::string> digits{"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"};
    for (std::size_t at = town.find("階"); at != std::string::npos; at = town.find("階", at + 1))
        for (const auto &d : digits)
            if (at >= d.size() && town.compare(at - d.size(), d.size(), d) == 0)
                return false;
    return true;
}

Places FindPlaces(const std::vector<cvdata::Merger> &mergers, const cvdata::PostalTowns &today,
                  const std::vector<cvdata::PostalCodeList> &coded)
{
    Places places;
    for (const auto &[prefecture, municipalities] : today)
        for (const auto &[municipality, towns] : municipalities) {
            const auto [county, town] = cvdata::SplitCounty(municipality);
            Place p{prefecture, county, town, {}};
            for (const auto &t : towns)
                addArea(p.areas, t);
            if (!p.areas.empty())
                places.today.push_back(std::move(p));
        }

    // Every list's towns by municipality, and today's with their codes.
    std::map<Key, std::vector<std::string>> written;
    std::map<Key, std::vector<std::pair<std::string, std::string>>> todayCodes; // code, town
    for (std::size_t i = 0; i < coded.size(); ++i)
        for (const auto &[code, towns] : coded[i].byCode)
            for (const auto &t : towns) {
                written[{t.prefecture, t.municipality}].push_back(t.town);
                if (i + 1 == coded.size())
                    todayCodes[{t.prefecture, t.municipality}].push_back({code, t.town});
            }

    // How many old municipalities went into each new one on each day.
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> into;
    for (const auto &m : mergers)
        ++into[{m.prefecture, m.newCounty + m.newName, m.date.toString()}];

    std::vector<Place> found(mergers.size());
    std::vector<std::string> keptOf(mergers.size());
    for (std::size_t i = 0; i < mergers.size(); ++i) {
        const cvdata::Merger &m = mergers[i];
        Place &p = found[i];
        p = {m.prefecture, m.oldCounty, m.oldTown, {}};
        for (const auto &a : m.ownAreas) // a split village: the part's own areas
            addArea(p.areas, a);
        // 1. A list that still writes the old name.
        if (const auto it = written.find({m.prefecture, m.oldCounty + m.oldTown}); it != written.end())
            for (const auto &t : it->second)
                addArea(p.areas, t);
        const std::string newPrefecture = m.newPrefecture.empty() ? m.prefecture : m.newPrefecture;
        const auto municipality = cvdata::MunicipalityOf(today, newPrefecture, m.newCounty + m.newName);
        std::vector<std::string> all;
        for (const auto &[name, towns] : municipality)
            all.insert(all.end(), towns->begin(), towns->end());
        if (all.empty() || !m.ownAreas.empty())
            continue;
        // 2. Today's towns that begin with what is kept of the old name.
        const std::string stem = StemOf(m.oldTown);
        const bool alone = into.at({m.prefecture, m.newCounty + m.newName, m.date.toString()}) == 1;
        const bool ownName = m.newCounty.empty() && !stem.empty() && stem == StemOf(m.newName);
        const std::string kept = ownName ? std::string() : KeptName(m.oldTown, m.newName, all);
        keptOf[i] = kept;
        if (!kept.empty()) {
            // What is left of "立田町" behind the stem 立田 is no area. A
            // town of the kept name alone (設楽町津具 from 津具村) is written
            // without an area: 北設楽郡津具村１２３番地.
            if (std::find(all.begin(), all.end(), kept) != all.end())
                p.areas.push_back("");
            for (const auto &t : all)
                if (t.starts_with(kept) && t.size() > kept.size())
                    if (const std::string area = t.substr(kept.size()); area != "町" && area != "村" && area != "区")
                        addArea(p.areas, area);
            continue;
        }
        // 3. The old municipality was all of the new one.
        if (m.oldTown == m.newName || (ownName && alone)) {
            for (const auto &t : all)
                addArea(p.areas, t);
        }
    }

    // 4. The block of codes that holds an area bearing the old name, for the
    // municipalities still without areas; a block any other old municipality
    // of the new one claims the same way, or that holds another's kept name,
    // is nobody's.
    std::map<Key, std::map<std::string, std::vector<std::string>>> blocks; // municipality -> block -> towns
    for (const auto &[key, towns] : todayCodes)
        for (const auto &[code, town] : towns)
            if (!town.empty())
                blocks[key][code.substr(0, 5)].push_back(town);
    std::map<std::pair<Key, std::string>, std::vector<std::size_t>> claims; // (municipality, block) -> mergers
    std::map<std::pair<Key, std::string>, std::set<std::size_t>> keptInside;
    for (std::size_t i = 0; i < mergers.size(); ++i) {
        const cvdata::Merger &m = mergers[i];
        const std::string newPrefecture = m.newPrefecture.empty() ? m.prefecture : m.newPrefecture;
        for (const auto &[name, towns] : cvdata::MunicipalityOf(today, newPrefecture, m.newCounty + m.newName)) {
            const Key key{newPrefecture, name};
            const auto b = blocks.find(key);
            if (b == blocks.end())
                continue;
            const std::string stem = StemOf(m.oldTown);
            for (const auto &[block, areas] : b->second) {
                if (!keptOf[i].empty()
                    && std::any_of(areas.begin(), areas.end(), [&](const auto &a) { return a.starts_with(keptOf[i]); }))
                    keptInside[{key, block}].insert(i);
                if (characterCount(stem) >= 2
                    && std::any_of(areas.begin(), areas.end(), [&](const auto &a) { return a.starts_with(stem); }))
                    claims[{key, block}].push_back(i);
            }
        }
    }
    for (const auto &[where, claimants] : claims) {
        if (claimants.size() != 1)
            continue;
        if (const auto k = keptInside.find(where);
            k != keptInside.end() && (k->second.size() > 1 || !k->second.contains(claimants.front())))
            continue;
        Place &p = found[claimants.front()];
        if (!p.areas.empty() && p.areas != std::vector<std::string>{""})
            continue;
        if (p.areas.size() == 1)
            p.areas.clear();
        // The town of the old name itself (豊田市稲武町 in the block of 稲武町)
        // is written without an area, and the old name in front of an area
        // (志摩市志摩町布施田 of 志摩郡志摩町) is the municipality's, not the area's.
        for (const auto &t : blocks.at(where.first).at(where.second))
            if (t.starts_with(p.municipality) && t.size() > p.municipality.size())
                addArea(p.areas, t.substr(p.municipality.size()));
            else if (t != p.municipality)
                addArea(p.areas, t);
            else if (std::find(p.areas.begin(), p.areas.end(), "") == p.areas.end())
                p.areas.push_back("");
    }

    // A chain's first step (北設楽郡稲武町 → 東加茂郡稲武町 → 豊田市) has the
    // areas of its later step of the same town.
    for (std::size_t i = 0; i < mergers.size(); ++i)
        for (std::size_t j = 0; j < mergers.size() && found[i].areas.empty(); ++j)
            if (mergers[j].prefecture == mergers[i].prefecture && mergers[j].oldTown == mergers[i].oldTown
                && mergers[j].oldCounty + mergers[j].oldTown == mergers[i].newCounty + mergers[i].newName)
                found[i].areas = found[j].areas;

    for (Place &p : found) {
        if (p.areas.empty())
            places.oldWithoutAreas.push_back(p.prefecture + p.county + p.municipality);
        else
            places.old.push_back(std::move(p));
    }
    return places;
}

Places ReadPlaces(const std::filesystem::path &mergers, const std::filesystem::path &postal,
                  const std::filesystem::path &codes)
{
    return FindPlaces(cvdata::ReadMergerList(mergers).mergers, cvdata::ReadPostalList(postal).towns,
                      cvdata::ReadPostalCodeLists(codes));
}

} // namespace mirvel::sample
