#include "file_names.h"

#include "common/sjis.h"

#include <algorithm>
#include <vector>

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
    std::error_code ec;
    if (std::filesystem::exists(path, ec) || !path.has_filename())
        return path;
    const std::string wanted = path.filename().string();
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::vector<std::string> matches;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (sameIgnoringCase(name, wanted))
            matches.push_back(std::move(name));
    }
    if (matches.empty())
        return path;
    std::sort(matches.begin(), matches.end());
    return path.parent_path() / matches.front();
}

} // namespace mirvel
