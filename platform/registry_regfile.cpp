// The registry stand-in of platforms without a registry: a ".reg" export file.

#include "registry.h"

#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"
#include "common/whole_file.h"

#include <algorithm>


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

// Where `bytes` stop being UTF-8 (npos: they are UTF-8 throughout).
std::size_t firstInvalidUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > bytes.size() || (n == 2 && c < 0xC2))
            return i;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
                return i;
        i += n;
    }
    return std::string_view::npos;
}

// A file that is neither UTF-16, UTF-8 nor Shift-JIS: the line (from 1) of
// its first byte that is no UTF-8.
struct EncodingProblem
{
    std::size_t line;
};

// The file's text in UTF-8: UTF-16 LE after its byte-order mark, else UTF-8
// with or without one, else Shift-JIS. A lone surrogate becomes U+FFFD.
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
    // A file that is no UTF-8 is an export in the ANSI code page (REGEDIT4 on
    // a Japanese Windows, or a file saved by a Japanese editor): Shift-JIS.
    const std::size_t bad = firstInvalidUtf8(bytes);
    if (bad == std::string::npos)
        return bytes;
    try {
        return Cp932ToUtf8(bytes);
    } catch (const EncodingError &) {
        const std::size_t line = static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bad), '\n')) + 1;
        throw EncodingProblem{line};
    }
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
    std::size_t line = 0; // from 1
};

// A line of the file that the export format does not allow.
struct SyntaxError
{
    std::size_t line; // from 1
    const char *what; // UTF-8
};

// The data after "=": a value, a deletion ("-", which an export may hold), or
// nullopt with `problem` set when it is malformed.
std::optional<RegistryValue> parseData(std::string_view data, bool &deletion, const char *&problem)
{
    deletion = false;
    RegistryValue v;
    if (data.starts_with("\"")) {
        std::size_t at = 0;
        auto text = readQuoted(data, at);
        if (!text) {
            problem = "値の引用符が閉じていません";
            return std::nullopt;
        }
        if (!TrimBlanks(data.substr(at)).empty()) {
            problem = "値の後ろに余計な文字があります";
            return std::nullopt;
        }
        v.type = RegistryType::String;
        v.text = std::move(*text);
        return v;
    }
    if (data.starts_with("dword:")) {
        const std::string_view digits = TrimBlanks(data.substr(6));
        std::uint32_t n = 0;
        const bool hex = !digits.empty() && digits.size() <= 8
                         && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
        if (!hex) {
            problem = "dword の値が 8 桁までの 16 進数ではありません";
            return std::nullopt;
        }
        for (char c : digits)
            n = n * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        v.type = RegistryType::Dword;
        v.number = n;
        return v;
    }
    if (data == "-") {
        deletion = true; // a deletion in an export: no value
        return std::nullopt;
    }
    if (data.empty()) {
        problem = "「=」の後ろに値がありません";
        return std::nullopt;
    }
    v.type = RegistryType::Other; // hex:, hex(2): and the other typed forms
    v.text = std::string(data);
    return v;
}

// Every value of the current user's hive, in file order. A line that the
// format does not allow raises SyntaxError with its number: a value that is
// silently skipped would look like a missing one, and the converter would
// then blame a missing data directory.
std::vector<Parsed> parseFile(const std::string &bytes)
{
    const std::vector<std::string> lines = SplitLines(decodeText(bytes));
    std::size_t i = 0;
    while (i < lines.size() && TrimBlanks(lines[i]).empty())
        ++i;
    if (i == lines.size()
        || (TrimBlanks(lines[i]) != "Windows Registry Editor Version 5.00" && TrimBlanks(lines[i]) != "REGEDIT4"))
        throw SyntaxError{i + 1 > lines.size() ? lines.size() : i + 1,
                          "「Windows Registry Editor Version 5.00」か「REGEDIT4」で始まっていません"};

    static constexpr std::string_view kHive = "HKEY_CURRENT_USER\\";
    std::vector<Parsed> values;
    bool inSection = false;
    std::optional<std::string> key; // nullopt: outside the current user's hive
    std::string line;
    for (++i; i < lines.size(); ++i) {
        const std::size_t number = i + 1;
        line.assign(TrimBlanks(lines[i]));
        // Hex data may continue over lines ending in a backslash; appending
        // keeps a value of many lines linear in its length.
        while (line.ends_with("\\") && !line.starts_with("[") && i + 1 < lines.size()) {
            line.pop_back();
            line.append(TrimBlanks(lines[++i]));
        }
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3)
                throw SyntaxError{number, "キーの行が「]」で閉じていません"};
            inSection = true;
            key.reset();
            if (line[1] != '-') {
                const std::string_view path = std::string_view(line).substr(1, line.size() - 2);
                if (path.size() > kHive.size() && sameIgnoringCase(path.substr(0, kHive.size()), kHive))
                    key = std::string(path.substr(kHive.size()));
            }
            continue;
        }
        if (!inSection)
            throw SyntaxError{number, "最初のキーの行より前に値があります"};
        std::string name;
        std::size_t at = 0;
        if (line.front() == '@') {
            at = 1;
        } else if (line.front() == '"') {
            auto quoted = readQuoted(line, at);
            if (!quoted)
                throw SyntaxError{number, "値の名前の引用符が閉じていません"};
            name = std::move(*quoted);
        } else {
            throw SyntaxError{number, "「\"名前\"=値」「@=値」、キー、注釈のどれでもありません"};
        }
        const std::string_view rest = TrimBlanks(std::string_view(line).substr(at));
        if (!rest.starts_with("="))
            throw SyntaxError{number, "値の名前の後ろに「=」がありません"};
        bool deletion = false;
        const char *problem = nullptr;
        auto value = parseData(TrimBlanks(rest.substr(1)), deletion, problem);
        if (!value && !deletion)
            throw SyntaxError{number, problem};
        if (value && key)
            values.push_back({*key, std::move(name), std::move(*value), number});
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
    return ShownPath(m_file);
}

std::optional<RegistryValue> RegFileRegistry::readValue(std::string_view keyPath, std::string_view name) const
{
    // An export of the two products' keys is a few hundred bytes; a whole
    // hive exported by mistake may be large, anything beyond is not a registry.
    std::string bytes;
    try {
        bytes = ReadWholeFile(m_file, kMaxRegistryFileSize);
    } catch (const FileReadError &e) {
        switch (e.reason()) {
        case FileReadError::Reason::Missing:
            return std::nullopt; // a missing file holds no values
        case FileReadError::Reason::TooLarge:
            throw Error(FormatText(ToCp932("レジストリファイル「%s」が大きすぎます（%s バイトまで）"),
                                   {location(), std::to_string(kMaxRegistryFileSize)}));
        case FileReadError::Reason::NotAFile:
            throw; // a pipe or a device: its name and what it is
        default:
            throw Error(FormatText(ToCp932("レジストリファイル「%s」を読めません"), {location()}));
        }
    }

    std::string wantedKey, wantedName;
    try {
        wantedKey = Cp932ToUtf8(keyPath);
        wantedName = Cp932ToUtf8(name);
    } catch (const EncodingError &) {
        return std::nullopt;
    }
    std::vector<Parsed> values;
    try {
        values = parseFile(bytes);
    } catch (const SyntaxError &e) {
        throw Error(FormatText(ToCp932("レジストリファイル「%s」の %s 行目に書式の誤りがあります: %s"),
                               {location(), std::to_string(e.line), ToCp932(e.what)}));
    } catch (const EncodingProblem &e) {
        throw Error(FormatText(ToCp932("レジストリファイル「%s」の %s 行目は UTF-16、UTF-8、Shift-JIS のどの文字コードでも読めません"),
                               {location(), std::to_string(e.line)}));
    }
    std::optional<RegistryValue> found;
    std::size_t line = 0;
    for (auto &v : values)
        if (sameIgnoringCase(v.key, wantedKey) && sameIgnoringCase(v.name, wantedName)) {
            found = std::move(v.value); // a later line of an export overrides an earlier one
            line = v.line;
        }
    if (found && found->type == RegistryType::String) {
        try {
            found->text = Utf8ToCp932(found->text);
        } catch (const EncodingError &) {
            throw Error(FormatText(ToCp932("レジストリファイル「%s」の %s 行目: '%s' の値を Shift-JIS に変換できません (Shift-JIS にない文字があります)"),
                                   {location(), std::to_string(line), name}));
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
