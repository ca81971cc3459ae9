#pragma once
// An in-memory stand-in for the work database's table: rows numbered from 0
// in the order they are added, searched with the same semantics as the work
// database's candidate search. Lets a data file be tried on sample addresses
// without product data or a database.

#include "address_index.h"
#include "analysis.h"

#include <string>
#include <vector>

namespace mirvel {

class MemoryAddressTable : public CandidateSource
{
public:
    // Adds the next row; its CUSTCODE is its number.
    void addRow(std::string name, AddressLines lines);
    std::size_t size() const { return m_rows.size(); }
    const AddressLines &lines(std::size_t row) const { return m_rows[row].lines; }
    const std::string &name(std::size_t row) const { return m_rows[row].name; }
    // Whether storeNewAddress gave the row new lines.
    bool changed(std::size_t row) const { return m_rows[row].changed; }

    std::vector<CandidateRow> searchCandidates(std::string_view prefecture, std::string_view oldCity,
                                               std::string_view oldTown) override;
    // Raises when `custCode` names no row.
    void storeNewAddress(const std::string &custCode, const AddressLines &newLines) override;

private:
    struct Row
    {
        std::string name;
        AddressLines lines;
        bool changed = false;
    };

    std::vector<Row> m_rows;
    AddressIndex m_index;
};

} // namespace mirvel
