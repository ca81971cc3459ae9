#include "conversion_data_build.h"

#include "area_renames.h"
#include "merger_list.h"
#include "postal_codes.h"
#include "postal_list.h"
#include "trial_run.h"

#include "common/comma_text.h"
#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"
#include "converter/engine/analysis.h"
#include "converter/engine/conversion_data.h"
#include "converter/engine/rewrite.h"
#include "converter/engine/rule_blocks.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace mirvel::cvdata {
namespace {


std::size_t townsBeginningWith(const std::vector<std::string> &towns, const std::string &prefix, bool longer)
{
    return static_cast<std::size_t>(std::count_if(towns.begin(), towns.end(), [&](const std::string &t) {
        return t.starts_with(prefix) && (!longer || t.size() > prefix.size());
    }));
}

bool oneCharacter(const std::string &utf8)
{
    return !utf8.empty() && utf8.size() <= 4
           && std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }) == 1;
}


// A rule as it is derived, in UTF-8; written and run in CP932.
struct Rule
{
    std::string prefecture, oldCity, oldTown, newCity, newTown, date, newPrefecture;
    // Exclusion words of the list's own meaning: the other part's areas of a
    // split village, or the county form that the rule before converted.
    std::vector<std::string> splitWords;
    std::vector<std::string> guardWords; // against collisions
    // Areas of a split village that today's list writes with 町 (梯 -> 梯町).
    std::vector<std::pair<std::string, std::string>> areaRenames;
    // The exclusion words of each area line, where it has any (as many as
    // areaRenames, or none at all).
    std::vector<std::vector<std::string>> areaWords;
    std::vector<std::size_t> mergers;    // indexes of the mergers it stands for
    // The file names the town for another place as well: an address without
    // the county is no address of this rule.
    bool ambiguous = false;

    std::vector<std::string> values() const
    {
        std::vector<std::string> v{prefecture, oldCity, oldTown, newCity, newTown, date};
        if (!splitWords.empty() || !guardWords.empty() || !newPrefecture.empty()) {
            v.push_back(""); // no designator
            v.push_back(newPrefecture);
            v.insert(v.end(), splitWords.begin(), splitWords.end());
            v.insert(v.end(), guardWords.begin(), guardWords.end());
        }
        return v;
    }
    std::string line() const
    {
        std::vector<std::string> cp;
        for (const auto &v : values())
            cp.push_back(Utf8ToCp932(v));
        std::string text = JoinCommaText(cp);
        for (std::size_t i = 0; i < areaRenames.size(); ++i) {
            std::vector<std::string> values{"#", Utf8ToCp932(areaRenames[i].first), Utf8ToCp932(areaRenames[i].second)};
            const bool words = i < areaWords.size() && !areaWords[i].empty();
            if (words) {
                values.push_back(""); // not read
                for (const std::string &word : areaWords[i])
                    values.push_back(Utf8ToCp932(word));
            }
            // An empty new name at the end would be lost to the splitting.
            text += "\r\n" + JoinCommaText(values) + (!words && values.back().empty() ? "\"\"" : "");
        }
        return text;
    }
    // What the rule means to do: an address of its own municipality, written
    // with the prefecture and the old name, gets the new name in its place.
    std::optional<std::string> intended(const std::string &address) const
    {
        std::string head = prefecture + oldCity + oldTown;
        if (!address.starts_with(head)) {
            if (oldCity.empty() || ambiguous || !address.starts_with(prefecture + oldTown))
                return std::nullopt;
            head = prefecture + oldTown; // the county left out: the new city is written in
        }
        std::string rest = address.substr(head.size());
        for (const auto &w : splitWords)
            if (address.find(w) != std::string::npos)
                return std::nullopt;
        for (const auto &[area, renamed] : areaRenames)
            if (rest.starts_with(area)) {
                rest = renamed + rest.substr(area.size());
                break;
            }
        return (newPrefecture.empty() ? prefecture : newPrefecture) + newCity + newTown + rest;
    }
};

ConversionEntry entryOf(const Rule &rule)
{
    std::vector<std::string> cp;
    for (const auto &v : rule.values())
        cp.push_back(Utf8ToCp932(v));
    return ConversionEntry::fromValues(cp);
}

// Whether the run would touch `address` (CP932, one line) with the rule, and
// how; `defaultPrefecture` (UTF-8) as the run's setting.
std::optional<std::string> engineResult(const Rule &rule, const std::string &address,
                                        const std::string &defaultPrefecture = {})
{
    const ConversionEntry entry = entryOf(rule);
    const bool assumed = !defaultPrefecture.empty() && defaultPrefecture == rule.prefecture;
    if (!assumed && !ContainsOnBoundary(address, entry.prefecture) && !entry.prefecture.empty())
        return std::nullopt;
    if (!ContainsOnBoundary(address, entry.oldTown) && !entry.oldTown.empty())
        return std::nullopt;
    const auto record = ApplyEntry(entry, CandidateRow{"0", "", address, "", ""}, rule.ambiguous).record;
    if (!record || record->newLines == record->oldLines)
        return std::nullopt;
    return record->newLines[0] + record->newLines[1] + record->newLines[2];
}

// Pieces of an address ending in 郡, 市, 区, 町 or 村, for choosing the shortest
// exclusion word that names the other municipality.
std::vector<std::string> namePieces(const std::string &text)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        const std::string ch = text.substr(i, len);
        piece += ch;
        i += len;
        if (ch == "郡" || ch == "市" || ch == "区" || ch == "町" || ch == "村") {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

std::string cp(const std::string &utf8) { return Utf8ToCp932(utf8); }

std::string dateText(const Date &d) { return d.toString(); }

std::string joined(const AddressLines &lines)
{
    return lines[0] + lines[1] + lines[2];
}

// A municipality split into the two places of a rule line: a ward from its
// city (浜松市中区 -> 浜松市, 中区), a town from its county, a city alone.
std::pair<std::string, std::string> splitPlace(const std::string &municipality)
{
    static const std::string shi = "市";
    for (auto at = municipality.find(shi); at != std::string::npos; at = municipality.find(shi, at + shi.size())) {
        const std::string rest = municipality.substr(at + shi.size());
        if (!rest.empty() && rest.ends_with("区"))
            return {municipality.substr(0, at + shi.size()), rest};
    }
    const auto [county, town] = SplitCounty(municipality);
    return {county, town};
}

// The towns of a city with wards in today's list, each with the wards that
// hold it (in the list's order); towns of the list without a name left out.
std::map<std::string, std::vector<std::string>> wardsByTown(const PostalTowns &postal, const std::string &prefecture,
                                                            const std::string &city)
{
    std::map<std::string, std::vector<std::string>> wards;
    const auto inPrefecture = postal.find(prefecture);
    if (inPrefecture == postal.end())
        return wards;
    for (auto it = inPrefecture->second.lower_bound(city);
         it != inPrefecture->second.end() && it->first.starts_with(city); ++it) {
        const std::string ward = it->first.substr(city.size());
        if (ward.empty() || !ward.ends_with("区"))
            continue;
        for (const std::string &town : it->second)
            if (!town.empty())
                wards[town].push_back(ward);
    }
    return wards;
}

// A word of `address` that names the place the rule must keep out of and
// that none of the rule's own addresses holds; the rule then leaves `address`
// alone. `preferred` words are tried first (the municipality the address
// belongs to), then the shortest run of name pieces (ending in 郡, 市, 区, 町 or
// 村) around the old town's name, then any other. Nothing when no word does.
std::optional<std::string> guardWord(Rule &rule, const std::string &address, const std::vector<std::string> &own,
                                     const std::string &defaultPrefecture = {},
                                     const std::vector<std::string> &preferred = {})
{
    std::string body = address.starts_with(rule.prefecture) ? address.substr(rule.prefecture.size()) : address;
    if (body.ends_with("1"))
        body.pop_back(); // the house number of the check, no part of a name
    const auto pieces = namePieces(body);
    std::vector<std::string> words;
    for (std::size_t a = 0; a < pieces.size(); ++a) {
        std::string word;
        for (std::size_t b = a; b < pieces.size(); ++b) {
            word += pieces[b];
            words.push_back(word);
        }
    }
    auto rank = [&](const std::string &w) {
        const bool town = w.find(rule.oldTown) != std::string::npos;
        const bool name = w.ends_with("郡") || w.ends_with("市") || w.ends_with("区") || w.ends_with("町")
                          || w.ends_with("村");
        return (town ? 0 : 2) + (name ? 0 : 1);
    };
    std::stable_sort(words.begin(), words.end(), [&](const std::string &x, const std::string &y) {
        return rank(x) != rank(y) ? rank(x) < rank(y) : x.size() < y.size();
    });
    words.insert(words.begin(), preferred.begin(), preferred.end());
    for (const auto &word : words) {
        const bool inOwn = std::any_of(own.begin(), own.end(),
                                       [&](const std::string &o) { return ContainsOnBoundary(cp(o), cp(word)); });
        if (inOwn)
            continue;
        rule.guardWords.push_back(word);
        if (!engineResult(rule, cp(address), defaultPrefecture))
            return word;
        rule.guardWords.pop_back();
    }
    return std::nullopt;
}

// The stages of one build, in order; each reads what the stages before it made.
class Build
{
public:
    Build(const CvdataBuildOptions &options, CvdataBuildResult &result)
        : m_options(options)
        , m_result(result)
    {
    }

    void readLists();
    void deriveRules();
    void markAmbiguousTowns();
    void expectAddresses();
    void guardCollisions();
    void guardCurrentAddresses();
    // The merger rules keep out of an area's older form that names an old
    // town inside the new municipality (吉賀町柿木村柿木), which a rename
    // line takes on.
    void guardRenamedAreas();
    void writeFile();
    void checkMergers();
    void checkAreaForms();
    // Since the merger list's end, and the wards of the cities that got them.
    void deriveLaterRules();
    // The areas renamed within a municipality, after all of those.
    void deriveAreaRenames();
    void checkPostalCodes();
    void checkWards();
    // The old town's areas that a merger rule wrote with the kept name in
    // front, where today's list writes them without it.
    void checkKeptNames();

private:
    bool ranged() const { return m_options.from || m_options.to; }
    bool inRange(const Date &d) const
    {
        return !(m_options.from && d < *m_options.from) && !(m_options.to && d > *m_options.to);
    }
    std::string stateBefore(std::size_t merger, std::size_t rule) const;
    std::string finalState(std::size_t merger) const;
    std::string fileText() const;
    // Today's addresses, each with the prefecture and without it, and the
    // municipality of each.
    std::vector<TrialAddress> currentAddresses(std::vector<std::string> &municipalities) const;
    // The addresses a rule stands for, for choosing its guard words.
    std::vector<std::string> ownAddresses(std::size_t rule) const;
    const std::vector<std::size_t> &mergersIn(const std::string &prefecture) const;

    // A merger's place in today's list, for the areas that carry its old name.
    struct Areas
    {
        std::size_t merger = 0;
        std::string kept; // what of the old name the towns begin with
        std::vector<std::pair<std::string, std::string>> towns; // municipality (ward), town
    };

    const CvdataBuildOptions &m_options;
    CvdataBuildResult &m_result;
    PostalList m_postal;
    std::vector<Merger> m_mergers;
    std::vector<Rule> m_rules;
    // After the merger rules in the file: the lines that drop a name a merger
    // rule kept where today's list does not write it, the changes since the
    // list's end, the wards of the cities that got them, then the areas
    // renamed within a municipality (each applied to what the rules before
    // it left, whatever its date).
    std::vector<Rule> m_laterRules;
    std::vector<PostalCodeList> m_codes; // oldest first, today's last
    std::vector<DatedChange> m_changes;
    AreaRenames m_renames;
    std::vector<KeptTownName> m_kept; // what the merger rules keep, for the lines that drop it
    std::vector<std::string> m_notInPostal;
    std::vector<Areas> m_areas;
    // The self-check's addresses, and what each should become: the rules'
    // intended meaning applied in file order, so that a chain ends at its
    // latest name.
    std::vector<std::string> m_start;
    std::vector<std::vector<std::pair<std::size_t, std::string>>> m_states; // (rule that made it, address)
    std::vector<std::string> m_unresolved;
    // The mergers whose addresses name a prefecture, at any step: the only
    // ones a rule of that prefecture can touch (the run searches for it), so
    // that the checks grow with the mergers of one prefecture, not of all.
    std::map<std::string, std::vector<std::size_t>> m_byPrefecture;
};

void Build::readLists()
{
    m_postal = ReadPostalList(m_options.postal);
    MergerList list = ReadMergerList(m_options.mergers, {m_options.from, m_options.to});
    m_result.skipped = std::move(list.skipped);
    m_result.notes = std::move(list.notes);
    m_mergers = std::move(list.mergers);
    if (m_options.codes.empty() != m_options.changes.empty())
        throw std::runtime_error("the postal lists with codes and the table of dated changes go together");
    if (!m_options.codes.empty()) {
        m_codes = ReadPostalCodeLists(m_options.codes);
        m_changes = ReadDatedChanges(m_options.changes);
    }

    // The version: given, or the month of the latest merger or dated change.
    if (!m_options.version.empty()) {
        try {
            Utf8ToCp932(m_options.version);
        } catch (const EncodingError &) {
            throw std::runtime_error("--version " + m_options.version + ": a text that code page 932 cannot write");
        }
        m_result.version = m_options.version;
    } else {
        Date latest;
        for (const Merger &m : m_mergers)
            latest = std::max(latest, m.date);
        for (const DatedChange &c : m_changes)
            if (inRange(c.date))
                latest = std::max(latest, c.date);
        char v[32];
        std::snprintf(v, sizeof v, "%04d.%02d ", latest.year, latest.month);
        m_result.version = std::string(v) + "市町村合併";
    }
}

// One rule per merger, in enforcement-date order (the list's order within a date).
void Build::deriveRules()
{
    std::stable_sort(m_mergers.begin(), m_mergers.end(),
                     [](const Merger &a, const Merger &b) { return a.date < b.date; });
    m_notInPostal.assign(m_mergers.size(), "");
    // The counties of the towns that merged into one new name on one day, for
    // the towns the list names without theirs.
    std::map<std::tuple<std::string, std::string, std::string, Date>, std::set<std::string>> counties;
    // How many old municipalities became each new one on one day: one alone
    // is a town that became a city of its own name.
    std::map<std::tuple<std::string, std::string, std::string, Date>, std::size_t> into;
    for (const Merger &m : m_mergers) {
        if (!m.oldCounty.empty())
            counties[{m.prefecture, m.newCounty, m.newName, m.date}].insert(m.oldCounty);
        ++into[{m.prefecture, m.newCounty, m.newName, m.date}];
    }
    // Today's areas of each municipality as the list with codes writes them:
    // the town list writes some firms' rows with an older form
    // (紀北町紀伊長島区東長島 beside 紀北町東長島).
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> coded;
    if (!m_codes.empty())
        for (const auto &[code, towns] : m_codes.back().byCode)
            for (const CodedTown &t : towns)
                coded[{t.prefecture, t.municipality}].push_back(t.town);
    for (std::size_t i = 0; i < m_mergers.size(); ++i) {
        const Merger &m = m_mergers[i];
        const std::string newFull = m.newCounty + m.newName;
        const std::string newPrefecture = m.newPrefecture.empty() ? m.prefecture : m.newPrefecture;
        const auto municipality = MunicipalityOf(m_postal.towns, newPrefecture, newFull);
        std::string kept;
        std::vector<std::pair<std::string, std::string>> areaRenames;
        std::string newPlace = newFull; // the city, or the ward that holds the kept name
        std::string newCounty = m.newCounty;
        std::string newName = m.newName;
        if (municipality.empty()) {
            m_notInPostal[i] = newPrefecture + newFull + " is not in today's postal list";
            ++m_result.keptKinds["a new name that today's list lacks (nothing kept)"];
        } else {
            std::vector<std::string> all;
            for (const auto &[name, towns] : municipality)
                all.insert(all.end(), towns->begin(), towns->end());
            kept = KeptName(m.oldTown, m.newName, all);
            const std::string stem = StemOf(m.oldTown);
            // A town that became the city of its own name (白岡町 -> 白岡市):
            // the towns that begin with the stem are its own areas named after
            // it (白岡市白岡, 白岡東), not the old name kept in front of them,
            // when no other place merged into the city that day, or when one
            // area bears the stem alone (the old town's 大字 of its name).
            const bool ownName = !kept.empty() && !stem.empty() && m.newCounty.empty() && stem == StemOf(m.newName)
                                 && (into.at({m.prefecture, m.newCounty, m.newName, m.date}) == 1
                                     || std::find(all.begin(), all.end(), stem) != all.end());
            if (ownName)
                kept.clear();
            // A name that only firms' rows begin with is no part of the areas.
            bool firmsOnly = false;
            if (!kept.empty() && !coded.empty()) {
                firmsOnly = true;
                for (const auto &[name, towns] : municipality)
                    if (const auto found = coded.find({newPrefecture, name});
                        found != coded.end() && townsBeginningWith(found->second, kept, false) > 0)
                        firmsOnly = false;
                if (firmsOnly)
                    kept.clear();
            }
            ++m_result.keptKinds[m.oldTown == m.newName ? "the town's name stands (county changed)"
                                 : ownName               ? "nothing kept (a town became the city of its name)"
                                 : firmsOnly             ? "nothing kept (only firms' rows begin with the name)"
                                 : kept.empty()          ? "nothing kept"
                                 : kept == m.oldTown     ? "the old name kept"
                                 : kept == stem          ? "the stem kept"
                                                         : "the stem with 町 or 区 kept"];
            for (const std::string &area : m.ownAreas) {
                std::vector<std::string> named;
                for (const auto &t : all)
                    if (t.starts_with(area))
                        named.push_back(t);
                if (named.size() == 1 && named.front() == area + "町" && kept.empty())
                    areaRenames.push_back({area, named.front()});
            }
            if (municipality.size() == 1) {
                newPlace = municipality.begin()->first; // the postal spelling
                if (!newCounty.empty())
                    newName = newPlace.substr(newCounty.size());
            } else if (!kept.empty()) {
                std::vector<std::string> wards;
                for (const auto &[name, towns] : municipality)
                    if (townsBeginningWith(*towns, kept, false) > 0)
                        wards.push_back(name);
                if (wards.size() == 1)
                    newPlace = wards.front();
            }
            if (!kept.empty() && m.ownAreas.empty()) {
                Areas areas{i, kept, {}};
                for (const auto &[name, towns] : municipality)
                    for (const std::string &town : *towns)
                        if (town.starts_with(kept) && town.size() > kept.size())
                            areas.towns.push_back({name, town});
                m_areas.push_back(std::move(areas));
            }
        }
        Rule r;
        r.prefecture = m.prefecture;
        r.oldTown = m.oldTown;
        r.date = dateText(m.date);
        r.newPrefecture = m.newPrefecture;
        r.splitWords = m.otherAreas;
        r.areaRenames = areaRenames;
        r.mergers = {i};
        const bool newIsTown = !m.newCounty.empty();
        if (!m.oldCounty.empty()) {
            r.oldCity = m.oldCounty;
            r.newCity = newIsTown ? newCounty : newPlace;
            r.newTown = (newIsTown ? newName : "") + kept;
        } else {
            // An old city, or a town the list names without its county: the
            // whole new name takes the old one's place; a county written in the
            // address stays as it is when the new name is a town of a county.
            r.newTown = (newIsTown && !m.oldTown.ends_with("市") ? newName : newPlace) + kept;
            if (!newIsTown && !m.oldTown.ends_with("市")) {
                // Into a city, the county must go too. The list leaves it out;
                // the towns that merged with it on that day name it.
                const auto found = counties.find({m.prefecture, m.newCounty, m.newName, m.date});
                if (found != counties.end() && found->second.size() == 1) {
                    Rule withCounty = r;
                    withCounty.oldCity = *found->second.begin();
                    withCounty.newCity = newPlace;
                    withCounty.newTown = kept;
                    r.splitWords.push_back(withCounty.oldCity + m.oldTown); // the rule before did those
                    m_rules.push_back(std::move(withCounty));
                    m_result.notes.push_back(m.source + ": " + m.oldTown + " without its county: "
                                             + *found->second.begin() + ", the county of the towns that merged with it, "
                                             + "gets a rule of its own");
                } else {
                    m_result.notes.push_back(m.source + ": " + m.oldTown
                                             + " without its county: a county written in an address stays");
                }
            }
        }
        m_rules.push_back(std::move(r));
    }
}

// Which rules cannot tell an address without the county from another
// place's: the run decides it over the whole file, as here.
void Build::markAmbiguousTowns()
{
    std::vector<std::string> lines{"header"};
    for (const auto *rules : {&m_rules, &m_laterRules})
        for (const Rule &rule : *rules)
            for (std::string &line : SplitLines(rule.line()))
                lines.push_back(std::move(line));
    const AmbiguousTowns ambiguous = AmbiguousTowns::fromLines(lines);
    for (auto *rules : {&m_rules, &m_laterRules})
        for (Rule &rule : *rules)
            rule.ambiguous = ambiguous.contains(entryOf(rule));
}

void Build::expectAddresses()
{
    const std::size_t n = m_mergers.size();
    m_start.assign(n, "");
    m_states.assign(n, {});
    m_unresolved.assign(n, "");
    std::map<std::string, std::vector<std::size_t>> rulesIn; // prefecture -> rules in file order
    for (std::size_t r = 0; r < m_rules.size(); ++r)
        rulesIn[m_rules[r].prefecture].push_back(r);
    for (std::size_t i = 0; i < n; ++i) {
        const Merger &m = m_mergers[i];
        m_start[i] = m.prefecture + m.oldCounty + m.oldTown + (m.ownAreas.empty() ? "" : m.ownAreas.front()) + "1";
        // The rules in file order; only those of the prefecture the address
        // names can take it, and a merger across a border moves it on.
        std::string s = m_start[i];
        std::string prefecture = m.prefecture;
        std::set<std::string> prefectures{prefecture};
        for (std::size_t from = 0;;) {
            const auto &candidates = rulesIn[prefecture];
            bool moved = false;
            for (auto it = std::lower_bound(candidates.begin(), candidates.end(), from); it != candidates.end(); ++it) {
                const Rule &rule = m_rules[*it];
                if (auto next = rule.intended(s)) {
                    s = *next;
                    m_states[i].push_back({*it, s});
                    if (!rule.newPrefecture.empty() && rule.newPrefecture != prefecture) {
                        prefecture = rule.newPrefecture;
                        prefectures.insert(prefecture);
                        from = *it + 1;
                        moved = true;
                        break;
                    }
                }
            }
            if (!moved)
                break;
        }
        for (const std::string &prefecture : prefectures)
            m_byPrefecture[prefecture].push_back(i);
    }
}

const std::vector<std::size_t> &Build::mergersIn(const std::string &prefecture) const
{
    static const std::vector<std::size_t> none;
    const auto found = m_byPrefecture.find(prefecture);
    return found == m_byPrefecture.end() ? none : found->second;
}

std::string Build::stateBefore(std::size_t merger, std::size_t rule) const
{
    std::string s = m_start[merger];
    for (const auto &[r, text] : m_states[merger])
        if (r < rule)
            s = text;
    return s;
}

std::string Build::finalState(std::size_t merger) const
{
    return m_states[merger].empty() ? m_start[merger] : m_states[merger].back().second;
}

std::vector<std::string> Build::ownAddresses(std::size_t r) const
{
    std::vector<std::string> own;
    for (std::size_t i : mergersIn(m_rules[r].prefecture))
        if (const std::string now = stateBefore(i, r); m_rules[r].intended(now))
            own.push_back(now);
    return own;
}

// Collision guards: a rule that the run would let change an address that is
// not its own (at the moment the rule is applied, or on a second run over the
// results) gets the shortest word of that address that its own addresses lack.
void Build::guardCollisions()
{
    for (std::size_t r = 0; r < m_rules.size(); ++r) {
        Rule &rule = m_rules[r];
        std::vector<std::string> own;
        std::vector<std::pair<std::size_t, std::string>> others;
        for (std::size_t i : mergersIn(rule.prefecture)) {
            const std::string now = stateBefore(i, r);
            if (rule.intended(now))
                own.push_back(now);
            else
                others.push_back({i, now});
            const std::string last = finalState(i);
            if (last != now && !rule.intended(last))
                others.push_back({i, last});
        }
        for (const auto &[i, address] : others) {
            if (address.find(rule.oldTown) == std::string::npos)
                continue; // the search does not find it
            if (!engineResult(rule, cp(address)))
                continue;
            if (guardWord(rule, address, own))
                ++m_result.guardWords;
            else if (m_unresolved[i].empty())
                m_unresolved[i] = "the rule for " + rule.oldCity + rule.oldTown + " (" + rule.date
                                  + ") also changes it, and no word of it is missing from that rule's own addresses";
        }
    }
}

std::vector<TrialAddress> Build::currentAddresses(std::vector<std::string> &municipalities) const
{
    std::vector<TrialAddress> addresses;
    for (const auto &[prefecture, inPrefecture] : m_postal.towns)
        for (const auto &[municipality, towns] : inPrefecture)
            for (const std::string &town : towns) {
                addresses.push_back({"", {prefecture + municipality + town + "1", "", ""}});
                addresses.push_back({prefecture, {municipality + town + "1", "", ""}});
                municipalities.insert(municipalities.end(), 2, municipality);
            }
    return addresses;
}

// Today's addresses must come out as they are: every merger of the list is
// older than the list. A rule that changes one gets a word of that address
// that keeps it out (水上村 for 球磨郡上村), and the addresses are run again.
void Build::guardCurrentAddresses()
{
    std::vector<std::string> municipalities;
    const std::vector<TrialAddress> addresses = currentAddresses(municipalities);
    m_result.currentAddresses = addresses.size();
    std::set<std::string> tried;
    for (int pass = 0;; ++pass) {
        const auto outcomes = RunTrial(SplitLines(fileText()), addresses);
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < addresses.size(); ++i)
            if (outcomes[i].lines != addresses[i].lines)
                changed.push_back(i);
        bool guarded = false;
        m_result.changedCurrentAddresses.clear();
        for (std::size_t i : changed) {
            const TrialAddress &a = addresses[i];
            const std::string address = a.lines[0];
            std::string why;
            // The first rule in file order that changes it is the one to keep out.
            for (std::size_t r = 0; r < m_rules.size(); ++r) {
                Rule &rule = m_rules[r];
                if (address.find(rule.oldTown) == std::string::npos || !engineResult(rule, cp(address), a.defaultPrefecture))
                    continue;
                const auto [county, municipality] = SplitCounty(municipalities[i]);
                if (tried.insert(std::to_string(r) + "|" + address).second
                    && guardWord(rule, address, ownAddresses(r), a.defaultPrefecture, {municipality})) {
                    ++m_result.currentGuardWords;
                    guarded = true;
                } else {
                    why = " (the rule for " + rule.oldCity + rule.oldTown + " " + rule.date
                          + " changes it, and every word of it is in that rule's own addresses)";
                }
                break;
            }
            m_result.changedCurrentAddresses.push_back(
                (a.defaultPrefecture.empty() ? "" : "[" + a.defaultPrefecture + "] ") + address + " -> "
                + joined(outcomes[i].lines) + why);
        }
        if (!guarded || pass >= 5)
            return;
    }
}

void Build::guardRenamedAreas()
{
    for (const AreaRenameCode &c : m_renames.codes) {
        if (!c.exception.empty())
            continue;
        const auto [county, name] = SplitCounty(c.municipality);
        const std::vector<std::pair<std::string, std::string>> forms = {
            {"", c.prefecture + c.municipality + c.oldArea + "1"},
            {"", c.prefecture + name + c.oldArea + "1"},
            {c.prefecture, c.municipality + c.oldArea + "1"}};
        for (const auto &[defaultPrefecture, address] : forms)
            for (std::size_t r = 0; r < m_rules.size(); ++r) {
                Rule &rule = m_rules[r];
                if (address.find(rule.oldTown) == std::string::npos
                    || !engineResult(rule, cp(address), defaultPrefecture))
                    continue;
                if (guardWord(rule, address, ownAddresses(r), defaultPrefecture, {name + c.oldArea, name}))
                    ++m_result.guardWords;
            }
    }
}

// The last rule line, which only closes the block before it.
constexpr std::string_view kClosingLine = "END,END,END";

std::string Build::fileText() const
{
    std::string text = JoinCommaText({"CV_data", cp(m_result.version), "merged-town-names (MIT)", cp(m_postal.credit)})
                       + "\r\n";
    // Says how the file ends, so that a copy cut short is refused (conversion_data.h).
    text += DataFileEndMarkLine(kClosingLine) + "\r\n";
    text += cp("// 市町村合併 2003-2019 (郵便番号の変更一覧を集めた merged-town-names, MIT) を今日の郵便番号データ"
               "(" + m_postal.credit + ") で確かめた変換データ。mirvel cvdata build で作成。")
            + "\r\n";
    for (const auto &rule : m_rules)
        text += rule.line() + "\r\n";
    if (!m_laterRules.empty())
        text += cp("// 合併一覧の後の変更と区の新設、市町村内の町域名の変更: 年ごとの郵便番号データを郵便番号で突き合わせて作成。"
                   "区のない住所には今日の郵便番号データがその町域を置く区を書き、いくつかの区にある町域は選択肢として示す")
                + "\r\n";
    for (const auto &rule : m_laterRules)
        text += rule.line() + "\r\n";
    text += cp("// 最後の規則行は読まれるだけで適用されない: 上の規則を閉じる行") + "\r\n";
    text += std::string(kClosingLine) + "\r\n";
    return text;
}

void Build::writeFile()
{
    m_result.text = fileText();
    m_result.rules = m_rules.size() + m_laterRules.size();
}

// The self-check: every merger's address through the whole file, as a run
// does it, then the results through it once more.
void Build::checkMergers()
{
    const std::size_t n = m_mergers.size();
    std::vector<TrialAddress> first;
    for (std::size_t i = 0; i < n; ++i)
        first.push_back({"", {m_start[i], "", ""}});
    const auto fileLines = SplitLines(m_result.text);
    const auto converted = RunTrial(fileLines, first);
    std::vector<TrialAddress> again;
    for (std::size_t i = 0; i < n; ++i) {
        again.push_back({"", converted[i].lines});
        CvdataCheckedMerger c;
        c.source = m_mergers[i].source;
        c.address = m_start[i];
        c.expected = finalState(i);
        c.converted = joined(converted[i].lines);
        if (!m_unresolved[i].empty())
            c.problem = m_unresolved[i];
        else if (c.converted != c.expected)
            c.problem = "converts to " + c.converted + ", not " + c.expected;
        else // the last name it reaches must be one that today's list knows
            c.problem = m_notInPostal[m_states[i].empty() ? i : m_rules[m_states[i].back().first].mergers.front()];
        m_result.mergers.push_back(std::move(c));
    }
    const auto second = RunTrial(fileLines, again);
    for (std::size_t i = 0; i < n; ++i)
        if (second[i].lines != again[i].lines)
            m_result.secondRunRows.push_back(joined(again[i].lines) + " -> " + joined(second[i].lines));
}

// The areas of today's list that carry an old municipality's name
// (豊川市御津町西方 from 宝飯郡御津町), written the old way as people write
// addresses, must come out as today's list writes them.
void Build::checkAreaForms()
{
    enum Form { WithCounty, WithoutCounty, WithoutPrefecture, WithOaza, PrefectureOnLine1, FormCount };
    static const char *names[FormCount] = {"with the county", "without the county",
                                           "without the prefecture (default prefecture set)",
                                           "without the county, 大字 before the area",
                                           "without the county, the prefecture on line 1"};
    std::vector<TrialAddress> addresses;
    std::vector<std::pair<int, std::vector<AddressLines>>> expected; // form, the results that count as right
    for (const Areas &areas : m_areas) {
        const Merger &m = m_mergers[areas.merger];
        const std::string newPrefecture = m.newPrefecture.empty() ? m.prefecture : m.newPrefecture;
        for (const auto &[municipality, town] : areas.towns) {
            const std::string rest = town.substr(areas.kept.size());
            const std::string place = municipality + town + "1";
            // An address that leaves the county out may keep it out.
            const auto [county, name] = SplitCounty(municipality);
            const std::string placeWithoutCounty = name + town + "1";
            auto add = [&](Form form, std::string defaultPrefecture, AddressLines lines,
                           std::vector<AddressLines> right) {
                addresses.push_back({std::move(defaultPrefecture), std::move(lines)});
                expected.push_back({form, std::move(right)});
            };
            if (!m.oldCounty.empty())
                add(WithCounty, "", {m.prefecture + m.oldCounty + m.oldTown + rest + "1", "", ""},
                    {{newPrefecture + place, "", ""}});
            add(WithoutCounty, "", {m.prefecture + m.oldTown + rest + "1", "", ""},
                {{newPrefecture + place, "", ""}, {newPrefecture + placeWithoutCounty, "", ""}});
            add(WithoutPrefecture, m.prefecture, {m.oldTown + rest + "1", "", ""},
                {{place, "", ""}, {placeWithoutCounty, "", ""}});
            add(WithOaza, "", {m.prefecture + m.oldTown + "大字" + rest + "1", "", ""},
                {{newPrefecture + municipality + areas.kept + "大字" + rest + "1", "", ""},
                 {newPrefecture + name + areas.kept + "大字" + rest + "1", "", ""}});
            add(PrefectureOnLine1, "", {m.prefecture, m.oldTown + rest + "1", ""},
                {{newPrefecture, place, ""}, {newPrefecture, placeWithoutCounty, ""}});
        }
    }
    const auto outcomes = RunTrial(SplitLines(m_result.text), addresses);
    m_result.forms.assign(FormCount, {});
    for (int f = 0; f < FormCount; ++f)
        m_result.forms[f].form = names[f];
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        CvdataFormFigure &figure = m_result.forms[expected[i].first];
        if (outcomes[i].ambiguous) {
            ++figure.ambiguous;
            continue;
        }
        ++figure.total;
        const auto &right = expected[i].second;
        if (std::find(right.begin(), right.end(), outcomes[i].lines) != right.end())
            ++figure.converted;
        else
            figure.wrong.push_back(joined(addresses[i].lines) + " -> " + joined(outcomes[i].lines) + ", not "
                                   + joined(right.front()));
    }
}

// The changes since the merger list's end, from the join of the newest older
// postal list to today's on the postal code: every municipality (or ward)
// whose towns moved to another gets one rule per new municipality, dated by
// changes.tsv. Where an old ward's towns went to several new ones, the rule
// to the one that took most comes first and leaves out, by exclusion words,
// the towns that went elsewhere; the rules after it take those. Then the
// cities that got wards: an address without the ward gets the ward where
// today's list places its area, by area lines behind the city's name; an
// area of several wards is left as written, with each ward offered.
void Build::deriveLaterRules()
{
    if (m_codes.size() < 2)
        return;
    const PostalCodeList &today = m_codes.back();
    const PostalCodeList &before = m_codes[m_codes.size() - 2];
    using Place = std::pair<std::string, std::string>; // prefecture, municipality
    std::map<Place, std::map<std::string, std::set<std::string>>> moved; // -> new municipality -> towns
    std::map<Place, std::map<std::string, std::size_t>> codes;
    for (const auto &[code, towns] : before.byCode) {
        const auto now = today.byCode.find(code);
        if (towns.size() != 1 || now == today.byCode.end() || now->second.size() != 1)
            continue;
        const CodedTown &o = towns.front();
        const CodedTown &n = now->second.front();
        if (o.prefecture != n.prefecture || o.municipality == n.municipality)
            continue;
        moved[{o.prefecture, o.municipality}][n.municipality].insert(o.town);
        ++codes[{o.prefecture, o.municipality}][n.municipality];
    }
    for (const auto &[place, targets] : moved) {
        const DatedChange *dated = nullptr;
        for (const DatedChange &c : m_changes)
            if (c.kind == "change" && c.prefecture == place.first && place.second.starts_with(c.municipality))
                dated = &c;
        if (!dated) {
            m_result.laterProblems.push_back(place.first + place.second + " became " + targets.begin()->first
                                             + " after " + before.name + ", and " + m_options.changes.filename().string()
                                             + " gives no date for it");
            continue;
        }
        if (!inRange(dated->date))
            continue;
        std::vector<std::string> order;
        for (const auto &[target, towns] : targets)
            order.push_back(target);
        const auto &count = codes.at(place);
        std::stable_sort(order.begin(), order.end(),
                         [&](const std::string &a, const std::string &b) { return count.at(a) > count.at(b); });
        const auto [oldCity, oldTown] = splitPlace(place.second);
        for (std::size_t i = 0; i < order.size(); ++i) {
            // The towns that go to this one or an earlier one: a town of a
            // later one that is found inside them is written with the ward.
            std::vector<std::string> kept;
            for (std::size_t k = 0; k <= i; ++k)
                kept.insert(kept.end(), targets.at(order[k]).begin(), targets.at(order[k]).end());
            Rule r;
            r.prefecture = place.first;
            r.oldCity = oldCity;
            r.oldTown = oldTown;
            std::tie(r.newCity, r.newTown) = splitPlace(order[i]);
            r.date = dateText(dated->date);
            std::set<std::string> words;
            for (std::size_t j = i + 1; j < order.size(); ++j)
                for (const std::string &town : targets.at(order[j])) {
                    if (town.empty() || std::find(kept.begin(), kept.end(), town) != kept.end())
                        continue; // split by lot numbers: it goes with the first
                    const bool inside = std::any_of(kept.begin(), kept.end(), [&](const std::string &k) {
                        return k.find(town) != std::string::npos;
                    });
                    words.insert(inside ? oldTown + town : town);
                }
            r.splitWords.assign(words.begin(), words.end());
            m_result.laterRules.push_back(place.first + place.second + " -> " + order[i] + " (" + r.date + "), "
                                          + std::to_string(count.at(order[i])) + " codes"
                                          + (words.empty() ? "" : ", " + std::to_string(words.size())
                                                                      + " towns of it left to the rules after it"));
            m_laterRules.push_back(std::move(r));
        }
    }

    // In date order; within a date, an old name inside another (北区 in 浜北区)
    // after the one that holds it, which then no longer stands in the address.
    // The holder is an exclusion word as well, for a run that leaves it out.
    std::stable_sort(m_laterRules.begin(), m_laterRules.end(), [](const Rule &a, const Rule &b) {
        return a.date != b.date ? a.date < b.date : a.oldTown.size() > b.oldTown.size();
    });
    for (Rule &r : m_laterRules)
        for (const Rule &other : m_laterRules)
            if (other.prefecture == r.prefecture && other.oldCity == r.oldCity && other.oldTown != r.oldTown
                && other.oldTown.find(r.oldTown) != std::string::npos
                && std::find(r.splitWords.begin(), r.splitWords.end(), other.oldTown) == r.splitWords.end())
                r.splitWords.push_back(other.oldTown);

    for (const DatedChange &c : m_changes) {
        if (c.kind != "wards" || !inRange(c.date))
            continue;
        const auto towns = wardsByTown(m_postal.towns, c.prefecture, c.municipality);
        if (towns.empty()) {
            m_result.laterProblems.push_back(c.prefecture + c.municipality + " got wards on " + dateText(c.date)
                                             + ", but today's postal list has none of them");
            continue;
        }
        // An address that names a ward, today's or an old one, is never given another.
        std::set<std::string> wards;
        for (const auto &[town, in] : towns)
            wards.insert(in.begin(), in.end());
        for (const PostalCodeList &list : m_codes)
            for (const auto &[code, coded] : list.byCode)
                for (const CodedTown &t : coded)
                    if (t.prefecture == c.prefecture && t.municipality.starts_with(c.municipality)
                        && t.municipality.size() > c.municipality.size() && t.municipality.ends_with("区"))
                        wards.insert(t.municipality.substr(c.municipality.size()));
        Rule r;
        r.prefecture = c.prefecture;
        r.oldTown = c.municipality;
        r.newTown = c.municipality;
        r.date = dateText(c.date);
        r.splitWords.assign(wards.begin(), wards.end());
        // The longer name first: an area line takes the first area whose name
        // the address holds (三和町 must not take 新三和町).
        std::vector<std::string> names;
        for (const auto &[town, in] : towns)
            names.push_back(town);
        std::stable_sort(names.begin(), names.end(),
                         [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
        for (const std::string &town : names) {
            const auto &in = towns.at(town);
            // "大字" in front of an area that today's list writes without it:
            // the ward would go behind it (新潟市大字東区向陽), so the line
            // leaves such an address as written.
            const std::vector<std::string> words =
                town.starts_with("大字") ? std::vector<std::string>{} : std::vector<std::string>{"大字"};
            if (in.size() == 1) {
                r.areaRenames.push_back({town, in.front() + town});
                r.areaWords.push_back(words);
                continue;
            }
            // Applied as written; the wards are the alternatives a person picks from.
            r.areaRenames.push_back({town, town});
            r.areaWords.push_back(words);
            for (const std::string &ward : in) {
                r.areaRenames.push_back({town, ward + town});
                r.areaWords.push_back(words);
            }
        }
        ++m_result.wardRules;
        m_result.wardAreaLines += r.areaRenames.size();
        m_laterRules.push_back(std::move(r));
    }
}

// The areas renamed within a municipality (area_renames.h), each rule block
// the municipality's name to itself with the area lines behind it, after the
// merger rules, the later changes and the wards: an address that an earlier
// rule wrote in an old form moves on in the same run.
void Build::deriveAreaRenames()
{
    if (m_codes.size() < 2)
        return;
    std::map<std::size_t, std::string> keptOf; // merger -> what its rule keeps of the old name
    for (const Areas &areas : m_areas)
        keptOf[areas.merger] = areas.kept;
    std::vector<KeptTownName> kept;
    for (std::size_t i = 0; i < m_mergers.size(); ++i) {
        const Merger &m = m_mergers[i];
        const std::string stem = StemOf(m.oldTown);
        if (!m.ownAreas.empty() || m.oldTown == m.newName || stem == StemOf(m.newName))
            continue; // a split village, a county renamed, a town become the city of its name
        const std::string keptName = keptOf.contains(i) ? keptOf[i] : "";
        // What the merger's rule writes in front of the kept name: the last
        // rule of the merger is the one of the address as the list names it.
        const Rule *rule = nullptr;
        for (const Rule &r : m_rules)
            if (r.mergers == std::vector<std::size_t>{i})
                rule = &r;
        if (!rule || !rule->newTown.ends_with(keptName))
            continue;
        const std::string written = rule->newCity + rule->newTown.substr(0, rule->newTown.size() - keptName.size());
        KeptTownName k{m.newPrefecture.empty() ? m.prefecture : m.newPrefecture, written, keptName, stem,
                       dateText(m.date), i, {}};
        for (const Merger &other : m_mergers)
            if (other.prefecture == m.prefecture && other.oldTown != m.oldTown)
                k.otherTowns.push_back(other.oldTown);
        kept.push_back(std::move(k));
    }
    std::map<std::string, std::string> documented;
    for (const DatedChange &c : m_changes)
        if (c.kind == "areas")
            documented[c.prefecture + c.municipality] = dateText(c.date);
    m_renames = DeriveAreaRenames(m_codes, m_postal.towns, kept, documented);
    m_kept = std::move(kept);
    // The lines that drop a kept name right behind the merger rules: the
    // later changes and the wards then take the address on.
    std::vector<Rule> keptRules;
    for (const AreaRenameBlock &block : m_renames.blocks) {
        if (!inRange(ParseDate(block.date)))
            continue;
        Rule r;
        r.prefecture = block.prefecture;
        r.oldTown = block.town;
        r.newTown = block.town;
        r.date = block.date;
        for (const AreaRenameLine &line : block.lines) {
            r.areaRenames.push_back({line.oldArea, line.newArea});
            r.areaWords.push_back(line.words);
            ++m_result.renameLineKinds[line.kind];
        }
        ++m_result.renameRules;
        m_result.renameAreaLines += r.areaRenames.size();
        (block.keptNames ? keptRules : m_laterRules).push_back(std::move(r));
    }
    m_laterRules.insert(m_laterRules.begin(), std::make_move_iterator(keptRules.begin()),
                        std::make_move_iterator(keptRules.end()));
}

// The data checked by postal code: every older list joined to today's on the
// codes that stand for one town in both. A code whose municipality (or ward)
// changed must convert from the old list's form, as written, without the
// county and without the prefecture, to today's; one that does not is named,
// with the reason when there is one the data cannot help (a town split by
// lot numbers), else as a failure.
void Build::checkPostalCodes()
{
    if (m_codes.size() < 2 || ranged())
        return;
    const PostalCodeList &today = m_codes.back();
    struct Case
    {
        std::size_t figure;
        std::string code;
        std::string exception;
        std::vector<AddressLines> right;
    };
    std::vector<TrialAddress> addresses;
    std::vector<Case> cases;
    // The codes whose area was renamed within the municipality: the forms of
    // one code follow each other from `first`.
    struct RenamedCase
    {
        std::size_t figure;
        std::string code;
        std::string kind;
        std::size_t first;
        std::vector<AddressLines> right;
    };
    std::vector<TrialAddress> renamed;
    std::vector<RenamedCase> renamedCases;
    for (std::size_t l = 0; l + 1 < m_codes.size(); ++l) {
        const PostalCodeList &older = m_codes[l];
        CvdataCodeFigure f;
        f.list = older.name;
        f.codes = older.byCode.size();
        std::map<CodedTown, std::set<std::string>> movedTo; // an old town and where its codes are today
        for (const auto &[code, towns] : older.byCode)
            if (const auto now = today.byCode.find(code);
                towns.size() == 1 && now != today.byCode.end() && now->second.size() == 1)
                movedTo[towns.front()].insert(now->second.front().prefecture + now->second.front().municipality);
        for (const auto &[code, towns] : older.byCode) {
            const auto now = today.byCode.find(code);
            if (now == today.byCode.end()) {
                ++f.gone;
                continue;
            }
            if (towns.size() != 1 || now->second.size() != 1) {
                ++f.shared;
                continue;
            }
            ++f.joined;
            const CodedTown &o = towns.front();
            const CodedTown &n = now->second.front();
            if (o == n)
                continue;
            if (o.prefecture == n.prefecture && o.municipality == n.municipality) {
                ++f.renamedAreas;
                const auto rename = std::find_if(m_renames.codes.begin(), m_renames.codes.end(),
                                                 [&](const AreaRenameCode &c) { return c.list == older.name && c.code == code; });
                const std::string kind = rename == m_renames.codes.end() ? "?" : rename->kind;
                ++f.renamedKinds[kind].first;
                if (rename == m_renames.codes.end() || !rename->exception.empty()) {
                    ++f.renamedExceptions;
                    f.exceptions.push_back(code + " " + o.prefecture + o.municipality + o.town + " -> " + n.town + ": "
                                           + (rename == m_renames.codes.end() ? "not derived" : rename->exception));
                    continue;
                }
                const auto [county, name] = SplitCounty(o.municipality);
                const std::string full = n.prefecture + n.municipality + n.town + "1";
                const std::string noCounty = n.prefecture + name + n.town + "1";
                const std::size_t first = renamedCases.size();
                auto add = [&](TrialAddress a, std::vector<AddressLines> right) {
                    renamed.push_back(std::move(a));
                    renamedCases.push_back({m_result.codeChecks.size(), code, kind, first, std::move(right)});
                    ++f.renamedAddresses;
                };
                add({"", {o.prefecture + o.municipality + o.town + "1", "", ""}}, {{full, "", ""}});
                if (!county.empty())
                    add({"", {o.prefecture + name + o.town + "1", "", ""}}, {{full, "", ""}, {noCounty, "", ""}});
                add({o.prefecture, {o.municipality + o.town + "1", "", ""}},
                    {{n.municipality + n.town + "1", "", ""}, {name + n.town + "1", "", ""}});
                continue;
            }
            ++f.changed;
            std::string exception;
            if (const auto &to = movedTo[o]; to.size() > 1) {
                exception = "the town lies in";
                for (const std::string &m : to)
                    exception += " " + m;
                exception += " today (a town split by lot numbers)";
            }
            const auto [county, name] = SplitCounty(o.municipality);
            const std::string newName = SplitCounty(n.municipality).second;
            const std::string full = n.prefecture + n.municipality + n.town + "1";
            const std::string noCounty = n.prefecture + newName + n.town + "1";
            auto add = [&](TrialAddress a, std::vector<AddressLines> right) {
                addresses.push_back(std::move(a));
                cases.push_back({m_result.codeChecks.size(), code, exception, std::move(right)});
                ++f.addresses;
            };
            add({"", {o.prefecture + o.municipality + o.town + "1", "", ""}}, {{full, "", ""}});
            if (!county.empty())
                add({"", {o.prefecture + name + o.town + "1", "", ""}}, {{full, "", ""}, {noCounty, "", ""}});
            if (o.prefecture == n.prefecture)
                add({o.prefecture, {o.municipality + o.town + "1", "", ""}},
                    {{n.municipality + n.town + "1", "", ""}, {newName + n.town + "1", "", ""}});
            else
                add({o.prefecture, {o.municipality + o.town + "1", "", ""}}, {{full, "", ""}, {noCounty, "", ""}});
        }
        m_result.codeChecks.push_back(std::move(f));
    }
    const auto outcomes = RunTrial(SplitLines(m_result.text), addresses);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const Case &c = cases[i];
        CvdataCodeFigure &f = m_result.codeChecks[c.figure];
        if (std::find(c.right.begin(), c.right.end(), outcomes[i].lines) != c.right.end()) {
            ++f.converted;
            continue;
        }
        const std::string what = c.code + " " + (addresses[i].defaultPrefecture.empty() ? "" : "[" + addresses[i].defaultPrefecture + "] ")
                                 + joined(addresses[i].lines) + " -> " + joined(outcomes[i].lines) + ", not "
                                 + joined(c.right.front());
        if (!c.exception.empty())
            f.exceptions.push_back(what + ": " + c.exception);
        else
            f.wrong.push_back(what + (outcomes[i].ambiguous ? " (left alone as ambiguous)" : ""));
    }

    const auto renamedOutcomes = RunTrial(SplitLines(m_result.text), renamed);
    std::vector<bool> codeRight(renamed.size(), true);
    for (std::size_t i = 0; i < renamed.size(); ++i) {
        const RenamedCase &c = renamedCases[i];
        CvdataCodeFigure &f = m_result.codeChecks[c.figure];
        if (std::find(c.right.begin(), c.right.end(), renamedOutcomes[i].lines) != c.right.end()) {
            ++f.renamedConverted;
            continue;
        }
        codeRight[c.first] = false;
        f.wrong.push_back(c.code + " " + (renamed[i].defaultPrefecture.empty() ? "" : "[" + renamed[i].defaultPrefecture + "] ")
                          + joined(renamed[i].lines) + " -> " + joined(renamedOutcomes[i].lines) + ", not "
                          + joined(c.right.front()) + " (" + c.kind + ")");
    }
    for (std::size_t i = 0; i < renamed.size(); ++i)
        if (renamedCases[i].first == i && codeRight[i])
            ++m_result.codeChecks[renamedCases[i].figure].renamedKinds[renamedCases[i].kind].second;
}

// Both directions of the wards against today's list: an address of a city
// with wards written without its ward gets the ward of its area (with and
// without the prefecture), or, for an area of several wards, stays as
// written with each ward offered; one that names its ward is never changed
// (today's addresses, checked with all others).
void Build::checkWards()
{
    if (ranged())
        return;
    std::vector<TrialAddress> addresses;
    struct Case
    {
        std::size_t figure;
        bool several;
        AddressLines right;
        std::vector<AddressLines> offered;
    };
    std::vector<Case> cases;
    for (const DatedChange &c : m_changes) {
        if (c.kind != "wards")
            continue;
        CvdataWardFigure f;
        f.city = c.prefecture + c.municipality;
        f.date = dateText(c.date);
        for (const auto &[town, wards] : wardsByTown(m_postal.towns, c.prefecture, c.municipality)) {
            const std::size_t figure = m_result.wardChecks.size();
            if (wards.size() == 1) {
                ++f.oneWard;
                addresses.push_back({"", {c.prefecture + c.municipality + town + "1", "", ""}});
                cases.push_back({figure, false, {c.prefecture + c.municipality + wards.front() + town + "1", "", ""}, {}});
                addresses.push_back({c.prefecture, {c.municipality + town + "1", "", ""}});
                cases.push_back({figure, false, {c.municipality + wards.front() + town + "1", "", ""}, {}});
                continue;
            }
            ++f.severalWards;
            const AddressLines written{c.prefecture + c.municipality + town + "1", "", ""};
            std::vector<AddressLines> offered{written};
            for (const std::string &ward : wards)
                offered.push_back({c.prefecture + c.municipality + ward + town + "1", "", ""});
            addresses.push_back({"", written});
            cases.push_back({figure, true, written, offered});
        }
        m_result.wardChecks.push_back(std::move(f));
    }
    if (addresses.empty())
        return;
    const auto outcomes = RunTrial(SplitLines(m_result.text), addresses);
    std::vector<bool> right(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const Case &c = cases[i];
        right[i] = outcomes[i].lines == c.right && (!c.several || outcomes[i].alternatives == c.offered);
        if (!right[i])
            m_result.wardChecks[c.figure].wrong.push_back(
                (addresses[i].defaultPrefecture.empty() ? "" : "[" + addresses[i].defaultPrefecture + "] ")
                + joined(addresses[i].lines) + " -> " + joined(outcomes[i].lines)
                + (outcomes[i].alternatives.empty() ? "" : " (" + std::to_string(outcomes[i].alternatives.size()) + " alternatives)")
                + ", not " + joined(c.right) + (c.several ? " with each ward offered" : ""));
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        CvdataWardFigure &f = m_result.wardChecks[cases[i].figure];
        if (cases[i].several)
            f.severalOffered += right[i] ? 1 : 0;
        else if (i + 1 < addresses.size() && cases[i + 1].figure == cases[i].figure && !cases[i + 1].several) {
            f.oneWardRight += right[i] && right[i + 1] ? 1 : 0; // with and without the prefecture
            ++i;
        }
    }
}

void Build::checkKeptNames()
{
    if (ranged())
        return;
    std::vector<TrialAddress> addresses;
    std::vector<std::vector<AddressLines>> right;
    for (const AreaRenameBlock &block : m_renames.blocks)
        for (const AreaRenameLine &line : block.lines) {
            if (line.kept >= m_kept.size() || line.kind == kOldTownWardDropped)
                continue;
            const KeptTownName &k = m_kept[line.kept];
            const Merger &m = m_mergers[k.merger];
            const std::string full = k.prefecture + k.municipality + line.newArea + "1";
            const std::string noCounty = k.prefecture + SplitCounty(k.municipality).second + line.newArea + "1";
            const std::string area = line.oldArea.substr(k.kept.size()); // as the old town wrote it
            ++m_result.keptNameLines;
            addresses.push_back({"", {m.prefecture + m.oldCounty + m.oldTown + area + "1", "", ""}});
            right.push_back({{full, "", ""}});
            if (!m.oldCounty.empty()) {
                addresses.push_back({"", {m.prefecture + m.oldTown + area + "1", "", ""}});
                right.push_back({{full, "", ""}, {noCounty, "", ""}});
            }
        }
    // The old town's part written as a 区: the areas that carry the kept
    // name, the areas whose kept name a line drops, or with nothing kept
    // every area of the municipality.
    std::map<std::size_t, std::set<std::string>> dropped; // kept entry -> the areas its lines drop the name of
    for (const AreaRenameBlock &block : m_renames.blocks)
        for (const AreaRenameLine &line : block.lines)
            if (line.kept < m_kept.size() && line.kind != kOldTownWardDropped)
                dropped[line.kept].insert(line.oldArea.substr(m_kept[line.kept].kept.size()));
    for (const AreaRenameBlock &block : m_renames.blocks)
        for (const AreaRenameLine &line : block.lines) {
            if (line.kept >= m_kept.size() || line.kind != kOldTownWardDropped)
                continue;
            const KeptTownName &k = m_kept[line.kept];
            ++m_result.wardNameLines;
            const auto inPrefecture = m_postal.towns.find(k.prefecture);
            const auto towns = inPrefecture == m_postal.towns.end() ? nullptr : &inPrefecture->second;
            if (!towns || !towns->contains(k.municipality))
                continue;
            for (const std::string &area : towns->at(k.municipality)) {
                std::string rest;
                if (k.kept.empty())
                    rest = area;
                else if (area.starts_with(k.kept))
                    rest = area.substr(k.kept.size());
                else if (dropped[line.kept].contains(area))
                    rest = area;
                else
                    continue;
                const auto &own = towns->at(k.municipality);
                if (std::find(own.begin(), own.end(), line.oldArea + rest) != own.end())
                    continue; // today's list writes it so (a firm's code): it stays
                if (std::any_of(line.words.begin(), line.words.end(),
                                [&](const std::string &w) { return (line.oldArea + rest).find(w) != std::string::npos; }))
                    continue; // another old town's (長浜市西浅井区 beside 浅井区)
                addresses.push_back({"", {k.prefecture + k.municipality + line.oldArea + rest + "1", "", ""}});
                right.push_back({{k.prefecture + k.municipality + area + "1", "", ""}});
            }
        }
    const auto outcomes = RunTrial(SplitLines(m_result.text), addresses);
    m_result.keptNameAddresses = addresses.size();
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (std::find(right[i].begin(), right[i].end(), outcomes[i].lines) != right[i].end())
            ++m_result.keptNameConverted;
        else
            m_result.keptNameWrong.push_back(joined(addresses[i].lines) + " -> " + joined(outcomes[i].lines) + ", not "
                                             + joined(right[i].front())
                                             + (outcomes[i].ambiguous ? " (left alone as ambiguous)" : ""));
    }
}

} // namespace

// The name without its 市, 町 or 村: "村松町" -> "村松".
std::string StemOf(const std::string &name)
{
    for (const char *suffix : {"市", "町", "村"})
        if (name.ends_with(suffix) && name.size() > std::string(suffix).size())
            return name.substr(0, name.size() - std::string(suffix).size());
    return {};
}

// What of the old town's name today's postal list writes behind the new
// municipality's name, from the towns of that municipality:
// - nothing when the new town bears the old town's name (a county renamed);
// - the old name when towns begin with it (西尾市一色町松木島 from 一色町);
// - the stem with 町 or 区 when towns begin with that and go on (八代市泉町柿迫
//   from 泉村, 上越市牧区七森 from 牧村);
//   either only when at least half the towns that begin with the stem do;
// - the stem when towns begin with it (五泉市村松甲 from 村松町), unless it is
//   one character and every such town ends in 町: those are the city's own
//   "X町" areas (伊勢崎市東本町), not the old town's;
// - else nothing (長久手市岩作 from 長久手町).
std::string KeptName(const std::string &oldTown, const std::string &newTown, const std::vector<std::string> &towns)
{
    if (oldTown == newTown)
        return {};
    const std::string stem = StemOf(oldTown);
    // A longer form is taken only when at least half the towns that begin
    // with the stem go on with it: 歌津町向 is one area of 40 behind 歌津, not
    // the old town 歌津町 kept whole. A one-character stem begins too many
    // towns by chance (飯田市上郷 beside 飯田市上村) to be counted.
    const std::size_t withStem = stem.empty() || oneCharacter(stem) ? 0 : townsBeginningWith(towns, stem, false);
    auto most = [&](std::size_t count) { return count > 0 && 2 * count >= withStem; };
    if (most(townsBeginningWith(towns, oldTown, false)))
        return oldTown;
    if (stem.empty())
        return {};
    for (const char *suffix : {"町", "区"})
        if (most(townsBeginningWith(towns, stem + suffix, true)))
            return stem + suffix;
    std::vector<std::string> beginning;
    for (const auto &t : towns)
        if (t.starts_with(stem))
            beginning.push_back(t);
    if (beginning.empty())
        return {};
    if (oneCharacter(stem)
        && std::all_of(beginning.begin(), beginning.end(), [](const std::string &t) { return t.ends_with("町"); }))
        return {};
    return stem;
}

std::size_t CvdataBuildResult::converting() const
{
    return static_cast<std::size_t>(
        std::count_if(mergers.begin(), mergers.end(), [](const auto &m) { return m.problem.empty(); }));
}

CvdataBuildResult BuildConversionData(const CvdataBuildOptions &options)
{
    CvdataBuildResult result;
    Build build(options, result);
    build.readLists();
    build.deriveRules();
    build.deriveLaterRules();
    build.deriveAreaRenames();
    build.markAmbiguousTowns();
    build.expectAddresses();
    build.guardCollisions();
    build.guardRenamedAreas();
    build.guardCurrentAddresses();
    build.writeFile();
    build.checkMergers();
    build.checkAreaForms();
    build.checkPostalCodes();
    build.checkWards();
    build.checkKeptNames();
    return result;
}

std::vector<CvdataKeptNameFinding> CheckKeptNames(const std::vector<std::string> &lines, const PostalList &postal)
{
    std::vector<CvdataKeptNameFinding> findings;
    for (const RuleBlock &block : ReadRuleBlocks(lines).blocks) {
        const std::size_t i = block.place.ruleLine;
        std::vector<std::string> v;
        try {
            for (const std::string &value : block.ruleValues)
                v.push_back(Cp932ToUtf8(value));
        } catch (const EncodingError &) {
            continue; // the format check names such lines
        }
        if (v.size() <= kRuleNewTown || v[kRuleOldTown].empty())
            continue;
        const std::string &prefecture =
            v.size() > kRuleNewPrefecture && !v[kRuleNewPrefecture].empty() ? v[kRuleNewPrefecture] : v[kRulePrefecture];
        const auto inPrefecture = postal.towns.find(prefecture);
        if (inPrefecture == postal.towns.end())
            continue;
        // The municipality (or ward) the new name is: the longest the list knows.
        const std::string newName = v[kRuleNewCity] + v[kRuleNewTown];
        const std::string *municipality = nullptr;
        for (const auto &[name, towns] : inPrefecture->second)
            if (newName.starts_with(name) && (!municipality || name.size() > municipality->size()))
                municipality = &name;
        if (!municipality || newName.size() > municipality->size())
            continue; // a name follows the municipality
        const auto &towns = inPrefecture->second.at(*municipality);
        const std::string stem = StemOf(v[kRuleOldTown]);
        if (!stem.empty() && stem == StemOf(SplitCounty(*municipality).second))
            continue; // a town became the city of its name: the towns are its own areas
        const std::string kept = KeptName(v[kRuleOldTown], SplitCounty(*municipality).second, towns);
        // One town alone can be a firm's row in an older form (紀北町紀伊長島区東長島
        // beside 紀北町東長島), which the builder judges by the list with codes.
        if (kept.empty() || townsBeginningWith(towns, kept, false) < 2)
            continue;
        findings.push_back({i, v[kRuleOldCity] + v[kRuleOldTown] + " becomes " + newName
                                   + " with no town name behind it, but today's postal list writes "
                                   + std::to_string(townsBeginningWith(towns, kept, false)) + " towns of "
                                   + *municipality + " beginning with " + kept});
    }
    return findings;
}

} // namespace mirvel::cvdata
