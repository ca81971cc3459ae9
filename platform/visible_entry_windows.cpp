/*
 * Decides from one attribute query; a path whose attributes cannot be read counts as absent.
 */
#include "visible_entry.h"

#include <windows.h>

namespace mirvel {

bool VisibleEntryExists(const std::filesystem::path &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

} // namespace mirvel
