#pragma once
// Read-only access to the current user's registry settings. On Windows this is
// the real registry; elsewhere it is a file in the ".reg" export format
// ("Windows Registry Editor Version 5.00" or "REGEDIT4", UTF-8 or UTF-16 LE
// with a byte-order mark), for example:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\torvi\CNTF]
//   "DDF"="/srv/torvi/data"
//
// Key paths and value names are CP932 like all text of the system; letter case
// is ignored in them (ASCII letters), as the registry does.

#include "common/deployment_settings.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel {

enum class RegistryType {
    String,
    Dword,
    Other, // binary, multi-string, expandable string and the rest
};

struct RegistryValue
{
    RegistryType type = RegistryType::Other;
    std::string text;         // String: the value in CP932
    std::uint32_t number = 0; // Dword
};

class Registry
{
public:
    virtual ~Registry() = default;
    // The value `name` of `keyPath` below the current user's hive, keys
    // separated by "\" (e.g. "torvi\CNTF"); nullopt when the key or value is
    // missing. Throws Error when the store itself cannot be read.
    virtual std::optional<RegistryValue> readValue(std::string_view keyPath, std::string_view name) const = 0;
    // Where the values come from, for people (CP932).
    virtual std::string location() const = 0;
};

// The value as text; nullopt when it is missing. A value stored with another
// type raises Error "'<name>' のデータ型が不正です".
std::optional<std::string> ReadRegistryString(const Registry &registry, std::string_view keyPath,
                                              std::string_view name);

// A ".reg" file, read again at every lookup because the registry is live. A
// missing file holds no values; a file larger than kMaxRegistryFileSize, or
// one with a line that the format does not allow, raises Error (with the
// line's number).
class RegFileRegistry : public Registry
{
public:
    static constexpr std::size_t kMaxRegistryFileSize = 16u << 20;

    explicit RegFileRegistry(std::filesystem::path file);
    std::optional<RegistryValue> readValue(std::string_view keyPath, std::string_view name) const override;
    std::string location() const override;

private:
    std::filesystem::path m_file;
};

// The registry of this platform: on Windows the real one, elsewhere the file
// named by the deployment setting RegistryFile.
std::unique_ptr<Registry> OpenUserRegistry(const DeploymentSettings &settings);

} // namespace mirvel
