#pragma once
// A shop's customers: names, and addresses written as people write them, in
// the three 30-byte address lines of the masters (UTF-8 texts; callers
// convert to CP932 where they write the system's files).
//
// Most customers live at today's addresses; the others at an address of a
// municipality that a merger ended, in one of its own areas (places.h). An
// address is the prefecture (mostly), the county (for about half of those
// that have one), the municipality, the area (大字 in front of some rural
// ones), the house number in one of the forms people write (１２３番地,
// １２３番地の４, １２－３, 1-2-3, ２丁目５番１３号 ...) and sometimes a building.
// It is split over the lines where a person splits it: after the
// municipality, or before the house number, never inside a name or number.

#include "places.h"

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace mirvel::sample {

struct Customer
{
    std::string code; // "K000001"
    std::string name;
    std::array<std::string, 3> lines;
};

// The address fields of both masters hold 30 bytes of code page 932.
constexpr std::size_t kAddressLineBytes = 30;

struct CustomerOptions
{
    std::size_t count = 1000;
    std::string prefecture;   // a regional shop: only this prefecture; empty: every prefecture
    std::uint32_t seed = 1;
    double oldShare = 0.3;    // customers at an address that a merger ended
    // Customers who leave the prefecture out (a regional shop's master; the
    // run's default prefecture stands for it).
    double withoutPrefecture = 0;
    int codeDigits = 6; // codes "K000001"
};

// "１２３" for 123.
std::string FullWidthNumber(unsigned n);

// The bytes `utf8` takes in code page 932 (ASCII one, the rest two).
std::size_t Cp932Bytes(const std::string &utf8);

// Deterministic for a seed. Raises std::runtime_error when the places hold
// nobody for the prefecture.
std::vector<Customer> MakeCustomers(const Places &places, const CustomerOptions &options);

} // namespace mirvel::sample
