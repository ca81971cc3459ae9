#pragma once
// Many addresses run through a conversion data text as a conversion run runs
// the loaded records, in memory: the builder's checks of its own output.

#include "converter/engine/rewrite.h"

#include <string>
#include <vector>

namespace mirvel::cvdata {

// One address of a trial (UTF-8), with the default prefecture of its run
// (empty: none), as the settings of a shop that writes no prefecture set it.
struct TrialAddress
{
    std::string defaultPrefecture;
    AddressLines lines;
};

struct TrialOutcome
{
    AddressLines lines;     // UTF-8, as the run left them
    bool ambiguous = false; // left alone: no county and a town name of several places
    // The alternatives of the last row the run listed for it (UTF-8, the
    // applied address first), as the result list offers them to a person;
    // empty when that row had none.
    std::vector<AddressLines> alternatives;
};

// Runs every rule block of `fileLines` (CP932, over all dates) over the
// addresses, one run per default prefecture; outcomes in the order given.
std::vector<TrialOutcome> RunTrial(const std::vector<std::string> &fileLines,
                                   const std::vector<TrialAddress> &addresses);

} // namespace mirvel::cvdata
