/*
 * Copies the shared list reader's records, in its order, into plain string records, with the date
 * turned into text.
 */
#include "mergers.h"

#include "converter/cvdata/merger_list.h"

namespace mirvel::sample {

std::vector<Merger> ReadMergers(const std::filesystem::path &dir)
{
    std::vector<Merger> mergers;
    for (const cvdata::Merger &m : cvdata::ReadMergerList(dir).mergers)
        mergers.push_back({m.prefecture, m.oldCounty, m.oldTown, m.newCounty, m.newName, m.date.toString()});
    return mergers;
}

} // namespace mirvel::sample
