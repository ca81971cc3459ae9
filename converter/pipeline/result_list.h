#pragma once
// The result list of a conversion run, owned by the work: the changed
// addresses in the order the run found them, and what the user did to them
// before Save (edited the new lines, picked an alternative, excluded a row).
// New lines are fitted into the master's fields as they come (line_fit.h):
// the list shows what Save will write, and which rows cannot be written.
//
// A record that two chained rules convert is listed once per rule, each row
// from the lines the row before it left. The rows of a record that Save
// writes end at the record's last edited row: what the person typed is what
// the record gets. The rows after it were computed from lines the edit
// replaced; they are marked overridden and not written, and an edited row
// that a later edited row of the same record replaces is marked the same way.
// Without an edit the record gets its last row, as the chain left it.
// Save writes what this list holds; the window shows it through a model that
// reads it row by row and hears of each change through the observer.

#include "converter/engine/address_change.h"
#include "converter/engine/line_fit.h"
#include "converter/engine/postal_towns.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <unordered_map>
#include <string>
#include <vector>

namespace mirvel {

// Told of every change, after it was made.
class ResultListObserver
{
public:
    virtual ~ResultListObserver() = default;
    virtual void resultRowsAdded(std::size_t first, std::size_t count) = 0;
    virtual void resultRowChanged(std::size_t index) = 0;
    virtual void resultRowRemoved(std::size_t index) = 0;
    // A row came back at `index` (an exclusion undone); the rows from there on moved down.
    virtual void resultRowInserted(std::size_t index) = 0;
    // The rows beside the list changed: the excluded ones (one more, one
    // less, or none any more) or the ones the run left.
    virtual void resultSideRowsChanged() {}
    virtual void resultRowsCleared() = 0;
    // The list is being destroyed: forget it.
    virtual void resultListGone() = 0;
};

// How many rows of the list are of each kind.
struct ResultCounts
{
    std::size_t rows = 0;
    std::size_t alternatives = 0; // rows with alternatives
    std::size_t check = 0;        // rows to check (also for the two reasons below)
    std::size_t edited = 0;       // rows whose new lines the user set (edit or alternative)
    std::size_t excluded = 0;     // rows the user took out of the list since it was filled
    std::size_t wrapped = 0;      // rows whose new lines were wrapped to fit their fields
    std::size_t tooLong = 0;      // rows whose new address does not fit: Save leaves them
    std::size_t unknownArea = 0;  // rows whose area today's postal list does not know
    std::size_t notInList = 0;    // addresses no rule changed that today's postal list does not know
    std::size_t cutToCheck = 0;   // wrapped rows cut where no person would break them
    std::size_t overridden = 0;   // rows a person's edit of their record replaces: Save leaves them
    std::size_t reviewed = 0;     // rows a person marked as checked (確認済み)

    bool operator==(const ResultCounts &) const = default;
};

// The counts as the status bar and `mirvel convert` show them (CP932):
// "候補あり a 件・要確認 c 件・町域不明 u 件・郵便番号データにない住所 n 件・変更 e 件
// ・除外 x 件・折り返し w 件 (うち途中で切断 k 件)・欄に収まらない t 件"; the parts
// of u, n and k only when they are not 0; followed by "・編集で置き換え o 件"
// when rows are overridden and "・確認済み r 件" when a person marked rows as
// checked.
std::string CountsText(const ResultCounts &counts);

class ResultList
{
public:
    ResultList() = default;
    ResultList(const ResultList &) = delete;
    ResultList &operator=(const ResultList &) = delete;
    ~ResultList();

    // One observer at a time; nullptr for none.
    void setObserver(ResultListObserver *observer) { m_observer = observer; }

    std::size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    const AddressChange &at(std::size_t index) const { return m_rows.at(index).change; }
    // Whether the user set the new lines of row `index`.
    bool edited(std::size_t index) const { return m_rows.at(index).edited; }
    // How the new lines of row `index` fit their fields.
    LineFit fit(std::size_t index) const { return m_rows.at(index).fit; }
    // Whether a person should look at row `index` before Save: the row has
    // a reason (the rule was applied on the town name alone, today's postal
    // list does not know the address or writes it in several forms, its
    // lines were cut where no person would break them).
    bool toCheck(std::size_t index) const { return m_rows.at(index).change.toCheck(); }
    // Whether a person's edit of another row of the same record replaces row
    // `index`: Save does not write it (below).
    bool overridden(std::size_t index) const { return m_rows.at(index).overridden; }
    const ResultCounts &counts() const { return m_counts; }
    // Whether a person marked row `index` as checked. An edit takes the mark
    // away: the new lines are the person's, not the ones checked.
    bool reviewed(std::size_t index) const { return m_rows.at(index).reviewed; }
    // Whether the list holds work of a person that Save has not written yet:
    // an edit, a chosen alternative, an exclusion or a checked mark.
    bool holdsReviewWork() const
    {
        return m_counts.edited > 0 || m_counts.excluded > 0 || m_counts.reviewed > 0;
    }

    // The widths of the master's address fields, for the rows added or edited
    // from now on; unlimited until set.
    void setLineWidths(const LineWidths &widths) { m_widths = widths; }
    const LineWidths &lineWidths() const { return m_widths; }
    // Today's postal list, for the rows added or edited from now on: it
    // chooses the form of each rule's new address, judges its area, and
    // knows where its names end; none until set. Not owned: it outlives the
    // rows it judged.
    void setPostalTowns(const PostalTowns *postal) { m_postal = postal; }
    const PostalTowns *postalTowns() const { return m_postal; }

    // The run adds its rows. A rule's row is judged by today's postal list
    // (postal_review.h); a row the list made (byPostalList) was judged already.
    // The reason CutToCheck follows the fitting of its lines.
    void append(AddressChange change);
    // Empties the list (a new run, closing) and its counts.
    void clear();

    // The user's operations. A row index out of range raises.
    void edit(std::size_t index, const AddressLines &newLines);
    // The new lines become those of alternative `alternative` of the row.
    void pickAlternative(std::size_t index, std::size_t alternative);
    // The row leaves the list: Save will not write it. It is kept aside with
    // its edit and marks, so that the exclusion can be undone.
    void exclude(std::size_t index);
    void setReviewed(std::size_t index, bool reviewed);

    // The rows excluded since the list was filled, in the order they were
    // excluded; each as it stood when it left.
    std::size_t excludedCount() const { return m_excluded.size(); }
    const AddressChange &excludedAt(std::size_t k) const { return m_excluded.at(k).change; }
    bool excludedEdited(std::size_t k) const { return m_excluded.at(k).edited; }
    LineFit excludedFit(std::size_t k) const { return m_excluded.at(k).fit; }
    // Excluded row `k` goes back where it stood among the rows (by the order
    // the run found them), with its edit and marks. Returns its list index.
    std::size_t include(std::size_t k);

    // The records the run left alone because the address lacks its county
    // and its town name belongs to several places: listed for a person (their
    // new lines are their old ones), never written. Emptied by clear().
    void setLeftRows(std::vector<AddressChange> rows);
    std::size_t leftCount() const { return m_left.size(); }
    const AddressChange &leftAt(std::size_t k) const { return m_left.at(k); }

    // The run takes out every row of the records that `dropped` names (the
    // work database did not get them: an abort stopped the storing). Not
    // counted as excluded; the observer hears of a cleared list and of the
    // rows that stay.
    void dropRecords(const std::function<bool(std::int64_t custCode)> &dropped);

private:
    struct Row
    {
        AddressChange change;
        bool edited = false;
        LineFit fit = LineFit::Fits;
        bool overridden = false;
        bool reviewed = false;
        std::uint64_t serial = 0; // the order the run added the rows in
    };

    Row &row(std::size_t index);
    void count(const Row &row, int sign);
    // Sets which rows of record `custCode` are overridden, telling the
    // observer of each row whose mark changed except `told` (told anyway).
    // A scan of the list: it runs once per operation of a person.
    void markOverridden(std::int64_t custCode, std::size_t told);

    // A deque: a national list grows by blocks, never copied whole into a
    // buffer twice its size (which would double the peak memory).
    std::deque<Row> m_rows;
    std::vector<Row> m_excluded; // in the order they were excluded
    std::vector<AddressChange> m_left;
    // Per record whose last row's new lines fitting changed: those lines
    // before and after the fitting.
    std::unordered_map<std::int64_t, std::pair<AddressLines, AddressLines>> m_fittedLines;
    std::uint64_t m_nextSerial = 0;
    ResultCounts m_counts;
    // The records with an edited row, and how many such rows each has: a row
    // the run adds after an edit of its record (an edit made while the run
    // goes on) is overridden at once.
    std::unordered_map<std::int64_t, std::size_t> m_editedRecords;
    LineWidths m_widths = kUnlimitedLines;
    const PostalTowns *m_postal = nullptr;
    ResultListObserver *m_observer = nullptr;
};

} // namespace mirvel
