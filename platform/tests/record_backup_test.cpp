#include "platform/btrcall.h"
#include "platform/record_backup.h"
#include "platform/record_file_format.h"
#include "platform/run_lock.h"
#include "common/tests/test_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace mirvel {
namespace {

namespace fs = std::filesystem;
using namespace btr;

constexpr int kLength = 16;

// A record file of `count` 16-byte records, codes "0000", "0001", …
void makeRecordFile(const fs::path &path, int count)
{
    FileDescription d;
    d.recordLength = kLength;
    d.keys = {{{{0, 4}}, false}};
    std::string description = d.encode();
    std::string key = path.string();
    key.resize(255, '\0');
    char block[128] = {};
    uint32_t length = static_cast<uint32_t>(description.size());
    ASSERT_EQ(BTRCALL(OpCreate, block, description.data(), &length, key.data(), 255, 0), 0);
    char owner = 0;
    length = 1;
    ASSERT_EQ(BTRCALL(OpOpen, block, &owner, &length, key.data(), 255, 0), 0);
    for (int i = 0; i < count; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "%04d", i);
        std::string record = std::string(code) + std::string(kLength - 4, '.');
        length = kLength;
        ASSERT_EQ(BTRCALL(OpInsert, block, record.data(), &length, key.data(), 255, 0), 0);
    }
    length = 0;
    ASSERT_EQ(BTRCALL(OpClose, block, nullptr, &length, key.data(), 255, 0), 0);
}

std::string bytesOf(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Which file is where after a restore: every file is told apart by its record count.
std::uint64_t recordsOf(const fs::path &file)
{
    const RecordFileCheck check = CheckRecordFile(file);
    return check.recordFile ? check.records : 0;
}

// The sources a restore may be given, and masters that are not plain files:
// the source is read before anything is replaced, and a link stays a link.
TEST(RecordBackupTest, RestoreSources)
{
    const test::TestDirectory dir("mirvel-restore");
    const fs::path master = dir.path() / "Kokm.Btr";
    const fs::path backup = dir.path() / "Kokm.old";
    const fs::path kept = dir.path() / "Kokm.new";
    const fs::path target = dir.path() / "real" / "Kokm.Btr";

    struct Case
    {
        const char *name;
        std::function<void()> arrange; // master: 3 records, backup: 2, kept (when made): 4
        fs::path from;
        bool force;
        std::string problem;      // empty: restored
        std::uint64_t masterHas;  // records read through the master's name afterwards
        std::uint64_t keptHas;    // records of the kept copy afterwards (0: none)
    };
    const Case cases[] = {
        {"the backup", [] {}, backup, false, "", 2, 3},
        {"the kept copy itself, forced", [&] { makeRecordFile(kept, 4); }, kept, true, "", 4, 3},
        {"the kept copy itself, not forced", [&] { makeRecordFile(kept, 4); }, kept, false, "exists already", 3, 4},
        {"a master that is a symbolic link",
         [&] {
             fs::create_directories(target.parent_path());
             fs::rename(master, target);
             fs::create_symlink(target, master);
         },
         backup, false, "", 2, 3},
        {"a master that is a directory",
         [&] {
             fs::remove(master);
             fs::create_directory(master);
         },
         backup, false, "is not a regular file", 0, 0},
        {"a backup that is not a record file", [&] { std::ofstream(backup, std::ios::trunc) << "torn"; }, backup, false,
         "is not a record file", 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &entry : fs::directory_iterator(dir.path()))
            fs::remove_all(entry.path());
        makeRecordFile(master, 3);
        makeRecordFile(backup, 2);
        c.arrange();
        const bool link = fs::is_symlink(master);
        const std::string sourceBefore = bytesOf(c.from);

        const RestoreOutcome outcome = RestoreBackup(master, c.from, kept, kLength, c.force);
        EXPECT_EQ(outcome.done, c.problem.empty()) << outcome.problem;
        EXPECT_NE(outcome.problem.find(c.problem), std::string::npos) << outcome.problem;
        EXPECT_EQ(recordsOf(master), c.masterHas);
        EXPECT_EQ(recordsOf(kept), c.keptHas);
        EXPECT_EQ(fs::is_symlink(master), link);
        if (link)
            EXPECT_EQ(recordsOf(target), c.masterHas);
        if (c.from != kept || !outcome.done)
            EXPECT_EQ(bytesOf(c.from), sourceBefore);
        EXPECT_FALSE(fs::exists(dir.path() / "Kokm.Btr.tmp"));
        EXPECT_FALSE(fs::exists(dir.path() / "Kokm.new.tmp"));
    }
}

// The copy is checked before it counts as a backup: a copy that is a valid
// record file of the same layout but with fewer records is refused.
TEST(RecordBackupTest, ACopyWithFewerRecordsIsNoBackup)
{
    const test::TestDirectory dir("mirvel-backup");
    const fs::path master = dir.path() / "Kokm.Btr";
    const fs::path smaller = dir.path() / "Smaller.Btr";
    makeRecordFile(master, 300);
    makeRecordFile(smaller, 1);
    ASSERT_LE(fs::file_size(smaller), fs::file_size(master));

    // The device stores the smaller file's bytes (then zeros) in place of the master's.
    static std::string stored;
    static std::size_t offset = 0;
    stored = bytesOf(smaller);
    offset = 0;
    SetCopyWriteForTesting([](int fd, const void *, std::size_t size) -> ssize_t {
        std::string bytes(size, '\0');
        if (offset < stored.size())
            stored.copy(bytes.data(), std::min(size, stored.size() - offset), offset);
        offset += size;
        return ::write(fd, bytes.data(), size);
    });
    const BackupOutcome outcome = MakeBackup(master, dir.path() / "Kokm.old");
    SetCopyWriteForTesting(nullptr);

    EXPECT_EQ(outcome.problem, BackupProblem::CheckFailed) << outcome.reason;
    EXPECT_FALSE(fs::exists(dir.path() / "Kokm.old"));
    EXPECT_FALSE(fs::exists(dir.path() / "Kokm.old.tmp"));
}

// Pruning keeps the last Save's original and the latest generations, and
// waits for no Save: one that holds the master makes it refuse.
TEST(RecordBackupTest, PruneKeepsTheLatestGenerations)
{
    const test::TestDirectory dir("mirvel-prune");
    const fs::path master = dir.path() / "Kokm.Btr";
    makeRecordFile(master, 1);
    // "Kokm.old.01" and "Kokm.old.0" are the user's: Save never writes such names.
    for (const char *name : {"Kokm.old", "Kokm.old.1", "Kokm.old.2", "Kokm.old.10", "Kokm.old.x", "Kokm.older",
                             "Kokm.old.01", "Kokm.old.0"})
        std::ofstream(dir.path() / name) << name;

    {
        const MasterHold saving(master, MasterHold::Scope::Save);
        ASSERT_TRUE(saving.held());
        const PruneOutcome refused = PruneBackups(master, 0);
        EXPECT_FALSE(refused.done);
        EXPECT_NE(refused.problem.find("another program"), std::string::npos) << refused.problem;
        EXPECT_TRUE(fs::exists(dir.path() / "Kokm.old.1"));
    }
    const PruneOutcome pruned = PruneBackups(master, 1);
    ASSERT_TRUE(pruned.done) << pruned.problem;
    EXPECT_EQ(pruned.removed, (std::vector<fs::path>{dir.path() / "Kokm.old.1", dir.path() / "Kokm.old.2"}));
    for (const char *name : {"Kokm.old", "Kokm.old.10", "Kokm.old.x", "Kokm.older", "Kokm.Btr"})
        EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
    EXPECT_TRUE(PruneBackups(master, 0).done);
    EXPECT_FALSE(fs::exists(dir.path() / "Kokm.old.10"));
    for (const char *name : {"Kokm.old", "Kokm.old.01", "Kokm.old.0"})
        EXPECT_TRUE(fs::exists(dir.path() / name)) << name;

    // A folder is no record file: refused, nothing in it removed.
    const fs::path folder = dir.path() / "masters";
    fs::create_directory(folder);
    std::ofstream(dir.path() / "masters.old.1") << "x";
    const PruneOutcome refusedFolder = PruneBackups(folder, 0);
    EXPECT_FALSE(refusedFolder.done);
    EXPECT_NE(refusedFolder.problem.find("is a folder"), std::string::npos) << refusedFolder.problem;
    EXPECT_TRUE(fs::exists(dir.path() / "masters.old.1"));
}

// A master with a damaged page: the backup names the master and why, in one
// line, and no copy is left.
TEST(RecordBackupTest, ADamagedMasterIsNamedNotTheCopy)
{
    const test::TestDirectory dir("mirvel-damaged");
    const fs::path master = dir.path() / "Kokm.Btr";
    makeRecordFile(master, 3000);
    {
        std::fstream f(master, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(fs::file_size(master) / 4096 / 2 * 4096 + 100));
        f << std::string(3000, '\xFF');
    }
    const BackupOutcome outcome = MakeBackup(master, dir.path() / "Kokm.old");
    EXPECT_TRUE(outcome.problem == BackupProblem::MasterDamaged || outcome.problem == BackupProblem::NotARecordFile)
        << static_cast<int>(outcome.problem) << " " << outcome.reason;
    EXPECT_EQ(outcome.file, master);
    EXPECT_EQ(outcome.reason.find('\n'), std::string::npos) << outcome.reason;
    EXPECT_LE(outcome.reason.size(), 203u);
    EXPECT_FALSE(fs::exists(dir.path() / "Kokm.old"));
    EXPECT_FALSE(fs::exists(dir.path() / "Kokm.old.tmp"));
}

// The run lock against other holders: one in this process, a live process,
// and a process that was killed while it held the lock.
TEST(RunLockTest, OneHolderAtATime)
{
    const test::TestDirectory dir("mirvel-runlock");
    const fs::path shared = dir.path() / "DAT.FDB";
    std::ofstream(shared) << "database";

    enum class Holder { ThisProcess, OtherProcess, KilledProcess };
    for (const Holder holder : {Holder::ThisProcess, Holder::OtherProcess, Holder::KilledProcess}) {
        SCOPED_TRACE(static_cast<int>(holder));
        std::unique_ptr<RunLock> mine;
        pid_t child = 0;
        if (holder == Holder::ThisProcess) {
            mine = std::make_unique<RunLock>(shared);
            ASSERT_TRUE(mine->held());
        } else {
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            child = ::fork();
            if (child == 0) {
                const RunLock lock(shared);
                (void)!::write(ready[1], lock.held() ? "Y" : "N", 1);
                ::pause();
                ::_exit(0);
            }
            char c = 0;
            ASSERT_EQ(::read(ready[0], &c, 1), 1);
            ASSERT_EQ(c, 'Y');
            ::close(ready[0]);
            ::close(ready[1]);
            if (holder == Holder::KilledProcess) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
            }
        }
        const bool free = holder == Holder::KilledProcess;
        const pid_t pid = holder == Holder::ThisProcess ? ::getpid() : child;
        {
            const RunLock second(shared);
            EXPECT_EQ(second.held(), free);
            EXPECT_EQ(second.heldByOther(), !free);
            if (!free) {
                EXPECT_NE(second.holder().find(", process " + std::to_string(pid) + ", since "), std::string::npos)
                    << second.holder();
            }
        }
        if (!free) {
            // The refused one is gone: the holder's description is still there for the next one.
            const RunLock third(shared);
            EXPECT_NE(third.holder().find(", process " + std::to_string(pid) + ", since "), std::string::npos)
                << third.holder();
        }
        if (holder == Holder::OtherProcess) {
            ::kill(child, SIGTERM);
            ::waitpid(child, nullptr, 0);
        }
        mine.reset();
        EXPECT_TRUE(RunLock(shared).held()); // every holder gone
    }
}

} // namespace
} // namespace mirvel
