#pragma once
// The list of real municipal mergers (one CSV per prefecture: prefecture, old
// name with its county, new name, date in the era form), read into plain
// records for sample conversion data, demo data and benchmarks. Texts are UTF-8.

#include <filesystem>
#include <string>
#include <vector>

namespace mirvel::sample {

struct Merger
{
    std::string prefecture; // 愛知県
    std::string oldCounty;  // 北設楽郡, or empty for a city
    std::string oldTown;    // 稲武町, or the old city 尾西市
    std::string newCounty;  // the county of the new town, empty when the new name is a city
    std::string newName;    // 豊田市, or the new town when newCounty is set
    std::string date;       // 2005/04/01
};

// Reads every *.csv of `dir` in name order. Cells naming several towns
// ("城島町・三潴町") give one merger each; notes in brackets are dropped;
// rows whose old name equals the new one are skipped.
std::vector<Merger> ReadMergers(const std::filesystem::path &dir);

// "平成17年4月1日" (also "平成15年10月1" and "2019年5月1日") as "2005/04/01";
// empty when the text is not such a date.
std::string EraDateToSlashDate(const std::string &text);

} // namespace mirvel::sample
