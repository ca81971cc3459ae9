#pragma once
// Fitting new address lines into the master's fields before Save. A merged
// town name is often longer than the old one, and a field of the master holds
// a fixed number of bytes (30 for each address line of both masters): a line
// that is longer must never be cut silently. When the lines together fit, the
// overflow of a line moves to the front of the next line, cut on a character
// boundary (a double-byte character is never split), so that the joined
// address stays the same; when they do not, the lines stay as they are and the
// row cannot be written.

#include "rewrite.h"

#include <array>
#include <cstddef>
#include <limits>

namespace mirvel {

// The width in bytes of each address line's field; 0 for a line the master
// does not have (the address master has two), whose text is not written.
using LineWidths = std::array<std::size_t, 3>;

// No limits: lines are never wrapped.
inline constexpr LineWidths kUnlimitedLines{std::numeric_limits<std::size_t>::max(),
                                            std::numeric_limits<std::size_t>::max(),
                                            std::numeric_limits<std::size_t>::max()};

enum class LineFit {
    Fits,     // every line fits its field as it is
    Wrapped,  // fits after moving overflow to the following line(s)
    TooLong,  // the address does not fit the fields: not to be written
};

// Fits `lines` into `widths` in place (unchanged unless the result is Wrapped).
LineFit FitLines(AddressLines &lines, const LineWidths &widths);

} // namespace mirvel
