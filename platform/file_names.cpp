/*
 * Converts paths between the system's CP932 bytes and the native form, and finds the directory
 * entry a name means when letter case is ignored; text that cannot be converted comes back as
 * nullopt, not as an EncodingError.
 */
#include "file_names.h"

#include "common/sjis.h"

#include <algorithm>

namespace mirvel {
namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
                  return lower(x) == lower(y);
              });
}

} // namespace

std::optional<std::filesystem::path> NativePath(std::string_view cp932Path)
{
    try {
        return std::filesystem::path(Cp932ToUtf8(cp932Path));
    } catch (const EncodingError &) {
        return std::nullopt;
    }
}

std::optional<std::string> Cp932Path(const std::filesystem::path &path)
{
    try {
        return Utf8ToCp932(path.string());
    } catch (const EncodingError &) {
        return std::nullopt;
    }
}

std::filesystem::path ResolveNameCase(const std::filesystem::path &path)
{
    if (!path.has_filename())
        return path;
    const std::string wanted = path.filename().string();
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Every spelling is compared with every entry, the asked one included:
    // "Kokm.btr" and "Kokm.Btr" must lead to the same file when both exist.
    std::error_code ec;
    std::optional<std::string> first;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Listing order is unspecified, so the smallest name is kept: of "Kokm.btr" and "Kokm.Btr"
        // the second wins, because 'B' (66) sorts before 'b' (98).
        if (sameIgnoringCase(name, wanted) && (!first || name < *first))
            first = std::move(name);
    }
    // Built from the path's own parent, not from dir, so a bare name does not gain a leading "./".
    return first ? path.parent_path() / *first : path;
}

} // namespace mirvel
