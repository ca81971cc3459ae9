#include "deployment_settings.h"

#include <windows.h>

#include <vector>

namespace mirvel {

std::filesystem::path ProgramDirectory()
{
    // The program file, also when this code runs inside a library it loaded.
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0)
            return std::filesystem::current_path();
        if (n < name.size())
            return std::filesystem::path(std::wstring(name.data(), n)).parent_path();
        if (name.size() >= 32768)
            return std::filesystem::current_path();
        name.resize(name.size() * 2);
    }
}

} // namespace mirvel
