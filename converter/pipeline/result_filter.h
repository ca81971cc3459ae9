#pragma once
// Which rows of the result list to show: a kind (all, with alternatives, to
// check, changed by the user, not fitting their fields, of one prefecture, of
// one merger) and a search text. Showing fewer rows changes nothing else:
// Save, the spreadsheet file and the counts always take the whole list.
//
// The search looks for its text (CP932) in the name and in every old and new
// line, beginning on a character boundary, so that a search for 表 (95 5C)
// never matches the trail byte 5C of another character; a text of digits also
// finds the row of that number (the 行 column).

#include "converter/pipeline/result_list.h"

#include <string>
#include <vector>

namespace mirvel {

// The window's filter box offers the kinds from All to NotInPostalList in this order.
enum class ResultKind {
    All,
    Alternatives, // rows with alternatives
    Check,        // rows to check
    Changed,      // rows whose new lines the user set
    FitProblems,  // rows wrapped to fit their fields, or that do not fit
    NotInPostalList, // addresses no rule changed that today's postal list does not know
    Prefecture,   // rows of ResultFilter::prefecture
    Merger,       // rows of ResultFilter::merger
    // The rows the user excluded (ResultList::excludedAt): they are not rows
    // of the list any more, so no row of it matches; the window shows them
    // from the list's excluded rows.
    Excluded,
    // The records the run left alone because their town name is ambiguous
    // (ResultList::leftAt): shown by the window from the list's left rows.
    Left,
};

// One merger as the result rows name it.
struct Merger
{
    std::string prefecture;
    std::string newCity;
    std::string date;

    bool operator==(const Merger &) const = default;
};

struct ResultFilter
{
    ResultKind kind = ResultKind::All;
    std::string prefecture; // CP932, for ResultKind::Prefecture
    Merger merger;          // for ResultKind::Merger
    std::string search;     // CP932; empty: no search

    bool showsAll() const { return kind == ResultKind::All && search.empty(); }
    bool matches(const ResultList &list, std::size_t index) const;
};

// Whether a row of the kind (All, Alternatives, Check or NotInPostalList;
// the kinds a row shows by itself, without the user's edits or the fields).
bool IsOfKind(const AddressChange &row, ResultKind kind);

// A row a person should look at before Save: it has alternatives, is to
// check, or does not fit its fields.
bool NeedsAPerson(const ResultList &list, std::size_t index);

// Whether the search text `search` (CP932, not empty) finds the row, as the
// filter's search does.
bool SearchFindsRow(const AddressChange &row, const std::string &search);

// The rows that match, in list order.
std::vector<std::size_t> MatchingRows(const ResultList &list, const ResultFilter &filter);

// The prefectures and the mergers of the list, each once, in the order the
// rows first name them (rows of today's postal list name no merger).
std::vector<std::string> ListedPrefectures(const ResultList &list);
std::vector<Merger> ListedMergers(const ResultList &list);

} // namespace mirvel
