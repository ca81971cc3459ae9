#include "updater/update_info.h"

#include "common/comma_text.h"
#include "common/sjis.h"
#include "common/text_lines.h"

#include <algorithm>

namespace mirvel::updater {
namespace {

bool isSeparator(char c)
{
    return c == '\\' || c == '/' || c == ':';
}

// Offsets of the characters of a CP932 text: each entry is where a character
// begins, so a byte inside a double-byte character is never looked at alone.
template <typename Visit>
void forEachCharacter(std::string_view text, Visit visit)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const bool wide = IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size();
        visit(i, wide);
        i += wide ? 2 : 1;
    }
}

} // namespace

std::string changeExtension(std::string_view path, std::string_view extension)
{
    std::size_t cut = path.size();
    for (std::size_t i = path.size(); i-- > 0;) {
        if (isSeparator(path[i]))
            break;
        if (path[i] == '.') {
            cut = i;
            break;
        }
    }
    std::string out(path.substr(0, cut));
    out += extension;
    return out;
}

std::string_view fileNamePart(std::string_view path)
{
    std::size_t start = 0;
    forEachCharacter(path, [&](std::size_t i, bool wide) {
        if (!wide && isSeparator(path[i]))
            start = i + 1;
    });
    return path.substr(start);
}

bool sameUpdateTarget(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    bool same = true;
    // Both are walked by the characters of `a`; where `b` has a different
    // character layout some lead or trail byte differs anyway.
    forEachCharacter(a, [&](std::size_t i, bool wide) {
        if (wide)
            same = same && a[i] == b[i] && a[i + 1] == b[i + 1];
        else
            same = same && fold(a[i]) == fold(b[i]);
    });
    return same;
}

std::vector<std::string> readLines(std::string_view text)
{
    const std::size_t nul = text.find('\0');
    return SplitLines(text.substr(0, nul));
}

std::optional<std::string> updateTargetOf(std::string_view headerLine)
{
    std::vector<std::string> fields = SplitCommaText(headerLine);
    if (fields.size() < 2)
        return std::nullopt;
    return std::move(fields[0]);
}

std::optional<UpdateFileEntry> fileEntryOf(std::string_view line)
{
    std::vector<std::string> fields = SplitCommaText(line);
    if (fields.size() < 3)
        return std::nullopt;
    return UpdateFileEntry{std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
}

std::string localPathOf(std::string_view cp932Path)
{
    std::string out;
    forEachCharacter(cp932Path, [&](std::size_t i, bool wide) {
        if (wide)
            out.append(cp932Path.substr(i, 2));
        else
            out += cp932Path[i] == '\\' ? '/' : cp932Path[i];
    });
    return Cp932ToUtf8Lossy(out);
}

std::optional<std::string> destinationPath(std::string_view destination)
{
    if (destination.empty())
        return std::nullopt;

    std::vector<std::string> components(1);
    bool bad = false;
    forEachCharacter(destination, [&](std::size_t i, bool wide) {
        const char c = destination[i];
        if (wide) {
            components.back().append(destination.substr(i, 2));
        } else if (c == ':') {
            bad = true;
        } else if (c == '\\' || c == '/') {
            components.emplace_back();
        } else {
            components.back() += c;
        }
    });
    if (bad)
        return std::nullopt;

    std::string joined;
    for (std::size_t k = 0; k < components.size(); ++k) {
        std::string &part = components[k];
        // An empty first part is a leading separator, an empty last one a
        // trailing separator; empty parts in between are harmless.
        if (part.empty() && (k == 0 || k + 1 == components.size()))
            return std::nullopt;
        // Windows reads a part of dots and blanks only as ".." (or worse),
        // and drops the dots and blanks at the end of any other part:
        // "data.\CV_data.dat." is the file data\CV_data.dat, as written
        // without them.
        if (part != "." && !part.empty() && part.find_first_not_of(". ") == std::string::npos)
            return std::nullopt;
        if (part != ".")
            part.erase(part.find_last_not_of(". ") + 1);
        if (k > 0)
            joined += '/';
        joined += part;
    }
    try {
        return Cp932ToUtf8(joined);
    } catch (const EncodingError &) {
        return std::nullopt;
    }
}

bool namesWorkingFile(std::string_view path, int count, const std::vector<std::string> &ownFiles)
{
    // "./2" and "2" are the same file; ".." never gets here.
    std::string name;
    std::size_t parts = 0;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            name = part;
            ++parts;
        }
        start = end + 1;
    }
    if (parts != 1)
        return false;
    for (const std::string &own : ownFiles) {
        if (name == own)
            return true;
    }
    if (name.empty() || name.size() > 9 || name.front() == '0'
        || name.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int number = std::stoi(name);
    return number >= 1 && number <= count;
}

std::optional<std::string> updateInfoOverLimit(const std::vector<std::string> &lines)
{
    if (lines.size() > static_cast<std::size_t>(kMaxUpdateFiles) + 1)
        return ToCp932("アップデート情報の行が多すぎます (ファイルは ") + std::to_string(kMaxUpdateFiles) + ToCp932(" 行まで)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > kMaxUpdateLineLength)
            return ToCp932("アップデート情報の ") + std::to_string(i + 1) + ToCp932(" 行目が長すぎます (")
                + std::to_string(kMaxUpdateLineLength) + ToCp932(" バイトまで)");
    }
    return std::nullopt;
}

std::optional<std::size_t> MisplacedNul(std::string_view text)
{
    const std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos || text.find_first_not_of('\0', nul) == std::string_view::npos)
        return std::nullopt;
    // Line breaks as readLines counts them: CR LF, a lone CR or a lone LF.
    std::size_t line = 1;
    for (std::size_t i = 0; i < nul; ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++line;
    }
    return line;
}

namespace {

bool isBlankLine(std::string_view line)
{
    return TrimBlanks(line).empty();
}

bool hasControlByte(std::string_view field)
{
    for (const char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

// The end mark's count, or nothing when the line is no end mark.
std::optional<long long> endMarkCount(std::string_view line)
{
    const std::vector<std::string> fields = SplitCommaText(line);
    if (fields.size() != 2 || fields[0] != "END")
        return std::nullopt;
    const std::string &count = fields[1];
    if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(count);
}

// When a file line's fields are not where its commas put them because its
// URL or Destination holds a blank outside double quotes (the blank ends the
// field), that as the reason; nothing for any other line.
std::optional<std::string> blankProblem(std::string_view line)
{
    // The line's comma-separated pieces, double-quoted parts kept whole.
    std::vector<std::string_view> pieces;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] == '"')
            quoted = !quoted;
        if (i == line.size() || (line[i] == ',' && !quoted)) {
            pieces.push_back(TrimBlanks(line.substr(start, i - start)));
            start = i + 1;
        }
    }
    // Fields separated by blanks alone are a form of their own.
    if (pieces.size() < 3)
        return std::nullopt;
    for (std::size_t k = 0; k < 2; ++k) {
        const std::string_view piece = pieces[k];
        quoted = false;
        for (const char c : piece) {
            if (c == '"')
                quoted = !quoted;
            else if ((c == ' ' || c == '\t') && !quoted)
                return k == 0 ? ToCp932("のURLに空白があります (URLの空白は %20 と書きます)")
                              : ToCp932("の更新先 ") + std::string(piece.substr(0, CutOnBoundary(piece, 120)))
                        + ToCp932(" に空白があります (空白のある更新先は \"data\\my file.dat\" のように引用符で囲みます)");
        }
    }
    return std::nullopt;
}

std::string lineProblem(std::size_t index, const std::string &what)
{
    return ToCp932("アップデート情報の ") + std::to_string(index + 1) + ToCp932(" 行目") + what;
}

} // namespace

DescriptionCheck CheckUpdateDescription(const std::vector<std::string> &lines)
{
    DescriptionCheck check;
    std::size_t end = lines.size(); // the end mark's index, or past the last line
    for (std::size_t i = lines.size(); i-- > 1;) {
        if (isBlankLine(lines[i]))
            continue;
        if (endMarkCount(lines[i]))
            end = i;
        break;
    }
    check.fileLines = static_cast<int>(end) - 1;

    long long named = 0;
    for (std::size_t i = 1; i < end; ++i) {
        const std::string &line = lines[i];
        if (isBlankLine(line))
            continue;
        if (endMarkCount(line)) {
            check.problem = lineProblem(i, ToCp932("の終わりの印のあとにファイルの行があります"));
            return check;
        }
        ++named;
        if (std::count(line.begin(), line.end(), '"') % 2 != 0) {
            check.problem = lineProblem(i, ToCp932("の引用符 (\") が閉じていません。途中で途切れています"));
            return check;
        }
        const std::vector<std::string> fields = SplitCommaText(line);
        if (fields.size() < 3) {
            check.problem = lineProblem(i, ToCp932("の項目が足りません (URL、更新先、ハッシュ値の3つが要ります)"));
            return check;
        }
        if (hasControlByte(fields[0]) || hasControlByte(fields[1])) {
            check.problem = lineProblem(i, ToCp932("のURLか更新先に制御文字があります"));
            return check;
        }
        if (!fields[2].empty() && fields[2].size() != 32) {
            check.problem = lineProblem(i, blankProblem(line).value_or(ToCp932("のハッシュ値が32桁ではありません")));
            return check;
        }
    }
    // Without its end mark, a description cut between two lines (a server
    // that sends no length, a connection closed early) looks whole.
    if (end == lines.size()) {
        check.problem = ToCp932("アップデート情報に終わりの印 (END,ファイルの行数) がありません。途中で途切れています");
        return check;
    }
    {
        const long long count = *endMarkCount(lines[end]);
        if (count != named) {
            check.problem = lineProblem(end, ToCp932("の終わりの印はファイルの行を ") + std::to_string(count)
                                                 + ToCp932(" 行としていますが、") + std::to_string(named)
                                                 + ToCp932(" 行あります。途中で途切れています"));
            if (count < 0)
                check.problem = lineProblem(end, ToCp932("の終わりの印の行数が数字ではありません"));
        }
    }
    return check;
}

} // namespace mirvel::updater
