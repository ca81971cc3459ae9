#include "line_fit.h"

#include "address_text.h"
#include "postal_towns.h"

#include "common/sjis.h"

#include <algorithm>

namespace mirvel {
namespace {

bool fitsAsItIs(const AddressLines &lines, const LineWidths &widths)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (widths[i] != 0 && lines[i].size() > widths[i])
            return false;
    return true;
}

// Moves the overflow of each line to the front of the next, cutting at the
// latest of `breaks` (offsets in the joined lines) that fits, or on a
// character boundary when `breaks` is empty or has none that fits. False when
// the last line overflows; `cut` tells whether a cut was no natural place.
bool wrap(AddressLines &lines, const LineWidths &widths, const std::vector<std::size_t> *breaks, bool &cut)
{
    cut = false;
    std::size_t start = 0; // of line i in the joined lines, which never change
    for (std::size_t i = 0; i < lines.size(); start += lines[i].size(), ++i) {
        if (widths[i] == 0 || lines[i].size() <= widths[i])
            continue;
        const bool last = i + 1 == lines.size() || widths[i + 1] == 0;
        if (last)
            return false;
        std::size_t kept = 0;
        if (breaks) {
            const auto after = std::upper_bound(breaks->begin(), breaks->end(), start + widths[i]);
            if (after != breaks->begin() && *std::prev(after) > start)
                kept = *std::prev(after) - start;
        }
        if (kept == 0) {
            kept = CutOnBoundary(lines[i], widths[i]);
            cut = true;
        }
        lines[i + 1] = lines[i].substr(kept) + lines[i + 1];
        lines[i].resize(kept);
    }
    return true;
}

} // namespace

std::vector<std::size_t> NaturalBreaks(std::string_view address, const PostalTowns *postal)
{
    std::vector<std::size_t> breaks;
    if (postal)
        breaks = postal->nameEnds(address);
    std::size_t areaStart = 0;
    if (breaks.empty()) {
        breaks = HeadNameEnds(address);
        areaStart = breaks.empty() ? 0 : breaks.back();
    } else {
        areaStart = breaks.back(); // behind the area the list knows: its house number
    }
    // The house number: in front of it, and behind it.
    const std::string_view rest = address.substr(areaStart);
    const std::size_t number = HouseNumberStart(rest);
    if (number != std::string_view::npos) {
        if (number > 0)
            breaks.push_back(areaStart + number);
        breaks.push_back(areaStart + HouseNumberEnd(rest, number));
    }
    // Behind each blank.
    for (std::size_t at = 0; at < address.size();) {
        const bool lead = IsLeadByte(static_cast<unsigned char>(address[at]));
        if (address[at] == ' ' || address.substr(at).starts_with("\x81\x40"))
            breaks.push_back(at + (lead ? 2 : 1));
        at += lead ? 2 : 1;
    }
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
    // Only between two parts: not at either end.
    std::erase_if(breaks, [&](std::size_t b) { return b == 0 || b >= address.size(); });
    return breaks;
}

LineFit FitLines(AddressLines &lines, const LineWidths &widths, const PostalTowns *postal)
{
    if (fitsAsItIs(lines, widths))
        return LineFit::Fits;

    const std::vector<std::size_t> breaks = NaturalBreaks(lines[0] + lines[1] + lines[2], postal);
    AddressLines fitted = lines;
    bool cut = false;
    if (!wrap(fitted, widths, &breaks, cut)) {
        // Breaking early at natural places may leave too much for the last
        // line; cut on character boundaries, a person looks at it.
        fitted = lines;
        if (!wrap(fitted, widths, nullptr, cut))
            return LineFit::TooLong;
        cut = true;
    }
    lines = std::move(fitted);
    return cut ? LineFit::WrappedToCheck : LineFit::Wrapped;
}

} // namespace mirvel
