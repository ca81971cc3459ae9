// The reading of today's postal town list at the start of a run: the shipped
// file read and dropped, and read with the addresses of a few dozen
// municipalities judged, as a run that converts one region does. The first
// read of the process is timed on its own too: a run reads the list once,
// into memory it has not touched before.
//
//   bench_postal_read POSTAL_TOWNS_DAT [benchmark flags]

#include "common/sjis.h"
#include "converter/engine/postal_towns.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace mirvel;

std::string g_file;

void BM_ReadAndDrop(benchmark::State &state)
{
    for (auto _ : state) {
        const PostalTowns postal = PostalTowns::Read(g_file);
        benchmark::DoNotOptimize(postal.townCount());
    }
}

// Addresses of the municipalities of two prefectures, some known, some not,
// some in the shorter forms a merger leaves.
std::vector<AddressLines> regionAddresses()
{
    const char *rows[] = {
        "新潟県新潟市北区松浜１", "新潟県新潟市中央区古町通１", "新潟県新潟市江南区亀田早通３",
        "新潟県長岡市大手通１", "新潟県長岡市山古志竹沢１", "新潟県上越市大手町１", "新潟県上越市板倉区針１",
        "新潟県三条市旭町１", "新潟県柏崎市中央町１", "新潟県新発田市中央町１", "新潟県小千谷市城内１",
        "新潟県加茂市幸町１", "新潟県十日町市本町１", "新潟県見附市昭和町１", "新潟県村上市岩船１",
        "新潟県燕市吉田１", "新潟県糸魚川市大町１", "新潟県妙高市栄町１", "新潟県五泉市本町１",
        "新潟県阿賀野市岡山町１", "新潟県佐渡市両津夷１", "新潟県魚沼市小出島１", "新潟県南魚沼市六日町１",
        "新潟県胎内市新和町１", "新潟県北蒲原郡聖籠町諏訪山１", "新潟県南蒲原郡田上町原ケ崎新田１",
        "新潟県東蒲原郡阿賀町津川１", "新潟県三島郡出雲崎町尼瀬１", "新潟県南魚沼郡湯沢町湯沢１",
        "新潟県中魚沼郡津南町下船渡１", "新潟県刈羽郡刈羽村刈羽１", "新潟県岩船郡関川村下関１",
        "愛知県豊田市小渡町１", "愛知県豊田市大字小渡１", "愛知県名古屋市中区栄１", "愛知県岡崎市康生町１",
        "愛知県豊川市御津町大字西方１", "愛知県北設楽郡設楽町田口１",
    };
    std::vector<AddressLines> out;
    for (const char *r : rows)
        out.push_back({ToCp932(r), "", ""});
    return out;
}

void BM_ReadJudgeARegionAndDrop(benchmark::State &state)
{
    const std::vector<AddressLines> addresses = regionAddresses();
    for (auto _ : state) {
        const PostalTowns postal = PostalTowns::Read(g_file);
        for (const AddressLines &a : addresses) {
            benchmark::DoNotOptimize(postal.judge(a, ""));
            benchmark::DoNotOptimize(postal.nameEnds(a[0]));
        }
    }
}

BENCHMARK(BM_ReadAndDrop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJudgeARegionAndDrop)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_postal_read POSTAL_TOWNS_DAT [benchmark flags]\n");
        return 2;
    }
    g_file = argv[1];
    try {
        const auto started = std::chrono::steady_clock::now();
        {
            const PostalTowns postal = PostalTowns::Read(g_file);
            const PostalVerdict verdict = postal.judge({ToCp932("新潟県新潟市北区松浜１"), "", ""}, "");
            benchmark::DoNotOptimize(verdict);
        }
        std::printf("first read, one address judged and dropped: %.1f ms\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_postal_read: %s\n", Cp932ToUtf8Lossy(e.what()).c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
