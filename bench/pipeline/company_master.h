#pragma once
// Customer masters shaped like the ones companies keep, for the conversion
// benchmarks: the sample's customers (tools/sample/customers.h) at today's
// addresses and, about three in ten, at an address that a merger ended, in an
// area that was the old municipality's own; the prefecture always written.

#include "tools/sample/customers.h"
#include "tools/sample/places.h"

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

// The places of the lists in data/: the merger folder, today's postal towns,
// and the lists with codes in the folder of the latter.
sample::Places ReadCompanyPlaces(const std::filesystem::path &mergers, const std::filesystem::path &postalTowns);

struct CompanyMasterOptions
{
    std::size_t count = 100000;
    std::string prefecture; // a regional shop: only this prefecture; empty: every prefecture
    // Share of customers written with a pre-merger address (the rest live
    // where no merger reaches).
    double oldAddressShare = 0.3;
    std::uint32_t seed = 7;
    // The whole address on line 1 wherever it fits the field's 30 bytes;
    // else as the sample writes it.
    bool oneLine = false;
};

// UTF-8 customers, codes "K0000001"... in key order.
std::vector<sample::Customer> MakeCompanyCustomers(const sample::Places &places, const CompanyMasterOptions &options);

} // namespace mirvel::bench
