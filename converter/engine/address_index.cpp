#include "address_index.h"

#include "common/sjis.h"

#include <algorithm>

namespace mirvel {
namespace {

// The characters of `text` on its boundaries: (key, length). A lead byte at
// the very end is an incomplete character (length 1 but a lead byte).
template<typename Visit>
void forEachCharacter(std::string_view text, Visit visit)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (IsLeadByte(lead) && i + 1 < text.size()) {
            visit(static_cast<std::uint16_t>(lead << 8 | static_cast<unsigned char>(text[i + 1])), true);
            i += 2;
        } else {
            visit(static_cast<std::uint16_t>(lead), !IsLeadByte(lead));
            i += 1;
        }
    }
}

} // namespace

void AddressIndex::Signature::add(const Signature &other)
{
    bits[0] |= other.bits[0];
    bits[1] |= other.bits[1];
}

bool AddressIndex::Signature::covers(const Signature &other) const
{
    return (bits[0] & other.bits[0]) == other.bits[0] && (bits[1] & other.bits[1]) == other.bits[1];
}

// A row's text sets the bit of each pair it holds; a name only those of its
// complete characters (a lead byte at a name's end may pair with the next
// byte of a row).
AddressIndex::Signature AddressIndex::signatureOf(std::string_view text, bool withIncomplete)
{
    Signature signature;
    bool havePrevious = false;
    std::uint32_t previous = 0;
    forEachCharacter(text, [&](std::uint16_t key, bool complete) {
        if (!complete && !withIncomplete)
            return;
        if (havePrevious) {
            const std::uint64_t hash = (previous << 16 | key) * 0x9E3779B97F4A7C15ull;
            signature.bits[hash >> 63] |= std::uint64_t{1} << (hash >> 57 & 63);
        }
        previous = key;
        havePrevious = true;
    });
    return signature;
}

std::string_view AddressIndex::keep(std::string_view text)
{
    if (text.empty())
        return {};
    if (m_blocks.empty() || text.size() > m_blockSize - m_blockUsed) {
        m_blockSize = std::max(kBlockBytes, text.size());
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(m_blockSize));
        m_blockUsed = 0;
    }
    char *at = m_blocks.back().get() + m_blockUsed;
    std::copy(text.begin(), text.end(), at);
    m_blockUsed += text.size();
    return {at, text.size()};
}

void AddressIndex::add(std::string_view joinedLines)
{
    m_rows.push_back(keep(joinedLines));
    m_signatures.push_back(signatureOf(m_rows.back(), true));
    index(m_rows.size() - 1, m_rows.back());
}

void AddressIndex::update(std::size_t row, std::string_view joinedLines)
{
    m_rows.at(row) = keep(joinedLines);
    m_signatures[row] = signatureOf(m_rows[row], true);
    index(row, m_rows[row]);
}

void AddressIndex::index(std::size_t row, std::string_view text)
{
    const auto id = static_cast<std::uint32_t>(row);
    forEachCharacter(text, [&](std::uint16_t key, bool) {
        Postings &p = m_postings[key];
        if (!p.rows.empty()) {
            if (p.rows.back() == id)
                return;
            if (p.rows.back() > id)
                p.sorted = false;
        }
        p.rows.push_back(id);
    });
}

AddressIndex::Postings *AddressIndex::narrowest(std::string_view name, bool &absent)
{
    Postings *best = nullptr;
    forEachCharacter(name, [&](std::uint16_t key, bool complete) {
        // A trailing lead byte may pair with the next byte of a row: it says nothing.
        if (!complete || absent)
            return;
        Postings &p = m_postings[key];
        if (p.rows.empty()) {
            absent = true;
            return;
        }
        if (!best || p.rows.size() < best->rows.size())
            best = &p;
    });
    return best;
}

bool AddressIndex::matches(std::size_t row, std::string_view prefecture, std::string_view oldTown) const
{
    const std::string_view text = m_rows[row];
    return (prefecture.empty() || ContainsOnBoundary(text, prefecture))
           && (oldTown.empty() || ContainsOnBoundary(text, oldTown));
}

template<typename Visit>
void AddressIndex::scan(std::string_view prefecture, std::string_view oldTown, Visit visit)
{
    bool absent = false;
    Postings *town = oldTown.empty() ? nullptr : narrowest(oldTown, absent);
    Postings *pref = prefecture.empty() ? nullptr : narrowest(prefecture, absent);
    if (absent)
        return;
    Postings *best = town;
    if (!best || (pref && pref->rows.size() < best->rows.size()))
        best = pref;
    Signature wanted = signatureOf(prefecture, false);
    wanted.add(signatureOf(oldTown, false));
    const auto matches = [&](std::uint32_t row) {
        return m_signatures[row].covers(wanted) && this->matches(row, prefecture, oldTown);
    };
    // A common character's list names rows all over a large master: the
    // signatures a few entries ahead are asked for while this one is checked,
    // so that they come from memory in parallel rather than one by one.
    constexpr std::size_t kAhead = 16;
    const auto checkAll = [&](const std::vector<std::uint32_t> &rows, auto onMatch) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i + kAhead < rows.size())
                __builtin_prefetch(&m_signatures[rows[i + kAhead]]);
            if (matches(rows[i]) && !onMatch(rows[i]))
                return;
        }
    };
    if (best) {
        // A list holds a row again after each update and is then out of
        // order; only the few rows that match are put in order.
        if (!best->sorted) {
            std::vector<std::uint32_t> found;
            checkAll(best->rows, [&](std::uint32_t row) {
                found.push_back(row);
                return true;
            });
            std::sort(found.begin(), found.end());
            found.erase(std::unique(found.begin(), found.end()), found.end());
            for (std::uint32_t row : found)
                if (!visit(row))
                    return;
            return;
        }
        checkAll(best->rows, [&](std::uint32_t row) { return visit(row); });
        return;
    }
    for (std::size_t row = 0; row < m_rows.size(); ++row)
        if (matches(static_cast<std::uint32_t>(row)) && !visit(row))
            return;
}

std::vector<std::size_t> AddressIndex::find(std::string_view prefecture, std::string_view oldTown)
{
    std::vector<std::size_t> rows;
    scan(prefecture, oldTown, [&](std::size_t row) {
        rows.push_back(row);
        return true;
    });
    return rows;
}

bool AddressIndex::anyMatch(std::string_view prefecture, std::string_view oldTown)
{
    bool any = false;
    scan(prefecture, oldTown, [&](std::size_t) {
        any = true;
        return false;
    });
    return any;
}

} // namespace mirvel
