/*
 * Fills message templates in one pass from left to right; inserted text is not scanned again, so a
 * "%s" inside an argument stays as it is.
 */
#include "error.h"

namespace mirvel {

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args)
{
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '%' && i + 1 < format.size()) {
            const char k = format[i + 1];
            if (k == '%') {
                out += '%';
                ++i;
                continue;
            }
            // A "%" before any other letter is copied unchanged.
            if ((k == 's' || k == 'd') && arg != args.end()) {
                out += *arg++;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace mirvel
