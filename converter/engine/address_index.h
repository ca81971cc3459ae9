#pragma once
// An in-memory index of the joined address lines of every row, for finding the
// rows whose joined lines contain a name beginning on a character boundary
// without scanning them all.
//
// Each row's joined text is kept; a posting list per Shift-JIS character
// (one or two bytes) holds the rows whose text contains that character on a
// character boundary. A query takes the shortest posting list among the
// characters of its names and checks only those rows. The characters of place
// names (県, 町, 大, 川) are in tens of thousands of rows of a national master,
// so each row also keeps a signature of the pairs of neighbouring characters
// in its text (a bit per pair's hash): a row whose signature lacks a bit of
// the names' pairs cannot match, and is passed over without reading its
// text. Rows are numbered from
// 0 in the order they were added. After an update the old postings stay
// (they are filtered out by the check), so an update costs only the new
// characters.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel {

class AddressIndex
{
public:
    // Adds the next row (number size()) with its three lines joined.
    void add(std::string_view joinedLines);
    void update(std::size_t row, std::string_view joinedLines);
    std::size_t size() const { return m_rows.size(); }
    // The row's text now. A text once returned stays valid, unchanged, as
    // long as the index lives, also after an update of its row.
    std::string_view joined(std::size_t row) const { return m_rows[row]; }

    // The rows, in row order, whose joined lines contain `prefecture` and
    // `oldTown` on character boundaries; an empty name matches every row.
    std::vector<std::size_t> find(std::string_view prefecture, std::string_view oldTown);
    // Whether find() would return any row.
    bool anyMatch(std::string_view prefecture, std::string_view oldTown);

private:
    struct Postings
    {
        std::vector<std::uint32_t> rows;
        bool sorted = true;
    };

    void index(std::size_t row, std::string_view text);
    // The shortest posting list among the complete characters of `name`, or
    // nullptr when `name` has none (then every row must be checked). Sets
    // `absent` when a character of `name` occurs in no row at all.
    Postings *narrowest(std::string_view name, bool &absent);
    bool matches(std::size_t row, std::string_view prefecture, std::string_view oldTown) const;
    template<typename Visit>
    void scan(std::string_view prefecture, std::string_view oldTown, Visit visit);

    // Bits of the pairs of neighbouring characters of a text; a name's pairs
    // are all in the text's pairs where the name occurs on a boundary.
    struct Signature
    {
        std::uint64_t bits[2] = {0, 0};
        void add(const Signature &other);
        bool covers(const Signature &other) const;
    };
    static Signature signatureOf(std::string_view text, bool withIncomplete);

    // Keeps a copy of `text` in the blocks and returns it.
    std::string_view keep(std::string_view text);

    // The texts live in blocks of kBlockBytes (a longer text in one of its
    // own) that never move (a text never spans two): one allocation a block instead of one a row, and nothing
    // copied as the rows grow; a million rows' texts are freed at once. An
    // update writes the row's new text behind the others.
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_blockSize = 0; // of the last block
    std::size_t m_blockUsed = 0;
    std::vector<std::string_view> m_rows;
    std::vector<Signature> m_signatures;
    // By character key: a table of all 65,536 keys is looked up faster than
    // a hash map, once per character of every row loaded.
    std::vector<Postings> m_postings = std::vector<Postings>(65536);
};

} // namespace mirvel
