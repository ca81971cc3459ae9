#pragma once
// One changed address of a conversion run: what a rule did to one record. The
// result list is made of these; the window, the terminal and the spreadsheet
// file each show them their own way.

#include "rewrite.h"

#include "common/comma_text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mirvel {

struct AddressChange
{
    // CUSTCODE: the record's number in the load (from 0, in key order), by
    // which Save finds the record again.
    std::int64_t custCode = 0;
    // The record's own code in the master (CP932), by which the shop finds
    // the customer; empty where no master was read (`mirvel rewrite`).
    std::string code;
    std::string name;      // CP932, as the master holds it
    AddressLines oldLines; // as loaded
    AddressLines newLines; // as the rule (or later the user) left them
    // The merger that made the change: the rule's enforcement date (as the
    // conversion data writes it), prefecture and new municipality.
    std::string date;
    std::string prefecture;
    std::string newCity;
    // The rule's old municipality (its old city or county and town, CP932),
    // which the merger named by the three above took in.
    std::string oldPlace;
    // The old address lacks the rule's old city name: the rule was applied on
    // the town name alone, and a person should look. Never set together with
    // alternatives (those are shown first).
    bool check = false;
    // Today's postal list knows the new municipality but not the area that
    // follows it: the merger may have renamed the area too (its forms in the
    // list, if any, are among the alternatives).
    bool unknownArea = false;
    // The possible new addresses, the applied one first: two or more, or none.
    std::vector<AddressLines> alternatives;

    bool hasAlternatives() const { return !alternatives.empty(); }
    // A person should look, whatever the fields make of it.
    bool toCheck() const { return check || unknownArea; }
};

// An address as one comma text of its three lines, as the context menu, the
// spreadsheet file and `mirvel`'s JSON show an alternative.
inline std::string CommaText(const AddressLines &lines)
{
    return JoinCommaText({lines[0], lines[1], lines[2]});
}

} // namespace mirvel
