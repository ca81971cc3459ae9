#pragma once
// Synthetic conversion data made from the merger list, for tests and
// benchmarks of the engine (UTF-8 text; callers convert to CP932). Its area
// renamings use invented area names: the customers of customers.h live in
// real areas and never meet them.

#include "mergers.h"

#include <string>
#include <vector>

namespace mirvel::sample {

// The plain text of a conversion data file: a header, one rule block per
// merger in date order (designators, area renamings, alternatives and
// insertions on a fixed share of them), and a closing rule line so that the
// last block is applied.
std::string ConversionDataText(const std::vector<Merger> &mergers);

} // namespace mirvel::sample
