/*
 * Checks that a file is read whole up to a size limit, and that anything else raises a
 * FileReadError with the right reason and a message naming the file. The test first builds files,
 * links, a folder and a pipe in a fresh directory, then goes through a table in which a row
 * expects either bytes or an error. It needs POSIX for the pipe, the devices and the user id.
 */
#include "common/whole_file.h"

#include "common/sjis.h"
#include "common/tests/test_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvel {
namespace {

namespace fs = std::filesystem;

void writeBytes(const fs::path &file, const std::string &bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

class WholeFileTest : public ::testing::Test
{
protected:
    // Links are removed without being followed, and the locked file can go because deletion
    // depends on the rights of its directory.
    void TearDown() override { fs::remove_all(m_dir); }
    const fs::path m_dir = test::FreshTestDirectory("mirvel-whole-file");
};

TEST_F(WholeFileTest, ReadsTheBytesOrNamesTheFileAndTheReason)
{
    using Reason = FileReadError::Reason;
    writeBytes(m_dir / "empty", "");
    writeBytes(m_dir / "ten", "0123456789");
    writeBytes(m_dir / "eleven", "0123456789A");
    fs::create_directory(m_dir / "folder");
    writeBytes(m_dir / "locked", "secret");
    // With no permission bits, opening fails for an ordinary user.
    fs::permissions(m_dir / "locked", fs::perms::none);
    fs::create_symlink(m_dir / "nowhere", m_dir / "broken-link");
    // A pipe that nobody writes: opened, it would be waited on for ever.
    ASSERT_EQ(::mkfifo((m_dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(m_dir / "pipe", m_dir / "link-to-pipe");
    fs::create_symlink(m_dir / "ten", m_dir / "link-to-file");

    struct Case
    {
        const char *name;
        fs::path file;
        // The largest size still accepted: with 10, ten bytes are read and eleven are refused.
        std::uintmax_t limit;
        std::optional<std::string> bytes; // else the error
        Reason reason;
        const char *text; // the message's reason, UTF-8
    };
    const Case cases[] = {
        {"empty file", m_dir / "empty", 10, "", {}, ""},
        {"exactly at the limit", m_dir / "ten", 10, "0123456789", {}, ""},
        {"one byte over the limit", m_dir / "eleven", 10, std::nullopt, Reason::TooLarge, "は大きすぎます（10 バイトまで）"},
        {"missing", m_dir / "missing", 10, std::nullopt, Reason::Missing, "がありません"},
        {"broken link", m_dir / "broken-link", 10, std::nullopt, Reason::Missing, "がありません"},
        {"a directory", m_dir / "folder", 10, std::nullopt, Reason::Directory, "はファイルではなくフォルダです"},
        {"a link to a file", m_dir / "link-to-file", 10, "0123456789", {}, ""},
        {"a device that never ends", "/dev/zero", 100000, std::nullopt, Reason::NotAFile,
         "は通常のファイルではなく装置です"},
        {"a device that is empty", "/dev/null", 10, std::nullopt, Reason::NotAFile, "は通常のファイルではなく装置です"},
        {"a named pipe", m_dir / "pipe", 10, std::nullopt, Reason::NotAFile, "は通常のファイルではなく名前付きパイプです"},
        {"a link to a named pipe", m_dir / "link-to-pipe", 10, std::nullopt, Reason::NotAFile,
         "は通常のファイルではなく名前付きパイプです"},
        {"no right to read", m_dir / "locked", 10, std::nullopt, Reason::Unreadable, "は開けません"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Permission bits do not hold root back, so the row would find no error there.
        if (c.reason == Reason::Unreadable && ::geteuid() == 0)
            continue; // root reads it anyway
        try {
            const std::string bytes = ReadWholeFile(c.file, c.limit);
            // Leaves the test when the row expected an error, so the next line does not
            // dereference an empty optional.
            ASSERT_TRUE(c.bytes.has_value()) << "read " << bytes.size() << " bytes";
            EXPECT_EQ(bytes, *c.bytes);
        } catch (const FileReadError &e) {
            ASSERT_FALSE(c.bytes.has_value()) << Cp932ToUtf8Lossy(e.what());
            EXPECT_EQ(e.reason(), c.reason);
            // The message is decoded from CP932 because the table's texts are UTF-8; the lossy
            // form shows undecodable bytes as U+FFFD instead of throwing inside the handler.
            const std::string text = Cp932ToUtf8Lossy(e.what());
            EXPECT_NE(text.find(c.file.string()), std::string::npos) << text;
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
        }
    }
}

} // namespace
} // namespace mirvel
