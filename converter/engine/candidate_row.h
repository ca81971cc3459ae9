#pragma once

#include <string>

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

} // namespace mirvel
