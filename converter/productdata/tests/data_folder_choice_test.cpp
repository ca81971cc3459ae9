// The data folders a user chose: kept in the user's settings file beside the
// lines already there, read back at each lookup, and standing in for the
// registry's "DDF" of their product only.

#include "converter/productdata/Btrieve_torvi2.h"
#include "converter/productdata/data_folder_choice.h"

#include "common/error.h"
#include "common/sjis.h"
#include "common/tests/test_directory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace mirvel {
namespace {

std::string readFile(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path &file, const std::string &bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(DataFolderChoice, KeptBesideTheOtherLinesAndReadBack)
{
    const test::TestDirectory dir("folder-choice");
    const auto file = dir / "config" / "settings.ini"; // its folder is made
    const DataFolderChoices choices(file);
    EXPECT_EQ(choices.folderFor("torvi\\CNTF"), std::nullopt);

    choices.choose("torvi\\CNTF", "/srv/torvi/data");
    EXPECT_EQ(choices.folderFor("torvi\\CNTF"), "/srv/torvi/data");
    EXPECT_EQ(choices.folderFor("TORVI\\cntf"), "/srv/torvi/data"); // key letters as the registry reads them
    EXPECT_EQ(choices.folderFor("nerikamaru\\CNTF"), std::nullopt);

    // A line of the user's, and a second choice for the same product: the line stays, the choice is replaced.
    writeFile(file, readFile(file) + "Other=1\r\n; a comment\n");
    const std::string folder = ToCp932("/srv/表/データ");
    choices.choose("torvi\\CNTF", folder);
    choices.choose("nerikamaru\\CNTF", "/srv/nerikamaru");
    EXPECT_EQ(choices.folderFor("torvi\\CNTF"), folder);
    EXPECT_EQ(choices.folderFor("nerikamaru\\CNTF"), "/srv/nerikamaru");
    const std::string text = readFile(file);
    EXPECT_NE(text.find("Other=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("; a comment\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("/srv/torvi/data"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(dir / "config" / "settings.ini.new"));

    EXPECT_THROW(choices.choose("torvi\\CNTF", "/srv/a\nInjected=1"), Error);
    EXPECT_EQ(choices.folderFor("torvi\\CNTF"), folder);
}

TEST(DataFolderChoice, AFileTooLargeOrUnreadableIsAnError)
{
    const test::TestDirectory dir("folder-choice");
    writeFile(dir / "large.ini", std::string(DataFolderChoices::kMaxFileBytes + 1, '#'));
    std::filesystem::create_directory(dir / "folder.ini");
    for (const char *name : {"large.ini", "folder.ini"}) {
        const DataFolderChoices choices(dir / name);
        EXPECT_THROW(choices.folderFor("torvi\\CNTF"), Error) << name;
        EXPECT_THROW(choices.choose("torvi\\CNTF", "/srv"), Error) << name;
    }
}

// The choice stands in for its product's "DDF" when the registry's names no
// folder or one without a master, and for nothing else.
TEST(DataFolderChoice, TheChoiceStandsInWhereTheRegistryDoesNotServe)
{
    const test::TestDirectory dir("folder-choice");
    const std::string registryFolder = (dir / "registry-data").string();
    std::filesystem::create_directory(registryFolder);
    writeFile(dir / "registry.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                                    "[HKEY_CURRENT_USER\\torvi\\CNTF]\r\n\"DDF\"=\"" + registryFolder + "\"\r\n\"Other\"=\"x\"\r\n"
                                    "[HKEY_CURRENT_USER\\nerikamaru\\CNTF]\r\n\"Rendo\"=\"1\"\r\n");
    const std::string before = readFile(dir / "registry.reg");
    const RegFileRegistry products(dir / "registry.reg");
    const DataFolderChoices choices(dir / "settings.ini");
    const ChosenFolderRegistry registry(products, choices);
    ConversionSettings settings = ConversionSettings::withDefaults({});

    // Product B works on product A's data ("Rendo"): its choice is product A's folder.
    settings.TargetSystem = ProductB;
    EXPECT_EQ(DataDirectoryKey(settings, registry), "torvi\\CNTF");
    choices.choose(DataDirectoryKey(settings, registry), "/srv/chosen");
    // The registry's folder without a master: the choice.
    EXPECT_EQ(TBtrieve_torvi2(settings, registry).GetDataDirectory(), "/srv/chosen");
    settings.TargetSystem = ProductA;
    EXPECT_EQ(DataFilePath(settings, registry), "/srv/chosen/Kokm.btr");
    // With a master (in any letter case) the registry's folder serves again.
    writeFile(dir / "registry-data" / "ADRM.BTR", "");
    EXPECT_EQ(TBtrieve_torvi2(settings, registry).GetDataDirectory(), registryFolder);
    // Other values, and products without a choice, are the registry's.
    EXPECT_EQ(ReadRegistryString(registry, "torvi\\CNTF", "Other"), "x");
    EXPECT_EQ(ReadRegistryString(registry, "nerikamaru\\CNTF", "Rendo"), "1");
    EXPECT_EQ(ReadRegistryString(registry, "nerikamaru\\CNTF", "DDF"), std::nullopt);
    EXPECT_EQ(readFile(dir / "registry.reg"), before); // never written
}

} // namespace
} // namespace mirvel
