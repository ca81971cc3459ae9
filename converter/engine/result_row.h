#pragma once
// A row of the result list: one address that one rule changed.

#include <array>
#include <string>
#include <vector>

namespace mirvel {

// Each entry is JoinCommaText of one possible new address (line 1, 2, 3); the
// first is the address that was applied. A list always holds two entries or
// more; an empty list means the row has no alternatives.
using AddressAlternatives = std::vector<std::string>;

struct ResultRow
{
    // Positions of the sub-items.
    enum SubItem {
        Name = 0,
        OldLine1,
        OldLine2,
        OldLine3,
        NewLine1,
        NewLine2,
        NewLine3,
        EnforcementDate,
        SubItemCount
    };

    std::string caption; // CUSTCODE of the work-database row, decimal text
    std::array<std::string, SubItemCount> subItems;
    // 0: has alternatives; 1: the old address lacks the rule's old city name;
    // -1: no picture.
    int imageIndex = -1;
    AddressAlternatives alternatives; // owned by the row
};

} // namespace mirvel
