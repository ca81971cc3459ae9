// The real registry of Windows. Key paths, value names and string values are
// CP932 in the system; they cross through the wide interface with explicit
// code page 932 conversions, so the result does not depend on the code page
// the machine runs with.

#include "registry.h"

#include "common/error.h"
#include "common/sjis.h"

#include <windows.h>

#include <vector>

namespace mirvel {
namespace {

constexpr UINT kCodePage = 932;

// Measures first, converts second. With MB_ERR_INVALID_CHARS a byte sequence that is not valid
// CP932 gives nullopt instead of replacement characters.
std::optional<std::wstring> wide(std::string_view cp932)
{
    // MultiByteToWideChar fails on a length of 0, which would look like invalid text; an empty
    // name is legal, since it means a key's default value.
    if (cp932.empty())
        return std::wstring();
    const int size = static_cast<int>(cp932.size());
    const int n = MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, cp932.data(), size, nullptr, 0);
    if (n <= 0)
        return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, cp932.data(), size, out.data(), n);
    return out;
}

std::optional<std::string> cp932(std::wstring_view text)
{
    if (text.empty())
        return std::string();
    const int size = static_cast<int>(text.size());
    BOOL usedDefault = FALSE;
    // Without WC_NO_BEST_FIT_CHARS a character missing from CP932 could turn into a similar one
    // unnoticed. With it the default character is used and usedDefault reports that, so the result
    // is nullopt.
    const int n = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, text.data(), size, nullptr, 0, nullptr,
                                      &usedDefault);
    if (n <= 0 || usedDefault)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, text.data(), size, out.data(), n, nullptr, &usedDefault);
    return out;
}

class KeyHandle
{
public:
    ~KeyHandle()
    {
        if (key)
            RegCloseKey(key);
    }
    HKEY key = nullptr;
};

// A value larger than this is not one of the products' settings.
constexpr DWORD kMaxValueBytes = 64 * 1024;

class WindowsRegistry : public Registry
{
public:
    // nullopt means that the value is absent; a value that exists but cannot be read, or has text
    // outside CP932, throws an Error. A key that cannot be opened, for whatever reason, counts as
    // absent too.
    std::optional<RegistryValue> readValue(std::string_view keyPath, std::string_view name) const override
    {
        const auto widePath = wide(keyPath);
        const auto wideName = wide(name);
        if (!widePath || !wideName)
            return std::nullopt; // no key or value can have such a name
        KeyHandle key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, widePath->c_str(), 0, KEY_QUERY_VALUE, &key.key) != ERROR_SUCCESS)
            return std::nullopt;
        DWORD type = 0, size = 0;
        LSTATUS rc = RegQueryValueExW(key.key, wideName->c_str(), nullptr, &type, nullptr, &size);
        if (rc == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        if (rc != ERROR_SUCCESS || size > kMaxValueBytes)
            throw Error(FormatText("the registry value HKEY_CURRENT_USER\\%s\\%s cannot be read", {keyPath, name}));
        // The extra wchar_t keeps data.data() non-null for a value of 0 bytes; with a null pointer
        // the second query would only ask for the size again.
        std::vector<BYTE> data(size + sizeof(wchar_t));
        // The value may change between the two queries: deleted by now it counts as absent, and
        // grown beyond size it gives ERROR_MORE_DATA, which throws below.
        rc = RegQueryValueExW(key.key, wideName->c_str(), nullptr, &type, data.data(), &size);
        if (rc == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        if (rc != ERROR_SUCCESS)
            throw Error(FormatText("the registry value HKEY_CURRENT_USER\\%s\\%s cannot be read", {keyPath, name}));

        RegistryValue value;
        if (type == REG_SZ) {
            std::wstring_view text(reinterpret_cast<const wchar_t *>(data.data()), size / sizeof(wchar_t));
            text = text.substr(0, text.find(L'\0')); // stored with or without its end mark
            const auto converted = cp932(text);
            if (!converted)
                throw Error(FormatText(ToCp932("'%s' の値を Shift-JIS に変換できません"), {name}));
            value.type = RegistryType::String;
            value.text = *converted;
        } else if (type == REG_DWORD && size == 4) {
            value.type = RegistryType::Dword;
            // Least significant byte first: 01 02 00 00 gives 1 + 2 * 256 = 513.
            value.number = static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8)
                           | (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
        }
        // Other types, and a REG_DWORD that is not 4 bytes long, raise no error: value is returned
        // as it was constructed.
        return value;
    }

    std::string location() const override { return "HKEY_CURRENT_USER"; }
};

} // namespace

std::unique_ptr<Registry> OpenUserRegistry(const DeploymentSettings &)
{
    return std::make_unique<WindowsRegistry>();
}

} // namespace mirvel
