#include "area_renames.h"

#include "merger_list.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <tuple>

namespace mirvel::cvdata {
namespace {

const std::string &kWardDropped = kOldTownWardDropped;
const std::string kNameDropped = "an old town's name dropped in front";
const std::string kNameAdded = "a name added in front";
const std::string kNumerals = "numerals written with digits";
const std::string kForms = "character forms";
const std::string kSuffix = "町/村 added or dropped";
const std::string kOther = "other renames";
const std::string kKeptDropped = "a merger's kept old name dropped";
const std::string kNoArea = "no area name in one list";
const std::string kBuilding = "a building's rows";
const std::string kLots = "lot numbers in the name";
const std::string kStillThere = "the old name another place today";
const std::string kSplit = "one old area, several new";

// UTF-8 characters of a text.
std::vector<std::string> characters(const std::string &text)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        out.push_back(text.substr(i, len));
        i += len;
    }
    return out;
}

// Kanji numerals as full-width digits: "東二十三条北" -> "東２３条北".
std::string withDigits(const std::string &text)
{
    static const std::vector<std::string> kanji = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    static const std::vector<std::string> wide = {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"};
    auto digitOf = [&](const std::string &ch) -> int {
        for (int d = 0; d < 10; ++d)
            if (kanji[d] == ch)
                return d;
        return ch == "十" ? 10 : ch == "百" ? 100 : -1;
    };
    const auto chars = characters(text);
    std::string out;
    for (std::size_t i = 0; i < chars.size();) {
        if (digitOf(chars[i]) < 0) {
            out += chars[i++];
            continue;
        }
        int value = 0, current = 0;
        for (; i < chars.size() && digitOf(chars[i]) >= 0; ++i) {
            const int d = digitOf(chars[i]);
            if (d >= 10) {
                value += (current == 0 ? 1 : current) * d;
                current = 0;
            } else {
                current = current * 10 + d;
            }
        }
        value += current;
        for (char c : std::to_string(value))
            out += wide[c - '0'];
    }
    return out;
}

bool hasAny(const std::string &text, std::initializer_list<const char *> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char *w) { return text.find(w) != std::string::npos; });
}

bool hasWideDigit(const std::string &text)
{
    for (const auto &ch : characters(text))
        if (ch >= "０" && ch <= "９" && ch.size() == 3)
            return true;
    return false;
}

// Why no line may rename the area of a code; empty when one may.
std::string exceptionOf(const std::string &oldArea, const std::string &newArea, std::string &kind)
{
    if (oldArea.empty() || newArea.empty()) {
        kind = kNoArea;
        return "one list writes no area for the code (the municipality's remaining towns): nothing to rename";
    }
    if (hasAny(oldArea, {"階", "ビル", "（"}) || hasAny(newArea, {"階", "ビル", "（"})) {
        kind = kBuilding;
        return "a building's floors or its name: no area of the municipality";
    }
    if (hasAny(oldArea + newArea, {"地割", "番地", "～", "の次に"})
        || (hasWideDigit(oldArea) && oldArea.find("の") != std::string::npos)) {
        kind = kLots;
        return "the name holds lot numbers that today's list leaves to the house number";
    }
    return {};
}

// The class of a rename that a line may make, and the head of the area that
// changed when the rename is one of an old town's name in front ("水沢区" ->
// "水沢", "柿木村" -> ""): such heads become one line for all the town's areas.
std::string classOf(const std::string &o, const std::string &n, std::string &head, std::string &newHead)
{
    head.clear();
    newHead.clear();
    static const std::string ku = "区";
    for (auto at = o.find(ku); at != std::string::npos; at = o.find(ku, at + ku.size()))
        if (at > 0 && o.substr(0, at) + o.substr(at + ku.size()) == n) {
            head = o.substr(0, at + ku.size());
            newHead = o.substr(0, at);
            return kWardDropped;
        }
    if (o.size() > n.size() && o.ends_with(n)) {
        head = o.substr(0, o.size() - n.size());
        if (head.ends_with("町") || head.ends_with("村"))
            return kNameDropped;
        head.clear();
    }
    for (const char *suffix : {"町", "村"})
        if (n == o + suffix || o == n + suffix)
            return kSuffix;
    if (n.size() > o.size() && n.ends_with(o))
        return kNameAdded;
    if (withDigits(o) == n)
        return kNumerals;
    if (characters(o).size() == characters(n).size())
        return kForms;
    return kOther;
}

std::string dateOfList(const std::string &name)
{
    // codes-YYYY-MM.tsv.gz
    if (name.size() >= 13 && name.starts_with("codes-")) {
        const std::string y = name.substr(6, 4), m = name.substr(11, 2);
        auto digits = [](const std::string &t) {
            return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        if (digits(y) && digits(m) && name[10] == '-')
            return y + "/" + m + "/01";
    }
    throw std::runtime_error(name + ": a list with codes is named codes-YYYY-MM.tsv.gz");
}

using Place = std::pair<std::string, std::string>; // prefecture, municipality

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct Pair
{
    std::string oldArea, newArea, kind, head, newHead, date;
};

} // namespace

const std::vector<std::string> &AreaRenameKinds()
{
    static const std::vector<std::string> kinds = {kWardDropped, kNameDropped, kNameAdded, kNumerals, kForms,
                                                   kSuffix,      kOther,       kKeptDropped, kNoArea,  kBuilding,
                                                   kLots,        kStillThere,  kSplit};
    return kinds;
}

bool AreaRenameKindIsException(const std::string &kind)
{
    return kind == kNoArea || kind == kBuilding || kind == kLots || kind == kStillThere || kind == kSplit;
}

AreaRenames DeriveAreaRenames(const std::vector<PostalCodeList> &lists, const PostalTowns &towns,
                              const std::vector<KeptTownName> &kept, const std::map<std::string, std::string> &documented)
{
    AreaRenames result;
    if (lists.size() < 2)
        return result;
    const PostalCodeList &today = lists.back();
    // Today's areas of each municipality: of the codes, and of the town list,
    // which writes some firms' codes with an area's older form as well.
    std::map<Place, std::set<std::string>> areasToday;
    for (const auto &[prefecture, inPrefecture] : towns)
        for (const auto &[municipality, names] : inPrefecture)
            areasToday[{prefecture, municipality}].insert(names.begin(), names.end());
    std::map<std::string, std::map<std::string, std::set<std::string>>> namesToday; // prefecture -> name -> municipalities
    for (const auto &[code, towns] : today.byCode)
        for (const CodedTown &t : towns) {
            areasToday[{t.prefecture, t.municipality}].insert(t.town);
            namesToday[t.prefecture][SplitCounty(t.municipality).second].insert(t.municipality);
        }
    auto one = [](const PostalCodeList &list, const std::string &code) -> const CodedTown * {
        const auto found = list.byCode.find(code);
        return found == list.byCode.end() || found->second.size() != 1 ? nullptr : &found->second.front();
    };

    // Each code of an older list that stands for one town there and today,
    // in the same municipality, under another area name: (list's index, code, old, new).
    auto forEachRename = [&](const auto &visit) {
        for (std::size_t l = 0; l + 1 < lists.size(); ++l)
            for (const auto &[code, towns] : lists[l].byCode) {
                const CodedTown *n = one(today, code);
                if (towns.size() != 1 || !n)
                    continue;
                const CodedTown &o = towns.front();
                if (o.prefecture != n->prefecture || o.municipality != n->municipality || o.town == n->town)
                    continue;
                visit(l, code, o, *n);
            }
    };

    // Every code's rename, and what each old area of a municipality becomes.
    std::map<Place, std::map<std::string, std::set<std::string>>> becomes;
    forEachRename([&](std::size_t, const std::string &, const CodedTown &o, const CodedTown &n) {
        becomes[{o.prefecture, o.municipality}][o.town].insert(n.town);
    });
    std::map<Place, std::map<std::string, Pair>> pairs; // old area -> its line
    forEachRename([&](std::size_t l, const std::string &code, const CodedTown &o, const CodedTown &n) {
        const Place place{o.prefecture, o.municipality};
        AreaRenameCode c{lists[l].name, code, o.prefecture, o.municipality, o.town, n.town, "", ""};
        c.exception = exceptionOf(o.town, n.town, c.kind);
        if (c.exception.empty() && areasToday[place].contains(o.town)) {
            c.kind = kStillThere;
            c.exception = "today's list still writes the old name for the municipality (another code or a firm's)";
        }
        if (c.exception.empty() && becomes[place][o.town].size() > 1) {
            c.kind = kSplit;
            c.exception = "the old area went to " + std::to_string(becomes[place][o.town].size())
                          + " areas today: no one answer";
        }
        if (c.exception.empty()) {
            Pair p;
            p.oldArea = o.town;
            p.newArea = n.town;
            p.kind = c.kind = classOf(o.town, n.town, p.head, p.newHead);
            // Dated by the first list that shows the new form.
            for (std::size_t k = l + 1; k < lists.size(); ++k)
                if (const CodedTown *t = one(lists[k], code); t && *t == n) {
                    p.date = dateOfList(lists[k].name);
                    break;
                }
            if (const auto d = documented.find(o.prefecture + o.municipality); d != documented.end())
                p.date = d->second;
            auto &slot = pairs[place][o.town];
            if (slot.oldArea.empty() || p.date < slot.date)
                slot = p;
        }
        result.codes.push_back(std::move(c));
    });

    // The lines: an old town's head as one line where two areas or more show
    // it and no area of today holds it, else one line per old area.
    std::map<std::tuple<std::string, std::string, std::string>, std::vector<AreaRenameLine>> lines; // place, date
    auto wordsFor = [&](const Place &place, const std::string &oldArea) {
        std::vector<std::string> words;
        for (const std::string &t : areasToday[place])
            if (t != oldArea && t.find(oldArea) != std::string::npos)
                words.push_back(t);
        return words;
    };
    for (const auto &[place, inPlace] : pairs) {
        std::map<std::tuple<std::string, std::string, std::string, std::string>, std::size_t> heads;
        for (const auto &[old, p] : inPlace)
            if (!p.head.empty())
                ++heads[{p.head, p.newHead, p.kind, p.date}];
        std::set<std::string> headsWritten;
        for (const auto &[old, p] : inPlace) {
            const auto key = std::make_tuple(place.first, place.second, p.date);
            if (!p.head.empty() && heads[{p.head, p.newHead, p.kind, p.date}] >= 2 && wordsFor(place, p.head).empty()
                && !areasToday[place].contains(p.head)) {
                if (headsWritten.insert(p.head).second)
                    lines[key].push_back({p.head, p.newHead, {}, p.kind, kNone});
                continue;
            }
            lines[key].push_back({p.oldArea, p.newArea, wordsFor(place, p.oldArea), p.kind, kNone});
        }
    }

    // A merger rule that keeps the old town's name writes it in front of every
    // area of the old town; where today's list writes an area of the postal
    // district of the kept name's areas without it (盛岡市渋民 beside
    // 盛岡市玉山永井), the kept name goes. The rule may write a city whose
    // wards came later (新潟市横越): the line then writes the ward as well.
    std::map<std::tuple<std::string, std::string, std::string>, std::vector<AreaRenameLine>> keptLines; // place, date
    std::map<std::string, std::vector<std::pair<std::string, const CodedTown *>>> todayIn; // prefecture -> code, town
    for (const auto &[code, towns] : today.byCode)
        for (const CodedTown &t : towns)
            todayIn[t.prefecture].push_back({code, &t});
    // The old town's part written as a 区 of the new municipality (美郷町南郷区
    // 神門 -> 美郷町南郷神門, 紀北町紀伊長島区長島 -> 紀北町長島): a block of its own
    // in front of the kept names', which then take the address on. Not for a
    // city with wards (浜松市浜北区 is a ward), nor where the name with 区 is
    // a municipality's or ward's of the prefecture, nor for a one-character
    // stem (東区).
    std::map<std::string, std::set<std::string>> placeNames; // prefecture -> municipalities of every list
    for (const PostalCodeList &list : lists)
        for (const auto &[code, towns] : list.byCode)
            for (const CodedTown &t : towns)
                placeNames[t.prefecture].insert(t.municipality);
    std::map<std::tuple<std::string, std::string, std::string>, std::vector<AreaRenameLine>> wardLines; // place, date
    for (std::size_t ki = 0; ki < kept.size(); ++ki) {
        const KeptTownName &k = kept[ki];
        const std::string named = k.stem + "区";
        const auto &names = placeNames[k.prefecture];
        const bool known = std::any_of(names.begin(), names.end(), [&](const std::string &n) {
            return n == k.municipality || n.starts_with(k.municipality);
        });
        const bool wards = k.municipality.ends_with("区") || std::any_of(names.begin(), names.end(), [&](const std::string &n) {
            return n.size() > k.municipality.size() && n.starts_with(k.municipality) && n.ends_with("区");
        });
        const bool another = std::any_of(names.begin(), names.end(), [&](const std::string &n) { return n.ends_with(named); });
        // The postal lists show how the municipality wrote it (奥州市水沢区): their lines decide.
        const auto shown = pairs.find({k.prefecture, k.municipality});
        const bool listed = shown != pairs.end()
                            && std::any_of(shown->second.begin(), shown->second.end(),
                                           [&](const auto &p) { return p.first.starts_with(named); });
        if (!known || wards || another || listed || characters(k.stem).size() < 2 || k.kept.ends_with("区"))
            continue;
        auto &in = wardLines[{k.prefecture, k.municipality, k.date}];
        if (std::any_of(in.begin(), in.end(), [&](const AreaRenameLine &x) { return x.oldArea == named; }))
            continue;
        auto words = wordsFor({k.prefecture, k.municipality}, named);
        // Another old town of the municipality whose name holds this one
        // (長浜市西浅井区 beside 浅井区) keeps out of its line.
        for (const KeptTownName &o : kept)
            if (o.prefecture == k.prefecture && o.municipality == k.municipality && o.stem != k.stem
                && (o.stem + "区").find(named) != std::string::npos)
                words.push_back(o.stem + "区");
        in.push_back({named, k.kept, std::move(words), kWardDropped, ki});
    }

    for (std::size_t ki = 0; ki < kept.size(); ++ki) {
        const KeptTownName &k = kept[ki];
        if (k.kept.empty())
            continue;
        const Place place{k.prefecture, k.municipality};
        // An area that holds what another old town of the municipality keeps
        // is that town's (高梁市成羽町 beside 備中町東油野), and one that holds
        // another old town's name is no address of this one (愛西市内佐屋町).
        std::vector<std::string> others = k.otherTowns;
        for (const KeptTownName &o : kept)
            if (o.prefecture == k.prefecture && o.municipality == k.municipality && !o.kept.empty() && o.kept != k.kept)
                others.push_back(o.kept);
        std::map<std::string, std::vector<std::pair<std::string, std::string>>> districts; // 5 digits -> ward, area
        std::set<std::string> keptDistricts;
        std::set<std::string> areas; // of the municipality and its wards
        for (const auto &[code, town] : todayIn[k.prefecture]) {
            const CodedTown &t = *town;
            if (t.town.empty())
                continue;
            const bool own = t.municipality == k.municipality;
            const bool ward = !own && k.municipality.ends_with("市") && t.municipality.starts_with(k.municipality)
                              && t.municipality.ends_with("区");
            if (!own && !ward)
                continue;
            areas.insert(t.town);
            districts[code.substr(0, 5)].push_back({t.municipality.substr(k.municipality.size()), t.town});
            if (t.town.starts_with(k.kept))
                keptDistricts.insert(code.substr(0, 5));
        }
        for (const std::string &d : keptDistricts)
            for (const auto &[ward, area] : districts[d]) {
                // The old town's area of its own name (玉山村玉山) gets the kept
                // name twice; today's list writes it once (盛岡市玉山).
                const std::string written = k.kept + area;
                if ((area.starts_with(k.kept) && area != k.kept) || areas.contains(written)
                    || std::any_of(others.begin(), others.end(),
                                   [&](const std::string &o) { return area.find(o) != std::string::npos; }))
                    continue;
                auto &in = keptLines[{k.prefecture, k.municipality, k.date}];
                if (std::any_of(in.begin(), in.end(), [&](const AreaRenameLine &x) { return x.oldArea == written; }))
                    continue;
                std::vector<std::string> words;
                for (const std::string &t : areas)
                    if (t.find(written) != std::string::npos)
                        words.push_back(t);
                // An area whose name begins as 大字 does (鏡野町大) must not take
                // the 大字 written in front of another (鏡野町富大字仲間).
                for (const char *designator : {"大字", "字"})
                    if (std::string(designator).starts_with(area))
                        words.push_back(k.kept + designator);
                in.push_back({written, ward + area, std::move(words), kKeptDropped, ki});
            }
    }

    auto blockOf = [&](const std::string &prefecture, const std::string &municipality, const std::string &date,
                       std::vector<AreaRenameLine> in, bool keptNames) {
        // The name without the county, unless another municipality of the
        // prefecture has that name too.
        std::string town = SplitCounty(municipality).second;
        if (namesToday[prefecture][town].size() > 1)
            town = municipality;
        std::stable_sort(in.begin(), in.end(), [](const AreaRenameLine &a, const AreaRenameLine &b) {
            return a.oldArea.size() != b.oldArea.size() ? a.oldArea.size() > b.oldArea.size() : a.oldArea < b.oldArea;
        });
        result.blocks.push_back({prefecture, town, date, std::move(in), keptNames});
    };
    for (auto &[key, in] : wardLines)
        blockOf(std::get<0>(key), std::get<1>(key), std::get<2>(key), std::move(in), true);
    for (auto &[key, in] : keptLines)
        blockOf(std::get<0>(key), std::get<1>(key), std::get<2>(key), std::move(in), true);
    for (auto &[key, in] : lines)
        blockOf(std::get<0>(key), std::get<1>(key), std::get<2>(key), std::move(in), false);
    return result;
}

} // namespace mirvel::cvdata
