// The real registry of Windows, read through the ANSI (CP932) interface.

#include "registry.h"

#include <windows.h>

namespace mirvel {
namespace {

class WindowsRegistry : public Registry
{
public:
    std::optional<RegistryValue> readValue(std::string_view keyPath, std::string_view name) const override
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, std::string(keyPath).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return std::nullopt;
        const std::string valueName(name);
        DWORD type = 0, size = 0;
        std::optional<RegistryValue> result;
        if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            std::string data(size, '\0');
            if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(data.data()),
                                 &size) == ERROR_SUCCESS) {
                RegistryValue v;
                data.resize(size);
                if (type == REG_SZ) {
                    v.type = RegistryType::String;
                    v.text = data.substr(0, data.find('\0'));
                } else if (type == REG_DWORD && size == 4) {
                    v.type = RegistryType::Dword;
                    v.number = *reinterpret_cast<const DWORD *>(data.data());
                }
                result = v;
            }
        }
        RegCloseKey(key);
        return result;
    }
    std::string location() const override { return "HKEY_CURRENT_USER"; }
};

} // namespace

std::unique_ptr<Registry> OpenUserRegistry(const DeploymentSettings &)
{
    return std::make_unique<WindowsRegistry>();
}

} // namespace mirvel
