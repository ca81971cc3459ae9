// Splitting any bytes must not crash or over-read; joining values and
// splitting the result gives the values back, except a trailing empty value
// of a list of more than one.

#include "common/comma_text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    mirvel::SplitCommaText(input);

    // The values: the input cut at newlines, without 0 bytes (a 0 ends a text).
    std::vector<std::string> values;
    std::string current;
    for (char c : input) {
        if (c == '\n') {
            values.push_back(current);
            current.clear();
        } else if (c != '\0') {
            current += c;
        }
    }
    values.push_back(current);

    std::vector<std::string> expected = values;
    if (expected.size() > 1 && expected.back().empty())
        expected.pop_back();
    if (mirvel::SplitCommaText(mirvel::JoinCommaText(values)) != expected)
        std::abort();
    return 0;
}
