/*
 * Checks how TBtrieve turns its state into record manager calls, and how it handles directories
 * and fields, without a real record manager. Tests of calls use Recorded, which installs a
 * function that notes its arguments in g_sent and answers from g_answer and g_returnedLength.
 * These globals are shared by all Recorded objects and reset when one is constructed, so a test
 * sets its answers after creating its object. The directory and field tests use a plain TBtrieve,
 * and the last test covers the space helpers.
 */
#include "converter/productdata/Btrieve.h"
#include "converter/productdata/Delspc.h"

#include "common/sjis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace mirvel {
namespace {

// A record manager that notes what it was sent and answers with a set status
// and length.
struct SentCall
{
    uint16_t operation;
    uint32_t dataLength;
    std::string key;
    uint8_t keyLength;
    int8_t keyNumber;
};
std::vector<SentCall> g_sent;
int16_t g_answer = 0;
// Zero leaves the caller's length as it was sent.
uint32_t g_returnedLength = 0;

int16_t recordingManager(uint16_t op, void *, void *, uint32_t *length, void *key, uint8_t keyLength,
                         int8_t keyNumber)
{
    // Noted before the length is overwritten, so the entry keeps what was sent. The key is read up
    // to its first NUL and must have one.
    g_sent.push_back({op, *length, std::string(static_cast<const char *>(key)), keyLength, keyNumber});
    if (g_returnedLength)
        *length = g_returnedLength;
    return g_answer;
}

class Recorded : public TBtrieve
{
public:
    Recorded()
    {
        setRecordManager(&recordingManager);
        g_sent.clear();
        g_answer = 0;
        g_returnedLength = 0;
    }
};

TEST(TBtrieveTest, OperationCodesAndLockBias)
{
    struct Case
    {
        int index;
        int lockMode;
        uint16_t sent;
    };
    // Lock mode 1 adds 200 to a Get and mode 2 adds 400: GetEqual is 5 + 200 = 205, GetNext 6 +
    // 400 = 406.
    const std::vector<Case> cases = {
        {TBtrieve::GetEqual, 1, 205},   {TBtrieve::GetNext, 2, 406},   {TBtrieve::GetNext, 0, 6},
        {TBtrieve::GetFirst, 1, 212},   {TBtrieve::GetPrevious, 2, 407}, {TBtrieve::GetLessThanOrEqual, 0, 11},
        {TBtrieve::GetGreaterOrEqual, 2, 409}, {TBtrieve::GetLast, 1, 213},
        // Never biased, whatever the lock mode.
        {TBtrieve::Open, 1, 0},         {TBtrieve::Close, 2, 1},       {TBtrieve::Insert, 1, 2},
        {TBtrieve::Update, 2, 3},       {TBtrieve::Delete, 1, 4},      {TBtrieve::Stat, 2, 15},
        {TBtrieve::Unlock, 1, 27},      {TBtrieve::Stop, 2, 25},       {TBtrieve::Reset, 2, 28},
        {TBtrieve::BeginTransaction, 2, 19}, {TBtrieve::BeginConcurrentTransaction, 1, 1019},
        {TBtrieve::AbortTransaction, 2, 21}, {TBtrieve::EndTransaction, 2, 20},
    };
    for (const auto &c : cases) {
        // A new object for each case empties g_sent, so exactly one call is expected below.
        Recorded file;
        file.SetLockMode(c.lockMode);
        EXPECT_EQ(file.Execute(c.index), 0);
        ASSERT_EQ(g_sent.size(), 1u);
        EXPECT_EQ(g_sent[0].operation, c.sent) << "index " << c.index << " mode " << c.lockMode;
    }
    Recorded file;
    EXPECT_EQ(file.LockMode, 2); // the constructor's choice
    for (int index : {-1, 22, 1000}) {
        EXPECT_EQ(file.Execute(index), 9999);
        EXPECT_EQ(file.Status, 9999);
    }
    // The constructor emptied the list, so this shows that the refused indexes reached no record
    // manager.
    EXPECT_TRUE(g_sent.empty());
    file.SetLockMode(7); // not a lock mode: ignored
    EXPECT_EQ(file.LockMode, 2);
}

TEST(TBtrieveTest, CallArgumentsAndReturnedLength)
{
    Recorded file;
    file.KeyNumber = -2; // sent as a signed byte
    file.DataLength = 512;
    g_answer = -3;
    g_returnedLength = 0x10046; // only the low 16 bits stay
    EXPECT_EQ(file.Execute(TBtrieve::Stat), -3);
    EXPECT_EQ(file.Status, -3); // widened with its sign
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].keyLength, 255);
    EXPECT_EQ(g_sent[0].keyNumber, -2);
    EXPECT_EQ(g_sent[0].dataLength, 512u);
    // 0x10046 loses its bit above the low 16 and leaves 0x46, that is 70.
    EXPECT_EQ(file.DataLength, 0x46);

    // A length beyond the record buffer is refused before the call.
    file.DataLength = 1025;
    EXPECT_NE(file.Execute(TBtrieve::GetFirst), 0);
    EXPECT_EQ(g_sent.size(), 1u);
}

TEST(TBtrieveTest, GetAndWriteFollowTheCurrentKeyAndRecord)
{
    Recorded file;
    file.FieldCount = 2;
    file.DefineField(0, 0, 4);
    file.DefineField(1, 4, 6);
    // The key chosen here is the one the following Gets send.
    file.PrepareKey(1);
    EXPECT_EQ(file.GetRecord(TBtrieve::GetFirst), 0);
    EXPECT_TRUE(file.RecordCurrent);
    EXPECT_EQ(g_sent.back().keyNumber, 1);
    EXPECT_EQ(file.WriteRecord(), 0);
    EXPECT_EQ(g_sent.back().operation, 3); // Update: a record is current
    // The last field starts at 4 and is 6 long, so the write covers 10 bytes.
    EXPECT_EQ(g_sent.back().dataLength, 10u);
    g_answer = 9;
    EXPECT_EQ(file.GetRecord(TBtrieve::GetNext), 9);
    // A failed Get must clear the flag; otherwise the next write would update a record that was
    // not read.
    EXPECT_FALSE(file.RecordCurrent);
    g_answer = 0;
    file.WriteRecord();
    EXPECT_EQ(g_sent.back().operation, 2); // Insert after a failed Get
}

TEST(TBtrieveTest, OpenFilePassesThePath)
{
    const auto dir = std::filesystem::temp_directory_path();
    Recorded file;
    // OpenFile builds its path from Directory, which a failed SetDirectory leaves empty.
    ASSERT_TRUE(file.SetDirectory(Utf8ToCp932(dir.string())));
    EXPECT_EQ(file.OpenFile("Kokm.Btr"), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].operation, 0);
    EXPECT_EQ(g_sent[0].key, Utf8ToCp932(dir.string()) + static_cast<char>(std::filesystem::path::preferred_separator)
                                 + "Kokm.Btr"); // "\" on Windows
    EXPECT_EQ(g_sent[0].dataLength, 1u);
    EXPECT_EQ(g_sent[0].keyNumber, 0);
    EXPECT_EQ(file.RecordBuffer[0], 0);

    // A name over 14 bytes opens its first 14; never half a character.
    file.OpenFile("ABCDEFGHIJKLMNOPQ.Btr");
    EXPECT_STREQ(file.FileName, "ABCDEFGHIJKLMN");
    // 13 letters and a two-byte character make 15 bytes. Cutting at 14 would keep only the lead
    // byte, so the whole character goes.
    file.OpenFile("ABCDEFGHIJKLM" + ToCp932("表"));
    EXPECT_STREQ(file.FileName, "ABCDEFGHIJKLM");

    // A path over 128 bytes is refused without a call.
    file.Directory = std::string(120, 'd');
    g_sent.clear();
    // 120 bytes, a separator and the 8 of "Kokm.Btr" make 129, one too many.
    EXPECT_NE(file.OpenFile("Kokm.Btr"), 0);
    EXPECT_NE(file.Status, 0);
    EXPECT_TRUE(g_sent.empty());
}

TEST(TBtrieveTest, SetDirectoryNeedsAVisibleEntry)
{
    namespace fs = std::filesystem;
    // The process id keeps runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("mirvel-dir-" + std::to_string(::getpid()));
    fs::create_directories(dir / ".hidden");
    // "表" ends in 0x5C in CP932, the code of a backslash, which must not be taken for a separator
    // here.
    fs::create_directories(dir / Cp932ToUtf8(ToCp932("表示")));
    std::ofstream(dir / "plain") << "x";
    const std::string base = Utf8ToCp932(dir.string());
    struct Case
    {
        std::string path;
        bool exists;
    };
    const std::vector<Case> cases = {
        {base, true},
        {base + "/", true},
        {base + "/" + ToCp932("表示"), true},
        {base + "/plain", true}, // a plain file counts
        {base + "/.hidden", false},
        {base + "/missing", false},
        {"", false},
        {"\x81", false}, // not CP932
    };
    for (const auto &c : cases) {
        TBtrieve file;
        // A value set beforehand shows that a failed call empties Directory and does not just
        // leave it alone.
        file.Directory = "before";
        EXPECT_EQ(file.SetDirectory(c.path), c.exists) << Cp932ToUtf8Lossy(c.path);
        EXPECT_EQ(file.Directory, c.exists ? c.path : "");
    }
    fs::remove_all(dir);
}

TEST(TBtrieveTest, FieldsCutPadAndStopAtNul)
{
    TBtrieve file;
    file.FieldCount = 3;
    file.DefineField(0, 0, 6);
    file.DefineField(1, 6, 4);
    file.DefineField(2, 1020, 5); // beyond the record buffer: refused
    // A refused field keeps length 0: 1020 + 5 would end at 1025.
    EXPECT_EQ(file.FieldLength(2), 0);
    EXPECT_NE(file.Status, 0);
    file.DefineField(3, 10, 2); // not below FieldCount: ignored
    EXPECT_EQ(file.FieldLength(3), 0);

    // Both characters have 0x5C as their second byte, so a cut has to follow whole characters from
    // the start of the text.
    const std::string so = ToCp932("ソ"), hyo = ToCp932("表");
    struct Case
    {
        std::string text;
        std::string stored; // the field's 6 bytes
    };
    // Short text is filled up with NULs, but the place of a split character gets a space: "ABC",
    // "ソ" and "表" are 3 + 2 + 2 = 7 bytes, so the sixth byte becomes a space.
    const std::vector<Case> cases = {
        {"ABCDEFGH", "ABCDEF"},
        {"ABC", std::string("ABC\0\0\0", 6)},
        {"ABCDEF", "ABCDEF"},
        {"", std::string(6, '\0')},
        {"AB" + so + hyo, "AB" + so + hyo},          // ends on a boundary
        {"ABC" + so + hyo, "ABC" + so + " "},        // "表" would be cut after its lead byte
        {"AB" + so + "C" + hyo, "AB" + so + "C "},
        {so + hyo + "XYZ", so + hyo + "XY"},
    };
    for (const auto &c : cases) {
        // The filler shows both that all 6 bytes of the field are written and that the 4 behind
        // them are not.
        std::memset(file.RecordBuffer, 'x', 10);
        file.SetField(0, c.text);
        EXPECT_EQ(std::string(file.RecordBuffer, 6), c.stored) << Cp932ToUtf8Lossy(c.text);
        EXPECT_EQ(std::string(file.RecordBuffer + 6, 4), "xxxx"); // the next field is untouched
    }
    std::memcpy(file.RecordBuffer, "AB\0DEF", 6);
    EXPECT_EQ(file.GetField(0), "AB");
    std::memcpy(file.RecordBuffer, "ABCDEFGHIJ", 10);
    // A full field has no NUL, so its length ends the read before the next field's bytes.
    EXPECT_EQ(file.GetField(0), "ABCDEF");
    EXPECT_EQ(file.GetField(1), "GHIJ");
    EXPECT_EQ(file.GetField(3), "");
    file.SetField(3, "zz");
    file.SetField(-1, "zz");
    // Writing to a field number that is undefined or negative leaves the record as it was.
    EXPECT_EQ(std::string(file.RecordBuffer, 10), "ABCDEFGHIJ");
}

TEST(DelspcTest, TrimAndPad)
{
    EXPECT_EQ(TrimRightSpaces("ab  "), "ab");
    EXPECT_EQ(TrimRightSpaces("   "), "");
    EXPECT_EQ(TrimRightSpaces(" a b"), " a b");
    EXPECT_EQ(TrimRightSpaces("a\t"), "a\t");
    // Trimming stops at the first byte from the end that is not a space, here the NUL, so the
    // space before it stays.
    EXPECT_EQ(TrimRightSpaces(std::string("a \0", 3)), std::string("a \0", 3));
    EXPECT_EQ(TrimRightSpaces("a" + ToCp932("　")), "a" + ToCp932("　")); // the full-width space stays
    EXPECT_EQ(PadRightSpaces("ab", 5), "ab   ");
    // Padding never cuts. prepareKey relies on GetField having kept each part within its field's
    // length.
    EXPECT_EQ(PadRightSpaces("abcdef", 3), "abcdef");
    EXPECT_EQ(PadRightSpaces("", 0), "");
}

} // namespace
} // namespace mirvel
