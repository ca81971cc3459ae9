/*
 * Keeps the program's version texts in a table in memory and finds them by key number.
 * versionText() spells a path from the first translation and the key's name, so the paths written
 * in buildProgramResource() and those made at look-up must agree letter for letter. The table is
 * built on first use and shared from then on.
 */
#include "version_info.h"

#include "common/error.h"
#include "common/sjis.h"
#include "mirvel_version.h"

#include <array>
#include <cstdio>

namespace mirvel::shell {
namespace {

// In the order of VersionKey, since the key number is the index.
constexpr std::array<const char *, VersionKeyCount> kKeyNames{
    "Comments",         "CompanyName",     "FileDescription", "FileVersion",
    "InternalName",     "LegalCopyright",  "LegalTrademarks", "OriginalFilename",
    "PrivateBuild",     "ProductName",     "ProductVersion",  "SpecialBuild",
};

// 0x03A4 is 932, so the whole value is 0x03A40411. versionText() prints the low half first, then
// the high half, which gives "041103A4": the table name in buildProgramResource() has to match it,
// or no text is found.
constexpr std::uint32_t kJapaneseCp932 = 0x0411u | (0x03A4u << 16);

VersionResource buildProgramResource()
{
    VersionResource r;
    r.translations.push_back(kJapaneseCp932);
    const std::string table = "\\StringFileInfo\\041103A4\\";
    r.values[table + "FileDescription"] = ToCp932("市町村合併住所ファイル変換ツール");
    r.values[table + "FileVersion"] = MIRVEL_VERSION;
    r.values[table + "ProductName"] = ToCp932("ピルカーナBtr版");
    r.values[table + "ProductVersion"] = MIRVEL_PRODUCT_VERSION;
    r.values[table + "InternalName"] = "mirvel_btr";
    r.values[table + "OriginalFilename"] = "mirvel_btr";
    return r;
}

} // namespace

const char *versionKeyName(int keyNumber)
{
    if (keyNumber < 0 || keyNumber >= VersionKeyCount)
        throw Error("version key out of range");
    return kKeyNames[static_cast<std::size_t>(keyNumber)];
}

const VersionResource &programVersionResource()
{
    static const VersionResource resource = buildProgramResource();
    return resource;
}

std::string versionText(const VersionResource *resource, int keyNumber)
{
    if (!resource)
        return {};
    if (resource->translations.empty())
        throw Error(ToCp932("情報の取得に失敗しました"));
    const std::uint32_t first = resource->translations.front();
    char language[5];
    char codePage[5];
    std::snprintf(language, sizeof language, "%04X", static_cast<unsigned>(first & 0xFFFFu));
    std::snprintf(codePage, sizeof codePage, "%04X", static_cast<unsigned>(first >> 16));
    const std::string path =
        std::string("\\StringFileInfo\\") + language + codePage + "\\" + versionKeyName(keyNumber);
    const auto found = resource->values.find(path);
    return found == resource->values.end() ? std::string() : found->second;
}

} // namespace mirvel::shell
