// The publisher's description maker: what it writes for a folder reads back
// through kelpo's own parser as the same files, destinations and digests.

#include "common/error.h"
#include "common/sjis.h"
#include "common/tests/test_directory.h"
#include "updater/description_maker.h"
#include "updater/file_digest.h"
#include "updater/update_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace mirvel::updater {
namespace {

namespace fs = std::filesystem;

// Lays out small folders in a temporary directory, has MakeUpdateDescription turn each into
// description text, and checks the result. The first test splits the text with readLines and feeds
// the lines to the parsing functions, comparing every entry with a table of paths, URL paths and
// contents. The second gives one bad input per case and looks for a piece of the error message.
// Both rely on writeFile, which makes the parent folders first because an ofstream creates none;
// its temporary stream is closed when the statement ends, so the content is on disk before
// anything reads it.
void writeFile(const fs::path &path, std::string_view content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

TEST(DescriptionMaker, RoundTripsThroughKelposParser)
{
    // The table must stay sorted by the bytes of its paths, since entry i is compared with line i
    // + 1: "data/CV_data.dat" precedes "data/my file,1.dat" because C (0x43) sorts before m
    // (0x6D).
    const test::TestDirectory dir("description-maker");
    const fs::path folder = dir / "update";
    // relative path (UTF-8), content, its URL path
    const struct
    {
        const char *path;
        const char *content;
        const char *urlPath;
    } files[] = {
        {"data/CV_data.dat", "new rules", "data/CV_data.dat"},
        {"data/my file,1.dat", "blank and comma", "data/my%20file%2C1.dat"},
        {"help/表.html", "<p>表</p>", "help/%E8%A1%A8.html"},
        {"mirvel_btr", "", "mirvel_btr"},
    };
    for (const auto &f : files)
        writeFile(folder / f.path, f.content);

    const std::string text =
        MakeUpdateDescription({"https://updates.example/mirvel/2026-12/", folder, "mirvel_btr", "1.0.3.205"});

    const std::vector<std::string> lines = readLines(text);
    // One header, four entries and the END line make six. The assertion also guards the fixed
    // indexes used further down.
    ASSERT_EQ(lines.size(), std::size(files) + 2) << text;
    EXPECT_EQ(lines.front(), "mirvel_btr,1.0.3.205");
    EXPECT_EQ(updateTargetOf(lines.front()), "mirvel_btr");
    EXPECT_EQ(lines.back(), "END,4");
    const DescriptionCheck check = CheckUpdateDescription(lines);
    EXPECT_EQ(check.problem, std::nullopt) << Cp932ToUtf8Lossy(check.problem.value_or(""));
    EXPECT_EQ(check.fileLines, 4);
    EXPECT_EQ(updateInfoOverLimit(lines), std::nullopt);
    EXPECT_EQ(MisplacedNul(text), std::nullopt);
    EXPECT_NE(text.find("\r\n"), std::string::npos); // lines as a Windows editor writes them

    // In the byte order of the paths, each file with its own digest.
    for (std::size_t i = 0; i < std::size(files); ++i) {
        // A line that does not parse ends the test here, so the entries dereferenced after the
        // loop are known to exist.
        const auto entry = fileEntryOf(lines[i + 1]);
        ASSERT_TRUE(entry) << lines[i + 1];
        EXPECT_EQ(entry->Url, std::string("https://updates.example/mirvel/2026-12/") + files[i].urlPath);
        EXPECT_EQ(destinationPath(entry->Destination), std::optional<std::string>(files[i].path));
        EXPECT_EQ(entry->Digest, fileDigestText((folder / files[i].path).string()));
        EXPECT_EQ(entry->Digest.size(), 32u);
    }
    EXPECT_EQ(fileEntryOf(lines[1])->Destination, "data\\CV_data.dat");
    // In code page 932 表 is the bytes 95 5C, and 5C is also the backslash. Code that treats
    // separators byte by byte would split this name.
    EXPECT_EQ(fileEntryOf(lines[3])->Destination, ToCp932("help\\表.html"));
    EXPECT_EQ(fileEntryOf(lines[4])->Digest, "d41d8cd98f00b204e9800998ecf8427e"); // MD5 of nothing
}

TEST(DescriptionMaker, RefusesWhatKelpoWouldRefuse)
{
    const test::TestDirectory dir("description-maker");
    const struct
    {
        const char *name;
        const char *file; // in the folder; empty: the folder is empty
        const char *base;
        const char *message;
    } cases[] = {
        {"an empty folder", "", "https://h/u", "holds no file"},
        {"a base that is no web address", "data/a.dat", "ftp://h/u", "neither http:// nor https://"},
        {"one of kelpo's working files", "kelponum", "https://h/u", "kelpo's own working files"},
        {"a numbered download file", "1", "https://h/u", "kelpo's own working files"},
        {"a name Windows would change", "data/a.dat.", "https://h/u", "would not install"},
        {"a name code page 932 lacks", "data/caf\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80.dat", "https://h/u", "code page 932"},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Each case gets its own numbered folder, so a file left by one case cannot cause the
        // refusal expected in the next.
        const fs::path folder = dir / std::to_string(++n);
        // Made even for the case without a file: the error wanted there is about an empty folder,
        // not an absent one.
        fs::create_directories(folder);
        if (*c.file)
            writeFile(folder / c.file, "x");
        try {
            MakeUpdateDescription({c.base, folder, "mirvel_btr", "1"});
            // Reached only when nothing was thrown.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

} // namespace
} // namespace mirvel::updater
