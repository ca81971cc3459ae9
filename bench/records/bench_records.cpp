// The record manager under the converter's two access patterns: the load reads
// the whole customer master in key-0 order, the write-back finds records by
// code with a single-record lock and updates them. The master is generated
// here (100,000 records), in a temporary directory removed at the end.

#include "converter/productdata/Delspc.h"
#include "converter/productdata/layout_file.h"

#include "common/sjis.h"
#include "platform/file_names.h"
#include "platform/registry.h"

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
        const std::string city = ToCp932("秋田県山本郡二ツ井町"), town = ToCp932("大字表ソ能"), name = ToCp932("能代商店");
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

// The registry file as `mirvel registry show` and Open read it: a binary value
// of `lines` hex continuation lines (1,000,000 lines is about 11 MB), then
// the data directory. Linear reading keeps MB/s the same at every size.
void RegistryContinuationLines(benchmark::State &state)
{
    const auto lines = static_cast<int>(state.range(0));
    const fs::path file = fs::temp_directory_path() / ("mirvel-bench-registry-" + std::to_string(::getpid()) + ".reg");
    std::string bytes = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\torvi\\CNTF]\r\n"
                        "\"Blob\"=hex:00,\\\r\n";
    for (int i = 1; i < lines; ++i)
        bytes += "  0a,1b,\\\r\n";
    bytes += "  0a\r\n\"DDF\"=\"/srv/torvi\"\r\n";
    {
        std::FILE *out = std::fopen(file.c_str(), "wb");
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
            std::abort();
    }
    RegFileRegistry registry(file);
    for (auto _ : state) {
        const auto value = registry.readValue("torvi\\CNTF", "DDF");
        if (!value || value->text != "/srv/torvi")
            state.SkipWithError("the value was not read");
    }
    fs::remove(file);
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes.size()) * static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(RegistryContinuationLines)->Arg(150000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
