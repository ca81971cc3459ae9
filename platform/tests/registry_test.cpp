/*
 * Checks how RegFileRegistry reads registry export files and how ReadRegistryString reports a
 * value of the wrong type. A test puts bytes into one temporary file, then asks for values by key
 * path below HKEY_CURRENT_USER and by value name, so the bytes pass through decoding, parsing and
 * conversion to CP932. The file has to be written before the read that is meant to see it. Several
 * tests rewrite it while one RegFileRegistry object lives on, and expect the next read to follow
 * the new content. Error texts arrive in CP932 and are converted to UTF-8 before a part of them is
 * searched for.
 */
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
        // The process id keeps test programs running side by side apart, but tests within one
        // process share this path. Nothing is created here, so a test that never calls write()
        // starts without a file, provided that TearDown removed the previous one.
        m_file = fs::temp_directory_path() / ("mirvel-registry-" + std::to_string(::getpid()) + ".reg");
    }
    void TearDown() override { fs::remove(m_file); }
    void write(const std::string &bytes)
    {
        // Binary mode keeps CR LF, LF and encoding marks exactly as given. The temporary stream
        // truncates the old content and closes at the end of the statement, so the next read sees
        // the complete new file.
        std::ofstream(m_file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Turns UTF-8 into UTF-16 little-endian with its byte order mark. The input must be well
    // formed, because the bytes after a lead byte are read without a check.
    static std::string utf16(const std::string &utf8)
    {
        std::string out = "\xFF\xFE";
        // ASCII and BMP characters are enough for these files.
        for (std::size_t i = 0; i < utf8.size();) {
            // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and
            // fail both range tests below.
            unsigned char c = static_cast<unsigned char>(utf8[i]);
            std::uint32_t cp = c;
            int n = 1;
            if (c >= 0xE0) {
                // "表" is E8 A1 A8 in UTF-8: 0x8000 | 0x0840 | 0x28 gives 0x8868.
                cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
                n = 3;
            } else if (c >= 0xC0) {
                cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
                n = 2;
            }
            // Low byte first, to match the FF FE mark: 0x8868 is stored as 68 88.
            out.push_back(static_cast<char>(cp & 0xFF));
            out.push_back(static_cast<char>(cp >> 8));
            i += static_cast<std::size_t>(n);
        }
        return out;
    }
    fs::path m_file;
};

// DDF stands under the same subkey of two hives, and only the HKEY_CURRENT_USER one may be
// returned. Blob runs over two lines, so the default value after it is found only if the
// continuation ends in the right place. The four backslashes in this source are two in the file
// and one in the value.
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
    // UTF-8 without a mark, UTF-8 with its mark, and UTF-16 must give identical results.
    for (const std::string &bytes : {kExport, "\xEF\xBB\xBF" + kExport, utf16(kExport)}) {
        write(bytes);
        RegFileRegistry registry(m_file);
        const auto ddf = registry.readValue("torvi\\CNTF", "DDF");
        ASSERT_TRUE(ddf);
        EXPECT_EQ(ddf->type, RegistryType::String);
        // Converted to CP932; "表" and "能" end in 0x5C, and "\\" is one backslash.
        EXPECT_EQ(ddf->text, ToCp932("/srv/データ/表\\能"));
        EXPECT_EQ(registry.readValue("TORVI\\cntf", "ddf")->text, ddf->text); // letter case is ignored
        EXPECT_EQ(registry.readValue("torvi\\CNTF", "Quote")->text, "say \"hi\"");
        EXPECT_EQ(registry.readValue("torvi\\CNTF", "Count")->type, RegistryType::Dword);
        EXPECT_EQ(registry.readValue("torvi\\CNTF", "Count")->number, 0x1Fu);
        EXPECT_EQ(registry.readValue("torvi\\CNTF", "Blob")->type, RegistryType::Other);
        EXPECT_EQ(registry.readValue("torvi\\CNTF", "")->text, "default");
        EXPECT_EQ(registry.readValue("nerikamaru\\CNTF", "Rendo")->text, "1");
        // DDF exists under the other product key only, so a lookup must not stray into another
        // key; nor may a parent key answer for its subkey, as the next line checks.
        EXPECT_FALSE(registry.readValue("nerikamaru\\CNTF", "DDF"));
        EXPECT_FALSE(registry.readValue("nerikamaru", "Rendo"));
    }
}

// An export in the ANSI code page (REGEDIT4 on a Japanese Windows) names a
// Japanese folder in Shift-JIS: read as such. What no encoding reads, and a
// value that Shift-JIS cannot hold, are errors naming the file and the line.
TEST_F(RegistryTest, ShiftJisExportsAndWhatNoEncodingReads)
{
    // In Shift-JIS "表" is 95 5C, so the value ends in the bytes 95 5C 22. A reader that handled
    // escapes byte by byte would take 5C 22 for an escaped quote and miss the end of the string.
    const std::string shiftJis = ToCp932("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\torvi\\CNTF]\r\n"
                                         "\"DDF\"=\"C:\\\\データ\\\\表\"\r\n");
    write(shiftJis);
    RegFileRegistry registry(m_file);
    const auto ddf = registry.readValue("torvi\\CNTF", "DDF");
    ASSERT_TRUE(ddf);
    EXPECT_EQ(ddf->text, ToCp932("C:\\データ\\表"));

    const struct
    {
        const char *name;
        std::string bytes;
        std::string message; // UTF-8, after the file's name
    } cases[] = {
        {"bytes of no encoding", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\torvi\\CNTF]\r\n\"DDF\"=\"\x82\xFF\x80\"\r\n",
         "」の 4 行目は UTF-16、UTF-8、Shift-JIS のどの文字コードでも読めません"},
        {"a character Shift-JIS lacks",
         "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\torvi\\CNTF]\r\n\r\n\"DDF\"=\"/srv/\xF0\x9F\x99\x82\"\r\n",
         "」の 5 行目: 'DDF' の値を Shift-JIS に変換できません"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The registry object has already read the valid file above. If it answered from that
        // earlier read, no error would come and ADD_FAILURE would report it.
        write(c.bytes);
        try {
            registry.readValue("torvi\\CNTF", "DDF");
            ADD_FAILURE() << "no error";
        } catch (const Error &e) {
            const std::string text = Cp932ToUtf8Lossy(e.what());
            EXPECT_NE(text.find("レジストリファイル「" + m_file.string() + c.message), std::string::npos) << text;
        }
    }
}

TEST_F(RegistryTest, StringReadsRefuseOtherTypes)
{
    // hex(2) is the export form of an expandable string, and 31,00,00,00 is "1" in UTF-16 with its
    // terminator. Even text of this type is refused, since only plain strings count.
    write("REGEDIT4\n\n[HKEY_CURRENT_USER\\torvi\\CNTF]\n\"DDF\"=dword:00000001\n\"Rendo\"=hex(2):31,00,00,00\n");
    RegFileRegistry registry(m_file);
    for (const char *name : {"DDF", "Rendo"}) {
        try {
            ReadRegistryString(registry, "torvi\\CNTF", name);
            ADD_FAILURE() << name << " was read as a string";
        } catch (const Error &e) {
            EXPECT_EQ(e.what(), ToCp932("'" + std::string(name) + "' のデータ型が不正です"));
        }
    }
    // An absent value is no error, so callers can tell it from one of the wrong type.
    EXPECT_EQ(ReadRegistryString(registry, "torvi\\CNTF", "Missing"), std::nullopt);
}

TEST_F(RegistryTest, MissingFileHasNoValuesAndAForeignFileIsAnError)
{
    RegFileRegistry registry(m_file);
    EXPECT_FALSE(registry.readValue("torvi\\CNTF", "DDF"));
    // The file now exists but lacks the header line, so it is refused although the key and value
    // below would parse.
    write("[HKEY_CURRENT_USER\\torvi\\CNTF]\n\"DDF\"=\"/x\"\n");
    EXPECT_THROW(registry.readValue("torvi\\CNTF", "DDF"), Error);
}

// A line the format does not allow is an error that names the line, wherever
// it stands: skipped, it would look like a missing value.
TEST_F(RegistryTest, SyntaxErrorsNameTheirLine)
{
    struct Case
    {
        std::string lines; // after the header and an empty line: line 3 on
        int line;
    };
    const std::vector<Case> cases = {
        {"[HKEY_CURRENT_USER\\torvi\\CNTF]\n\"DDF\"=\"/srv/data\n", 4},          // unterminated value
        {"[HKEY_CURRENT_USER\\torvi\\CNTF]\n\"DDF=\"/srv/data\"\n", 4},          // quote of the name
        {"[HKEY_CURRENT_USER\\torvi\\CNTF\n\"DDF\"=\"/srv/data\"\n", 3},         // key without "]"
        {"[HKEY_CURRENT_USER\\torvi\\CNTF]\n\n\"DDF\" \"/srv/data\"\n", 5},     // no "="
        {"[HKEY_CURRENT_USER\\torvi\\CNTF]\nDDF=\"/srv/data\"\n", 4},           // name without quotes
        {"[HKEY_CURRENT_USER\\torvi\\CNTF]\n\"Rendo\"=dword:1g\n", 4},
        {"[HKEY_CURRENT_USER\\torvi\\CNTF]\n\"Rendo\"=dword:123456789\n", 4},
        {"[HKEY_CURRENT_USER\\torvi\\CNTF]\n\"DDF\"=\n", 4},
        {"[HKEY_CURRENT_USER\\torvi\\CNTF]\n\"DDF\"=\"/a\" x\n", 4},
        {"\"DDF\"=\"/srv/data\"\n", 3},                                          // before any key
        {"[HKEY_LOCAL_MACHINE\\x]\n\"A\"=hex:01,\\\n  02\n\"B\n", 6},            // another hive, after a continuation
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        write("Windows Registry Editor Version 5.00\n\n" + c.lines);
        RegFileRegistry registry(m_file);
        try {
            registry.readValue("torvi\\CNTF", "DDF");
            ADD_FAILURE() << "read without an error";
        } catch (const Error &e) {
            const std::string text = Cp932ToUtf8(e.what());
            // The space before the number keeps an expected 4 from matching a reported 14.
            EXPECT_NE(text.find(" " + std::to_string(c.line) + " 行目に書式の誤りがあります"), std::string::npos)
                << text;
            EXPECT_NE(text.find(m_file.string()), std::string::npos) << text;
        }
    }
    // A deletion and an empty key are allowed forms.
    write("REGEDIT4\n\n[HKEY_CURRENT_USER\\torvi\\CNTF]\n\"Old\"=-\n\"DDF\"=\"/d\"\n[-HKEY_CURRENT_USER\\x]\n");
    // DDF stands between a deleted value and a deleted key, so neither form may stop the parse or
    // disturb its neighbour.
    EXPECT_EQ(RegFileRegistry(m_file).readValue("torvi\\CNTF", "DDF")->text, "/d");
}

TEST_F(RegistryTest, LongContinuationsAndTheSizeLimit)
{
    // A binary value of many continuation lines, then the value looked for
    // (bench/records measures the reading of a large one).
    std::string bytes = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\torvi\\CNTF]\r\n\"Blob\"=hex:00,\\\r\n";
    std::string expected = "hex:00,";
    for (int i = 0; i < 3000; ++i) {
        // The last part has no comma and no backslash; with a backslash, the DDF line would be
        // swallowed as a further continuation.
        const std::string part = i + 1 < 3000 ? "  0a,1b,\\\r\n" : "  0a,1b\r\n";
        bytes += part;
        expected += i + 1 < 3000 ? "0a,1b," : "0a,1b";
    }
    bytes += "\"DDF\"=\"/srv/data\"\r\n";
    write(bytes);
    RegFileRegistry registry(m_file);
    EXPECT_EQ(registry.readValue("torvi\\CNTF", "DDF")->text, "/srv/data");
    const auto blob = registry.readValue("torvi\\CNTF", "Blob");
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->type, RegistryType::Other);
    // For a type it does not interpret, the reader keeps the text after "=" with backslashes, line
    // breaks and indentation removed.
    EXPECT_EQ(blob->text, expected);

    // Beyond the limit the file is refused with words, not read.
    bytes.resize(RegFileRegistry::kMaxRegistryFileSize + 1, ';');
    write(bytes);
    try {
        registry.readValue("torvi\\CNTF", "DDF");
        ADD_FAILURE() << "a file over the limit was read";
    } catch (const Error &e) {
        EXPECT_NE(Cp932ToUtf8(e.what()).find("大きすぎます"), std::string::npos) << Cp932ToUtf8(e.what());
    }
    // A file of exactly the limit is still read, which fixes the bound as inclusive.
    bytes.resize(RegFileRegistry::kMaxRegistryFileSize);
    write(bytes);
    EXPECT_EQ(registry.readValue("torvi\\CNTF", "DDF")->text, "/srv/data");
}

} // namespace
} // namespace mirvel
