#include "cvdata_build.h"

#include "common/comma_text.h"
#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"
#include "converter/engine/analysis.h"
#include "converter/engine/memory_table.h"
#include "converter/engine/rewrite.h"
#include "converter/engine/unattended_host.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace mirvel::tool {
namespace {

// The lists are small (the merger list some 200 KB, the postal list some
// 6 MB unpacked); anything far larger is not one of them.
constexpr std::size_t MaxListFileBytes = 64u << 20;

std::string readListFile(const std::filesystem::path &file)
{
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec))
        throw std::runtime_error(file.string() + " is a directory");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + file.string());
    std::string bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > MaxListFileBytes)
            throw std::runtime_error(file.string() + " is larger than 64 MB");
    }
    if (in.bad())
        throw std::runtime_error("cannot read " + file.string());
    return bytes;
}

std::string readGzip(const std::filesystem::path &file)
{
    const std::string packed = readListFile(file);
    if (packed.size() < 2 || static_cast<unsigned char>(packed[0]) != 0x1f
        || static_cast<unsigned char>(packed[1]) != 0x8b)
        return packed; // a plain list
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        throw std::runtime_error("cannot unpack " + file.string());
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    char buffer[65536];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&z);
            throw std::runtime_error(file.string() + " is not a readable gzip file");
        }
        out.append(buffer, sizeof buffer - z.avail_out);
        if (out.size() > MaxListFileBytes) {
            inflateEnd(&z);
            throw std::runtime_error(file.string() + " unpacks to more than 64 MB");
        }
    }
    inflateEnd(&z);
    return out;
}

std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool endsWithAny(const std::string &text, std::initializer_list<const char *> suffixes)
{
    for (const char *s : suffixes)
        if (text.ends_with(s))
            return true;
    return false;
}

// "北設楽郡稲武町" -> {"北設楽郡", "稲武町"}; "中郡峰山町" -> {"中郡", "峰山町"}.
// A 郡 inside a city's name ("小郡市", "郡山市") is no county.
std::pair<std::string, std::string> splitCounty(const std::string &name)
{
    static const std::string gun = "郡";
    for (std::size_t at = name.find(gun); at != std::string::npos; at = name.find(gun, at + gun.size())) {
        const std::string rest = name.substr(at + gun.size());
        if (at > 0 && rest.size() > 3 && endsWithAny(rest, {"町", "村"}))
            return {name.substr(0, at + gun.size()), rest};
    }
    return {"", name};
}

// The name without its 市, 町 or 村: "村松町" -> "村松".
std::string stemOf(const std::string &name)
{
    for (const char *suffix : {"市", "町", "村"})
        if (name.ends_with(suffix) && name.size() > std::string(suffix).size())
            return name.substr(0, name.size() - std::string(suffix).size());
    return {};
}

// A bracket note at the end of a cell: {"西八代郡上九一色村", "分村：梯・古関"}.
std::pair<std::string, std::string> splitNote(const std::string &cell)
{
    static const std::string open = "（", close = "）";
    const auto at = cell.find(open);
    if (at == std::string::npos)
        return {cell, ""};
    std::string note = cell.substr(at + open.size());
    if (note.ends_with(close))
        note.resize(note.size() - close.size());
    return {cell.substr(0, at), note};
}

struct Merger
{
    std::string source;
    std::string prefecture;
    std::string oldCounty; // empty for a city, or where the list leaves the county out
    std::string oldTown;
    std::string newCounty; // empty when the new name is a city
    std::string newName;
    std::string newPrefecture; // a merger across a prefecture border: the new one
    Date date;
    std::vector<std::string> ownAreas;   // a split part: its areas
    std::vector<std::string> otherAreas; // and those of the other parts
    std::size_t order = 0;               // place in the list
};

// Today's postal towns: prefecture -> municipality -> towns.
using PostalTowns = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

struct PostalList
{
    PostalTowns towns;
    std::string credit; // the comment line of the extract, without "# "
};

PostalList readPostal(const std::filesystem::path &file)
{
    PostalList list;
    for (const std::string &line : splitLines(readGzip(file))) {
        if (line.starts_with("#")) {
            if (list.credit.empty())
                list.credit = line.substr(line.find_first_not_of("# "));
            continue;
        }
        const auto f = SplitOn(line, "\t");
        if (f.size() != 3)
            continue;
        list.towns[f[0]][f[1]].push_back(f[2]);
    }
    if (list.towns.empty())
        throw std::runtime_error(file.string() + " holds no postal towns (prefecture TAB municipality TAB town)");
    return list;
}

// The municipality as the post office writes it, with its wards when it has
// them. The change lists and the postal list do not always agree on the small
// ヶ ("吉野ケ里町" against "吉野ヶ里町"): the postal spelling wins.
std::map<std::string, const std::vector<std::string> *> municipalityOf(const PostalTowns &postal,
                                                                       const std::string &prefecture,
                                                                       const std::string &name)
{
    std::map<std::string, const std::vector<std::string> *> out;
    const auto pref = postal.find(prefecture);
    if (pref == postal.end())
        return out;
    auto replaced = [](std::string text, const std::string &from, const std::string &to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    for (const std::string &spelling : {name, replaced(name, "ケ", "ヶ"), replaced(name, "ヶ", "ケ")}) {
        if (const auto exact = pref->second.find(spelling); exact != pref->second.end()) {
            out.emplace(exact->first, &exact->second);
            return out;
        }
        if (!spelling.ends_with("市"))
            continue;
        for (auto it = pref->second.lower_bound(spelling); it != pref->second.end() && it->first.starts_with(spelling);
             ++it)
            if (it->first.ends_with("区"))
                out.emplace(it->first, &it->second);
        if (!out.empty())
            return out;
    }
    return out;
}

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
std::string keptName(const std::string &oldTown, const std::string &newTown, const std::vector<std::string> &towns)
{
    if (oldTown == newTown)
        return {};
    const std::string stem = stemOf(oldTown);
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
    std::vector<std::size_t> mergers;    // indexes of the mergers it stands for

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
        for (const auto &[area, renamed] : areaRenames)
            text += "\r\n" + JoinCommaText({"#", Utf8ToCp932(area), Utf8ToCp932(renamed)});
        return text;
    }
    // What the rule means to do: an address of its own municipality, written
    // with the prefecture and the old name, gets the new name in its place.
    std::optional<std::string> intended(const std::string &address) const
    {
        const std::string head = prefecture + oldCity + oldTown;
        if (!address.starts_with(head))
            return std::nullopt;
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

// Whether the run would touch `address` (CP932, one line) with `entry`, and how.
std::optional<std::string> engineResult(const ConversionEntry &entry, const std::string &address)
{
    if (!ContainsOnBoundary(address, entry.prefecture) && !entry.prefecture.empty())
        return std::nullopt;
    if (!ContainsOnBoundary(address, entry.oldTown) && !entry.oldTown.empty())
        return std::nullopt;
    const auto record = ApplyEntry(entry, CandidateRow{"0", "", address, "", ""});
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

} // namespace

std::optional<Date> ReadListDate(const std::string &text)
{
    int offset = 0;
    std::string rest = text;
    for (const auto &[era, base] : {std::pair<std::string, int>{"平成", 1988}, {"令和", 2018}}) {
        if (rest.starts_with(era)) {
            offset = base;
            rest = rest.substr(era.size());
            if (rest.starts_with("元年"))
                rest = "1年" + rest.substr(std::string("元年").size());
        }
    }
    int y = 0, m = 0, d = 0, used = 0;
    if (std::sscanf(rest.c_str(), "%d年%d月%d%n", &y, &m, &d, &used) != 3)
        return std::nullopt;
    const std::string tail = rest.substr(static_cast<std::size_t>(used));
    if (!tail.empty() && tail != "日")
        return std::nullopt;
    if (offset != 0 ? y < 1 : y < 1900)
        return std::nullopt;
    char slash[32];
    std::snprintf(slash, sizeof slash, "%04d/%02d/%02d", y + offset, m, d);
    try {
        return ParseDate(slash);
    } catch (const Error &) {
        return std::nullopt;
    }
}

std::size_t CvdataBuildResult::converting() const
{
    return static_cast<std::size_t>(
        std::count_if(mergers.begin(), mergers.end(), [](const auto &m) { return m.problem.empty(); }));
}

CvdataBuildResult BuildConversionData(const CvdataBuildOptions &options)
{
    CvdataBuildResult result;
    const PostalList postal = readPostal(options.postal);

    // The merger list, file by file in name order.
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (!std::filesystem::is_directory(options.mergers, ec))
        throw std::runtime_error(options.mergers.string() + " is not a folder of merger lists");
    for (const auto &e : std::filesystem::directory_iterator(options.mergers))
        if (e.path().extension() == ".csv")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (files.empty())
        throw std::runtime_error("no *.csv in " + options.mergers.string());

    std::vector<Merger> mergers;
    std::set<std::string> seen;
    for (const auto &file : files) {
        const auto lines = splitLines(readListFile(file));
        for (std::size_t n = 1; n < lines.size(); ++n) { // line 1: the column names
            const std::string source = file.filename().string() + ":" + std::to_string(n + 1);
            auto skip = [&](const std::string &why) { result.skipped.push_back(source + ": " + why); };
            if (lines[n].empty())
                continue;
            const auto f = SplitCsvRecord(lines[n]);
            if (f.size() < 4) {
                skip("fewer than four columns");
                continue;
            }
            const auto date = ReadListDate(f[3]);
            if (!date) {
                skip("the date \"" + f[3] + "\" is not one the tool reads");
                continue;
            }
            if (!f[3].ends_with("日"))
                result.notes.push_back(source + ": the date \"" + f[3] + "\" lacks its 日: read as "
                                       + dateText(*date));
            if ((options.from && *date < *options.from) || (options.to && *date > *options.to))
                continue;
            const auto [oldCell, oldNote] = splitNote(f[1]);
            const auto [newCell, newNote] = splitNote(f[2]);
            if (f[0].empty() || oldCell.empty() || newCell.empty()) {
                skip("the prefecture, the old or the new name is empty");
                continue;
            }
            std::vector<std::string> ownAreas;
            if (!oldNote.empty()) {
                if (!oldNote.starts_with("分村：")) {
                    skip("the note \"" + oldNote + "\" on the old name is not one the tool reads");
                    continue;
                }
                ownAreas = SplitOn(oldNote.substr(std::string("分村：").size()), "・");
                result.notes.push_back(source + ": \"" + oldNote + "\": a rule for these areas only");
            }
            if (!newNote.empty()) {
                // "旧富沢町域のみ掲載": the change list shows only the old town's
                // areas under the new name; the rule of that old town stands.
                if (!(newNote.starts_with("旧") && newNote.ends_with("域のみ掲載"))) {
                    skip("the note \"" + newNote + "\" on the new name is not one the tool reads");
                    continue;
                }
                result.notes.push_back(source + ": \"" + newNote + "\": read as a remark of the change list");
            }
            const auto [oldCounty, oldTowns] = splitCounty(oldCell);
            const auto [newCounty, newName] = splitCounty(newCell);
            for (const std::string &town : SplitOn(oldTowns, "・")) {
                if (town.empty()) {
                    skip("an empty town name");
                    continue;
                }
                if (oldCounty == newCounty && town == newName) {
                    skip(oldCell + ": the new name is the old name");
                    continue;
                }
                const std::string key = f[0] + "|" + oldCounty + town + "|" + newCell + "|" + oldNote + "|"
                                        + dateText(*date);
                if (!seen.insert(key).second) {
                    skip(oldCounty + town + ": the same merger again");
                    continue;
                }
                Merger m{source, f[0], oldCounty, town, newCounty, newName, "", *date, ownAreas, {}, mergers.size()};
                // "岐阜県中津川市": a merger into another prefecture.
                for (const auto &[prefecture, municipalities] : postal.towns)
                    if (prefecture != m.prefecture && newCell.starts_with(prefecture)) {
                        m.newPrefecture = prefecture;
                        std::tie(m.newCounty, m.newName) = splitCounty(newCell.substr(prefecture.size()));
                    }
                mergers.push_back(std::move(m));
            }
        }
    }
    // The parts of a split village name each other's areas.
    for (auto &m : mergers) {
        if (m.ownAreas.empty())
            continue;
        for (const auto &other : mergers)
            if (&other != &m && !other.ownAreas.empty() && other.prefecture == m.prefecture
                && other.oldCounty == m.oldCounty && other.oldTown == m.oldTown)
                m.otherAreas.insert(m.otherAreas.end(), other.ownAreas.begin(), other.ownAreas.end());
    }

    // One rule per merger, in enforcement-date order (the list's order within a date).
    std::stable_sort(mergers.begin(), mergers.end(), [](const Merger &a, const Merger &b) { return a.date < b.date; });
    std::vector<Rule> rules;
    std::vector<std::string> notInPostal(mergers.size());
    for (std::size_t i = 0; i < mergers.size(); ++i) {
        const Merger &m = mergers[i];
        const std::string newFull = m.newCounty + m.newName;
        const std::string newPrefecture = m.newPrefecture.empty() ? m.prefecture : m.newPrefecture;
        const auto municipality = municipalityOf(postal.towns, newPrefecture, newFull);
        std::string kept;
        std::vector<std::pair<std::string, std::string>> areaRenames;
        std::string newPlace = newFull; // the city, or the ward that holds the kept name
        std::string newCounty = m.newCounty;
        std::string newName = m.newName;
        if (municipality.empty()) {
            notInPostal[i] = newPrefecture + newFull + " is not in today's postal list";
            ++result.keptKinds["a new name that today's list lacks (nothing kept)"];
        } else {
            std::vector<std::string> all;
            for (const auto &[name, towns] : municipality)
                all.insert(all.end(), towns->begin(), towns->end());
            kept = keptName(m.oldTown, m.newName, all);
            const std::string stem = stemOf(m.oldTown);
            ++result.keptKinds[m.oldTown == m.newName ? "the town's name stands (county changed)"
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
                std::set<std::string> counties;
                for (const Merger &sibling : mergers)
                    if (sibling.prefecture == m.prefecture && sibling.newCounty == m.newCounty
                        && sibling.newName == m.newName && sibling.date == m.date && !sibling.oldCounty.empty())
                        counties.insert(sibling.oldCounty);
                if (counties.size() == 1) {
                    Rule withCounty = r;
                    withCounty.oldCity = *counties.begin();
                    withCounty.newCity = newPlace;
                    withCounty.newTown = kept;
                    r.splitWords.push_back(withCounty.oldCity + m.oldTown); // the rule before did those
                    rules.push_back(std::move(withCounty));
                    result.notes.push_back(m.source + ": " + m.oldTown + " without its county: "
                                           + *counties.begin() + ", the county of the towns that merged with it, "
                                           + "gets a rule of its own");
                } else {
                    result.notes.push_back(m.source + ": " + m.oldTown
                                           + " without its county: a county written in an address stays");
                }
            }
        }
        rules.push_back(std::move(r));
    }

    // The addresses of the self-check, and what each should become: the
    // rules' intended meaning applied in file order, so that a chain ends at
    // its latest name.
    const std::size_t n = mergers.size();
    std::vector<std::string> start(n);
    std::vector<std::vector<std::pair<std::size_t, std::string>>> states(n); // (rule that made it, address)
    for (std::size_t i = 0; i < n; ++i) {
        const Merger &m = mergers[i];
        start[i] = m.prefecture + m.oldCounty + m.oldTown + (m.ownAreas.empty() ? "" : m.ownAreas.front()) + "1";
        std::string s = start[i];
        for (std::size_t r = 0; r < rules.size(); ++r)
            if (auto next = rules[r].intended(s)) {
                s = *next;
                states[i].push_back({r, s});
            }
    }
    auto stateBefore = [&](std::size_t merger, std::size_t rule) {
        std::string s = start[merger];
        for (const auto &[r, text] : states[merger])
            if (r < rule)
                s = text;
        return s;
    };
    auto finalState = [&](std::size_t merger) {
        return states[merger].empty() ? start[merger] : states[merger].back().second;
    };

    // Collision guards: a rule that the run would let change an address that
    // is not its own (at the moment the rule is applied, or on a second run
    // over the results) gets the shortest word of that address that its own
    // addresses lack.
    std::vector<std::string> unresolved(n);
    for (std::size_t r = 0; r < rules.size(); ++r) {
        Rule &rule = rules[r];
        std::vector<std::string> own;
        std::vector<std::pair<std::size_t, std::string>> others;
        for (std::size_t i = 0; i < n; ++i) {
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
            if (!engineResult(entryOf(rule), cp(address)))
                continue;
            const std::string body = address.substr(rule.prefecture.size());
            const auto pieces = namePieces(body);
            std::vector<std::string> words;
            for (std::size_t a = 0; a < pieces.size(); ++a) {
                std::string word;
                for (std::size_t b = a; b < pieces.size(); ++b) {
                    word += pieces[b];
                    if (word.find(rule.oldTown) != std::string::npos)
                        words.push_back(word);
                }
            }
            std::stable_sort(words.begin(), words.end(),
                             [](const std::string &x, const std::string &y) { return x.size() < y.size(); });
            bool guarded = false;
            for (const auto &word : words) {
                const bool inOwn = std::any_of(own.begin(), own.end(), [&](const std::string &o) {
                    return ContainsOnBoundary(cp(o), cp(word));
                });
                if (inOwn)
                    continue;
                rule.guardWords.push_back(word);
                if (!engineResult(entryOf(rule), cp(address))) {
                    ++result.guardWords;
                    guarded = true;
                    break;
                }
                rule.guardWords.pop_back();
            }
            if (!guarded && unresolved[i].empty())
                unresolved[i] = "the rule for " + rule.oldCity + rule.oldTown + " (" + rule.date
                                + ") also changes it, and no word of it is missing from that rule's own addresses";
        }
    }

    // The file.
    const Date latest = mergers.empty() ? Date{} : std::max_element(mergers.begin(), mergers.end(), [](auto &a, auto &b) {
                                                       return a.date < b.date;
                                                   })->date;
    if (!options.version.empty()) {
        result.version = options.version;
    } else {
        char v[32];
        std::snprintf(v, sizeof v, "%04d.%02d ", latest.year, latest.month);
        result.version = std::string(v) + "市町村合併";
    }
    std::string text = JoinCommaText({"CV_data", cp(result.version), "merged-town-names (MIT)", cp(postal.credit)})
                       + "\r\n";
    text += cp("// 市町村合併 2003-2019 (郵便番号の変更一覧を集めた merged-town-names, MIT) を今日の郵便番号データ"
               "(" + postal.credit + ") で確かめた変換データ。mirvel cvdata build で作成。")
            + "\r\n";
    for (const auto &rule : rules)
        text += rule.line() + "\r\n";
    text += cp("// 最後の規則行は読まれるだけで適用されない: 上の規則を閉じる行") + "\r\n";
    text += "END,END,END\r\n";
    result.text = text;
    result.rules = rules.size();

    // The self-check: every merger's address through the whole file, as a run
    // does it, then the results through it once more.
    AnalysisSettings all{"", Date{1900, 1, 1}, Date{9999, 12, 31}};
    MemoryAddressTable table;
    for (std::size_t i = 0; i < n; ++i)
        table.addRow("", {cp(start[i]), "", ""});
    const auto fileLines = SplitLines(text);
    NullProgressLog noLog;
    {
        UnattendedAnalysisHost host(noLog);
        RunAnalysis(fileLines, all, table, host);
    }
    MemoryAddressTable again;
    for (std::size_t i = 0; i < n; ++i) {
        const auto &l = table.lines(i);
        again.addRow("", l);
        CvdataCheckedMerger c;
        c.source = mergers[i].source;
        c.address = start[i];
        c.expected = finalState(i);
        c.converted = Cp932ToUtf8Lossy(l[0] + l[1] + l[2]);
        if (!unresolved[i].empty())
            c.problem = unresolved[i];
        else if (c.converted != c.expected)
            c.problem = "converts to " + c.converted + ", not " + c.expected;
        else {
            // The last name it reaches must be one that today's list knows.
            c.problem = notInPostal[states[i].empty() ? i : rules[states[i].back().first].mergers.front()];
        }
        result.mergers.push_back(std::move(c));
    }
    {
        std::vector<AddressChange> rows;
        UnattendedAnalysisHost host(noLog, [&rows](AddressChange row) { rows.push_back(std::move(row)); });
        RunAnalysis(fileLines, all, again, host);
        for (const auto &row : rows)
            result.secondRunRows.push_back(Cp932ToUtf8Lossy(row.oldLines[0]) + " -> "
                                           + Cp932ToUtf8Lossy(row.newLines[0]));
    }
    return result;
}

} // namespace mirvel::tool
