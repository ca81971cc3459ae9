#include "platform/file_names.h"

#include "common/sjis.h"

#include <gtest/gtest.h>

#include <fstream>

namespace mirvel {
namespace {

namespace fs = std::filesystem;

TEST(FileNamesTest, ResolvesLetterCaseOfTheLastComponent)
{
    const fs::path dir = fs::temp_directory_path() / ("mirvel-names-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "Kokm.Btr") << "x";
    EXPECT_EQ(ResolveNameCase(dir / "Kokm.btr"), dir / "Kokm.Btr");
    EXPECT_EQ(ResolveNameCase(dir / "KOKM.BTR"), dir / "Kokm.Btr");
    EXPECT_EQ(ResolveNameCase(dir / "Kokm.Btr"), dir / "Kokm.Btr");
    EXPECT_EQ(ResolveNameCase(dir / "Adrm.btr"), dir / "Adrm.btr"); // nothing matches
    // Only ASCII letters fold: full-width letters are other names.
    std::ofstream(dir / Cp932ToUtf8(ToCp932("表Ａ.btr"))) << "x";
    EXPECT_EQ(ResolveNameCase(dir / Cp932ToUtf8(ToCp932("表Ａ.BTR"))), dir / Cp932ToUtf8(ToCp932("表Ａ.btr")));
    EXPECT_EQ(ResolveNameCase(dir / Cp932ToUtf8(ToCp932("表ａ.btr"))), dir / Cp932ToUtf8(ToCp932("表ａ.btr")));
    // Two spellings present: every spelling, each existing one included, finds the same one.
    std::ofstream(dir / "Kokm.btr") << "y";
    for (const char *asked : {"Kokm.btr", "Kokm.Btr", "KOKM.BTR", "kokm.btr"})
        EXPECT_EQ(ResolveNameCase(dir / asked), dir / "Kokm.Btr") << asked;
    fs::remove_all(dir);
}

TEST(FileNamesTest, ConvertsAtTheEdge)
{
    // "表" is 95 5C: its second byte must not turn into a separator.
    EXPECT_EQ(NativePath(ToCp932("/srv/表/x"))->string(), "/srv/表/x");
    EXPECT_EQ(*Cp932Path("/srv/表/x"), ToCp932("/srv/表/x"));
    EXPECT_FALSE(NativePath("/srv/\x81"));
}

} // namespace
} // namespace mirvel
