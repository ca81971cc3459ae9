#include "platform/registry.h"

#include "common/error.h"
#include "common/sjis.h"

#include <gtest/gtest.h>

#include <fstream>

namespace mirvel {
namespace {

namespace fs = std::filesystem;

class RegistryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_file = fs::temp_directory_path() / ("mirvel-registry-" + std::to_string(::getpid()) + ".reg");
    }
    void TearDown() override { fs::remove(m_file); }
    void write(const std::string &bytes)
    {
        std::ofstream(m_file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string utf16(const std::string &utf8)
    {
        std::string out = "\xFF\xFE";
        // ASCII and BMP characters are enough for these files.
        for (std::size_t i = 0; i < utf8.size();) {
            unsigned char c = static_cast<unsigned char>(utf8[i]);
            std::uint32_t cp = c;
            int n = 1;
            if (c >= 0xE0) {
                cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
                n = 3;
            } else if (c >= 0xC0) {
                cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
                n = 2;
            }
            out.push_back(static_cast<char>(cp & 0xFF));
            out.push_back(static_cast<char>(cp >> 8));
            i += static_cast<std::size_t>(n);
        }
        return out;
    }
    fs::path m_file;
};

const std::string kExport = "Windows Registry Editor Version 5.00\r\n"
                            "\r\n"
                            "[HKEY_LOCAL_MACHINE\\torvi\\CNTF]\r\n"
                            "\"DDF\"=\"/not/this/hive\"\r\n"
                            "\r\n"
                            "[HKEY_CURRENT_USER\\torvi\\CNTF]\r\n"
                            "\"DDF\"=\"/srv/データ/表\\\\能\"\r\n"
                            "\"Quote\"=\"say \\\"hi\\\"\"\r\n"
                            "\"Count\"=dword:0000001f\r\n"
                            "\"Blob\"=hex:01,02,\\\r\n"
                            "  03\r\n"
                            "@=\"default\"\r\n"
                            "\r\n"
                            "[HKEY_CURRENT_USER\\nerikamaru\\CNTF]\r\n"
                            "; a comment\r\n"
                            "\"Rendo\"=\"1\"\r\n";

TEST_F(RegistryTest, ReadsTypedValuesFromBothEncodings)
{
    for (const std::string &bytes : {kExport, "\xEF\xBB\xBF" + kExport, utf16(kExport)}) {
        write(bytes);
        RegFileRegistry registry(m_file);
        const auto ddf = registry.readValue("torvi\\CNTF", "DDF");
        ASSERT_TRUE(ddf);
        EXPECT_EQ(ddf->type, RegistryType::String);
        // Converted to CP932; "表" and "能" end in 0x5C, and "\\" is one backslash.
        EXPECT_EQ(ddf->text, Sjis("/srv/データ/表\\能"));
        EXPECT_EQ(registry.readValue("TORVI\\cntf", "ddf")->text, ddf->text); // letter case is ignored
        EXPECT_EQ(registry.readValue("torvi\\CNTF", "Quote")->text, "say \"hi\"");
        EXPECT_EQ(registry.readValue("torvi\\CNTF", "Count")->type, RegistryType::Dword);
        EXPECT_EQ(registry.readValue("torvi\\CNTF", "Count")->number, 0x1Fu);
        EXPECT_EQ(registry.readValue("torvi\\CNTF", "Blob")->type, RegistryType::Other);
        EXPECT_EQ(registry.readValue("torvi\\CNTF", "")->text, "default");
        EXPECT_EQ(registry.readValue("nerikamaru\\CNTF", "Rendo")->text, "1");
        EXPECT_FALSE(registry.readValue("nerikamaru\\CNTF", "DDF"));
        EXPECT_FALSE(registry.readValue("nerikamaru", "Rendo"));
    }
}

TEST_F(RegistryTest, StringReadsRefuseOtherTypes)
{
    write("REGEDIT4\n\n[HKEY_CURRENT_USER\\torvi\\CNTF]\n\"DDF\"=dword:00000001\n\"Rendo\"=hex(2):31,00,00,00\n");
    RegFileRegistry registry(m_file);
    for (const char *name : {"DDF", "Rendo"}) {
        try {
            ReadRegistryString(registry, "torvi\\CNTF", name);
            ADD_FAILURE() << name << " was read as a string";
        } catch (const Error &e) {
            EXPECT_EQ(e.what(), Sjis("'" + std::string(name) + "' のデータ型が不正です"));
        }
    }
    EXPECT_EQ(ReadRegistryString(registry, "torvi\\CNTF", "Missing"), std::nullopt);
}

TEST_F(RegistryTest, MissingFileHasNoValuesAndAForeignFileIsAnError)
{
    RegFileRegistry registry(m_file);
    EXPECT_FALSE(registry.readValue("torvi\\CNTF", "DDF"));
    write("[HKEY_CURRENT_USER\\torvi\\CNTF]\n\"DDF\"=\"/x\"\n");
    EXPECT_THROW(registry.readValue("torvi\\CNTF", "DDF"), Error);
}

} // namespace
} // namespace mirvel
