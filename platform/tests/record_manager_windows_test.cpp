// Our record manager on Windows: record files, record locks and write
// transactions that hold across two processes (the second is this test
// program again, holding a lock or a transaction for the first), through the
// same BTRCALL the record classes call.

#include "converter/productdata/layout_file.h"
#include "platform/btrcall.h"
#include "platform/file_names.h"
#include "platform/record_backup.h"
#include "common/sjis.h"
#include "common/tests/test_directory.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace mirvel {
namespace {

namespace fs = std::filesystem;

constexpr const char *kHolderVariable = "MIRVEL_TEST_LOCK_HOLDER";
constexpr const char *kWriterVariable = "MIRVEL_TEST_TRANSACTION_HOLDER";

std::string cp932(const fs::path &path)
{
    return Cp932Path(path).value();
}

// An address master with the codes given, one record each.
void makeFile(const fs::path &file, std::initializer_list<const char *> codes)
{
    ASSERT_EQ(LayoutFile::create(cp932(file), AdrmLayout()), 0);
    LayoutFile f(AdrmLayout());
    ASSERT_EQ(f.openPath(cp932(file)), 0);
    for (const char *code : codes) {
        f.SetField(0, code);
        f.SetField(1, "name    ");
        f.SetField(2, std::string(30, 'c'));
        f.SetField(3, std::string(30, 't'));
        f.PrepareKey(0);
        f.RecordCurrent = false;
        ASSERT_EQ(f.WriteRecord(), 0) << code;
    }
}

int32_t getEqual(LayoutFile &f, const char *code, int lockMode)
{
    f.SetLockMode(lockMode);
    f.SetField(0, code);
    f.PrepareKey(0);
    return f.GetRecord(TBtrieve::GetEqual);
}

bool waitFor(const fs::path &file)
{
    for (int i = 0; i < 600; ++i) {
        if (fs::exists(file))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Run by the other process only: locks record "02" of the file named in the
// environment, says so, and holds the lock until it is told to end or killed.
TEST(RecordLockHolder, HoldsALockForAnotherProcess)
{
    const char *file = std::getenv(kHolderVariable);
    if (!file || !*file)
        GTEST_SKIP() << "only the lock test starts this one";
    const fs::path path(file);
    LayoutFile f(AdrmLayout());
    ASSERT_EQ(f.openPath(cp932(path)), 0);
    ASSERT_EQ(getEqual(f, "02", 1), 0);
    std::ofstream(fs::path(path).concat(".locked")) << "locked";
    waitFor(fs::path(path).concat(".release"));
}

// Run by the other process only: opens a write transaction on the file named
// in the environment, writes record "02" in it, says so, and keeps the
// transaction open until it is told to end or killed.
TEST(TransactionHolder, HoldsAWriteTransactionForAnotherProcess)
{
    const char *file = std::getenv(kWriterVariable);
    if (!file || !*file)
        GTEST_SKIP() << "only the transaction test starts this one";
    const fs::path path(file);
    LayoutFile f(AdrmLayout());
    ASSERT_EQ(f.openPath(cp932(path)), 0);
    ASSERT_EQ(f.Execute(TBtrieve::BeginTransaction), 0);
    ASSERT_EQ(getEqual(f, "02", 0), 0);
    f.SetField(2, std::string(30, 'T'));
    ASSERT_EQ(f.WriteRecord(), 0);
    std::ofstream(fs::path(path).concat(".locked")) << "in a transaction";
    waitFor(fs::path(path).concat(".release"));
    f.Execute(TBtrieve::EndTransaction);
}

// This test program again, running only the tests `filter` names, with
// `variable` naming `file`.
class OtherProcess
{
public:
    OtherProcess(const wchar_t *filter, const wchar_t *variable, const fs::path &file)
    {
        std::vector<wchar_t> self(32768);
        if (GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())) == 0)
            return;
        std::wstring command = L"\"" + std::wstring(self.data()) + L"\" --gtest_filter=" + filter;
        SetEnvironmentVariableW(variable, file.c_str());
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child = {};
        const BOOL started = CreateProcessW(self.data(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                            nullptr, &startup, &child);
        SetEnvironmentVariableW(variable, nullptr);
        if (!started)
            return;
        CloseHandle(child.hThread);
        m_process = child.hProcess;
    }
    ~OtherProcess() { kill(); }
    bool started() const { return m_process != nullptr; }
    // The end of the process ends its locks and rolls back its transaction.
    void kill()
    {
        if (!m_process)
            return;
        TerminateProcess(m_process, 1);
        WaitForSingleObject(m_process, 30000);
        CloseHandle(m_process);
        m_process = nullptr;
    }

private:
    HANDLE m_process = nullptr;
};

class RecordManagerWindowsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = test::FreshTestDirectory("mirvel-records");
        m_file = m_dir / "Adrm.Btr";
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir;
    fs::path m_file;
};

// Paths cross into the system as wide text, whatever the machine's code page.
TEST(FileNamesWindowsTest, ConvertsAtTheEdge)
{
    EXPECT_EQ(NativePath(ToCp932("C:\\表\\①"))->wstring(), L"C:\\\u8868\\\u2460");
    EXPECT_EQ(Cp932Path(fs::path(L"C:\\\u8868\\\u2460")), ToCp932("C:\\表\\①"));
    EXPECT_FALSE(Cp932Path(fs::path(L"C:\\\U0001F600")));
    EXPECT_FALSE(NativePath("a\x88"));
}

TEST_F(RecordManagerWindowsTest, WritesAndReadsInKeyOrder)
{
    makeFile(m_file, {"03", "01", "02"});
    LayoutFile f(AdrmLayout());
    ASSERT_EQ(f.openPath(cp932(m_dir / "adrm.btr")), 0); // letter case is ignored
    f.SetLockMode(0);
    f.PrepareKey(0);
    std::string codes;
    for (f.GetRecord(TBtrieve::GetFirst); f.Status == 0; f.GetRecord(TBtrieve::GetNext))
        codes += f.GetField(0);
    EXPECT_EQ(f.Status, btr::StatusEndOfFile);
    EXPECT_EQ(codes, "010203");

    ASSERT_EQ(getEqual(f, "02", 0), 0);
    f.SetField(2, std::string(30, 'N'));
    ASSERT_EQ(f.WriteRecord(), 0);
    ASSERT_EQ(getEqual(f, "02", 0), 0);
    EXPECT_EQ(f.GetField(2), std::string(30, 'N'));
    EXPECT_EQ(LayoutFile::create(cp932(m_file), AdrmLayout()), btr::StatusFileExists);
}

TEST_F(RecordManagerWindowsTest, RecordLocksSeparatePositionBlocksOfOneProcess)
{
    makeFile(m_file, {"01", "02"});
    LayoutFile a(AdrmLayout()), b(AdrmLayout());
    ASSERT_EQ(a.openPath(cp932(m_file)), 0);
    ASSERT_EQ(b.openPath(cp932(m_file)), 0);
    ASSERT_EQ(getEqual(a, "01", 1), 0);
    ASSERT_EQ(getEqual(a, "01", 1), 0); // the holder may take it again
    EXPECT_EQ(getEqual(b, "01", 1), btr::StatusRecordLocked);
    ASSERT_EQ(getEqual(b, "01", 0), 0);
    EXPECT_EQ(b.WriteRecord(), btr::StatusRecordLocked);
    ASSERT_EQ(getEqual(a, "02", 1), 0); // a new single-record lock gives up the previous one
    EXPECT_EQ(getEqual(b, "01", 1), 0);
    ASSERT_EQ(a.CloseFile(), 0); // and closing ends a block's locks
    EXPECT_EQ(getEqual(b, "02", 2), 0);
}

TEST_F(RecordManagerWindowsTest, RecordLocksHoldAcrossProcessesWithoutWaiting)
{
    makeFile(m_file, {"01", "02"});
    OtherProcess holder(L"RecordLockHolder.*", L"MIRVEL_TEST_LOCK_HOLDER", m_file);
    ASSERT_TRUE(holder.started());
    const bool locked = waitFor(fs::path(m_file).concat(".locked"));

    LayoutFile f(AdrmLayout());
    ASSERT_EQ(f.openPath(cp932(m_file)), 0);
    if (locked) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(getEqual(f, "02", 1), btr::StatusRecordLocked);
        EXPECT_EQ(getEqual(f, "02", 2), btr::StatusRecordLocked);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000)); // no waiting
        ASSERT_EQ(getEqual(f, "02", 0), 0); // reading without a lock is allowed, writing is not
        EXPECT_EQ(f.WriteRecord(), btr::StatusRecordLocked);
        EXPECT_EQ(getEqual(f, "01", 1), 0); // other records stay free
    }
    holder.kill();
    ASSERT_TRUE(locked) << "the other process did not lock the record";
    EXPECT_EQ(getEqual(f, "02", 1), 0);
    EXPECT_EQ(f.WriteRecord(), 0);
}

TEST_F(RecordManagerWindowsTest, WriteTransactionOfAnotherProcessFailsLocksAndWritesAtOnce)
{
    makeFile(m_file, {"01", "02"});
    OtherProcess writer(L"TransactionHolder.*", L"MIRVEL_TEST_TRANSACTION_HOLDER", m_file);
    ASSERT_TRUE(writer.started());
    const bool inTransaction = waitFor(fs::path(m_file).concat(".locked"));

    LayoutFile f(AdrmLayout());
    ASSERT_EQ(f.openPath(cp932(m_file)), 0);
    if (inTransaction) {
        const auto start = std::chrono::steady_clock::now();
        // Reading goes on and sees the file before the transaction; locking
        // and writing fail with one status, each at once.
        ASSERT_EQ(getEqual(f, "01", 0), 0);
        EXPECT_EQ(f.GetField(2), std::string(30, 'c'));
        EXPECT_EQ(getEqual(f, "01", 1), btr::StatusFileLocked);
        ASSERT_EQ(getEqual(f, "01", 0), 0);
        EXPECT_EQ(f.WriteRecord(), btr::StatusFileLocked);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    }
    // A killed writer's transaction is rolled back and its mark is gone.
    writer.kill();
    ASSERT_TRUE(inTransaction) << "the other process did not begin its transaction";
    ASSERT_EQ(getEqual(f, "02", 1), 0);
    EXPECT_EQ(f.GetField(2), std::string(30, 'c'));
    f.SetField(2, std::string(30, 'N'));
    EXPECT_EQ(f.WriteRecord(), 0);
}

// Backups on Windows: a flushed copy renamed into place, an earlier backup
// moved aside, and a restore that waits for nobody: a record lock refuses it.
TEST_F(RecordManagerWindowsTest, BackupsAndTheWayBack)
{
    makeFile(m_file, {"01", "02"});
    const fs::path backup = BackupPath(m_file);
    const BackupOutcome first = MakeBackup(m_file, backup);
    ASSERT_TRUE(first.made()) << first.reason;
    EXPECT_EQ(first.records, 2u);
    EXPECT_FALSE(first.earlier);
    EXPECT_FALSE(fs::exists(fs::path(backup).concat(".tmp")));

    LayoutFile f(AdrmLayout());
    ASSERT_EQ(f.openPath(cp932(m_file)), 0);
    ASSERT_EQ(getEqual(f, "01", 0), 0);
    ASSERT_EQ(f.Execute(TBtrieve::Delete), 0);
    const BackupOutcome second = MakeBackup(m_file, backup);
    ASSERT_TRUE(second.made()) << second.reason;
    EXPECT_EQ(second.records, 1u);
    ASSERT_TRUE(second.earlier);
    EXPECT_EQ(*second.earlier, fs::path(backup).concat(".1"));
    EXPECT_EQ(CheckRecordFile(*second.earlier).records, 2u);

    const fs::path kept = fs::path(m_file).replace_extension(".new");
    ASSERT_EQ(getEqual(f, "02", 1), 0); // a record lock refuses the restore
    const RestoreOutcome refused = RestoreBackup(m_file, *second.earlier, kept, AdrmLayout().recordLength, false);
    EXPECT_FALSE(refused.done);
    EXPECT_NE(refused.problem.find("in use"), std::string::npos) << refused.problem;
    ASSERT_EQ(f.CloseFile(), 0);

    const RestoreOutcome restored = RestoreBackup(m_file, *second.earlier, kept, AdrmLayout().recordLength, false);
    ASSERT_TRUE(restored.done) << restored.problem;
    EXPECT_EQ(restored.records, 2u);
    EXPECT_TRUE(restored.keptCurrent);
    EXPECT_EQ(CheckRecordFile(kept).records, 1u);
    ASSERT_EQ(f.openPath(cp932(m_file)), 0);
    EXPECT_EQ(getEqual(f, "01", 0), 0);
}

} // namespace
} // namespace mirvel
