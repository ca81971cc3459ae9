#pragma once
// The conversion data that the programs ship, made from two public lists: the
// municipal mergers 2003-2019 (one CSV per prefecture) and today's postal town
// list (prefecture TAB municipality TAB town, gzip). What follows the new
// municipality's name in a rule is decided per merger from the postal list;
// the result is converted once and a second time by the engine itself, and
// rules that hit another municipality get exclusion words until they no
// longer do. data/postal-towns/README.md describes the rules for maintainers.

#include "converter/engine/rules.h"
#include "postal_list.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirvel::cvdata {

struct CvdataBuildOptions
{
    std::filesystem::path mergers; // the folder of *.csv
    std::filesystem::path postal;  // towns.tsv.gz (or a plain .tsv)
    std::optional<Date> from;      // only mergers on or after this date
    std::optional<Date> to;        // only mergers on or before this date
    std::string version;           // UTF-8; empty: "YYYY.MM 市町村合併" from the latest date
};

// One merger of the list as the self-check saw it (texts UTF-8).
struct CvdataCheckedMerger
{
    std::string source;    // "aichi.csv:3"
    std::string address;   // the address converted: prefecture, old name, an area of a split part, "1"
    std::string expected;  // what today's postal list shows, followed through later mergers
    std::string converted; // what the data made of it
    std::string problem;   // empty when converted == expected and the postal list knows it
};

// Areas of today's list that carry an old municipality's name, written the
// old way in one form, and how many come out as today's list writes them.
struct CvdataFormFigure
{
    std::string form;
    std::size_t total = 0;     // not counting the ambiguous ones
    std::size_t converted = 0;
    std::size_t ambiguous = 0; // left alone: no county, and a town name of several places
    std::vector<std::string> wrong;

    double percent() const { return total == 0 ? 100.0 : 100.0 * static_cast<double>(converted) / total; }
};

struct CvdataBuildResult
{
    std::string text; // the data file, plain CP932
    std::string version;
    std::size_t rules = 0;
    std::size_t guardWords = 0;              // exclusion words added against collisions
    std::vector<std::string> skipped;       // list rows that gave no rule, with the reason
    std::vector<std::string> notes;         // bracket notes read and what became of them
    std::map<std::string, std::size_t> keptKinds; // how many mergers keep what of the old name
    std::vector<CvdataCheckedMerger> mergers;
    std::vector<std::string> secondRunRows; // rows a second run over the output listed (must be none)
    // Today's addresses, with and without the prefecture, run through the
    // data: those that still change (must be none), and the words added
    // against them.
    std::size_t currentAddresses = 0;
    std::vector<std::string> changedCurrentAddresses;
    std::size_t currentGuardWords = 0;
    std::vector<CvdataFormFigure> forms;

    std::size_t converting() const;
};

// Raises std::runtime_error for an unreadable list; rows it cannot read are
// listed in `skipped`, never guessed.
CvdataBuildResult BuildConversionData(const CvdataBuildOptions &options);

// A rule line that keeps no town name behind the new municipality where
// today's postal list writes that municipality's towns with what the builder
// keeps of the old name (a data file made from lists read wrongly).
struct CvdataKeptNameFinding
{
    std::size_t line; // numbered from 0
    std::string text; // UTF-8
};

// The rule lines of a data file's `lines` (CP932) that keep no town name
// where `postal` shows one.
std::vector<CvdataKeptNameFinding> CheckKeptNames(const std::vector<std::string> &lines, const PostalList &postal);

} // namespace mirvel::cvdata
