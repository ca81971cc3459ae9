#pragma once
// Sample conversion data and customers made from the merger list (UTF-8 texts;
// callers convert to CP932 where they write the system's files).

#include "mergers.h"

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace mirvel::sample {

// The plain text of a conversion data file: a header, one rule block per
// merger in date order (designators, area renamings, alternatives and
// insertions on a fixed share of them), and a closing rule line so that the
// last block is applied.
std::string ConversionDataText(const std::vector<Merger> &mergers);

// The area names the sample rules rename and the sample addresses use.
const std::vector<std::string> &AreaNames();

struct AddressOptions
{
    std::size_t count = 1000;
    std::string prefecture; // only this prefecture's mergers when set
    std::uint32_t seed = 1;
};

struct Customer
{
    std::string code; // "K000001"
    std::string name;
    std::array<std::string, 3> lines;
};

// "１２３", for house numbers.
std::string FullWidthNumber(unsigned n);
// A house number as shops write them: "１２３番地" or "１－２３－４".
std::string HouseNumber(std::mt19937 &rng);

// Customers with addresses in every form a shop's master holds: pre-merger
// addresses on one line or split over three, with and without the
// prefecture, 大字 and 字, full-width house numbers, and about a fifth that no
// merger concerns.
std::vector<Customer> MakeCustomers(const std::vector<Merger> &mergers, const AddressOptions &options);

} // namespace mirvel::sample
