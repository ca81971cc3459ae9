/*
 * Finds the running program's folder through Linux's /proc link, or falls back to the current
 * directory.
 */
#include "deployment_settings.h"

namespace mirvel {

std::filesystem::path ProgramDirectory()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path();
    return exe.parent_path();
}

} // namespace mirvel
