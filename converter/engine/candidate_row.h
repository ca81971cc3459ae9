#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirvel {

// A candidate address as the search of a rule block gives it to the engine:
// a row of the work database (WorkDatabase::SearchCandidates) or of the table
// in memory (MemoryAddressTable); every value as text. Header only, in a
// target of its own (mirvel_candidate_row), so that the work database needs
// nothing else of the engine.
struct CandidateRow
{
    std::string custCode; // decimal text
    std::string name;
    std::string city;    // address line 1
    std::string town;    // address line 2
    std::string address; // address line 3
};

// The row number that `custCode` writes in decimal; nothing when it writes
// none, or one of `rows` or more.
inline std::optional<std::size_t> RowNumber(std::string_view custCode, std::size_t rows)
{
    std::size_t row = 0;
    const auto [end, ec] = std::from_chars(custCode.data(), custCode.data() + custCode.size(), row);
    if (ec != std::errc() || end != custCode.data() + custCode.size() || row >= rows)
        return std::nullopt;
    return row;
}

} // namespace mirvel
