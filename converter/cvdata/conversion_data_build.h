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
    // The folder of the postal lists with codes (codes-YYYY-MM.tsv.gz, the
    // last by name today's) and the table of dated changes (changes.tsv):
    // with both, the build adds the changes after the merger list's end and
    // the wards of the cities that got them, and checks the data by postal
    // code. Left empty, neither happens.
    std::filesystem::path codes;
    std::filesystem::path changes;
};

// An older postal list joined to today's on the postal code, and how the
// addresses of the codes whose municipality changed convert.
struct CvdataCodeFigure
{
    std::string list;         // "codes-2018-02.tsv.gz"
    std::size_t codes = 0;    // of the older list
    std::size_t joined = 0;   // standing for one town in both lists
    std::size_t shared = 0;   // standing for several towns in either list: no one answer
    std::size_t gone = 0;     // not in today's list
    std::size_t changed = 0;  // joined codes whose municipality (or ward) changed
    std::size_t addresses = 0; // their old addresses in the written forms
    std::size_t converted = 0; // of those, converting to today's form
    std::size_t renamedAreas = 0; // joined codes whose area was renamed within its municipality
    std::size_t renamedAddresses = 0; // their old addresses in the written forms, named exceptions left out
    std::size_t renamedConverted = 0; // of those, converting to today's form
    std::size_t renamedExceptions = 0; // codes that no line may rename, named in `exceptions`
    // Per class of rename: its codes, and of them the ones converting in
    // every written form (a named exception's class counts its codes only).
    std::map<std::string, std::pair<std::size_t, std::size_t>> renamedKinds;
    std::vector<std::string> exceptions; // named, with the reason; not counted as converting
    std::vector<std::string> wrong;      // neither converting nor a named exception: the build fails
};

// A city that got wards within the merger era: its areas written without the
// ward, as today's list writes them with it.
struct CvdataWardFigure
{
    std::string city;              // 静岡県浜松市
    std::string date;
    std::size_t oneWard = 0;       // areas in exactly one ward
    std::size_t oneWardRight = 0;  // of those, getting that ward (with and without the prefecture)
    std::size_t severalWards = 0;  // areas in several wards
    std::size_t severalOffered = 0; // of those, left as written with each ward offered
    std::vector<std::string> wrong;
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
    // The changes after the merger list's end (rules derived from the join of
    // the newest older list to today's) and the wards of the cities that got
    // them; what could not be derived, with the reason (the build fails).
    std::vector<std::string> laterRules;   // "静岡県浜松市中区 -> 浜松市中央区 (2024/01/01), 148 codes"
    std::size_t wardRules = 0;
    std::size_t wardAreaLines = 0;
    // The areas renamed within a municipality: rule blocks after the wards',
    // their area lines, and the lines per class.
    std::size_t renameRules = 0;
    std::size_t renameAreaLines = 0;
    std::map<std::string, std::size_t> renameLineKinds;
    // The lines that drop a merger's kept name, and the old town's address of
    // each such area (with the county and without) through the whole data;
    // with them, the lines that drop the old town's part written as a 区, and
    // the areas of the new municipality written so.
    std::size_t keptNameLines = 0;
    std::size_t wardNameLines = 0; // the old town's part written as a 区 (美郷町南郷区神門)
    std::size_t keptNameAddresses = 0;
    std::size_t keptNameConverted = 0;
    std::vector<std::string> keptNameWrong;
    std::vector<std::string> laterProblems;
    std::vector<CvdataCodeFigure> codeChecks;
    std::vector<CvdataWardFigure> wardChecks;

    std::size_t converting() const;
};

// The name without its 市, 町 or 村 ("村松町" -> "村松"); empty for a name without one.
std::string StemOf(const std::string &name);

// What of an old town's name (UTF-8) today's postal list writes in front of
// the areas of the new municipality `newTown`, from that municipality's towns:
// the old name, the stem with 町 or 区, the stem, or nothing (the rules are at
// the definition). The builder keeps it in its rules; the sample's customers
// are drawn behind it.
std::string KeptName(const std::string &oldTown, const std::string &newTown, const std::vector<std::string> &towns);

// Raises std::runtime_error for an unreadable list; rows it cannot read are
// listed in `skipped`, never guessed.
CvdataBuildResult BuildConversionData(const CvdataBuildOptions &options);

// A rule line that keeps no town name behind the new municipality where
// today's postal list writes two or more of that municipality's towns with
// what the builder keeps of the old name (a data file made from lists read
// wrongly); one such town alone can be a firm's row in an older form.
struct CvdataKeptNameFinding
{
    std::size_t line; // numbered from 0
    std::string text; // UTF-8
};

// The rule lines of a data file's `lines` (CP932) that keep no town name
// where `postal` shows one.
std::vector<CvdataKeptNameFinding> CheckKeptNames(const std::vector<std::string> &lines, const PostalList &postal);

} // namespace mirvel::cvdata
