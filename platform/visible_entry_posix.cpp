#include "visible_entry.h"

#include <string>
#include <sys/stat.h>

namespace mirvel {
namespace {

// The last component of a path, ignoring separators at its end.
std::string lastComponent(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool VisibleEntryExists(const std::filesystem::path &path)
{
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
        return false;
    // A dot name is this platform's hidden entry.
    const std::string name = lastComponent(path.string());
    return !(name.size() > 1 && name.front() == '.' && name != "..");
}

} // namespace mirvel
