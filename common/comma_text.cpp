/*
 * Reads and writes lists of values on one line, in two dialects. SplitCommaText and JoinCommaText
 * belong together and share isBlank(), so that the blanks the reader takes as separators are those
 * the writer puts in quotes; a change to one must be matched in the other. SplitCsvRecord stands
 * alone: it keeps blanks and gives one empty field for an empty line, where SplitCommaText gives
 * no values.
 */
#include "comma_text.h"

namespace mirvel {
namespace {

bool isBlank(unsigned char c)
{
    return c >= 1 && c <= 32;
}

} // namespace

std::vector<std::string> SplitCommaText(std::string_view line)
{
    std::vector<std::string> values;
    const std::size_t n = line.size();
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(line[k]); };
    auto skipBlanks = [&] {
        while (i < n && isBlank(at(i)))
            ++i;
    };

    skipBlanks();
    // Each round reads one value and then at most one comma. "a, ,b" gives a, an empty value and
    // b: the second round starts on a comma, takes nothing and steps over it.
    while (i < n && at(i) != 0) {
        std::string value;
        if (at(i) == '"') {
            ++i;
            while (i < n && at(i) != 0) {
                if (at(i) == '"') {
                    if (i + 1 < n && at(i + 1) == '"') {
                        value += '"';
                        i += 2;
                        continue;
                    }
                    ++i; // the closing quote
                    break;
                }
                value += line[i++];
            }
        } else {
            const std::size_t start = i;
            while (i < n && at(i) > 32 && at(i) != ',')
                ++i;
            value.assign(line.substr(start, i - start));
        }
        values.push_back(std::move(value));

        skipBlanks();
        if (i < n && at(i) == ',') {
            ++i;
            skipBlanks();
        }
    }
    return values;
}

std::string JoinCommaText(const std::vector<std::string> &values)
{
    // Without this case the list would come out as empty text, which SplitCommaText reads as no
    // values at all.
    if (values.size() == 1 && values.front().empty())
        return "\"\"";

    std::string out;
    for (std::size_t v = 0; v < values.size(); ++v) {
        if (v > 0)
            out += ',';
        const std::string &value = values[v];
        bool quote = false;
        for (unsigned char c : value) {
            if (isBlank(c) || c == '"' || c == ',') {
                quote = true;
                break;
            }
        }
        if (!quote) {
            out += value;
            continue;
        }
        out += '"';
        for (char c : value) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::vector<std::string> SplitCsvRecord(std::string_view line)
{
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(std::move(field));
            // A moved-from string has no promised content, so it is cleared before the next field
            // is gathered.
            field.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    fields.push_back(std::move(field));
    return fields;
}

} // namespace mirvel
