#include "mergers.h"

#include "common/comma_text.h"
#include "common/text_lines.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace mirvel::sample {
namespace {

// "北設楽郡稲武町" -> {"北設楽郡", "稲武町"}; a name without a county has none.
std::pair<std::string, std::string> splitCounty(const std::string &name)
{
    static const std::string gun = "郡";
    const auto at = name.find(gun);
    if (at == std::string::npos || at == 0)
        return {"", name};
    return {name.substr(0, at + gun.size()), name.substr(at + gun.size())};
}

std::string dropBracketNote(std::string name)
{
    static const std::string open = "（";
    if (auto at = name.find(open); at != std::string::npos)
        name.resize(at);
    return name;
}

} // namespace

std::string EraDateToSlashDate(const std::string &text)
{
    int offset = 0;
    std::string rest = text;
    if (rest.starts_with("平成")) {
        offset = 1988;
        rest = rest.substr(std::string("平成").size());
    } else if (rest.starts_with("令和")) {
        offset = 2018;
        rest = rest.substr(std::string("令和").size());
    }
    int y = 0, m = 0, d = 0;
    if (std::sscanf(rest.c_str(), "%d年%d月%d", &y, &m, &d) != 3 || m < 1 || m > 12 || d < 1 || d > 31)
        return {};
    char out[16];
    std::snprintf(out, sizeof out, "%04d/%02d/%02d", y + offset, m, d);
    return out;
}

std::vector<Merger> ReadMergers(const std::filesystem::path &dir)
{
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".csv")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    std::vector<Merger> mergers;
    for (const auto &file : files) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line); // the column names
        while (std::getline(in, line)) {
            const auto f = SplitCsvRecord(line);
            if (f.size() < 4)
                continue;
            const std::string date = EraDateToSlashDate(f[3]);
            if (date.empty())
                continue;
            const auto [oldCounty, oldTowns] = splitCounty(dropBracketNote(f[1]));
            const auto [newCounty, newName] = splitCounty(dropBracketNote(f[2]));
            for (const std::string &town : SplitOn(oldTowns, "・")) {
                if (town.empty() || (oldCounty == newCounty && town == newName))
                    continue;
                mergers.push_back({f[0], oldCounty, town, newCounty, newName, date});
            }
        }
    }
    return mergers;
}

} // namespace mirvel::sample
