#include "line_fit.h"

#include "common/sjis.h"

namespace mirvel {

LineFit FitLines(AddressLines &lines, const LineWidths &widths)
{
    bool fits = true;
    for (std::size_t i = 0; i < lines.size(); ++i)
        fits = fits && (widths[i] == 0 || lines[i].size() <= widths[i]);
    if (fits)
        return LineFit::Fits;

    AddressLines fitted = lines;
    for (std::size_t i = 0; i < fitted.size(); ++i) {
        if (widths[i] == 0 || fitted[i].size() <= widths[i])
            continue;
        const bool last = i + 1 == fitted.size() || widths[i + 1] == 0;
        if (last)
            return LineFit::TooLong;
        const std::size_t kept = CutOnBoundary(fitted[i], widths[i]);
        fitted[i + 1] = fitted[i].substr(kept) + fitted[i + 1];
        fitted[i].resize(kept);
    }
    lines = std::move(fitted);
    return LineFit::Wrapped;
}

} // namespace mirvel
