/*
 * Keeps the rows of a run together with running counts, and reports changes to one observer. Rows
 * enter through append, which reviews them against the postal list, fits their lines and counts
 * them; the user's operations then change single rows or move them between the list and the
 * excluded ones. The counts are not recomputed on demand: an operation takes the row out of them,
 * changes it and counts it in again. m_editedRecords tells how many edited rows each record has in
 * the list, so that the scan in markOverridden runs only for records that need it. The observer is
 * called after the rows and counts have been updated.
 */
#include "result_list.h"

#include "converter/engine/postal_review.h"

#include "common/error.h"
#include "common/sjis.h"

#include <algorithm>
#include <optional>

namespace mirvel {

// Joins the parts with a separator before each one but the first. Parts at 0 are still shown,
// except the two that depend on the postal list and the extras added after the loop.
std::string CountsText(const ResultCounts &c)
{
    const std::pair<const char *, std::size_t> parts[] = {
        {"候補あり ", c.alternatives},
        {"要確認 ", c.check},
        {"町域不明 ", c.unknownArea},
        {"郵便番号データにない住所 ", c.notInList},
        {"変更 ", c.edited},
        {"除外 ", c.excluded},
        {"折り返し ", c.wrapped},
        {"欄に収まらない ", c.tooLong},
    };
    std::string text;
    for (const auto &[label, n] : parts) {
        // Compared as string_view, so that the text decides and not the address of the literal.
        if ((label == std::string_view("町域不明 ") || label == std::string_view("郵便番号データにない住所 ")) && n == 0)
            continue; // without today's postal list, or nothing it does not know
        text += (text.empty() ? "" : ToCp932("・")) + ToCp932(label) + std::to_string(n) + ToCp932(" 件");
        if (label == std::string_view("折り返し ") && c.cutToCheck > 0)
            text += ToCp932(" (うち途中で切断 ") + std::to_string(c.cutToCheck) + ToCp932(" 件)");
    }
    // Only after an edit of a chained record: most lists never have one.
    if (c.overridden > 0)
        text += ToCp932("・編集で置き換え ") + std::to_string(c.overridden) + ToCp932(" 件");
    // Only the window marks rows as checked.
    if (c.reviewed > 0)
        text += ToCp932("・確認済み ") + std::to_string(c.reviewed) + ToCp932(" 件");
    return text;
}

ResultList::~ResultList()
{
    if (m_observer)
        m_observer->resultListGone();
}

ResultList::Row &ResultList::row(std::size_t index)
{
    if (index >= m_rows.size())
        throw Error("result row " + std::to_string(index) + " out of range");
    return m_rows[index];
}

// Adds the row to the counts or takes it out, by the sign. A row must be taken out while its
// fields are still those it was counted with: changing a field first would leave one count too
// high and could push an unsigned one below zero. The excluded count is not touched here; exclude
// and include keep it.
void ResultList::count(const Row &r, int sign)
{
    auto add = [sign](std::size_t &n, bool yes) {
        if (yes)
            n = sign > 0 ? n + 1 : n - 1;
    };
    add(m_counts.rows, true);
    add(m_counts.alternatives, r.change.hasAlternatives());
    add(m_counts.check, r.change.toCheck());
    add(m_counts.unknownArea, r.change.reasons.has(CheckReason::UnknownArea));
    add(m_counts.notInList, r.change.reasons.has(CheckReason::NotInPostalList));
    add(m_counts.edited, r.edited);
    // A row of WrappedToCheck counts in both: three Wrapped and two WrappedToCheck rows give
    // wrapped 5 and cutToCheck 2.
    add(m_counts.wrapped, r.fit == LineFit::Wrapped || r.fit == LineFit::WrappedToCheck);
    add(m_counts.cutToCheck, r.fit == LineFit::WrappedToCheck);
    add(m_counts.tooLong, r.fit == LineFit::TooLong);
    add(m_counts.overridden, r.overridden);
    add(m_counts.reviewed, r.reviewed);
}

void ResultList::markOverridden(std::int64_t custCode, std::size_t told)
{
    std::vector<std::size_t> rows;
    std::optional<std::size_t> lastEdited;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].change.custCode == custCode) {
            rows.push_back(i);
            if (m_rows[i].edited)
                lastEdited = i;
        }
    for (const std::size_t i : rows) {
        Row &r = m_rows[i];
        // With rows 4, 9 and 15 of one record and edits on 4 and 9, the last edit is 9: row 15
        // comes after it and row 4 is an edit it replaces, so both are overridden, and 9 is not.
        // An unedited row before the last edit stays unmarked. Without any edit all marks are
        // cleared.
        const bool overridden = lastEdited && (i > *lastEdited || (r.edited && i < *lastEdited));
        if (overridden == r.overridden)
            continue;
        count(r, -1);
        r.overridden = overridden;
        count(r, +1);
        if (m_observer && i != told)
            m_observer->resultRowChanged(i);
    }
}

void ResultList::append(AddressChange change)
{
    Row r{std::move(change)};
    // Serials only grow, and clear does not reset them, so m_rows stays sorted by serial; include
    // relies on this for its binary search.
    r.serial = m_nextSerial++;
    if (m_postal && !r.change.byPostalList)
        ReviewRuleChange(*m_postal, r.change);
    // A chained record's later row was computed from the lines the earlier
    // row left before they were fitted: it shows them as the list does.
    if (const auto earlier = m_fittedLines.find(r.change.custCode);
        earlier != m_fittedLines.end() && earlier->second.first == r.change.oldLines)
        r.change.oldLines = earlier->second.second;
    const AddressLines unfitted = r.change.newLines;
    // Fitting comes after the review above, because it works on the new lines as the review leaves
    // them.
    r.fit = FitLines(r.change.newLines, m_widths, m_postal);
    r.change.reasons.set(CheckReason::CutToCheck, r.fit == LineFit::WrappedToCheck);
    if (r.change.newLines != unfitted)
        m_fittedLines[r.change.custCode] = {unfitted, r.change.newLines}; // only the few rows fitting changed
    else
        m_fittedLines.erase(r.change.custCode);
    // The last row of its record: overridden when an earlier one was edited.
    r.overridden = m_editedRecords.contains(r.change.custCode);
    m_rows.push_back(std::move(r));
    count(m_rows.back(), +1);
    if (m_observer)
        m_observer->resultRowsAdded(m_rows.size() - 1, 1);
}

void ResultList::clear()
{
    m_rows.clear();
    m_rows.shrink_to_fit(); // the memory of a large list goes back at once
    m_excluded.clear();
    m_excluded.shrink_to_fit();
    m_left.clear();
    m_fittedLines.clear();
    m_counts = {};
    m_editedRecords.clear();
    if (m_observer)
        m_observer->resultRowsCleared();
}

void ResultList::edit(std::size_t index, const AddressLines &newLines)
{
    Row &r = row(index);
    AddressLines fitted = newLines;
    const LineFit fit = FitLines(fitted, m_widths, m_postal);
    // Taken out before the review, the reasons and the fit change, since all of them feed the
    // counts.
    count(r, -1);
    const bool wasEdited = r.edited;
    // Once set, the mark stays, even if a later edit restores the lines the run produced. The
    // comparison uses the fitted lines because the row holds its lines fitted.
    r.edited = r.edited || fitted != r.change.newLines; // OK on the dialog without a change is no edit
    if (m_postal)
        ReviewEditedLines(*m_postal, newLines, r.change); // as the person wrote them
    // Must be worked out before the move below overwrites the old lines.
    const bool changed = fitted != r.change.newLines;
    r.change.newLines = std::move(fitted);
    r.fit = fit;
    r.change.reasons.set(CheckReason::CutToCheck, fit == LineFit::WrappedToCheck);
    if (changed)
        r.reviewed = false;
    count(r, +1);
    // Counted once per row, not once per edit: exclude takes off just one for an edited row.
    if (r.edited && !wasEdited)
        ++m_editedRecords[r.change.custCode];
    // Only the rows of a record with an edit can be overridden.
    if (m_editedRecords.contains(r.change.custCode))
        markOverridden(r.change.custCode, index);
    if (m_observer)
        m_observer->resultRowChanged(index);
}

void ResultList::pickAlternative(std::size_t index, std::size_t alternative)
{
    const Row &r = row(index);
    if (alternative >= r.change.alternatives.size())
        throw Error("alternative " + std::to_string(alternative) + " out of range");
    // Passes a temporary, so that the argument does not refer into the row that edit is rewriting.
    edit(index, AddressLines(r.change.alternatives[alternative]));
}

void ResultList::exclude(std::size_t index)
{
    const Row &r = row(index);
    // The row is counted out with its overridden mark as it stands, before that mark is reset
    // below. The record number and the edit mark are copied because r no longer refers to this row
    // after the move and the erase.
    count(r, -1);
    const std::int64_t custCode = r.change.custCode;
    const bool wasEdited = r.edited;
    if (wasEdited) {
        // An edited row in the list has an entry with a count of at least 1, so the lookup finds
        // it. The entry goes at 0, because other methods take its mere presence as a sign of an
        // edit.
        const auto it = m_editedRecords.find(custCode);
        if (--it->second == 0)
            m_editedRecords.erase(it);
    }
    m_excluded.push_back(std::move(m_rows[index]));
    m_excluded.back().overridden = false; // judged again when it comes back
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(index));
    ++m_counts.excluded;
    if (m_observer) {
        m_observer->resultRowRemoved(index);
        m_observer->resultSideRowsChanged();
    }
    // Without the excluded edit the rows after it may count again. A record
    // without an edit has no overridden row: nothing to look at (a bench
    // excludes a million rows one by one).
    if (wasEdited || m_editedRecords.contains(custCode))
        markOverridden(custCode, m_rows.size());
}

void ResultList::setReviewed(std::size_t index, bool reviewed)
{
    Row &r = row(index);
    if (r.reviewed == reviewed)
        return;
    count(r, -1);
    r.reviewed = reviewed;
    count(r, +1);
    if (m_observer)
        m_observer->resultRowChanged(index);
}

std::size_t ResultList::include(std::size_t k)
{
    if (k >= m_excluded.size())
        throw Error("excluded row " + std::to_string(k) + " out of range");
    Row r = std::move(m_excluded[k]);
    m_excluded.erase(m_excluded.begin() + static_cast<std::ptrdiff_t>(k));
    // Finds the first row with a larger serial: among serials 0, 1, 3 and 4, the row with serial 2
    // goes back at index 2. Neighbours excluded meanwhile do not matter.
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), r.serial,
                                     [](const Row &row, std::uint64_t serial) { return row.serial < serial; });
    const auto index = static_cast<std::size_t>(at - m_rows.begin());
    const std::int64_t custCode = r.change.custCode;
    // Registered before markOverridden is considered below, so that the returning edit takes
    // effect on the record's other rows again.
    if (r.edited)
        ++m_editedRecords[custCode];
    m_rows.insert(at, std::move(r));
    count(m_rows[index], +1);
    --m_counts.excluded;
    if (m_observer) {
        m_observer->resultRowInserted(index);
        m_observer->resultSideRowsChanged();
    }
    if (m_editedRecords.contains(custCode))
        markOverridden(custCode, m_rows.size());
    return index;
}

void ResultList::setLeftRows(std::vector<AddressChange> rows)
{
    m_left = std::move(rows);
    if (m_observer)
        m_observer->resultSideRowsChanged();
}

void ResultList::dropRecords(const std::function<bool(std::int64_t custCode)> &dropped)
{
    // The rows that stay are moved to a new deque in one pass, which keeps their order and avoids
    // shifting the rest for each row dropped.
    std::deque<Row> kept;
    const std::size_t excluded = m_counts.excluded;
    m_counts = {};
    m_counts.excluded = excluded;
    m_editedRecords.clear();
    for (Row &r : m_rows) {
        if (dropped(r.change.custCode))
            continue;
        count(r, +1);
        if (r.edited)
            ++m_editedRecords[r.change.custCode];
        kept.push_back(std::move(r));
    }
    // A record's rows go together: the marks of the rows that stay hold.
    m_rows = std::move(kept);
    std::erase_if(m_excluded, [&](const Row &r) { return dropped(r.change.custCode); });
    if (m_observer) {
        // Indexes may have shifted anywhere, so the observer gets the kept rows as a fresh list
        // from 0 instead of single removals.
        m_observer->resultRowsCleared();
        if (!m_rows.empty())
            m_observer->resultRowsAdded(0, m_rows.size());
    }
}

} // namespace mirvel
