/*
 * Reads today's towns into nested maps and looks up municipalities in them. ReadPostalList is
 * lenient with single rows, leaving out those it cannot use, and raises only if no town remains.
 * MunicipalityOf returns pointers into the maps it is given, so these must outlive the result and
 * stay unchanged.
 */
#include "postal_list.h"

#include "list_files.h"

#include "common/sjis.h"
#include "common/text_lines.h"

#include <stdexcept>

namespace mirvel::cvdata {

PostalList ReadPostalList(const std::filesystem::path &file)
{
    PostalList list;
    for (const std::string &line : SplitLines(ReadListText(file))) {
        if (line.starts_with("#")) {
            if (list.credit.empty())
                list.credit = line.substr(line.find_first_not_of("# "));
            continue;
        }
        const auto f = SplitOn(line, "\t");
        if (f.size() != 3)
            continue;
        try {
            // Called only for its exception; the result is dropped. The whole line is tested, so a
            // prefecture or municipality that cannot be written also excludes the town.
            Utf8ToCp932(line); // an address of the programs is code page 932
        } catch (const EncodingError &) {
            ++list.unwritable;
            continue;
        }
        list.towns[f[0]][f[1]].push_back(f[2]);
    }
    if (list.towns.empty())
        throw std::runtime_error(file.string() + " holds no postal towns (prefecture TAB municipality TAB town)");
    return list;
}

std::map<std::string, const std::vector<std::string> *> MunicipalityOf(const PostalTowns &postal,
                                                                       const std::string &prefecture,
                                                                       const std::string &name)
{
    std::map<std::string, const std::vector<std::string> *> out;
    const auto pref = postal.find(prefecture);
    if (pref == postal.end())
        return out;
    // The search resumes behind the inserted text, so a replacement is not scanned again.
    auto replaced = [](std::string text, const std::string &from, const std::string &to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    // The name as given goes first, and the first spelling with a match ends the search.
    for (const std::string &spelling : {name, replaced(name, "ケ", "ヶ"), replaced(name, "ヶ", "ケ")}) {
        if (const auto exact = pref->second.find(spelling); exact != pref->second.end()) {
            out.emplace(exact->first, &exact->second);
            return out;
        }
        if (!spelling.ends_with("市"))
            continue;
        // Keys sharing a prefix are adjacent in the sorted map: 浜松市 finds 浜松市中央区, 浜松市天竜区 and
        // 浜松市浜名区, then stops.
        for (auto it = pref->second.lower_bound(spelling); it != pref->second.end() && it->first.starts_with(spelling);
             ++it)
            if (it->first.ends_with("区"))
                out.emplace(it->first, &it->second);
        if (!out.empty())
            return out;
    }
    return out;
}

} // namespace mirvel::cvdata
