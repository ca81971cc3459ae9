/*
 * Turns the text of a conversion data file into records and finds the towns whose name alone does
 * not settle the place. ClassifyLine sorts raw lines for ReadRuleBlocks; the split values then
 * become a ConversionEntry, or stay inside an AreaRule until asked for. Both read required values
 * through ValueAt, so a short line ends in ListIndexError. AmbiguousTowns groups the rule lines of
 * all blocks once and afterwards answers lookups by the same four-part key.
 */
#include "rules.h"

#include "rule_blocks.h"

#include "common/comma_text.h"
#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <numeric>

namespace mirvel {

ListIndexError::ListIndexError(std::size_t position)
    : Error(FormatText(ToCp932("リストのインデックスが範囲を超えています (%d)"), {std::to_string(position)}))
    , m_position(position)
{
}

void ThrowListIndexError(std::size_t position)
{
    throw ListIndexError(position);
}

// The reference points into `values`, so it must not outlive that vector or a change to it.
const std::string &ValueAt(const std::vector<std::string> &values, std::size_t position)
{
    if (position >= values.size())
        ThrowListIndexError(position);
    return values[position];
}

std::string Date::toString() const
{
    // A four-digit year gives 10 characters and the terminator; snprintf cuts off longer text
    // instead of overrunning the array.
    char text[16];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", year, month, day);
    return text;
}

Date Date::today()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // std::tm counts years from 1900 and months from 0.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

namespace {

bool isLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12, because it indexes the table unchecked.
int daysInMonth(int y, int m)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// Reads 1 to 4 ASCII digits at `pos`.
bool readNumber(std::string_view text, std::size_t &pos, int &value, std::size_t &digits)
{
    value = 0;
    digits = 0;
    // Takes up to five digits, so a fifth is noticed and refused below, while the value stays
    // under 100000 and cannot overflow.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 5) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    return digits > 0 && digits <= 4;
}

} // namespace

Date ParseDate(std::string_view text)
{
    // Throws on every call; the Date return type merely allows `return fail();`. The message
    // carries the text as given, blanks included.
    auto fail = [&]() -> Date {
        static const std::string format = ToCp932("'%s' は日付ではありません");
        throw Error(FormatText(format, {text}));
    };
    std::string_view t = text;
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ')
        t.remove_suffix(1);

    std::size_t pos = 0;
    int parts[3];
    std::size_t digits[3];
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= t.size() || t[pos] != '/')
                return fail();
            ++pos;
        }
        if (!readNumber(t, pos, parts[i], digits[i]))
            return fail();
    }
    // Anything left behind the day, such as a time, makes the text invalid.
    if (pos != t.size())
        return fail();

    Date d{parts[0], parts[1], parts[2]};
    // The digits written decide, not the value: "05" is completed to a full year, "0005" stays
    // year 5.
    if (digits[0] <= 2) {
        // A two-digit year lies within 50 years before or after this year.
        const int centuryBase = Date::today().year - 50;
        // If this year is 2025, centuryBase is 1975: 80 becomes 1980, while 5 becomes 1905, lies
        // below 1975 and moves on to 2005.
        d.year += centuryBase / 100 * 100;
        if (d.year < centuryBase)
            d.year += 100;
    }
    // The month is tested before daysInMonth is called, which relies on it.
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > daysInMonth(d.year, d.month))
        return fail();
    return d;
}

LineKind ClassifyLine(std::string_view line, bool blockOpen)
{
    const std::string_view trimmed = TrimBlanks(line);
    if (trimmed.empty())
        return LineKind::Blank;
    if (trimmed.starts_with("//"))
        return LineKind::Comment;
    // front() needs the test for empty text above.
    if (blockOpen && trimmed.front() == '#')
        return LineKind::Area;
    return LineKind::Rule;
}

Designator ParseDesignator(std::string_view code)
{
    if (code == "#B")
        return Designator::Oaza;
    if (code == "#C")
        return Designator::OazaThenAza;
    if (code == "#D")
        return Designator::Aza;
    if (code == "#E")
        return Designator::DoubledArea;
    return Designator::None;
}

Designator ConversionEntry::designator() const
{
    return has(kRuleDesignatorCode) ? ParseDesignator(designatorCode) : Designator::None;
}

ConversionEntry ConversionEntry::fromValues(const std::vector<std::string> &values)
{
    // Required values are read in position order, so the error names the first one missing: a line
    // of four values fails with position 4.
    ConversionEntry e;
    e.prefecture = ValueAt(values, kRulePrefecture);
    e.oldCity = ValueAt(values, kRuleOldCity);
    e.oldTown = ValueAt(values, kRuleOldTown);
    e.newCity = ValueAt(values, kRuleNewCity);
    e.newTown = ValueAt(values, kRuleNewTown);
    e.enforcementDate = ValueAt(values, kRuleEnforcementDate);
    // Must be set before the has() calls below, which compare against it.
    e.valueCount = values.size();
    if (e.has(kRuleDesignatorCode))
        e.designatorCode = values[kRuleDesignatorCode];
    if (e.has(kRuleNewPrefecture))
        e.newPrefecture = values[kRuleNewPrefecture];
    if (e.has(kRuleFirstExclusionWord))
        e.exclusionWords.assign(values.begin() + kRuleFirstExclusionWord, values.end());
    return e;
}

AreaRule::AreaRule(std::string_view rawLine)
    : m_values(SplitCommaText(rawLine))
{
}

std::string AreaRule::designatorCode() const
{
    return std::string(TrimBlanks(ValueAt(m_values, kAreaDesignatorCode)));
}

std::vector<std::string> AreaRule::exclusionWords() const
{
    // Without this test, begin() plus the offset would pass the end of a line with fewer than four
    // values.
    if (m_values.size() <= kAreaFirstExclusionWord)
        return {};
    return {m_values.begin() + kAreaFirstExclusionWord, m_values.end()};
}

namespace {

// fromBlocks reads the old city and new city back as elements 2 and 3, and contains() must build
// an identical key, so the order matters.
std::vector<std::string> ambiguityKey(std::string_view prefecture, std::string_view oldTown, std::string_view oldCity,
                                      std::string_view newCity)
{
    return {std::string(prefecture), std::string(oldTown), std::string(oldCity), std::string(newCity)};
}

} // namespace

AmbiguousTowns AmbiguousTowns::fromLines(const std::vector<std::string> &lines)
{
    return fromBlocks(ReadRuleBlocks(lines));
}

AmbiguousTowns AmbiguousTowns::fromBlocks(const RuleBlocks &blocks)
{
    // Rule lines grouped by prefecture and old town; a group is ambiguous when
    // its lines fall into more than one place (chains joined).
    std::map<std::pair<std::string, std::string>, std::set<std::vector<std::string>>> groups;
    for (const RuleBlock &block : blocks.blocks) {
        const std::vector<std::string> &v = block.ruleValues;
        // A line that passes has at least three values, which covers the prefecture and old city
        // read unchecked below.
        if (v.size() <= kRuleOldTown || v[kRuleOldTown].empty())
            continue;
        const std::string newCity = v.size() > kRuleNewCity ? v[kRuleNewCity] : std::string();
        // The set merges lines equal in all four parts, so a repeated rule does not make a town
        // ambiguous.
        groups[{v[kRulePrefecture], v[kRuleOldTown]}].insert(
            ambiguityKey(v[kRulePrefecture], v[kRuleOldTown], v[kRuleOldCity], newCity));
    }

    AmbiguousTowns result;
    for (const auto &[key, distinct] : groups) {
        if (distinct.size() < 2)
            continue;
        const std::vector<std::vector<std::string>> members(distinct.begin(), distinct.end());
        // A union-find forest: place[i] is the parent of member i, and a root is its own parent.
        // Members with the same root are one place.
        std::vector<std::size_t> place(members.size());
        std::iota(place.begin(), place.end(), 0);
        // Shortens the path while climbing by pointing each visited member at its grandparent.
        auto root = [&](std::size_t i) {
            while (place[i] != i)
                i = place[i] = place[place[i]];
            return i;
        };
        // Equal old cities are one place; so is a line whose new city is
        // another's old city (the next step of a chain).
        std::map<std::string_view, std::size_t> byOldCity;
        // The keys are views into `members`, which stays unchanged while the map is in use. The
        // first member with an old city represents it, and later ones are joined to it.
        for (std::size_t i = 0; i < members.size(); ++i)
            if (const auto [it, fresh] = byOldCity.emplace(members[i][2], i); !fresh)
                place[root(i)] = root(it->second);
        // Runs after the map is complete, since the next step of a chain can stand at any index. A
        // -> B and B -> C join through B; A -> D and C -> D stay apart, as D is no member's old
        // city. An empty new city is skipped, or it would match an empty old city.
        for (std::size_t i = 0; i < members.size(); ++i)
            if (const auto it = byOldCity.find(members[i][3]); !members[i][3].empty() && it != byOldCity.end())
                place[root(i)] = root(it->second);
        bool onePlace = true;
        for (std::size_t i = 1; i < members.size(); ++i)
            onePlace = onePlace && root(i) == root(0);
        // The whole group goes in, including lines that share a place with one another.
        if (!onePlace)
            result.m_lines.insert(members.begin(), members.end());
    }
    return result;
}

bool AmbiguousTowns::contains(const ConversionEntry &entry) const
{
    return !m_lines.empty()
           && m_lines.count(ambiguityKey(entry.prefecture, entry.oldTown, entry.oldCity, entry.newCity)) > 0;
}

} // namespace mirvel
