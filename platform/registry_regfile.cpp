// The registry stand-in of platforms without a registry: a ".reg" export file.

#include "registry.h"

#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"

#include <fstream>
#include <sstream>

namespace mirvel {
namespace {

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

void appendUtf8(std::string &out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The file's text in UTF-8: UTF-16 LE after its byte-order mark, else UTF-8
// with or without one. A lone surrogate becomes U+FFFD.
std::string decodeText(const std::string &bytes)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF
        && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::string out;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            std::uint32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
            if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
                const std::uint32_t lo =
                    static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
                if (lo >= 0xDC00 && lo < 0xE000) {
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    i += 2;
                }
            }
            appendUtf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
        }
        return out;
    }
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return bytes.substr(3);
    return bytes;
}

// A quoted text starting at `text[at]` (the opening quote), with \\ and \"
// escapes; `at` moves past the closing quote. nullopt when unterminated.
std::optional<std::string> readQuoted(std::string_view text, std::size_t &at)
{
    std::string out;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            out.push_back(text[++i]);
        } else if (text[i] == '"') {
            at = i + 1;
            return out;
        } else {
            out.push_back(text[i]);
        }
    }
    return std::nullopt;
}

struct Parsed
{
    std::string key; // UTF-8, below HKEY_CURRENT_USER
    std::string name;
    RegistryValue value; // String: still UTF-8 here
};

std::optional<RegistryValue> parseData(std::string_view data)
{
    RegistryValue v;
    if (data.starts_with("\"")) {
        std::size_t at = 0;
        auto text = readQuoted(data, at);
        if (!text)
            return std::nullopt;
        v.type = RegistryType::String;
        v.text = std::move(*text);
        return v;
    }
    if (data.starts_with("dword:")) {
        const std::string digits(TrimBlanks(data.substr(6)));
        std::size_t used = 0;
        try {
            const unsigned long n = std::stoul(digits, &used, 16);
            if (used != digits.size() || digits.size() > 8)
                return std::nullopt;
            v.type = RegistryType::Dword;
            v.number = static_cast<std::uint32_t>(n);
            return v;
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }
    if (data == "-")
        return std::nullopt; // a deletion in an export: no value
    v.type = RegistryType::Other; // hex:, hex(2): and the other typed forms
    v.text = std::string(data);
    return v;
}

std::vector<Parsed> parseFile(const std::filesystem::path &file, const std::string &bytes)
{
    const std::vector<std::string> lines = SplitLines(decodeText(bytes));
    std::size_t i = 0;
    while (i < lines.size() && TrimBlanks(lines[i]).empty())
        ++i;
    if (i == lines.size()
        || (TrimBlanks(lines[i]) != "Windows Registry Editor Version 5.00" && TrimBlanks(lines[i]) != "REGEDIT4"))
        throw Error("not a registry export file: " + file.string());

    static constexpr std::string_view kHive = "HKEY_CURRENT_USER\\";
    std::vector<Parsed> values;
    std::optional<std::string> key; // nullopt: outside the current user's hive
    for (++i; i < lines.size(); ++i) {
        std::string line(TrimBlanks(lines[i]));
        // hex data may continue over lines ending in a backslash
        while (line.ends_with("\\") && !line.starts_with("[") && i + 1 < lines.size())
            line = line.substr(0, line.size() - 1) + std::string(TrimBlanks(lines[++i]));
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            key.reset();
            if (line.back() == ']' && line.size() > 2 && line[1] != '-') {
                const std::string_view path = std::string_view(line).substr(1, line.size() - 2);
                if (path.size() > kHive.size() && sameIgnoringCase(path.substr(0, kHive.size()), kHive))
                    key = std::string(path.substr(kHive.size()));
            }
            continue;
        }
        if (!key)
            continue;
        std::string name;
        std::size_t at = 0;
        if (line.front() == '@') {
            at = 1;
        } else if (line.front() == '"') {
            auto quoted = readQuoted(line, at);
            if (!quoted)
                continue;
            name = std::move(*quoted);
        } else {
            continue;
        }
        const std::string_view rest = TrimBlanks(std::string_view(line).substr(at));
        if (!rest.starts_with("="))
            continue;
        if (auto value = parseData(TrimBlanks(rest.substr(1))))
            values.push_back({*key, std::move(name), std::move(*value)});
    }
    return values;
}

} // namespace

RegFileRegistry::RegFileRegistry(std::filesystem::path file)
    : m_file(std::move(file))
{
}

std::string RegFileRegistry::location() const
{
    try {
        return Utf8ToCp932(m_file.string());
    } catch (const EncodingError &) {
        return m_file.string();
    }
}

std::optional<RegistryValue> RegFileRegistry::readValue(std::string_view keyPath, std::string_view name) const
{
    std::error_code ec;
    if (!std::filesystem::exists(m_file, ec))
        return std::nullopt;
    std::ifstream in(m_file, std::ios::binary);
    if (!in)
        throw Error("cannot read the registry file " + m_file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();

    std::string wantedKey, wantedName;
    try {
        wantedKey = Cp932ToUtf8(keyPath);
        wantedName = Cp932ToUtf8(name);
    } catch (const EncodingError &) {
        return std::nullopt;
    }
    std::optional<RegistryValue> found;
    for (auto &v : parseFile(m_file, bytes.str()))
        if (sameIgnoringCase(v.key, wantedKey) && sameIgnoringCase(v.name, wantedName))
            found = std::move(v.value); // a later line of an export overrides an earlier one
    if (found && found->type == RegistryType::String) {
        try {
            found->text = Utf8ToCp932(found->text);
        } catch (const EncodingError &) {
            throw Error(FormatText(Sjis("'%s' の値を Shift-JIS に変換できません"), {name}));
        }
    }
    return found;
}

#ifndef _WIN32
std::unique_ptr<Registry> OpenUserRegistry(const DeploymentSettings &settings)
{
    return std::make_unique<RegFileRegistry>(settings.registryFile());
}
#endif

} // namespace mirvel
