/*
 * Lets a folder chosen by the user stand in for a registry value. Choices are "Name=Value" lines
 * in a per-user text file, which ReadUserSetting searches and WriteUserSettings rewrites;
 * DataFolderChoices forms the name from a prefix and the registry key path. ChosenFolderRegistry
 * passes reads on to the registry it wraps and turns to the choice only for "DDF". The file is
 * read anew for each lookup, so a new choice counts from the next one.
 */
#include "data_folder_choice.h"

#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"
#include "common/whole_file.h"
#include "platform/file_names.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace mirvel {
namespace {

constexpr std::string_view kChoicePrefix = "DataFolder\\";

bool sameAsciiFolded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folded by hand so that the locale plays no part.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The name of a "Name=Value" line, or nothing for a comment or another line.
std::optional<std::string_view> nameOf(std::string_view line)
{
    const std::string_view trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';')
        return std::nullopt;
    // Only the first equals sign divides the line, so a value may contain others: "a=b=c" has the
    // name "a".
    const auto equals = trimmed.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    return TrimBlanks(trimmed.substr(0, equals));
}

std::string readText(const std::filesystem::path &file)
{
    try {
        return ReadWholeFile(file, DataFolderChoices::kMaxFileBytes);
    } catch (const FileReadError &e) {
        // A missing file counts as an empty one. Other failures are passed on, which also keeps
        // WriteUserSettings from replacing a file it could not read.
        if (e.reason() == FileReadError::Reason::Missing)
            return {};
        throw;
    }
}

// Whether the folder (CP932) holds one of the products' masters, in any letter case.
bool holdsAMaster(const std::string &folder)
{
    if (folder.empty())
        return false;
    const auto native = NativePath(folder);
    if (!native)
        return false;
    // With an error code, a file that cannot be examined counts as absent instead of raising.
    std::error_code ec;
    for (const char *master : {"Kokm.btr", "Adrm.btr"})
        if (std::filesystem::is_regular_file(ResolveNameCase(*native / master), ec))
            return true;
    return false;
}

} // namespace

std::filesystem::path UserSettingsFile()
{
#ifdef _WIN32
    const char *appData = std::getenv("APPDATA");
    return std::filesystem::path(appData ? appData : ".") / "mirvel" / "settings.ini";
#else
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME, so that the place does not
    // depend on the current directory.
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config) / "mirvel" / "settings.ini";
    const char *home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".config" / "mirvel" / "settings.ini";
#endif
}

DataFolderChoices::DataFolderChoices(std::filesystem::path file)
    : m_file(std::move(file))
{
}

std::optional<std::string> ReadUserSetting(const std::filesystem::path &file, std::string_view wanted)
{
    std::optional<std::string> found;
    for (const std::string &line : SplitLines(readText(file))) {
        const auto name = nameOf(line);
        if (!name || !sameAsciiFolded(*name, wanted))
            continue;
        found = std::string(TrimBlanks(std::string_view(line).substr(line.find('=') + 1))); // the last line counts
    }
    return found;
}

void WriteUserSettings(const std::filesystem::path &file, const std::vector<std::pair<std::string, std::string>> &values)
{
    // Checked before the file is touched: a line break would make the rest of the value a line of
    // its own, to be read as another setting.
    for (const auto &[name, value] : values)
        if (value.find_first_of("\r\n") != std::string::npos)
            throw Error(ToCp932("改行を含む値は設定に保存できません: ") + name);
    std::string text = readText(file);
    std::string written;
    if (text.empty())
        written = "# " + ToCp932("mirvel の利用者ごとの設定") + "\n";
    for (const std::string &line : SplitLines(text)) {
        const auto name = nameOf(line);
        // Every old line with one of the new names is dropped, duplicates included, and the new
        // lines go to the end. Comments and other settings keep their order.
        const bool replaced = name && std::any_of(values.begin(), values.end(), [&](const auto &v) {
                                  return sameAsciiFolded(*name, v.first);
                              });
        if (!replaced)
            written += line + "\n";
    }
    for (const auto &[name, value] : values)
        written += name + "=" + value + "\n";

    auto fail = [&file](const std::error_code &ec) {
        return Error(ToCp932("設定ファイル ") + ShownPath(file) + ToCp932(" に書き込めません (")
                     + (ec ? ec.message() : std::string("write failed")) + ")");
    };
    std::error_code ec;
    // A bare file name has no parent to create; ec then stays clear.
    if (!file.parent_path().empty())
        std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        throw fail(ec);
    // The text is written beside the old file and renamed over it only once complete, so a failed
    // write leaves the old settings in place.
    std::filesystem::path fresh = file;
    fresh += ".new";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << written;
        // Flushed before the test, so that an error that shows only when the buffered bytes are
        // written out is noticed too.
        out.flush();
        if (!out) {
            std::filesystem::remove(fresh, ec);
            throw fail({});
        }
    }
    std::filesystem::rename(fresh, file, ec);
    if (ec) {
        // A separate code, so that the clean-up does not overwrite the reason for the failed
        // rename.
        std::error_code ignored;
        std::filesystem::remove(fresh, ignored);
        throw fail(ec);
    }
}

std::optional<std::string> DataFolderChoices::folderFor(std::string_view keyPath) const
{
    auto folder = ReadUserSetting(m_file, std::string(kChoicePrefix) + std::string(keyPath));
    // An empty value counts as no choice, so choosing an empty folder withdraws the earlier one.
    return folder && folder->empty() ? std::nullopt : folder;
}

void DataFolderChoices::choose(std::string_view keyPath, std::string_view folder) const
{
    if (folder.find_first_of("\r\n") != std::string_view::npos)
        throw Error(ToCp932("改行を含むフォルダー名は設定に保存できません"));
    WriteUserSettings(m_file, {{std::string(kChoicePrefix) + std::string(keyPath), std::string(folder)}});
}

ChosenFolderRegistry::ChosenFolderRegistry(const Registry &registry, const DataFolderChoices &choices)
    : m_registry(registry)
    , m_choices(choices)
{
}

std::optional<RegistryValue> ChosenFolderRegistry::readValue(std::string_view keyPath, std::string_view name) const
{
    auto value = m_registry.readValue(keyPath, name);
    // A registry folder that holds either master wins over the choice, so a choice left from
    // earlier does not hide a working installation.
    if (!sameAsciiFolded(name, "DDF") || (value && value->type == RegistryType::String && holdsAMaster(value->text)))
        return value;
    // A value of another type is the record classes' error to report, as without a choice.
    if (value && value->type != RegistryType::String)
        return value;
    // Reached when "DDF" is missing or names a folder without a master. With no choice either, the
    // registry's own answer goes back unchanged.
    if (auto folder = m_choices.folderFor(keyPath))
        return RegistryValue{RegistryType::String, std::move(*folder), 0};
    return value;
}

std::string ChosenFolderRegistry::location() const
{
    return m_registry.location() + ToCp932(" と ") + ShownPath(m_choices.file());
}

} // namespace mirvel
