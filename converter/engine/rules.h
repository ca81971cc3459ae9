#pragma once
// The records of the conversion data file: a rule line (`ConversionEntry`) and
// an area line (`AreaRule`), the classification of lines and the date form of
// the file ("2005/04/01").
//
// Values are reached through position-checked accessors: a missing position
// raises "リストのインデックスが範囲を超えています (%d)" with that position, at
// the moment the value is needed, as a run meets it.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel {

// Raises the list-index error for `position` when `values` has no such position.
const std::string &ValueAt(const std::vector<std::string> &values, std::size_t position);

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

// A rule line. Positions 0 to 5 are required and read when the entry is made;
// 6, 7 and 8 on are optional.
struct ConversionEntry
{
    std::string prefecture;      // 0
    std::string oldCity;         // 1
    std::string oldTown;         // 2
    std::string newCity;         // 3
    std::string newTown;         // 4
    std::string enforcementDate; // 5, as written in the file
    std::string designatorCode;  // 6
    std::string newPrefecture;   // 7
    std::vector<std::string> exclusionWords; // 8 on
    std::size_t valueCount = 0;

    static ConversionEntry fromValues(const std::vector<std::string> &values);
};

// An area line, split when it is applied. Its values are checked only when
// used, so a short line fails at the first record it meets.
class AreaRule
{
public:
    explicit AreaRule(std::string_view rawLine);

    // Position 0 with blanks trimmed: "#B", "#C", "#D", "#E" or anything else.
    std::string designatorCode() const;
    const std::string &areaName() const { return ValueAt(m_values, 1); }
    const std::string &newAreaName() const { return ValueAt(m_values, 2); }
    // Positions 4 on; position 3 is not read.
    std::vector<std::string> exclusionWords() const;
    std::size_t valueCount() const { return m_values.size(); }

private:
    std::vector<std::string> m_values;
};

} // namespace mirvel
