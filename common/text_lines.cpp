/*
 * Cuts text into lines or at a separator, and trims blanks from its ends. The splitters return
 * copies, while the trimmed result is a view that is valid only as long as the caller's text.
 */
#include "text_lines.h"

namespace mirvel {

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            // The bounds test comes before the look at the next byte, so a CR at the very end
            // counts as a break alone.
            i += (c == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    // After a final break start equals n, so "a\n" gives one line.
    if (start < n)
        lines.emplace_back(text.substr(start));
    return lines;
}

std::string_view TrimBlanks(std::string_view text)
{
    auto blank = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 1 && u <= 32;
    };
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && blank(text[b]))
        ++b;
    while (e > b && blank(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

std::vector<std::string> SplitOn(std::string_view text, std::string_view separator)
{
    std::vector<std::string> pieces;
    // An empty separator would match at start without advancing it, and the loop would never end.
    if (separator.empty())
        return {std::string(text)};
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        pieces.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return pieces;
        start = at + separator.size();
    }
}

} // namespace mirvel
