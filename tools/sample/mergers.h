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

// Every merger of the list in `dir`, as the conversion data builder reads it
// (converter/cvdata/merger_list.h); rows it cannot read are left out. Raises
// std::runtime_error for what is no merger list.
std::vector<Merger> ReadMergers(const std::filesystem::path &dir);

} // namespace mirvel::sample
