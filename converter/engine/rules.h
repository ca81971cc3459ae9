#pragma once
// The records of the conversion data file: a rule line (`ConversionEntry`) and
// an area line (`AreaRule`), the classification of lines and the date form of
// the file ("2005/04/01").
//
// Values are reached through position-checked accessors: a missing position
// raises "リストのインデックスが範囲を超えています (%d)" with that position, at
// the moment the value is needed, as a run meets it.

#include "common/error.h"

#include <compare>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel {

struct RuleBlocks; // rule_blocks.h

// Raises the list-index error for `position` when `values` has no such position.
const std::string &ValueAt(const std::vector<std::string> &values, std::size_t position);

// The error of a line with too few values: its text is the list-index
// error's, and the value missing (from 0) is kept for a message that says so.
class ListIndexError : public Error
{
public:
    explicit ListIndexError(std::size_t position);
    std::size_t position() const { return m_position; }

private:
    std::size_t m_position;
};

[[noreturn]] void ThrowListIndexError(std::size_t position);

struct Date
{
    int year = 0;
    int month = 0;
    int day = 0;

    auto operator<=>(const Date &) const = default;
    std::string toString() const; // "2005/04/01"
    static Date today();
};

// Year, month and day separated by "/" (blanks around the text allowed; a
// two-digit year is taken within 50 years of this year). Raises "'%s' は日付ではありません" with
// the text for anything that is not a calendar date.
Date ParseDate(std::string_view text);

enum class LineKind {
    Comment, // begins with "//" after trimming
    Blank,   // empty after trimming
    Area,    // begins with "#" while a rule block is open
    Rule,    // anything else; opens a new rule block
};

LineKind ClassifyLine(std::string_view line, bool blockOpen);

// The area designators that a rule line or an area line asks to delete, as
// its code names them.
enum class Designator {
    None,        // any other code
    Oaza,        // "#B": 大字
    OazaThenAza, // "#C": 大字, then 字
    Aza,         // "#D": 字
    DoubledArea, // "#E", in an area line only: the first of an area name given twice, then as "#C"
};

// The code compared byte for byte: "#B" is Oaza, " #B" is None.
Designator ParseDesignator(std::string_view code);

// Value positions of a rule line. 0 to 5 are required and read when the entry
// is made; the designator code, the new prefecture and the exclusion words are optional.
inline constexpr std::size_t kRulePrefecture = 0;
inline constexpr std::size_t kRuleOldCity = 1;
inline constexpr std::size_t kRuleOldTown = 2;
inline constexpr std::size_t kRuleNewCity = 3;
inline constexpr std::size_t kRuleNewTown = 4;
inline constexpr std::size_t kRuleEnforcementDate = 5;
inline constexpr std::size_t kRuleDesignatorCode = 6;
inline constexpr std::size_t kRuleNewPrefecture = 7;
inline constexpr std::size_t kRuleFirstExclusionWord = 8;

// Value positions of an area line; position 3 is not read.
inline constexpr std::size_t kAreaDesignatorCode = 0;
inline constexpr std::size_t kAreaName = 1;
inline constexpr std::size_t kNewAreaName = 2;
inline constexpr std::size_t kAreaFirstExclusionWord = 4;

// A rule line.
struct ConversionEntry
{
    std::string prefecture;
    std::string oldCity;
    std::string oldTown;
    std::string newCity;
    std::string newTown;
    std::string enforcementDate; // as written in the file
    std::string designatorCode;
    std::string newPrefecture;
    std::vector<std::string> exclusionWords;
    std::size_t valueCount = 0;

    // Whether the line has a value at `position` (an empty one counts).
    bool has(std::size_t position) const { return position < valueCount; }
    // The designator code untrimmed; None when the line has no code.
    Designator designator() const;

    static ConversionEntry fromValues(const std::vector<std::string> &values);
};

// An area line, split when it is applied. Its values are checked only when
// used, so a short line fails at the first record it meets.
class AreaRule
{
public:
    explicit AreaRule(std::string_view rawLine);

    // The code with blanks trimmed: "#B", "#C", "#D", "#E" or anything else.
    std::string designatorCode() const;
    Designator designator() const { return ParseDesignator(designatorCode()); }
    const std::string &areaName() const { return ValueAt(m_values, kAreaName); }
    const std::string &newAreaName() const { return ValueAt(m_values, kNewAreaName); }
    std::vector<std::string> exclusionWords() const;
    std::size_t valueCount() const { return m_values.size(); }

private:
    std::vector<std::string> m_values;
};

// The rule lines of a data file that cannot tell apart the addresses naming
// their old town without its old city (the county). Two rule lines name the
// same place when prefecture and old town are equal and their old cities are
// equal, or one's old city is the other's new city (北設楽郡稲武町 -> 東加茂郡
// 稲武町 -> 豊田市稲武町), and so on along such a chain. A rule line that shares
// prefecture and old town with a line of another place (群馬県 has three 東村)
// cannot convert "群馬県東村…": that address names none of them.
class AmbiguousTowns
{
public:
    AmbiguousTowns() = default;
    // From the rule lines of every block of a data file, the last one too;
    // lines too short to be applied are passed over here, the run reports them
    // where it meets them.
    static AmbiguousTowns fromBlocks(const RuleBlocks &blocks);
    // The same from the data file's `lines` (line 0, the header, is not read).
    static AmbiguousTowns fromLines(const std::vector<std::string> &lines);

    bool contains(const ConversionEntry &entry) const;

private:
    // prefecture, old town, old city, new city of each ambiguous rule line
    std::set<std::vector<std::string>> m_lines;
};

} // namespace mirvel
