#include "rewrite.h"

#include "common/comma_text.h"
#include "common/sjis.h"

namespace mirvel {
namespace {

const std::string &oaza()
{
    static const std::string text = Sjis("大字");
    return text;
}

const std::string &aza()
{
    static const std::string text = Sjis("字");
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

std::optional<CandidateRecord> ApplyEntry(const ConversionEntry &entry, const CandidateRow &row)
{
    CandidateRecord r;
    r.custCode = row.custCode;
    r.name = row.name;
    r.oldLines = {row.city, row.town, row.address};
    r.newLines = r.oldLines;

    for (const std::string &word : entry.exclusionWords)
        for (const std::string &line : r.oldLines)
            if (ContainsOnBoundary(line, word))
                return std::nullopt;

    // An entry that renames nothing excludes the addresses that already hold both names.
    const std::string joined = r.oldLines[0] + r.oldLines[1] + r.oldLines[2];
    if (!entry.newCity.empty() && ContainsOnBoundary(joined, entry.newCity)
        && ContainsOnBoundary(joined, entry.newTown) && entry.oldCity == entry.newCity
        && entry.oldTown == entry.newTown)
        return std::nullopt;

    ReplaceInLines(entry.oldCity, entry.newCity, r.newLines, r.cursors);
    ReplaceInLines(entry.oldTown, entry.newTown, r.newLines, r.cursors);

    for (int i = 0; i < 3; ++i) {
        if (r.cursors[i] > 0) {
            r.anchorLine = i + 1;
            r.anchorCursor = r.cursors[i];
            break;
        }
    }

    if (entry.valueCount >= 8 && !entry.newPrefecture.empty()) {
        LineCursors fresh{0, 0, 0};
        ReplaceInLines(entry.prefecture, entry.newPrefecture, r.newLines, fresh);
    }

    if (entry.valueCount >= 7) {
        const std::string &code = entry.designatorCode;
        if (code == "#B" || code == "#C")
            ReplaceInLines(oaza(), {}, r.newLines, r.cursors);
        if (code == "#C" || code == "#D") {
            LineCursors fresh{0, 0, 0};
            ReplaceInLines(aza(), {}, r.newLines, fresh);
        }
    }
    return r;
}

void ApplyAreaRules(const std::vector<std::string> &areaLines, std::vector<CandidateRecord> &records)
{
    std::vector<AreaRule> rules;
    rules.reserve(areaLines.size());
    for (const std::string &line : areaLines)
        rules.emplace_back(line);

    for (std::size_t i = 0; i < rules.size(); ++i) {
        const AreaRule &rule = rules[i];
        const std::vector<std::string> exclusionWords = rule.exclusionWords();
        for (CandidateRecord &c : records) {
            if (c.areaRuleApplied)
                continue;

            bool excluded = false;
            for (const std::string &word : exclusionWords)
                if (occursBehindAny(c.newLines, c.cursors, word))
                    excluded = true;
            if (excluded)
                continue;

            const std::string &areaName = rule.areaName();
            if (!areaName.empty() && !occursBehindAny(c.newLines, c.cursors, areaName))
                continue;

            const std::string code = rule.designatorCode();
            LineCursors q{0, 0, 0};
            if (code == "#E") {
                RemoveDuplicateName(c, areaName);
                ReplaceInLines(oaza(), {}, c.newLines, q);
                ReplaceInLines(aza(), {}, c.newLines, q);
            } else if (code == "#B") {
                ReplaceInLines(oaza(), {}, c.newLines, q);
            } else if (code == "#C") {
                ReplaceInLines(oaza(), {}, c.newLines, q);
                ReplaceInLines(aza(), {}, c.newLines, q);
            } else if (code == "#D") {
                ReplaceInLines(aza(), {}, c.newLines, q);
            }

            c.areaRuleApplied = true;

            if (!areaName.empty()) {
                for (std::size_t j = i + 1; j < rules.size(); ++j) {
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
            } else if (c.anchorCursor > 0) {
                std::string &line = c.newLines[c.anchorLine - 1];
                const std::size_t at = std::min(c.anchorCursor, line.size());
                line.insert(at, rule.newAreaName());
            }
        }
    }
}

} // namespace mirvel
