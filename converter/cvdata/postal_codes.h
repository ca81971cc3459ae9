#pragma once
// Postal lists of several years with the 7-digit postal code on every town
// row (codes-YYYY-MM.tsv.gz: code TAB prefecture TAB municipality TAB town,
// gzip or plain, UTF-8), and the table of the dates of the changes that the
// merger list does not hold (changes.tsv). A postal code survives a merger,
// so joining two years on it shows what became of each town.

#include "converter/engine/rules.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace mirvel::cvdata {

struct CodedTown
{
    std::string prefecture;
    std::string municipality; // with its county or ward, as the post office writes it
    std::string town;

    auto operator<=>(const CodedTown &) const = default;
};

struct PostalCodeList
{
    std::string name;   // "codes-2018-02.tsv.gz"
    std::string credit; // the first comment line, without "# "
    // code -> its towns (a code shared by several towns has several)
    std::map<std::string, std::vector<CodedTown>> byCode;
};

// Raises std::runtime_error as ReadListText does, for a row that is not four
// fields with a 7-digit code (named with its line), and for a list without rows.
PostalCodeList ReadPostalCodeList(const std::filesystem::path &file);

// Every codes-*.tsv.gz (or .tsv) of `dir`, oldest first: the file names sort
// by their year and month, and the last one is today's list. Raises for a
// folder with fewer than two such lists.
std::vector<PostalCodeList> ReadPostalCodeLists(const std::filesystem::path &dir);

// One line of changes.tsv: kind TAB prefecture TAB municipality TAB date
// (YYYY/MM/DD) TAB what it was. Kind "wards": the city got its wards that
// day; "change": the municipality (or its wards) changed that day, after the
// merger list's end; "areas": the municipality renamed areas within it that
// day (the date of the area lines that the postal lists show).
struct DatedChange
{
    std::string kind;
    std::string prefecture;
    std::string municipality;
    Date date;
    std::string what;
};

// Raises std::runtime_error naming the line for a line it cannot read.
std::vector<DatedChange> ReadDatedChanges(const std::filesystem::path &file);

} // namespace mirvel::cvdata
