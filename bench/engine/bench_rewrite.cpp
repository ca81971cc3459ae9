// The rewriting of one candidate: ApplyEntry then ApplyAreaRules, for a plain
// rule, a rule with designators, and a block with area lines and alternatives.

#include "common/sjis.h"
#include "converter/engine/rewrite.h"

#include <benchmark/benchmark.h>

namespace {

using mirvel::ToCp932;

// Converts each value to CP932, the encoding the row's name and address are also given in, so that
// rule and row compare byte for byte.
mirvel::ConversionEntry entry(std::vector<std::string> utf8)
{
    std::vector<std::string> values;
    for (const auto &v : utf8)
        values.push_back(ToCp932(v));
    return mirvel::ConversionEntry::fromValues(values);
}

void rewrite(benchmark::State &state, const mirvel::ConversionEntry &e, const std::vector<std::string> &area)
{
    const mirvel::CandidateRow row{"12345", ToCp932("山田 太郎"), ToCp932("愛知県北設楽郡稲武町大字黒田１２３番地"),
                                   ToCp932("コーポ佐藤２０１"), ""};
    std::vector<mirvel::CandidateRecord> records(1);
    for (auto _ : state) {
        // The record is made anew in every pass, since ApplyAreaRules works on the vector it is
        // given; without this, the second pass would start from already rewritten lines.
        records[0] = *mirvel::ApplyEntry(e, row);
        mirvel::ApplyAreaRules(area, records);
        // Keeps the compiler from dropping work whose result nobody reads.
        benchmark::DoNotOptimize(records[0].newLines);
    }
}

void BM_PlainRule(benchmark::State &state)
{
    rewrite(state, entry({"愛知県", "北設楽郡", "稲武町", "東加茂郡", "稲武町", "2003/10/01"}), {});
}

void BM_RuleWithDesignators(benchmark::State &state)
{
    rewrite(state, entry({"愛知県", "北設楽郡", "稲武町", "豊田市", "稲武町", "2005/04/01", "#C", "", "団地"}), {});
}

void BM_BlockWithAlternatives(benchmark::State &state)
{
    // Two #D lines name the same area, 黒田, which the row's address contains, with different new
    // names: 黒田東 and 黒田西.
    const std::vector<std::string> area{ToCp932("#B,本郷,本郷町"), ToCp932("#D,黒田,黒田東"), ToCp932("#D,黒田,黒田西"),
                                        ToCp932("#,\"\",新区")};
    rewrite(state, entry({"愛知県", "北設楽郡", "稲武町", "豊田市", "稲武町", "2005/04/01", "#B"}), area);
}

BENCHMARK(BM_PlainRule);
BENCHMARK(BM_RuleWithDesignators);
BENCHMARK(BM_BlockWithAlternatives);

} // namespace

BENCHMARK_MAIN();
