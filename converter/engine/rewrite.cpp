#include "rewrite.h"

#include "common/comma_text.h"
#include "common/sjis.h"

#include <algorithm>

namespace mirvel {
namespace {

const std::string &oaza()
{
    static const std::string text = ToCp932("大字");
    return text;
}

const std::string &aza()
{
    static const std::string text = ToCp932("字");
    return text;
}

// Whether `name` occurs behind `cursor` in `text`, searched as ReplaceFirst searches.
bool occursBehind(std::string_view text, std::size_t cursor, std::string_view name)
{
    if (cursor >= text.size())
        return false;
    return ContainsOnBoundary(text.substr(cursor), name);
}

bool occursBehindAny(const AddressLines &lines, const LineCursors &cursors, std::string_view name)
{
    for (int i = 0; i < 3; ++i)
        if (occursBehind(lines[i], cursors[i], name))
            return true;
    return false;
}

std::string joinLines(const AddressLines &lines)
{
    return JoinCommaText({lines[0], lines[1], lines[2]});
}

// A rule line's exclusion words, each searched in every old line from its start.
bool excludedByWords(const ConversionEntry &entry, const AddressLines &oldLines)
{
    for (const std::string &word : entry.exclusionWords)
        for (const std::string &line : oldLines)
            if (ContainsOnBoundary(line, word))
                return true;
    return false;
}

// An entry that renames nothing excludes the addresses that already hold both names.
bool alreadyConverted(const ConversionEntry &entry, const AddressLines &oldLines)
{
    const std::string joined = oldLines[0] + oldLines[1] + oldLines[2];
    return !entry.newCity.empty() && ContainsOnBoundary(joined, entry.newCity)
           && ContainsOnBoundary(joined, entry.newTown) && entry.oldCity == entry.newCity
           && entry.oldTown == entry.newTown;
}

const std::string &ideographicBlank()
{
    static const std::string text = ToCp932("　");
    return text;
}

// How an address that lacks the entry's old city names the old town.
enum class WithoutCity {
    NotSo,             // the old city is there, or the town is not, or the entry has no city
    AnotherPlaceFirst, // something besides the prefecture stands in front of the town name
    TownAlone,         // the town, behind nothing but the prefecture and blanks
};

WithoutCity townWithoutCity(const ConversionEntry &entry, const AddressLines &oldLines)
{
    if (entry.oldCity.empty() || entry.oldTown.empty()
        || ContainsOnBoundary(oldLines[0] + oldLines[1] + oldLines[2], entry.oldCity))
        return WithoutCity::NotSo;
    std::string front;
    for (const std::string &line : oldLines) {
        const std::size_t k = FindOnBoundary(line, entry.oldTown);
        if (k == std::string::npos) {
            front += line;
            continue;
        }
        front += line.substr(0, k);
        std::string_view rest = front;
        if (!entry.prefecture.empty() && rest.starts_with(entry.prefecture))
            rest.remove_prefix(entry.prefecture.size());
        // Anything but blanks (ASCII and ideographic) is another place. The walk
        // stops at the first other character, so it stays on character boundaries.
        for (std::size_t i = 0; i < rest.size();) {
            if (rest[i] == ' ') {
                ++i;
            } else if (rest.substr(i).starts_with(ideographicBlank())) {
                i += ideographicBlank().size();
            } else {
                return WithoutCity::AnotherPlaceFirst;
            }
        }
        return WithoutCity::TownAlone;
    }
    return WithoutCity::NotSo;
}

// ReplaceInLines of the town name, giving the line where it was replaced and
// the offset at which the new name begins there; -1 when not replaced.
int replaceTown(const ConversionEntry &entry, CandidateRecord &r, std::size_t &at)
{
    for (int i = 0; i < 3; ++i) {
        bool replaced = false;
        r.newLines[i] = ReplaceFirst(entry.oldTown, entry.newTown, r.newLines[i], r.cursors[i], replaced);
        if (replaced) {
            at = r.cursors[i] - entry.newTown.size();
            return i;
        }
    }
    return -1;
}

// The first line whose cursor the city and town names moved, and that cursor.
void setAnchor(CandidateRecord &r)
{
    for (int i = 0; i < 3; ++i) {
        if (r.cursors[i] > 0) {
            r.anchorLine = i + 1;
            r.anchorCursor = r.cursors[i];
            return;
        }
    }
}

// Deletes the first 大字 (字) behind `cursors`, which move to where it stood.
void deleteOaza(AddressLines &lines, LineCursors &cursors)
{
    ReplaceInLines(oaza(), {}, lines, cursors);
}

void deleteAza(AddressLines &lines, LineCursors &cursors)
{
    ReplaceInLines(aza(), {}, lines, cursors);
}

// The designators of a rule line: 大字 behind the replaced names, 字 anywhere.
void deleteEntryDesignators(Designator designator, CandidateRecord &r)
{
    LineCursors fresh{0, 0, 0};
    switch (designator) {
    case Designator::Oaza:
        deleteOaza(r.newLines, r.cursors);
        break;
    case Designator::OazaThenAza:
        deleteOaza(r.newLines, r.cursors);
        deleteAza(r.newLines, fresh);
        break;
    case Designator::Aza:
        deleteAza(r.newLines, fresh);
        break;
    case Designator::DoubledArea: // an area line's code only
    case Designator::None:
        break;
    }
}

// The designators of an area line, searched with cursors of their own from the
// start of the lines: 字 only behind the place where 大字 was deleted.
void deleteAreaDesignators(Designator designator, std::string_view areaName, CandidateRecord &c)
{
    LineCursors own{0, 0, 0};
    switch (designator) {
    case Designator::DoubledArea:
        RemoveDuplicateName(c, areaName);
        deleteOaza(c.newLines, own);
        deleteAza(c.newLines, own);
        break;
    case Designator::Oaza:
        deleteOaza(c.newLines, own);
        break;
    case Designator::OazaThenAza:
        deleteOaza(c.newLines, own);
        deleteAza(c.newLines, own);
        break;
    case Designator::Aza:
        deleteAza(c.newLines, own);
        break;
    case Designator::None:
        break;
    }
}

// Whether an area line applies to the record: none of its exclusion words and
// its area name (unless empty) behind the cursors.
bool areaLineApplies(const AreaRule &rule, const std::vector<std::string> &exclusionWords,
                     const CandidateRecord &c)
{
    for (const std::string &word : exclusionWords)
        if (occursBehindAny(c.newLines, c.cursors, word))
            return false;
    const std::string &areaName = rule.areaName();
    return areaName.empty() || occursBehindAny(c.newLines, c.cursors, areaName);
}

// Renames the area as rules[applied] says. Every later line naming the same area
// gives an alternative; the applied address then comes first among them.
void renameArea(const std::vector<AreaRule> &rules, std::size_t applied, CandidateRecord &c)
{
    const AreaRule &rule = rules[applied];
    const std::string &areaName = rule.areaName();
    for (std::size_t j = applied + 1; j < rules.size(); ++j) {
        if (rules[j].areaName() != areaName)
            continue;
        AddressLines lines = c.newLines;
        LineCursors cursors = c.cursors;
        ReplaceInLines(rules[j].areaName(), rules[j].newAreaName(), lines, cursors);
        c.alternatives.push_back(joinLines(lines));
    }
    LineCursors cursors = c.cursors;
    ReplaceInLines(areaName, rule.newAreaName(), c.newLines, cursors);
    if (!c.alternatives.empty())
        c.alternatives.insert(c.alternatives.begin(), joinLines(c.newLines));
}

// An area line without an area name inserts its new name at the anchor.
void insertAtAnchor(const AreaRule &rule, CandidateRecord &c)
{
    if (c.anchorCursor == 0)
        return;
    std::string &line = c.newLines[c.anchorLine - 1];
    const std::size_t at = std::min(c.anchorCursor, line.size());
    line.insert(at, rule.newAreaName());
}

} // namespace

std::string ReplaceFirst(std::string_view oldName, std::string_view newName, std::string_view text,
                         std::size_t &cursor, bool &replaced)
{
    replaced = false;
    if (cursor >= text.size())
        return std::string(text);
    const std::size_t k = FindOnBoundary(text.substr(cursor), oldName);
    if (k == std::string_view::npos)
        return std::string(text);
    const std::size_t a = cursor + k;
    std::string result;
    result.reserve(text.size() - oldName.size() + newName.size());
    result.append(text.substr(0, a));
    result.append(newName);
    result.append(text.substr(a + oldName.size()));
    cursor = a + newName.size();
    replaced = true;
    return result;
}

bool ReplaceInLines(std::string_view oldName, std::string_view newName, AddressLines &lines,
                    LineCursors &cursors)
{
    bool replaced = false;
    for (int i = 0; i < 3 && !replaced; ++i)
        lines[i] = ReplaceFirst(oldName, newName, lines[i], cursors[i], replaced);
    return replaced;
}

void RemoveDuplicateName(CandidateRecord &record, std::string_view name)
{
    for (std::string &line : record.newLines) {
        const std::size_t first = FindOnBoundary(line, name);
        if (first == std::string::npos)
            continue;
        const std::string_view behind = std::string_view(line).substr(first + name.size());
        if (!ContainsOnBoundary(behind, name))
            continue;
        std::size_t cursor = 0;
        bool replaced = false;
        line = ReplaceFirst(name, {}, line, cursor, replaced);
        return;
    }
}

EntryOutcome ApplyEntry(const ConversionEntry &entry, const CandidateRow &row, bool townAmbiguous)
{
    CandidateRecord r;
    r.custCode = row.custCode;
    r.name = row.name;
    r.oldLines = {row.city, row.town, row.address};
    r.newLines = r.oldLines;
    if (excludedByWords(entry, r.oldLines) || alreadyConverted(entry, r.oldLines))
        return {};
    const WithoutCity withoutCity = townWithoutCity(entry, r.oldLines);
    if (withoutCity == WithoutCity::AnotherPlaceFirst)
        return {};
    if (withoutCity == WithoutCity::TownAlone && townAmbiguous)
        return {std::nullopt, true};

    ReplaceInLines(entry.oldCity, entry.newCity, r.newLines, r.cursors);
    std::size_t townAt = 0;
    const int townLine = replaceTown(entry, r, townAt);
    if (withoutCity == WithoutCity::TownAlone && townLine >= 0 && !entry.newCity.empty()
        && !ContainsOnBoundary(r.oldLines[0] + r.oldLines[1] + r.oldLines[2], entry.newCity)) {
        // The county the address left out gives way to the new city, written
        // where the new town name now begins.
        r.newLines[townLine].insert(townAt, entry.newCity);
        r.cursors[townLine] += entry.newCity.size();
    }
    setAnchor(r);
    if (entry.has(kRuleNewPrefecture) && !entry.newPrefecture.empty()) {
        LineCursors fresh{0, 0, 0};
        ReplaceInLines(entry.prefecture, entry.newPrefecture, r.newLines, fresh);
    }
    deleteEntryDesignators(entry.designator(), r);
    return {std::move(r), false};
}

std::optional<CandidateRecord> ApplyEntry(const ConversionEntry &entry, const CandidateRow &row)
{
    return ApplyEntry(entry, row, false).record;
}

void ApplyAreaRules(const std::vector<std::string> &areaLines, std::vector<CandidateRecord> &records)
{
    std::vector<AreaRule> rules;
    rules.reserve(areaLines.size());
    for (const std::string &line : areaLines)
        rules.emplace_back(line);

    // The first area line that applies to a record is the only one applied to it.
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const AreaRule &rule = rules[i];
        const std::vector<std::string> exclusionWords = rule.exclusionWords();
        for (CandidateRecord &c : records) {
            if (c.areaRuleApplied || !areaLineApplies(rule, exclusionWords, c))
                continue;
            deleteAreaDesignators(rule.designator(), rule.areaName(), c);
            c.areaRuleApplied = true;
            if (!rule.areaName().empty())
                renameArea(rules, i, c);
            else
                insertAtAnchor(rule, c);
        }
    }
}

} // namespace mirvel
