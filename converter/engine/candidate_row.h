#pragma once

#include <string>

namespace mirvel {

// A row of the work database as the candidate search of a rule returns it;
// every value as text.
struct CandidateRow
{
    std::string custCode; // decimal text
    std::string name;
    std::string city;    // address line 1
    std::string town;    // address line 2
    std::string address; // address line 3
};

} // namespace mirvel
