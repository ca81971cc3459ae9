#pragma once
// The converter's version information: a table of named texts built into the
// program, laid out as a version resource is, with its translation table and
// one string table per translation.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mirvel::shell {

struct VersionResource
{
    // Each entry: language in the low 16 bits, code page in the high 16 bits.
    std::vector<std::uint32_t> translations;
    // Full value paths, e.g. "\StringFileInfo\041103A4\FileVersion", to CP932 texts.
    std::map<std::string, std::string> values;
};

// The twelve standard keys, numbered 0 "Comments" to 11 "SpecialBuild".
enum VersionKey {
    Comments = 0,
    CompanyName,
    FileDescription,
    FileVersion,
    InternalName,
    LegalCopyright,
    LegalTrademarks,
    OriginalFilename,
    PrivateBuild,
    ProductName,
    ProductVersion,
    SpecialBuild,
    VersionKeyCount
};

const char *versionKeyName(int keyNumber);

// The table of this program: one translation, Japanese with code page 932.
const VersionResource &programVersionResource();

// The value of the key with number `keyNumber` (CP932). No version
// information at all (nullptr) gives empty text, as does a key that the first
// translation lacks; a translation table without entries raises Error
// "情報の取得に失敗しました".
std::string versionText(const VersionResource *resource, int keyNumber);
inline std::string versionText(int keyNumber)
{
    return versionText(&programVersionResource(), keyNumber);
}

} // namespace mirvel::shell
