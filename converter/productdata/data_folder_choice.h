#pragma once
// The data folder a user chose for a product, in the user's own settings file
// (not the registry, which stays as the products wrote it). The converter
// offers the choice when the registry names no data folder for the chosen
// product, or one without its master; `mirvel convert --data-folder DIR`
// makes it from the terminal.
//
// The file, `settings.ini` in the user's settings folder (UserSettingsFile),
// holds "Name=Value" lines in code page 932; "#" or ";" begin a comment. A
// choice is the line
//
//   DataFolder\torvi\CNTF=/srv/torvi/data
//
// named by the registry key whose "DDF" it stands for (DataDirectoryKey).
// Lines this program does not know are kept as they are when it writes.

#include "platform/registry.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirvel {

// ~/.config/mirvel/settings.ini ($XDG_CONFIG_HOME when set); on Windows
// %APPDATA%\mirvel\settings.ini.
std::filesystem::path UserSettingsFile();

// Any setting of that file: the value of the last "Name=Value" line named
// `name` (ASCII letters in either case); nothing without one. A file that
// cannot be read or is larger than DataFolderChoices::kMaxFileBytes raises
// Error naming it.
std::optional<std::string> ReadUserSetting(const std::filesystem::path &file, std::string_view name);
// Sets each name to its value (CP932, one line each), replacing the lines of
// those names and keeping every other line: written anew beside the file and
// renamed into place, its folder made when missing. Raises Error naming the
// file when it cannot be written or a value holds a line break.
void WriteUserSettings(const std::filesystem::path &file,
                       const std::vector<std::pair<std::string, std::string>> &values);

class DataFolderChoices
{
public:
    static constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;

    explicit DataFolderChoices(std::filesystem::path file);

    // The folder chosen for the product whose registry key is `keyPath`
    // (CP932), read from the file at each call; nothing when there is none.
    // A file that cannot be read or is larger than kMaxFileBytes raises
    // Error naming it.
    std::optional<std::string> folderFor(std::string_view keyPath) const;
    // Keeps `folder` (CP932) for `keyPath`: the file is written anew beside
    // itself and renamed into place, its folder made when missing. Raises
    // Error naming the file when it cannot be written.
    void choose(std::string_view keyPath, std::string_view folder) const;

    const std::filesystem::path &file() const { return m_file; }

private:
    std::filesystem::path m_file;
};

// The registry as the converter reads it: the products' values, except that
// a product's "DDF" that names no folder, or a folder with neither master
// (Kokm.btr, Adrm.btr in any letter case), gives way to the folder the user
// chose for that product. A registry that serves always wins, so a choice
// made while it did not never hides a folder the product records later.
class ChosenFolderRegistry : public Registry
{
public:
    ChosenFolderRegistry(const Registry &registry, const DataFolderChoices &choices);
    std::optional<RegistryValue> readValue(std::string_view keyPath, std::string_view name) const override;
    // The registry's location and the settings file.
    std::string location() const override;

private:
    const Registry &m_registry;
    const DataFolderChoices &m_choices;
};

} // namespace mirvel
