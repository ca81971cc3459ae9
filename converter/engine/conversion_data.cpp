#include "conversion_data.h"

#include "common/comma_text.h"
#include "common/deployment_settings.h"
#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"
#include "common/whole_file.h"
#include "rules.h"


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
        throw Error(FormatText(ToCp932("ファイル %s は開けません"), {ShownPath(file)}));
    }
}

} // namespace

std::vector<std::string> ReadConversionLines(const std::filesystem::path &file, std::uint8_t key)
{
    return SplitLines(UnscrambleText(readWhole(file), key));
}

std::vector<std::string> ReadConversionLines()
{
    return ReadConversionLines(ConversionDataPath(ProgramDirectory()),
                               DeploymentSettings::forProgram().dataFileKey());
}

bool HasAppliedRuleBlock(const std::vector<std::string> &lines)
{
    std::size_t rules = 0;
    for (std::size_t i = 1; i < lines.size() && rules < 2; ++i)
        if (ClassifyLine(lines[i], rules > 0) == LineKind::Rule)
            ++rules;
    return rules >= 2;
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
