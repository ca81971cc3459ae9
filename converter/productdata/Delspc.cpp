/*
 * Removes or adds the trailing spaces of fixed-width text, working on copies: "ab" padded to 4
 * bytes trims back to "ab".
 */
#include "Delspc.h"

namespace mirvel {

std::string TrimRightSpaces(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ')
        --end;
    return std::string(text.substr(0, end));
}

std::string PadRightSpaces(std::string_view text, std::size_t length)
{
    std::string out(text);
    if (out.size() < length)
        out.append(length - out.size(), ' ');
    return out;
}

} // namespace mirvel
