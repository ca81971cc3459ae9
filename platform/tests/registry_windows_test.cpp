// The real registry, read under the test's own key of the current user's
// hive, written through the system's interface as the products write it.

#include "platform/registry.h"

#include "common/deployment_settings.h"
#include "common/error.h"
#include "common/sjis.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace mirvel {
namespace {

// Values are written through m_key, the open handle, while the code under test finds them by the
// path from key(). The two must name the same key, or the reads would find nothing.
class WindowsRegistryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_root = "mirvel-test-" + std::to_string(GetCurrentProcessId());
        // Missing parents are created along the way, so this one call makes both m_root and its
        // CNTF subkey.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide(m_root + "\\CNTF").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &m_key, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        RegCloseKey(m_key);
        // Removes m_root with everything below it. Tests in one process share the name, so a DDF
        // left over from one test would break another that expects it to be missing.
        RegDeleteTreeW(HKEY_CURRENT_USER, wide(m_root).c_str());
    }
    static std::wstring wide(const std::string &utf8)
    {
        // A UTF-8 byte never yields more than one UTF-16 unit, so the byte count is enough room:
        // "表" takes 3 bytes and gives 1 unit. The second resize cuts the string to the units
        // written.
        std::wstring out(utf8.size(), L'\0');
        out.resize(static_cast<std::size_t>(
            MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                                static_cast<int>(out.size()))));
        return out;
    }
    void set(const std::string &name, DWORD type, const void *data, DWORD size)
    {
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_EQ(RegSetValueExW(m_key, wide(name).c_str(), 0, type, static_cast<const BYTE *>(data), size),
                  ERROR_SUCCESS);
    }
    void setText(const std::string &name, const std::string &utf8, DWORD type = REG_SZ)
    {
        // The size is in bytes and includes the terminator: "1" is stored as (1 + 1) * 2 = 4
        // bytes.
        const std::wstring w = wide(utf8);
        set(name, type, w.c_str(), static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
    }
    std::string key() const { return m_root + "\\CNTF"; }

    std::string m_root;
    HKEY m_key = nullptr;
};

TEST_F(WindowsRegistryTest, ReadsTypedValuesAsCp932)
{
    setText("DDF", "C:\\データ\\表");
    const DWORD number = 31;
    set("Count", REG_DWORD, &number, sizeof number);
    const unsigned char blob[] = {1, 2};
    set("Blob", REG_BINARY, blob, sizeof blob);
    setText("Expand", "%TEMP%", REG_EXPAND_SZ);
    // A string stored without its end mark reads the same.
    const std::wstring bare = wide("Rendo1");
    set("Bare", REG_SZ, bare.data(), static_cast<DWORD>(bare.size() * sizeof(wchar_t)));

    const auto registry = OpenUserRegistry(DeploymentSettings());
    EXPECT_EQ(registry->location(), "HKEY_CURRENT_USER");
    auto v = registry->readValue(key(), "ddf"); // names ignore letter case
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, RegistryType::String);
    EXPECT_EQ(v->text, ToCp932("C:\\データ\\表"));
    v = registry->readValue(key(), "Count");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, RegistryType::Dword);
    EXPECT_EQ(v->number, 31u);
    EXPECT_EQ(registry->readValue(key(), "Blob")->type, RegistryType::Other);
    // The expandable string is neither expanded nor passed off as a plain one.
    EXPECT_EQ(registry->readValue(key(), "Expand")->type, RegistryType::Other);
    EXPECT_EQ(registry->readValue(key(), "Bare")->text, "Rendo1");
    EXPECT_FALSE(registry->readValue(key(), "Missing"));
    // A missing key gives an empty result just as a missing value does, not an error.
    EXPECT_FALSE(registry->readValue(m_root + "\\Missing", "DDF"));
}

TEST_F(WindowsRegistryTest, StringReadsRefuseOtherTypes)
{
    const DWORD number = 1;
    set("Rendo", REG_DWORD, &number, sizeof number);
    // The character lies outside the BMP and is stored as two UTF-16 units. Writing it succeeds;
    // the failure belongs to the read, where it has to become CP932.
    setText("Emoji", "😀");
    const auto registry = OpenUserRegistry(DeploymentSettings());
    try {
        ReadRegistryString(*registry, key(), "Rendo");
        // FAIL returns from the test at once, so the checks after the try block are skipped if no
        // error comes.
        FAIL() << "no error";
    } catch (const Error &e) {
        EXPECT_EQ(std::string(e.what()), ToCp932("'Rendo' のデータ型が不正です"));
    }
    EXPECT_FALSE(ReadRegistryString(*registry, key(), "DDF"));
    // A character that Shift-JIS lacks is an error, never a silent "?".
    EXPECT_THROW(registry->readValue(key(), "Emoji"), Error);
}

} // namespace
} // namespace mirvel
