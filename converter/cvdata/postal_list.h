#pragma once
// Today's postal town list: prefecture TAB municipality TAB town, one town a
// line (gzip or plain, UTF-8), with a comment line crediting its source.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace mirvel::cvdata {

// prefecture -> municipality (with its county or ward) -> towns
using PostalTowns = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

struct PostalList
{
    PostalTowns towns;
    std::string credit; // the first comment line, without "# "
    // Towns left out: a character that code page 932 cannot write (no
    // address of the programs can hold them).
    std::size_t unwritable = 0;
};

// Raises std::runtime_error as ReadListText does, and for a list without towns.
PostalList ReadPostalList(const std::filesystem::path &file);

// The municipality `name` of `prefecture` as the post office writes it: the
// one entry, or all its wards for a city with wards; empty when the list
// lacks it. The change lists and the postal list do not always agree on the
// small ヶ ("吉野ケ里町" against "吉野ヶ里町"): the postal spelling wins.
std::map<std::string, const std::vector<std::string> *> MunicipalityOf(const PostalTowns &postal,
                                                                       const std::string &prefecture,
                                                                       const std::string &name);

} // namespace mirvel::cvdata
