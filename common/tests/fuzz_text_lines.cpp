// Splitting any bytes into lines must not crash; no line holds a break, and
// the lines and their breaks account for every byte.

#include "common/text_lines.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto lines = mirvel::SplitLines(text);
    std::size_t bytes = 0;
    for (const auto &line : lines) {
        if (line.find_first_of("\r\n") != std::string::npos)
            std::abort();
        bytes += line.size();
        mirvel::TrimBlanks(line);
    }
    // Every CR and LF byte belongs to a break; every other byte to a line.
    std::size_t breakBytes = 0;
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == '\r' || text[i] == '\n')
            ++breakBytes;
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == size || text[i + 1] != '\n')))
            ++breaks;
    }
    if (bytes + breakBytes != size)
        std::abort();
    if (lines.size() < breaks || lines.size() > breaks + 1)
        std::abort();
    return 0;
}
