#pragma once
// Fitting new address lines into the master's fields before Save. A merged
// town name is often longer than the old one, and a field of the master holds
// a fixed number of bytes (30 for each address line of both masters): a line
// that is longer must never be cut silently. When the lines together fit, the
// overflow of a line moves to the front of the next line, so that the joined
// address stays the same; when they do not, the lines stay as they are and the
// row cannot be written.
//
// A line is broken where a person would break it, as a delivery label or an
// invoice shows it: after the prefecture, the county, the municipality or the
// ward; between the area name and its house number; behind the house number;
// behind a blank. Never inside a run of digits, a house number with its 番地,
// 番, 号 or 丁目, or a place name. The latest such place that fits is taken.
// Only where no such place fits is a line cut on a character boundary (a
// double-byte character is never split), and the row is marked for a person
// to look at.

#include "rewrite.h"

#include <array>
#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

namespace mirvel {

class PostalTowns;

// The width in bytes of each address line's field; 0 for a line the master
// does not have (the address master has two), whose text is not written.
using LineWidths = std::array<std::size_t, 3>;

// No limits: lines are never wrapped.
inline constexpr LineWidths kUnlimitedLines{std::numeric_limits<std::size_t>::max(),
                                            std::numeric_limits<std::size_t>::max(),
                                            std::numeric_limits<std::size_t>::max()};

enum class LineFit {
    Fits,          // every line fits its field as it is
    Wrapped,       // fits after moving overflow to the following line(s), at natural places
    WrappedToCheck, // fits only when cut where no person would break: to check
    TooLong,       // the address does not fit the fields: not to be written
};

// The byte offsets of `address` (one text) at which a person may break it,
// in order. Today's postal list, when given, knows the names exactly; without
// it (or for a municipality it lacks) they are told by their last characters.
std::vector<std::size_t> NaturalBreaks(std::string_view address, const PostalTowns *postal = nullptr);

// Fits `lines` into `widths` in place (unchanged unless the result is Wrapped
// or WrappedToCheck).
LineFit FitLines(AddressLines &lines, const LineWidths &widths, const PostalTowns *postal = nullptr);

} // namespace mirvel
