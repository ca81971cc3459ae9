/*
 * Keeps rows in a vector and their joined lines in an index under the same row numbers; addRow and
 * storeNewAddress each write to both, so that searches follow the current lines.
 */
#include "memory_table.h"

#include "common/error.h"


namespace mirvel {

void MemoryAddressTable::addRow(std::string name, AddressLines lines)
{
    // Indexed first, because the next statement moves the lines away.
    m_index.add(lines[0] + lines[1] + lines[2]);
    m_rows.push_back({std::move(name), std::move(lines)});
}

std::vector<CandidateRow> MemoryAddressTable::searchCandidates(std::string_view prefecture, std::string_view,
                                                               std::string_view oldTown)
{
    std::vector<CandidateRow> candidates;
    // The old city is ignored, so rows of other cities can come back.
    for (std::size_t row : m_index.find(prefecture, oldTown)) {
        const Row &r = m_rows[row];
        candidates.push_back({std::to_string(row), r.name, r.lines[0], r.lines[1], r.lines[2]});
    }
    return candidates;
}

void MemoryAddressTable::storeNewAddress(const std::string &custCode, const AddressLines &newLines)
{
    const auto row = RowNumber(custCode, m_rows.size());
    if (!row)
        throw Error("no row " + custCode);
    m_rows[*row].lines = newLines;
    m_rows[*row].changed = true;
    m_index.update(*row, newLines[0] + newLines[1] + newLines[2]);
}

} // namespace mirvel
