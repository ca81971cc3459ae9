#include "conversion_data.h"

#include "common/comma_text.h"
#include "common/deployment_settings.h"
#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"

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

std::string readWhole(const std::filesystem::path &file)
{
    auto fail = [&]() -> std::string {
        static const std::string format = Sjis("ファイル %s は開けません");
        // The path is shown as the file system names it; on this platform that is UTF-8.
        std::string shown;
        try {
            shown = Utf8ToCp932(file.string());
        } catch (const EncodingError &) {
            shown = file.string();
        }
        throw Error(FormatText(format, {shown}));
    };
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec))
        return fail();
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail();
    std::string bytes;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0)
        return fail();
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(bytes.data(), size);
    if (!in)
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
