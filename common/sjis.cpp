#include "sjis.h"


namespace mirvel {

std::size_t FindOnBoundary(std::string_view text, std::string_view name)
{
    if (name.empty())
        return std::string_view::npos;
    // `walk` stays on character boundaries and follows the candidate matches
    // that find() yields, so the whole search is one pass over the text.
    std::size_t walk = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t p = text.find(name, from);
        if (p == std::string_view::npos)
            return p;
        while (walk < p)
            walk += IsLeadByte(static_cast<unsigned char>(text[walk])) ? 2 : 1;
        if (walk == p)
            return p;
        from = p + 1; // p is a trail byte
    }
}

std::size_t CutOnBoundary(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    std::size_t walk = 0;
    while (walk < maxBytes) {
        const std::size_t step = IsLeadByte(static_cast<unsigned char>(text[walk])) ? 2 : 1;
        if (walk + step > maxBytes)
            break;
        walk += step;
    }
    return walk;
}

} // namespace mirvel
