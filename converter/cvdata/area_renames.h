#pragma once
// Areas renamed inside a municipality that kept its name (奥州市水沢区卸町 ->
// 奥州市水沢卸町, 中標津町東二十三条北 -> 東２３条北, 真室川町釜淵 -> 釜渕), from
// the postal lists of several years joined on the postal code, as area lines
// of a rule block per municipality that the builder writes after the merger
// and ward rules; and the areas of an old town that a merger rule writes with
// the old town's name in front where today's list writes them without it
// (岩手郡玉山村渋民 -> 盛岡市玉山渋民, today 盛岡市渋民). A code whose area no
// line may rename (a building's floors, the old name still another place
// today) is a named exception with its reason.

#include "postal_codes.h"
#include "postal_list.h"

#include <map>
#include <string>
#include <vector>

namespace mirvel::cvdata {

// What a merger rule keeps of the old town's name in front of the areas of
// the municipality it writes (UTF-8).
struct KeptTownName
{
    std::string prefecture;
    std::string municipality; // as the rule writes it: with its county or ward, or a city whose wards came later
    std::string kept;         // 玉山; empty when the rule keeps nothing
    // The old town's name without 市, 町 or 村: written with 区 behind the new
    // municipality (美郷町南郷区神門, 紀北町紀伊長島区長島), as many wrote the
    // old town's part of the new one, it gives way to what the rule keeps.
    std::string stem;
    std::string date;         // the merger's, YYYY/MM/DD
    std::size_t merger = 0;   // the caller's number of the merger
    // The old towns of other mergers of the prefecture: an area that holds
    // one is no area of this town (愛西市内佐屋町 beside 立田村).
    std::vector<std::string> otherTowns;
};

// One area line: `oldArea` behind the municipality's name becomes `newArea`,
// unless the address holds one of `words` behind it.
struct AreaRenameLine
{
    std::string oldArea;
    std::string newArea;
    std::vector<std::string> words;
    std::string kind; // the class, as the build prints it
    // The index into the kept names of the line that drops one; -1 for the others.
    std::size_t kept = static_cast<std::size_t>(-1);
};

// A rule block: the municipality's name to itself, dated, with its area lines
// (the longer old name first: an address takes the first line that finds it).
struct AreaRenameBlock
{
    std::string prefecture;
    std::string town; // the rule's old and new town: the municipality without its county
    std::string date; // YYYY/MM/DD
    std::vector<AreaRenameLine> lines;
    // Lines that drop a merger's kept name: they belong right behind the
    // merger rules, before the later changes and the wards take the address on.
    bool keptNames = false;
};

// One code of an older list whose area changed within its municipality.
struct AreaRenameCode
{
    std::string list; // "codes-2018-02.tsv.gz"
    std::string code;
    std::string prefecture;
    std::string municipality; // as both lists write it
    std::string oldArea;
    std::string newArea;
    std::string kind;      // the class
    std::string exception; // why no line renames it; empty when one does
};

struct AreaRenames
{
    std::vector<AreaRenameBlock> blocks; // in file order
    std::vector<AreaRenameCode> codes;   // every older list's, in list and code order
};

// The class of the lines that drop an old town's 区 (奥州市水沢区 -> 水沢).
inline const std::string kOldTownWardDropped = "an old town's 区 dropped";

// The classes, in the order the build prints them.
const std::vector<std::string> &AreaRenameKinds();
// Whether codes of the class are named exceptions rather than renamed.
bool AreaRenameKindIsException(const std::string &kind);

// The renames shown by `lists` (oldest first, today's last) for the codes that
// stand for one town in an older list and in today's, in the same
// prefecture and municipality; dated by the first list that shows the new
// form, or by `documented` (prefecture + municipality -> YYYY/MM/DD) where a
// date is known. An old name that today's town list `towns` still writes is
// no rename. `kept` adds the lines that drop a kept old town's name where
// today's list writes an area of the same postal district without it.
AreaRenames DeriveAreaRenames(const std::vector<PostalCodeList> &lists, const PostalTowns &towns,
                              const std::vector<KeptTownName> &kept,
                              const std::map<std::string, std::string> &documented = {});

} // namespace mirvel::cvdata
