#pragma once
// Rewriting the address of one candidate under one rule block.
//
// The three address lines are Shift-JIS byte strings; offsets and lengths count
// bytes. Every step searches a line from a per-line cursor, so a later step
// looks only behind the text that earlier steps wrote, and no search ever
// begins a match on the trail byte of a double-byte character.

#include "candidate_row.h"
#include "rules.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel {

using AddressLines = std::array<std::string, 3>;
using LineCursors = std::array<std::size_t, 3>;

// A candidate address while one rule block is applied.
struct CandidateRecord
{
    std::string custCode;
    std::string name;
    AddressLines oldLines;
    AddressLines newLines;
    LineCursors cursors{0, 0, 0};
    // The first new line (1 to 3) whose cursor was above 0 right after the city
    // and town names were replaced, and that cursor; 0 and 0 when none was.
    int anchorLine = 0;
    std::size_t anchorCursor = 0;
    bool areaRuleApplied = false;
    // Each entry is JoinCommaText of one possible new address; the first is the
    // applied one. Empty when the record has no alternatives.
    std::vector<std::string> alternatives;
};

// Replaces the first occurrence of `oldName` behind `cursor` (on a character
// boundary of the text behind the cursor) by `newName`; the cursor moves just
// behind the inserted name. Unchanged text, cursor and a cleared flag when not
// found; an empty name or an empty rest is never found.
std::string ReplaceFirst(std::string_view oldName, std::string_view newName, std::string_view text,
                         std::size_t &cursor, bool &replaced);

// ReplaceFirst over lines 1, 2, 3 in turn, stopping at the first line where it
// replaced. Returns the flag.
bool ReplaceInLines(std::string_view oldName, std::string_view newName, AddressLines &lines,
                    LineCursors &cursors);

// Removes the first occurrence of `name` from the first new line that holds it
// twice; other lines stay as they are.
void RemoveDuplicateName(CandidateRecord &record, std::string_view name);

// What ApplyEntry made of a candidate.
struct EntryOutcome
{
    std::optional<CandidateRecord> record; // nothing: the entry leaves the candidate alone
    // Left alone because the address names the town without its county and
    // the data file holds the town name for another place as well.
    bool ambiguousWithoutCounty = false;
};

// The record of `row` under `entry`. An address that lacks the entry's old
// city but names its old town with nothing in front of it but the prefecture
// and blanks ("愛知県一色町…" for 幡豆郡一色町) is converted as well, the new
// city written in front of the new town name, unless `townAmbiguous` (the
// data file names that town for another place too). Another place in front of
// the town name ("四日市市大宮町" for 度会郡大宮町) excludes the candidate.
EntryOutcome ApplyEntry(const ConversionEntry &entry, const CandidateRow &row, bool townAmbiguous);
// As above, for a town name that no other rule line of the file shares.
std::optional<CandidateRecord> ApplyEntry(const ConversionEntry &entry, const CandidateRow &row);

// Applies the block's area lines (raw texts in file order) to its records in
// place, attaching alternatives. Raises the list-index error for an area line
// too short for what it does.
void ApplyAreaRules(const std::vector<std::string> &areaLines, std::vector<CandidateRecord> &records);

} // namespace mirvel
