#include "native_file.h"

#include <windows.h>

namespace mirvel::btr {

std::optional<FileIdentity> RegularFileIdentity(const std::filesystem::path &path)
{
    // Opening for no access at all still answers the file's identity and is
    // never refused by another program's sharing mode.
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool ok = GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

NewNameResult GiveNewName(const std::filesystem::path &temporary, const std::filesystem::path &target)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        return NewNameResult::Done;
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? NewNameResult::Exists
                                                                        : NewNameResult::Failed;
}

std::int32_t CurrentProcessId()
{
    static const std::int32_t id = static_cast<std::int32_t>(GetCurrentProcessId());
    return id;
}

} // namespace mirvel::btr
