// Save killed at seeded moments (SIGKILL, in a process of its own) over the
// backup and the write-back of a few thousand records: afterwards the master
// opens, every record is either as loaded or as converted, the ".old" holds
// exactly the original records, and restoring it brings them back.
// MIRVEL_CRASH_SEED chooses other moments.

#include "converter/pipeline/converter_work.h"

#include "common/sjis.h"
#include "converter/workdb/tests/test_support.h"
#include "platform/record_backup.h"
#include "product_files.h"
#include "recording_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mirvel {
namespace {

namespace fs = std::filesystem;
using test::ProductRecord;

constexpr int kRecords = 2000;
constexpr int kKills = 16;

std::string fullWidth(int n)
{
    static const char *digits[] = {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"};
    std::string out;
    for (char c : std::to_string(n))
        out += digits[c - '0'];
    return out;
}

// The copied work database through the embedded engine, as the helpers open it.
void openEmbedded(WorkDatabase &database, const test::DatabaseCopy &copy)
{
    database.Configure(copy.directory(), DeploymentSettings{});
    database.setDatabaseFile(copy.file());
    database.setServer("");
    database.setDatabasePassword("masterkey");
}

// The run's dates: every merger up to today.
ConversionSettings mergerEra()
{
    ConversionSettings settings = ConversionSettings::withDefaults(Today());
    settings.FirstDate = std::chrono::year{2003} / 4 / 1;
    settings.LastDate = std::chrono::year{2026} / 12 / 1;
    return settings;
}

struct Helper
{
    pid_t pid = -1;
    int output = -1;
};

// Each helper gets a Firebird lock directory of its own: a process killed
// inside the embedded engine can leave the lock table's mutex held, and every
// later process on that directory (other tests' too) would wait for it forever.
Helper startHelper(const fs::path &database, const fs::path &registry, const fs::path &rows, const fs::path &log,
                   int pauseAt = 0)
{
    static int started = 0;
    const fs::path lockDirectory = log.parent_path() / ("firebird-lock-" + std::to_string(++started));
    fs::remove_all(lockDirectory);
    fs::create_directory(lockDirectory);
    fs::permissions(lockDirectory, fs::perms::owner_all);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("FIREBIRD_LOCK", lockDirectory.c_str(), 1);
        ::dup2(pipeFds[1], 1);
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        const std::string pause = std::to_string(pauseAt);
        if (pauseAt > 0)
            ::execl(SAVE_CRASH_HELPER, SAVE_CRASH_HELPER, database.c_str(), registry.c_str(), rows.c_str(),
                    pause.c_str(), static_cast<char *>(nullptr));
        else
            ::execl(SAVE_CRASH_HELPER, SAVE_CRASH_HELPER, database.c_str(), registry.c_str(), rows.c_str(),
                    static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    return {pid, pipeFds[0]};
}

// True when the helper said that Save begins.
bool waitForSave(const Helper &h)
{
    char c = 0;
    return ::read(h.output, &c, 1) == 1 && c == 'S';
}

// True when the helper said `what` next: "W" the write-back begins, "E" it has
// committed its rows, "P" it stands still in the middle of a batch.
bool waitFor(const Helper &h, char what)
{
    char c = 0;
    return ::read(h.output, &c, 1) == 1 && c == what;
}

int finish(Helper &h)
{
    int status = 0;
    ::waitpid(h.pid, &status, 0);
    ::close(h.output);
    return status;
}

TEST(SaveCrashTest, KilledAnywhereNothingIsLost)
{
    ::setenv("MIRVEL_RECORD_SYNC", "off", 1); // a killed process loses nothing the kernel has
    test::ProductFiles files;
    test::DatabaseCopy copy;
    const fs::path dir = files.dataDirectory();
    const fs::path master = dir / "Kokm.Btr";

    std::vector<ProductRecord> original, converted;
    for (int i = 0; i < kRecords; ++i) {
        original.push_back({"K" + std::to_string(10000 + i), "客", {"某県甲郡乙町" + fullWidth(i), "大字戊", ""}});
        converted.push_back({original.back().code, "客", {"某県丙市乙町" + fullWidth(i), "大字戊", ""}});
    }
    files.writeCustomers(original);
    const std::string originalBytes = files.bytes("Kokm.Btr");

    // One conversion here; the helpers save its rows with its work database.
    WorkDatabase database;
    openEmbedded(database, copy);
    ConversionSettings settings = mergerEra();
    test::RecordingWindow window;
    ConverterWork work(window, settings, database, files.registry(),
                       ConversionDataSource{files.conversionData("h\n某県,甲郡,乙町,丙市,乙町,2005/04/01\nEND,END,END\n"), 0xA5});
    work.convert();
    ASSERT_EQ(work.results().size(), std::size_t(kRecords));
    const fs::path rows = files.root() / "rows.txt";
    {
        std::ofstream out(rows, std::ios::binary);
        for (std::size_t i = 0; i < work.results().size(); ++i) {
            const AddressChange &r = work.results().at(i);
            out << r.custCode << '\t' << r.newLines[0] << '\t' << r.newLines[1] << '\t' << r.newLines[2] << '\n';
        }
    }
    const fs::path registry = files.root() / "registry.reg";
    const fs::path log = files.root() / "helper.log";

    auto reset = [&] {
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().starts_with("Kokm.") && entry.path() != master)
                fs::remove(entry.path());
        std::ofstream(master, std::ios::binary | std::ios::trunc) << originalBytes;
    };
    // The records of a backup, read as a master of a data directory of its own.
    test::ProductFiles scratch;
    auto backupRecords = [&](const fs::path &backup) {
        fs::copy_file(backup, scratch.dataDirectory() / "Kokm.Btr", fs::copy_options::overwrite_existing);
        return scratch.readCustomers();
    };
    auto sameRecords = [](const std::vector<ProductRecord> &a, const std::vector<ProductRecord> &b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].code != b[i].code || a[i].name != b[i].name || a[i].lines != b[i].lines)
                return false;
        return true;
    };

    // Once to the end: how long a whole Save takes.
    reset();
    Helper whole = startHelper(copy.file(), registry, rows, log);
    ASSERT_TRUE(waitForSave(whole));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor(whole, 'W'));
    const auto writeBackStart = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(waitFor(whole, 'E'));
    const auto writeBackEnd = std::chrono::steady_clock::now() - started;
    const int status = finish(whole);
    const auto saveTime = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::ifstream(log).rdbuf();
    ASSERT_TRUE(sameRecords(files.readCustomers(), converted));
    ASSERT_TRUE(sameRecords(backupRecords(dir / "Kokm.old"), original));

    const char *seedText = std::getenv("MIRVEL_CRASH_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::stoul(seedText)) : 20261215u;
    SCOPED_TRACE("MIRVEL_CRASH_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const auto total = std::chrono::duration_cast<std::chrono::microseconds>(saveTime).count();
    const auto writing = std::chrono::duration_cast<std::chrono::microseconds>(writeBackEnd - writeBackStart).count();
    int beforeBackup = 0, withBackup = 0, partlyWritten = 0;
    // The last kill comes while the write-back stands still in its second
    // batch (the first is committed after 500 rows at most; the helper looks
    // at the window every 16 rows): some rows are written whatever the
    // machine's speed. The seeded moments alone may all miss the few commits.
    constexpr int kPausedLook = 48;
    for (int kill = 0; kill <= kKills; ++kill) {
        // Every other kill within the first twentieth, where the backup is
        // made; of the others, every other one within the write-back (counted
        // from its start: it commits its rows in a few transactions only).
        const bool paused = kill == kKills;
        const bool inWriteBack = kill % 4 == 3;
        const auto limit = kill % 2 == 0 ? total / 20 : inWriteBack ? writing : total;
        const auto delay = std::chrono::microseconds(
            paused ? 0 : std::uniform_int_distribution<long>(0, limit)(random));
        SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(delay.count()) + " us"
                     + (paused ? " in the paused write-back" : inWriteBack ? " of the write-back" : ""));
        reset();
        Helper h = startHelper(copy.file(), registry, rows, log, paused ? kPausedLook : 0);
        ASSERT_TRUE(waitForSave(h));
        if (inWriteBack || paused) {
            ASSERT_TRUE(waitFor(h, 'W'));
        }
        if (paused) {
            ASSERT_TRUE(waitFor(h, 'P')) << std::ifstream(log).rdbuf();
        }
        std::this_thread::sleep_for(delay);
        ::kill(h.pid, SIGKILL);
        finish(h);

        // The master opens, and no record is torn or lost.
        const std::vector<ProductRecord> now = files.readCustomers();
        ASSERT_EQ(now.size(), original.size());
        std::size_t written = 0;
        for (std::size_t i = 0; i < now.size(); ++i) {
            const bool asLoaded = sameRecords({now[i]}, {original[i]});
            const bool asConverted = sameRecords({now[i]}, {converted[i]});
            ASSERT_TRUE(asLoaded || asConverted) << now[i].code << " " << now[i].lines[0];
            written += asConverted;
        }
        if (!fs::exists(dir / "Kokm.old")) {
            ++beforeBackup;
            EXPECT_EQ(written, 0u); // nothing is written before the backup
            continue;
        }
        ++withBackup;
        partlyWritten += written > 0 && written < now.size();
        if (paused) {
            EXPECT_TRUE(written > 0 && written < now.size()) << written << " of " << now.size() << " written";
        }
        ASSERT_TRUE(sameRecords(backupRecords(dir / "Kokm.old"), original));

        // The way back.
        const RestoreOutcome restored = RestoreBackup(master, dir / "Kokm.old", dir / "Kokm.new", 512, false);
        ASSERT_TRUE(restored.done) << restored.problem;
        EXPECT_EQ(restored.records, original.size());
        ASSERT_TRUE(sameRecords(files.readCustomers(), original));
    }
    // The moments spread over both halves of Save.
    EXPECT_GT(beforeBackup + withBackup, 0);
    EXPECT_GT(partlyWritten, 0);
    RecordProperty("kills_before_backup", beforeBackup);
    RecordProperty("kills_in_write_back", partlyWritten);
    ::unsetenv("MIRVEL_RECORD_SYNC");
}

// A Save killed in the middle of its write-back, then, with the program
// started anew, a new run and its Save: the master holds what one Save
// without interruption stores, line for line. Each record runs through a
// chain of two rules whose middle step is wrapped at another place than its
// end (a record left at the middle step would be converted from its wrapped
// lines and stored broken at other places).
TEST(SaveCrashTest, KilledThenSavedByANewRunStoresTheLinesOfOneSave)
{
    ::setenv("MIRVEL_RECORD_SYNC", "off", 1);
    test::ProductFiles files;
    test::DatabaseCopy copy;
    std::vector<ProductRecord> original;
    for (int i = 0; i < 1000; ++i)
        original.push_back({"K" + std::to_string(10000 + i), "客", {"某県甲郡乙町大字あいう１" + std::to_string(i % 10), "", ""}});
    const std::string chain = "h\n某県,甲郡,乙町,東西南北郡,乙町,2003/04/01\n某県,東西南北郡,乙町,丙市,乙町,2005/04/01\nEND,END,END\n";
    const fs::path conversionData = files.conversionData(chain);
    WorkDatabase database;
    openEmbedded(database, copy);
    ConversionSettings settings = mergerEra();
    test::RecordingWindow window;
    auto lines = [&] {
        std::vector<std::array<std::string, 3>> out;
        for (const ProductRecord &r : files.readCustomers())
            out.push_back(r.lines);
        return out;
    };
    auto convertAndSave = [&] {
        ConverterWork work(window, settings, database, files.registry(), ConversionDataSource{conversionData, 0xA5});
        work.convert();
        window.answers = {MessageAnswer::Yes};
        const SaveResult result = work.save().result;
        work.clearAtClose();
        return result;
    };

    files.writeCustomers(original);
    ASSERT_EQ(convertAndSave(), SaveResult::Completed);
    const auto once = lines();
    ASSERT_EQ(once.front()[0], "某県丙市乙町大字あいう１0");

    // The list of a run, saved by a helper that is killed in its second batch.
    files.writeCustomers(original);
    for (const auto &entry : fs::directory_iterator(files.dataDirectory()))
        if (entry.path().filename().string().starts_with("Kokm.old"))
            fs::remove(entry.path());
    const fs::path rows = files.root() / "rows.txt";
    {
        ConverterWork work(window, settings, database, files.registry(), ConversionDataSource{conversionData, 0xA5});
        work.convert();
        ASSERT_EQ(work.results().size(), 2000u);
        std::ofstream out(rows, std::ios::binary);
        for (std::size_t i = 0; i < work.results().size(); ++i) {
            const AddressChange &r = work.results().at(i);
            out << r.custCode << '\t' << r.newLines[0] << '\t' << r.newLines[1] << '\t' << r.newLines[2] << '\n';
        }
    }
    const fs::path log = files.root() / "helper.log";
    Helper h = startHelper(copy.file(), files.root() / "registry.reg", rows, log, 48);
    ASSERT_TRUE(waitForSave(h));
    ASSERT_TRUE(waitFor(h, 'W'));
    ASSERT_TRUE(waitFor(h, 'P')) << std::ifstream(log).rdbuf();
    ::kill(h.pid, SIGKILL);
    finish(h);
    const auto cut = lines();
    const auto written =
        std::count_if(cut.begin(), cut.end(), [](const auto &l) { return !l[0].starts_with("某県甲郡"); });
    ASSERT_GT(written, 0) << "the kill came before the first commit";
    ASSERT_LT(written, 1000) << "the kill came after the last row";

    ASSERT_EQ(convertAndSave(), SaveResult::Completed);
    EXPECT_TRUE(lines() == once);
    ::unsetenv("MIRVEL_RECORD_SYNC");
}

} // namespace
} // namespace mirvel
