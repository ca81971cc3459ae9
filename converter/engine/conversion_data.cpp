#include "conversion_data.h"

#include "common/comma_text.h"
#include "common/deployment_settings.h"
#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"
#include "rules.h"

#include <fstream>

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

// The path is shown as the file system names it; on this platform that is UTF-8.
std::string shownPath(const std::filesystem::path &file)
{
    try {
        return Utf8ToCp932(file.string());
    } catch (const EncodingError &) {
        return file.string();
    }
}

std::string readWhole(const std::filesystem::path &file)
{
    auto fail = [&]() -> std::string {
        static const std::string format = Sjis("ファイル %s は開けません");
        throw Error(FormatText(format, {shownPath(file)}));
    };
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec))
        return fail();
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail();
    // Read in pieces up to the limit: a device or a pipe has no size to ask.
    std::string bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > MaxConversionDataBytes)
            throw Error(FormatText(Sjis("ファイル %s は変換データとしては大きすぎます"), {shownPath(file)}));
    }
    if (in.bad())
        return fail();
    return bytes;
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
    return Sjis("情報が取得できません");
}

std::string ReadDataVersion()
{
    return ReadDataVersion(ConversionDataPath(ProgramDirectory()), DeploymentSettings::forProgram().dataFileKey());
}

} // namespace mirvel
