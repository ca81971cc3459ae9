#pragma once
// The list of municipal mergers (one CSV per prefecture, from the postal code
// change lists): 都道府県, 変更前, 変更後, 変更日, and a source column. Read into
// one record per old municipality; texts are UTF-8. The conversion data
// builder and the sample tool both read it here.

#include "converter/engine/rules.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirvel::cvdata {

// A real list holds some 1,800 rows: every merger of Japan since 2003 (there
// were 3,232 municipalities in 1999 and are some 1,700 now). Many more rows are
// no such list, and the checks of the builder grow with the square of the
// rows of one prefecture, so a list beyond this is refused.
constexpr std::size_t MaxMergerRows = 10000;

struct Merger
{
    std::string source;        // "aichi.csv:3"
    std::string prefecture;    // 愛知県
    std::string oldCounty;     // 北設楽郡; empty for a city, or where the list leaves the county out
    std::string oldTown;       // 稲武町, or the old city 尾西市
    std::string newCounty;     // empty when the new name is a city
    std::string newName;       // 豊田市, or the new town when newCounty is set
    std::string newPrefecture; // a merger across a prefecture border: the new one
    Date date;
    std::vector<std::string> ownAreas;   // a split part ("分村：梯・古関"): its areas
    std::vector<std::string> otherAreas; // and those of the other parts
};

struct MergerList
{
    std::vector<Merger> mergers;      // in list order: files by name, rows in order
    std::vector<std::string> skipped; // rows that gave no merger, with the reason
    std::vector<std::string> notes;   // bracket notes read and what became of them
};

struct MergerRange
{
    std::optional<Date> from; // only mergers on or after this date
    std::optional<Date> to;   // only mergers on or before this date
};

// Reads every *.csv of `dir` in name order. Cells naming several towns
// ("城島町・三潴町") give one merger each. Rows it cannot read are listed in
// `skipped`, never guessed. Raises std::runtime_error for a folder without
// lists, a file that is not UTF-8, a file whose first row does not name the
// columns, or a list of more than MaxMergerRows rows.
MergerList ReadMergerList(const std::filesystem::path &dir, const MergerRange &range = {});

// "北設楽郡稲武町" -> {"北設楽郡", "稲武町"}; "中郡峰山町" -> {"中郡", "峰山町"}. A
// 郡 inside a city's name ("小郡市", "郡山市") is no county.
std::pair<std::string, std::string> SplitCounty(const std::string &name);

// "平成17年4月1日", "令和元年5月1日", "2019年5月1日", also without the final "日";
// nothing for anything else.
std::optional<Date> ReadListDate(const std::string &utf8);

} // namespace mirvel::cvdata
