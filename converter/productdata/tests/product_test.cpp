#include "converter/productdata/Adrm.h"
#include "converter/productdata/Delspc.h"
#include "converter/productdata/Kokm.h"
#include "converter/productdata/layouts.h"

#include "common/error.h"
#include "common/sjis.h"
#include "platform/btrcall.h"
#include "common/tests/test_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace mirvel {
namespace {

namespace fs = std::filesystem;

class CollectedMessages : public RecordMessages
{
public:
    void showConfirmation(const std::string &cp932Text) override { texts.push_back(Cp932ToUtf8(cp932Text)); }
    std::vector<std::string> texts;
};

int16_t createFile(const fs::path &path, const RecordLayout &layout)
{
    std::string description = layout.fileDescription().encode();
    std::string key = Utf8ToCp932(path.string()); // the record manager takes CP932 paths
    key.resize(255, '\0');
    uint32_t length = static_cast<uint32_t>(description.size());
    char block[128] = {};
    return BTRCALL(btr::OpCreate, block, description.data(), &length, key.data(), 255, 0);
}

class ProductDataTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_root = test::FreshTestDirectory("mirvel-product");
        // "表" ends in 0x5C: the path must reach the file system unchanged.
        m_dataA = m_root / Cp932ToUtf8(ToCp932("トルヴィ表"));
        m_dataB = m_root / "nerikamaru";
        fs::create_directories(m_dataA);
        fs::create_directories(m_dataB);
        m_registryFile = m_root / "registry.reg";
    }
    void TearDown() override { fs::remove_all(m_root); }

    // A registry with product A's and product B's directories and the given
    // extra lines under product B's key.
    void writeRegistry(const std::string &productBLines, bool withA = true)
    {
        std::ofstream out(m_registryFile, std::ios::binary);
        out << "Windows Registry Editor Version 5.00\r\n\r\n";
        if (withA)
            out << "[HKEY_CURRENT_USER\\torvi\\CNTF]\r\n\"DDF\"=\"" << m_dataA.string() << "\"\r\n\r\n";
        out << "[HKEY_CURRENT_USER\\nerikamaru\\CNTF]\r\n\"DDF\"=\"" << m_dataB.string() << "\"\r\n"
            << productBLines;
    }
    std::string cp932(const fs::path &p) { return Utf8ToCp932(p.string()); }

    fs::path m_root, m_dataA, m_dataB, m_registryFile;
    RegFileRegistry m_registry{fs::path()};
    ConversionSettings m_settings = ConversionSettings::withDefaults(Today());
    CollectedMessages m_messages;

    RegFileRegistry &registry() { return m_registry = RegFileRegistry(m_registryFile), m_registry; }
};

TEST_F(ProductDataTest, DataDirectoryByProductAndRendo)
{
    struct Case
    {
        std::string lines; // under product B's key
        int system;
        char expected; // 'A', 'B'
    };
    const std::vector<Case> cases = {
        {"", 0, 'A'},
        {"\"Rendo\"=\"1\"\r\n", 0, 'A'},
        {"\"Rendo\"=\"1\"\r\n", 1, 'A'},
        {"\"Rendo\"=\"-3\"\r\n", 1, 'A'},
        {"\"Rendo\"=\"+2\"\r\n", 1, 'A'},
        {"", 1, 'B'},
        {"\"Rendo\"=\"0\"\r\n", 1, 'B'},
        {"\"Rendo\"=\"abc\"\r\n", 1, 'B'},
        {"\"Rendo\"=\"\"\r\n", 1, 'B'},
        {"\"Rendo\"=\"1x\"\r\n", 1, 'B'},
        {"\"Rendo\"=\"99999999999\"\r\n", 1, 'B'}, // not a whole number of the registry's size
    };
    for (const auto &c : cases) {
        writeRegistry(c.lines);
        m_settings.TargetSystem = c.system;
        TBtrieve_torvi2 file(m_settings, registry());
        EXPECT_EQ(file.GetDataDirectory(), cp932(c.expected == 'A' ? m_dataA : m_dataB))
            << c.lines << " system " << c.system;
    }
    // Missing entries give empty text; the settings are read, not changed.
    writeRegistry("\"Rendo\"=\"1\"\r\n", false);
    m_settings.TargetSystem = 1;
    EXPECT_EQ(TBtrieve_torvi2(m_settings, registry()).GetDataDirectory(), "");
    EXPECT_EQ(m_settings.TargetSystem, 1);
    fs::remove(m_registryFile);
    EXPECT_EQ(TBtrieve_torvi2(m_settings, registry()).GetDataDirectory(), "");
    // A value of another type is an error with the value's name.
    writeRegistry("\"Rendo\"=dword:00000001\r\n");
    try {
        TBtrieve_torvi2(m_settings, registry()).GetDataDirectory();
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        EXPECT_EQ(Cp932ToUtf8(e.what()), "'Rendo' のデータ型が不正です");
    }
}

TEST_F(ProductDataTest, DataFilePathFindsTheFileWhateverItsCase)
{
    writeRegistry("");
    std::ofstream(m_dataA / "Kokm.Btr") << "x";
    m_settings.TargetData = CustomerMaster;
    EXPECT_EQ(DataFilePath(m_settings, registry()), cp932(m_dataA / "Kokm.Btr"));
    m_settings.TargetData = AddressMaster;
    EXPECT_EQ(DataFilePath(m_settings, registry()), cp932(m_dataA / "Adrm.btr")); // missing: as written
    m_settings.TargetData = 2;
    EXPECT_EQ(DataFilePath(m_settings, registry()), "");
    fs::remove(m_registryFile);
    m_settings.TargetData = CustomerMaster;
    EXPECT_EQ(DataFilePath(m_settings, registry()), ""); // no directory: no path at the root
}

// On a file system that tells letter case apart, both spellings may exist: the
// file that Open checks and Save backs up is the file that the records go to.
TEST_F(ProductDataTest, DataFilePathIsTheFileTheRecordsGoTo)
{
    writeRegistry("");
    m_settings.TargetData = CustomerMaster;
    auto bytes = [](const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const char *created : {"Kokm.Btr", "kokm.btr"}) {
        SCOPED_TRACE(created);
        for (const auto &entry : fs::directory_iterator(m_dataA))
            fs::remove(entry.path());
        ASSERT_EQ(createFile(m_dataA / created, KokmLayout()), 0);
        fs::copy_file(m_dataA / created, m_dataA / (created[0] == 'K' ? "Kokm.btr" : "Kokm.Btr"));
        const std::string before = bytes(m_dataA / "Kokm.btr");
        {
            TKokm kokm(m_settings, registry(), m_messages);
            kokm.SetCode("00000001");
            kokm.PrepareKey(0);
            ASSERT_EQ(kokm.WriteRecord(), 0);
        }
        const fs::path written = bytes(m_dataA / "Kokm.btr") != before ? m_dataA / "Kokm.btr" : m_dataA / "Kokm.Btr";
        EXPECT_EQ(DataFilePath(m_settings, registry()), cp932(written));
    }
    EXPECT_TRUE(m_messages.texts.empty());
}

TEST_F(ProductDataTest, ConstructorAndDestructorMessages)
{
    const std::string dirMessage = "Ｂｔｒｉｅｖｅデータのあるディレクトリが見つかりません";
    {
        // No registry entry at all.
        TKokm kokm(m_settings, registry(), m_messages);
        EXPECT_NE(kokm.GetRecord(TBtrieve::GetFirst), 0);
    }
    EXPECT_EQ(m_messages.texts,
              (std::vector<std::string>{dirMessage, "ファイルクローズ時にエラーが発生しました: Kokm.Btr"}));

    // The directory exists but holds no file.
    writeRegistry("");
    m_messages.texts.clear();
    {
        TKokm kokm(m_settings, registry(), m_messages);
        TAdrm adrm(m_settings, registry(), m_messages);
        EXPECT_NE(adrm.GetRecord(TBtrieve::GetFirst), 0);
    }
    EXPECT_EQ(m_messages.texts, (std::vector<std::string>{
                                    "ファイルのオープンに失敗しました: Kokm.Btr",
                                    "ファイルのオープンに失敗しました: Adrm.Btr",
                                    "ファイルクローズ時にエラーが発生しました: Adrm.Btr",
                                    "ファイルクローズ時にエラーが発生しました: Kokm.Btr",
                                }));

    // Both files there, named in another case: no message.
    ASSERT_EQ(createFile(m_dataA / "KOKM.BTR", KokmLayout()), 0);
    ASSERT_EQ(createFile(m_dataA / "adrm.btr", AdrmLayout()), 0);
    m_messages.texts.clear();
    {
        TKokm kokm(m_settings, registry(), m_messages);
        TAdrm adrm(m_settings, registry(), m_messages);
        kokm.PrepareKey(0);
        EXPECT_EQ(kokm.GetRecord(TBtrieve::GetFirst), btr::StatusEndOfFile);
    }
    EXPECT_TRUE(m_messages.texts.empty());

    // Product B on product A's data: the files open, and the choice stays.
    writeRegistry("\"Rendo\"=\"1\"\r\n");
    m_settings.TargetSystem = ProductB;
    {
        TKokm kokm(m_settings, registry(), m_messages);
        EXPECT_EQ(kokm.Directory, cp932(m_dataA));
    }
    EXPECT_EQ(m_settings.TargetSystem, ProductB);
    EXPECT_TRUE(m_messages.texts.empty());

    // A registry value of the wrong type: no object, the error travels on.
    writeRegistry("\"Rendo\"=hex:01\r\n");
    m_settings.TargetSystem = ProductB;
    EXPECT_THROW(TKokm(m_settings, registry(), m_messages), Error);
    EXPECT_TRUE(m_messages.texts.empty());
}

// A customer record with its code, field 1, field 3 and field 17, the name and
// address lines, and bytes in the carried fields that are not text.
struct Customer
{
    std::string code, f1, f3, f17;
};

void fill(TKokm &kokm, const Customer &c)
{
    std::memset(kokm.RecordBuffer, ' ', 512);
    kokm.SetCode(c.code);
    kokm.SetField(1, PadRightSpaces(c.f1, 12));
    kokm.SetField(2, PadRightSpaces(ToCp932("山田") + c.code, 30));
    kokm.SetField(3, PadRightSpaces(c.f3, 2));
    kokm.SetCity(ToCp932("北海道札幌市"));
    kokm.SetTown(ToCp932("中央区"));
    kokm.SetAddress(ToCp932("１－２"));
    kokm.SetField(15, std::string("\x01\x02\xFF\x7F", 4));
    kokm.SetField(17, PadRightSpaces(c.f17, 2));
}

TEST_F(ProductDataTest, CustomerMasterInKeyOrder)
{
    writeRegistry("");
    ASSERT_EQ(createFile(m_dataA / "Kokm.Btr", KokmLayout()), 0);
    const std::string soHyoNo = ToCp932("ソ表能"); // three trail bytes 0x5C
    const std::vector<Customer> customers = {
        {"00000003", "B", "02", "10"},  {"00000001", "B", "01", "10"}, {"00000002", "A", "02", "20"},
        {soHyoNo, "A", "01", "10"},     {"00000010", "C", "01", "05"}, {"0000005", "B", "02", "05"},
    };
    {
        TKokm kokm(m_settings, registry(), m_messages);
        for (const auto &c : customers) {
            fill(kokm, c);
            kokm.PrepareKey(0);
            ASSERT_EQ(kokm.WriteRecord(), 0) << c.code;
        }
        fill(kokm, customers[1]);
        EXPECT_EQ(kokm.WriteRecord(), btr::StatusDuplicateKey);
    }
    using V = std::vector<std::string>;
    const std::vector<V> expected = {
        {"00000001", "00000002", "00000003", "0000001" "0", "0000005", soHyoNo},
        // field 1, then the code breaks ties
        {"00000002", soHyoNo, "00000001", "00000003", "0000005", "00000010"},
        // field 3, field 1, code
        {soHyoNo, "00000001", "00000010", "00000002", "00000003", "0000005"},
        // field 17, field 1, code
        {"0000005", "00000010", soHyoNo, "00000001", "00000003", "00000002"},
    };
    TKokm kokm(m_settings, registry(), m_messages);
    kokm.SetLockMode(0);
    for (int key = 0; key < 4; ++key) {
        kokm.PrepareKey(key);
        V codes;
        for (kokm.GetRecord(TBtrieve::GetFirst); kokm.Status == 0; kokm.GetRecord(TBtrieve::GetNext))
            codes.push_back(kokm.GetCode());
        EXPECT_EQ(kokm.Status, btr::StatusEndOfFile);
        EXPECT_EQ(codes, expected[static_cast<std::size_t>(key)]) << "key " << key;
        V backwards;
        for (kokm.GetRecord(TBtrieve::GetLast); kokm.Status == 0; kokm.GetRecord(TBtrieve::GetPrevious))
            backwards.push_back(kokm.GetCode());
        std::reverse(backwards.begin(), backwards.end());
        EXPECT_EQ(backwards, expected[static_cast<std::size_t>(key)]) << "key " << key;
    }
    // The name with 0x5C trail bytes is found by its code.
    kokm.SetCode(soHyoNo);
    kokm.PrepareKey(0);
    ASSERT_EQ(kokm.GetRecord(TBtrieve::GetEqual), 0);
    EXPECT_EQ(kokm.GetName(), ToCp932("山田") + soHyoNo);
    EXPECT_TRUE(m_messages.texts.empty());
}

TEST_F(ProductDataTest, WriteBackUpdatesTheLockedRecordOnly)
{
    writeRegistry("");
    ASSERT_EQ(createFile(m_dataA / "Kokm.Btr", KokmLayout()), 0);
    {
        TKokm kokm(m_settings, registry(), m_messages);
        for (const Customer &c : {Customer{"00000001", "A", "01", "10"}, Customer{"00000002", "B", "01", "10"}}) {
            fill(kokm, c);
            ASSERT_EQ(kokm.WriteRecord(), 0);
        }
    }
    TKokm kokm(m_settings, registry(), m_messages);
    TKokm other(m_settings, registry(), m_messages);
    kokm.SetCode("00000002");
    kokm.PrepareKey(0);
    kokm.SetLockMode(1);
    ASSERT_EQ(kokm.GetRecord(TBtrieve::GetEqual), 0);
    const std::string before(kokm.RecordBuffer, 512);

    // Another object cannot lock or write it meanwhile.
    other.SetCode("00000002");
    other.PrepareKey(0);
    other.SetLockMode(1);
    EXPECT_EQ(other.GetRecord(TBtrieve::GetEqual), btr::StatusRecordLocked);

    const std::string longCity = ToCp932("北海道石狩郡当別町ソ表能") + "1234567"; // 31 bytes
    ASSERT_EQ(longCity.size(), 31u);
    kokm.SetCity(longCity);
    kokm.SetTown("abcdefghij");
    kokm.SetAddress(ToCp932("あいうえおかきくけこさしすせそ") + "X"); // 31 bytes: cut at the boundary
    ASSERT_EQ(kokm.WriteRecord(), 0);

    ASSERT_EQ(other.GetRecord(TBtrieve::GetEqual), 0); // the update ended the lock
    EXPECT_EQ(std::string(other.RecordBuffer + 60, 30), longCity.substr(0, 30));
    EXPECT_EQ(std::string(other.RecordBuffer + 90, 30), "abcdefghij" + std::string(20, ' '));
    EXPECT_EQ(other.GetAddress(), ToCp932("あいうえおかきくけこさしすせそ"));
    // Every other byte is as it was read.
    const std::string after(other.RecordBuffer, 512);
    EXPECT_EQ(after.substr(0, 60), before.substr(0, 60));
    EXPECT_EQ(after.substr(150), before.substr(150));
    EXPECT_EQ(after.substr(210, 4), std::string("\x01\x02\xFF\x7F", 4));
    // The other record is untouched.
    other.SetCode("00000001");
    other.PrepareKey(0);
    ASSERT_EQ(other.GetRecord(TBtrieve::GetEqual), 0);
    EXPECT_EQ(other.GetCity(), ToCp932("北海道札幌市"));
}

// While another program holds a write transaction on the master, the
// write-back's locked Get fails at once with a lock status, as for a locked
// record, and a write does not happen; afterwards both work again.
TEST_F(ProductDataTest, WriteTransactionOfAnotherProgramIsALock)
{
    writeRegistry("");
    ASSERT_EQ(createFile(m_dataA / "Kokm.Btr", KokmLayout()), 0);
    {
        TKokm kokm(m_settings, registry(), m_messages);
        fill(kokm, Customer{"00000001", "A", "01", "10"});
        ASSERT_EQ(kokm.WriteRecord(), 0);
    }
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(toChild[1]);
        TKokm writer(m_settings, registry(), m_messages);
        fill(writer, Customer{"00000009", "Z", "01", "10"});
        const bool ok = writer.Execute(TBtrieve::BeginTransaction) == 0 && writer.WriteRecord() == 0;
        char answer = ok ? 'y' : 'n';
        (void)!::write(toParent[1], &answer, 1);
        char end = 0;
        (void)!::read(toChild[0], &end, 1); // until the test closes the pipe
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    char answer = 0;
    ASSERT_EQ(::read(toParent[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    TKokm kokm(m_settings, registry(), m_messages);
    kokm.SetCode("00000001");
    kokm.PrepareKey(0);
    kokm.SetLockMode(1);
    EXPECT_EQ(kokm.GetRecord(TBtrieve::GetEqual), btr::StatusFileLocked);
    kokm.SetLockMode(0);
    ASSERT_EQ(kokm.GetRecord(TBtrieve::GetEqual), 0); // reading goes on
    kokm.SetCity("X");
    EXPECT_EQ(kokm.WriteRecord(), btr::StatusFileLocked);

    ::close(toChild[1]); // the other program ends; its transaction with it
    ::waitpid(pid, nullptr, 0);
    ::close(toParent[0]);
    kokm.SetCode("00000001");
    kokm.PrepareKey(0);
    kokm.SetLockMode(1);
    ASSERT_EQ(kokm.GetRecord(TBtrieve::GetEqual), 0);
    EXPECT_EQ(kokm.GetCity(), ToCp932("北海道札幌市"));
    kokm.SetCity("X");
    EXPECT_EQ(kokm.WriteRecord(), 0);
    kokm.SetCode("00000009");
    kokm.PrepareKey(0);
    EXPECT_EQ(kokm.GetRecord(TBtrieve::GetEqual), btr::StatusKeyNotFound); // never committed
    EXPECT_TRUE(m_messages.texts.empty());
}

TEST_F(ProductDataTest, KeysFromFields)
{
    TKokm kokm(m_settings, registry(), m_messages);
    std::memset(kokm.RecordBuffer, 'z', 512);
    kokm.SetCode("C1");
    // Field 1 holds a NUL: spaces from there to the end of its part.
    std::memcpy(kokm.RecordBuffer + 8, "AB\0CDEFGHIJK", 12);
    kokm.SetField(3, "K3");
    kokm.SetField(17, "Q");
    struct Case
    {
        int key;
        std::string value;
    };
    const std::vector<Case> cases = {
        {0, "C1      "},
        {1, "AB          C1      "},
        {2, "K3AB          C1      "},
        {3, "Q AB          C1      "},
    };
    for (const auto &c : cases) {
        kokm.DataLength = 0;
        kokm.PrepareKey(c.key);
        EXPECT_EQ(std::string(kokm.KeyBuffer, c.value.size() + 1), c.value + '\0') << c.key;
        EXPECT_EQ(kokm.KeyNumber, c.key);
        EXPECT_EQ(kokm.CurrentKey, c.key);
        EXPECT_EQ(kokm.DataLength, 512);
    }
    // A key the layout lacks changes nothing.
    kokm.DataLength = 7;
    kokm.PrepareKey(4);
    EXPECT_EQ(kokm.CurrentKey, 3);
    EXPECT_EQ(kokm.KeyNumber, 3);
    EXPECT_EQ(kokm.DataLength, 7);
    EXPECT_EQ(std::string(kokm.KeyBuffer, 3), "Q A");

    TAdrm adrm(m_settings, registry(), m_messages);
    adrm.SetCode("7");
    adrm.PrepareKey(0);
    EXPECT_EQ(std::string(adrm.KeyBuffer, 3), std::string("7 \0", 3));
    EXPECT_EQ(adrm.DataLength, 70);
    adrm.DataLength = 9;
    adrm.PrepareKey(1);
    EXPECT_EQ(adrm.DataLength, 9);
    EXPECT_EQ(adrm.CurrentKey, 0);

    // Setters pad or cut; getters trim.
    kokm.SetCity("0123456789");
    EXPECT_EQ(std::string(kokm.RecordBuffer + 60, 30), "0123456789" + std::string(20, ' '));
    EXPECT_EQ(kokm.GetCity(), "0123456789");
    adrm.SetTown(std::string(31, 'T'));
    EXPECT_EQ(std::string(adrm.RecordBuffer + 40, 30), std::string(30, 'T'));
}

TEST(LayoutTest, FieldsAreContiguous)
{
    for (const RecordLayout *layout : {&KokmLayout(), &AdrmLayout()}) {
        int at = 0;
        for (const auto &f : layout->fields) {
            EXPECT_EQ(f.offset, at) << layout->name;
            at += f.length;
        }
        EXPECT_EQ(at, layout->recordLength) << layout->name;
        EXPECT_TRUE(layout->fileDescription().problem().empty());
    }
    EXPECT_EQ(KokmLayout().fields.size(), 31u);
    EXPECT_EQ(AdrmLayout().fields.size(), 4u);
}

} // namespace
} // namespace mirvel
