#pragma once
// Customer masters shaped like the ones companies keep, for the conversion
// benchmarks: real old municipality names from the merger list, today's
// municipalities and towns from the postal town list, the prefecture written,
// the address split over two lines (municipality, then town and number).

#include "tools/sample/mergers.h"
#include "tools/sample/sample_data.h"

#include <filesystem>
#include <string>
#include <vector>

namespace mirvel::bench {

// Today's postal towns (prefecture TAB municipality TAB town, gzip or plain).
struct PostalTown
{
    std::string prefecture;
    std::string municipality;
    std::string town;
};
std::vector<PostalTown> ReadPostalTowns(const std::filesystem::path &file);

struct CompanyMasterOptions
{
    std::size_t count = 100000;
    std::string prefecture; // a regional shop: only this prefecture; empty: every prefecture
    // Share of customers written with a pre-merger address (the rest live
    // where no merger reaches); about 56 % of a national master changes.
    double oldAddressShare = 0.56;
    std::uint32_t seed = 7;
    // The whole address on line 1 wherever it fits the field's 30 bytes (as
    // many shops write it), else on two lines as above. Off: the masters
    // stay as they were measured before.
    bool oneLine = false;
};

// UTF-8 customers, codes "K0000001"... in key order.
std::vector<sample::Customer> MakeCompanyCustomers(const std::vector<sample::Merger> &mergers,
                                                   const std::vector<PostalTown> &postal,
                                                   const CompanyMasterOptions &options);

} // namespace mirvel::bench
