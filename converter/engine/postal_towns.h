#pragma once
// Today's postal town list as the programs ship it (data/postal_towns.dat,
// made by the build from data/postal-towns/towns.tsv.gz of the checkout), and
// what the conversion asks of it: whether a new address names an area that the
// list knows for its municipality, which forms of that area the list writes
// (a merger often renamed the areas too), and where the names of an address
// end, so that a line is wrapped between names and not inside one.
//
// The file, CP932 text, one record a line (CR LF or LF):
//
// | line                  | meaning                                                  |
// |-----------------------|----------------------------------------------------------|
// | `MIRVEL-POSTAL-TOWNS 1` | the first line: the format and its version             |
// | `# text`              | a comment (the list's source and version)                |
// | `P` TAB name          | a prefecture: the municipalities that follow are its     |
// | `M` TAB name          | a municipality as the post office writes it, with its    |
// |                       | county (虻田郡洞爺湖町) or city and ward (新潟市北区): the  |
// |                       | towns that follow are its; one without towns has no areas |
// | n TAB rest            | a town: the first n bytes (decimal) of the town before   |
// |                       | it in the same municipality, then `rest`                 |
// | `END` TAB count       | the last line: the number of town lines before it        |
//
// A file that is larger than 16 MiB, does not begin with its first line, has
// a line of another shape, a town longer than 200 bytes, or does not end with
// its END line and the right count (a copy cut short) is refused with an
// Error that names the file and the line.

#include "rewrite.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace mirvel {

// One town of the list (CP932).
struct PostalTownEntry
{
    std::string prefecture;
    std::string municipality;
    std::string town; // empty: the municipality has no areas of its own
};

// What the list says of an address.
struct PostalVerdict
{
    enum class Kind {
        Unjudged,  // no prefecture it knows, a municipality without areas, nothing after the municipality
        Known,     // the area that follows the municipality is one of its towns, as written
        // Known once a 大字 or 字 is dropped that the list does not write
        // (白岡市大字下大崎, the list: 白岡市下大崎): `forms` holds the address
        // as the list writes it. A rule's new address takes that form; an
        // address as loaded may keep its 大字.
        Designator,
        // The list writes the address in exactly one other form (the
        // municipality or the area in another form of its characters or
        // numerals, 町 or 村 added, an old town's name or its 区 dropped or
        // put in front): `forms` holds it.
        OtherForm,
        // The municipality is known, the area is not: `forms` holds the
        // forms of the list that fit, none or several (none of them written).
        UnknownArea,
        // The prefecture is known and something follows it, but no
        // municipality of the list (nor one form of one): an earlier step of
        // a chain, an old or misspelt place. `forms` as for UnknownArea.
        UnknownPlace,
    };
    Kind kind = Kind::Unjudged;
    std::vector<AddressLines> forms;
    // The prefecture and the municipality as the list writes them (a city
    // without its ward where the address leaves it out); empty when unknown.
    // Views into the list, valid while it lives.
    std::string_view prefecture;
    std::string_view municipality;
};

// Where the programs find the file: data/postal_towns.dat of the program directory.
std::filesystem::path PostalTownsPath(const std::filesystem::path &programDir);

// Reading keeps the towns as the file lists them; judge and nameEnds make a
// municipality's lookups the first time they meet it, so a PostalTowns is
// used from one thread at a time (const calls included).
class PostalTowns
{
public:
    // Reads the shipped file; raises Error naming it (see above).
    static PostalTowns Read(const std::filesystem::path &file);
    // From towns in memory (tests, the builder of the file).
    static PostalTowns FromEntries(const std::vector<PostalTownEntry> &entries);
    // Writes `entries` (sorted by prefecture, municipality, town) in the file's format.
    static void Write(std::ostream &out, const std::vector<PostalTownEntry> &entries,
                      const std::string &comment);

    PostalTowns(PostalTowns &&) noexcept;
    PostalTowns &operator=(PostalTowns &&) noexcept;
    ~PostalTowns();

    std::size_t townCount() const;

    // An address: its prefecture, municipality and the area that follows,
    // allowing blanks between them, the county or the ward left out, and the
    // house number on the next line. `prefecture` stands for an address that
    // names none (a rule's prefecture, the run's default prefecture). Where
    // the address is not as the list writes it, the forms of the list that
    // fit are tried in turn, and the first kind that has any decides: the
    // same name written otherwise (characters, numerals, 大字 dropped, 町 or
    // 村 added, the old town's 区 dropped), then the old town's name dropped
    // from the front, then an old town's name (or its 区) put in front. A
    // form is offered only where the name it replaces lies within one line.
    PostalVerdict judge(const AddressLines &lines, std::string_view prefecture) const;
    using LineViews = std::array<std::string_view, 3>;
    // The same, on lines held elsewhere (the run's rows in memory).
    PostalVerdict judgeViews(const LineViews &lines, std::string_view prefecture) const;

    // Where the names of `address` (one text) end, as byte offsets: its
    // prefecture, county, municipality, ward and the area that follows, as far
    // as the list knows them; empty when it does not know the municipality.
    std::vector<std::size_t> nameEnds(std::string_view address) const;

private:
    struct Data;
    explicit PostalTowns(std::unique_ptr<Data> data);
    std::unique_ptr<Data> m_data;
};

} // namespace mirvel
