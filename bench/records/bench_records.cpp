// The record manager under the converter's two access patterns: the load reads
// the whole customer master in key-0 order, the write-back finds records by
// code with a single-record lock and updates them. The master is generated
// here (100,000 records), in a temporary directory removed at the end.

#include "converter/productdata/Delspc.h"
#include "converter/productdata/layout_file.h"

#include "common/sjis.h"
#include "platform/file_names.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

using namespace mirvel;
namespace fs = std::filesystem;

constexpr int kRecords = 100000;
constexpr int kUpdates = 2000;

std::string code(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08d", n);
    return text;
}

// A master of kRecords customers, made once for all benchmarks.
class Master
{
public:
    Master()
    {
        m_dir = fs::temp_directory_path() / ("mirvel-bench-records-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        m_path = *Cp932Path(m_dir / "Kokm.Btr");
        if (LayoutFile::create(m_path, KokmLayout()) != 0)
            std::abort();
        LayoutFile file(KokmLayout());
        file.openPath(m_path);
        file.Execute(TBtrieve::BeginTransaction);
        const std::string city = Sjis("秋田県山本郡二ツ井町"), town = Sjis("大字表ソ能"), name = Sjis("能代商店");
        // Inserted in a shuffled order, so that key order is not file order.
        std::vector<int> order(kRecords);
        for (int i = 0; i < kRecords; ++i)
            order[static_cast<std::size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(42));
        for (int n : order) {
            std::memset(file.RecordBuffer, ' ', 512);
            file.SetField(0, code(n));
            file.SetField(2, PadRightSpaces(name, 30));
            file.SetField(5, PadRightSpaces(city, 30));
            file.SetField(6, PadRightSpaces(town, 30));
            file.RecordCurrent = false;
            if (file.WriteRecord() != 0)
                std::abort();
        }
        if (file.Execute(TBtrieve::EndTransaction) != 0)
            std::abort();
    }
    ~Master() { fs::remove_all(m_dir); }
    const std::string &path() const { return m_path; }

private:
    fs::path m_dir;
    std::string m_path;
};

const Master &master()
{
    static Master m;
    return m;
}

void ReadWholeMaster(benchmark::State &state)
{
    const std::string &path = master().path();
    std::int64_t records = 0;
    for (auto _ : state) {
        LayoutFile file(KokmLayout());
        file.openPath(path);
        file.PrepareKey(0);
        file.SetLockMode(0);
        int n = 0;
        for (file.GetRecord(TBtrieve::GetFirst); file.Status == 0; file.GetRecord(TBtrieve::GetNext))
            ++n;
        if (n != kRecords)
            state.SkipWithError("not every record was read");
        records += n;
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(ReadWholeMaster)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void LockedUpdates(benchmark::State &state)
{
    const std::string &path = master().path();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, kRecords - 1);
    std::int64_t records = 0;
    int round = 0;
    for (auto _ : state) {
        LayoutFile file(KokmLayout());
        file.openPath(path);
        const std::string town = PadRightSpaces("round " + std::to_string(++round), 30);
        for (int i = 0; i < kUpdates; ++i) {
            file.SetField(0, code(pick(random)));
            file.PrepareKey(0);
            file.SetLockMode(1);
            if (file.GetRecord(TBtrieve::GetEqual) != 0 || (file.SetField(6, town), file.WriteRecord()) != 0) {
                state.SkipWithError("an update failed");
                break;
            }
        }
        records += kUpdates;
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(LockedUpdates)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
