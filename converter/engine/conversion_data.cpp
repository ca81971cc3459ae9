#include "conversion_data.h"

#include "common/comma_text.h"
#include "common/deployment_settings.h"
#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"
#include "common/whole_file.h"
#include "rule_blocks.h"
#include "rules.h"

#include <string_view>


namespace mirvel {

std::filesystem::path ConversionDataPath(const std::filesystem::path &programDir)
{
    return programDir / "data" / "CV_data.dat";
}

void ScrambleInPlace(std::string &bytes, std::uint8_t key)
{
    for (char &c : bytes)
        c = static_cast<char>(static_cast<std::uint8_t>(c) ^ key);
}

std::string UnscrambleText(std::string bytes, std::uint8_t key)
{
    ScrambleInPlace(bytes, key);
    if (const auto zero = bytes.find('\0'); zero != std::string::npos)
        bytes.resize(zero);
    return bytes;
}

namespace {

// The converter's own two messages: too large for conversion data, and
// "cannot be opened" for every other reason.
std::string readWhole(const std::filesystem::path &file)
{
    try {
        return ReadWholeFile(file, MaxConversionDataBytes);
    } catch (const FileReadError &e) {
        if (e.reason() == FileReadError::Reason::TooLarge)
            throw Error(FormatText(ToCp932("ファイル %s は変換データとしては大きすぎます"), {ShownPath(file)}));
        if (e.reason() == FileReadError::Reason::NotAFile)
            throw; // a pipe or a device: says what it is
        throw Error(FormatText(ToCp932("ファイル %s は開けません"), {ShownPath(file)}));
    }
}

} // namespace

std::vector<std::string> ReadConversionLines(const std::filesystem::path &file, std::uint8_t key)
{
    // A text editor that saved the file as UTF-8 puts this mark in front:
    // the text is then no Shift-JIS, whatever its first line looks like.
    static constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    std::string text = readWhole(file);
    const bool markedRaw = text.starts_with(byteOrderMark);
    text = UnscrambleText(std::move(text), key);
    if (markedRaw || text.starts_with(byteOrderMark))
        throw Error(ToCp932("変換データファイル「") + ShownPath(file)
                    + ToCp932("」は先頭に UTF-8 の印 (BOM) があり、Shift-JIS の変換データではありません。\n"
                              "配布された変換データファイルをもう一度コピーしてください。どの規則も適用していません。"));
    return SplitLines(text);
}

std::vector<std::string> ReadConversionLines()
{
    return ReadConversionLines(ConversionDataPath(ProgramDirectory()),
                               DeploymentSettings::forProgram().dataFileKey());
}

std::string DataFileEndMarkLine(std::string_view closingLine)
{
    return std::string(kDataFileEndMark) + std::string(closingLine);
}

DataFileEndCheck CheckDataFileEnd(const std::vector<std::string> &lines)
{
    DataFileEndCheck check;
    // The mark stands among the comments before the first rule line.
    bool marked = false;
    for (std::size_t i = 1; i < lines.size() && !marked; ++i) {
        const LineKind kind = ClassifyLine(lines[i], false);
        if (kind == LineKind::Rule)
            break;
        // The mark's word, then blanks and the closing line (which may be missing).
        const std::string_view word = TrimBlanks(kDataFileEndMark);
        const std::string_view trimmed = TrimBlanks(lines[i]);
        if (kind == LineKind::Comment && trimmed.starts_with(word)
            && (trimmed.size() == word.size() || static_cast<unsigned char>(trimmed[word.size()]) <= 32)) {
            marked = true;
            check.markLine = i;
            check.closing = std::string(TrimBlanks(trimmed.substr(word.size())));
        }
    }
    if (!marked)
        return check;
    std::size_t last = lines.size();
    while (last > 0 && TrimBlanks(lines[last - 1]).empty())
        --last;
    if (last > 0) {
        check.lastLine = last - 1;
        check.last = std::string(TrimBlanks(lines[last - 1]));
    }
    // The mark line itself is no end: a file cut right after it has no rule at all.
    const bool ends = last > check.markLine + 1 && !check.closing.empty() && check.last == check.closing;
    check.end = ends ? DataFileEnd::AsMarked : DataFileEnd::Cut;
    return check;
}

void RequireWholeDataFile(const std::vector<std::string> &lines, const std::filesystem::path &file)
{
    const DataFileEndCheck check = CheckDataFileEnd(lines);
    if (check.end != DataFileEnd::Cut)
        return;
    // The last line as found, shortened: a cut can leave a long or broken line,
    // and a lead byte that lost its second byte would swallow the next
    // character of the message.
    std::string last = check.last.substr(0, CutOnBoundary(check.last, 60));
    std::size_t whole = 0;
    while (whole < last.size())
        whole += IsLeadByte(static_cast<unsigned char>(last[whole])) ? 2 : 1;
    if (whole > last.size())
        last.pop_back();
    throw Error(ToCp932("変換データファイル「") + ShownPath(file) + ToCp932("」は途中で切れています: ")
                + std::to_string(check.markLine + 1) + ToCp932(" 行目の印では最後の行が「") + check.closing
                + ToCp932("」のはずですが、") + std::to_string(check.lastLine + 1) + ToCp932(" 行目「") + last
                + ToCp932("」で終わっています。\nファイルをもう一度コピーしてください。どの規則も適用していません。"));
}

bool HasAppliedRuleBlock(const std::vector<std::string> &lines)
{
    return ReadRuleBlocks(lines).hasAppliedBlock();
}

void RequireAppliedRuleBlock(const std::vector<std::string> &lines, const std::filesystem::path &file)
{
    if (HasAppliedRuleBlock(lines))
        return;
    throw Error(ToCp932("変換データファイル「") + ShownPath(file)
                + (lines.empty() ? ToCp932("」は空です") : ToCp932("」には適用する規則がありません"))
                + ToCp932(" (途中で切れたか、変換データではありません)。\n"
                          "配布された変換データファイルをもう一度コピーしてください。何も変換していません。"));
}

std::string ReadDataVersion(const std::filesystem::path &file, std::uint8_t key)
{
    const std::vector<std::string> lines = ReadConversionLines(file, key);
    if (!lines.empty()) {
        std::vector<std::string> values = SplitCommaText(lines.front());
        if (values.size() >= 2)
            return values[1];
    }
    return ToCp932("情報が取得できません");
}

std::string ReadDataVersion()
{
    return ReadDataVersion(ConversionDataPath(ProgramDirectory()), DeploymentSettings::forProgram().dataFileKey());
}

} // namespace mirvel
