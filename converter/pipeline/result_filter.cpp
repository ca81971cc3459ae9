/*
 * Turns a kind and a search text into the indexes of the rows to show, and collects the
 * prefectures and mergers a list names. MatchingRows asks ResultFilter::matches about one index
 * after another, and matches tests the kind first and the text second. Some kinds are judged from
 * the change itself, others from what the list knows of the row, such as an edit or the fit.
 * Nothing here modifies the list, and the indexes returned go stale once a row is removed or put
 * back.
 */
#include "result_filter.h"

#include "common/sjis.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace mirvel {
namespace {

bool allDigits(const std::string &text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool found(const AddressChange &row, const std::string &search)
{
    // The number must match whole: 12 finds row 12 but not row 123, and 012 finds no number
    // because to_chars writes no leading zeros. A miss goes on to the text search below, since an
    // address can hold digits too.
    if (allDigits(search)) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, row.custCode).ptr;
        if (std::string_view(digits, static_cast<std::size_t>(end - digits)) == search)
            return true;
    }
    if (ContainsOnBoundary(row.name, search))
        return true;
    for (const AddressLines *lines : {&row.oldLines, &row.newLines})
        for (const std::string &line : *lines)
            if (ContainsOnBoundary(line, search))
                return true;
    return false;
}

} // namespace

bool SearchFindsRow(const AddressChange &row, const std::string &search)
{
    return found(row, search);
}

bool IsOfKind(const AddressChange &row, ResultKind kind)
{
    switch (kind) {
    case ResultKind::Alternatives:
        return row.hasAlternatives();
    case ResultKind::Check:
        return row.toCheck();
    case ResultKind::NotInPostalList:
        return row.reasons.has(CheckReason::NotInPostalList);
    // Kinds that need the list or the filter's own fields cannot be judged from the row alone, so
    // they pass here just as All does; matches handles them itself.
    default:
        return true;
    }
}

bool ResultFilter::matches(const ResultList &list, std::size_t index) const
{
    const AddressChange &row = list.at(index);
    bool kindMatches = true;
    switch (kind) {
    case ResultKind::All:
        break;
    case ResultKind::Alternatives:
    case ResultKind::NotInPostalList:
        kindMatches = IsOfKind(row, kind);
        break;
    case ResultKind::Check:
        kindMatches = list.toCheck(index);
        break;
    case ResultKind::Changed:
        kindMatches = list.edited(index);
        break;
    case ResultKind::FitProblems:
        // Wrapped rows count here as well as those too long; NeedsAPerson does not take a row for
        // a plain wrap alone.
        kindMatches = list.fit(index) != LineFit::Fits;
        break;
    case ResultKind::Prefecture:
        kindMatches = row.prefecture == prefecture;
        break;
    case ResultKind::Merger:
        kindMatches = Merger{row.prefecture, row.newCity, row.date} == merger;
        break;
    case ResultKind::Excluded:
    case ResultKind::Left:
        kindMatches = false;
        break;
    }
    return kindMatches && (search.empty() || found(row, search));
}

bool NeedsAPerson(const ResultList &list, std::size_t index)
{
    const AddressChange &row = list.at(index);
    return row.hasAlternatives() || list.toCheck(index) || list.fit(index) == LineFit::TooLong;
}

std::vector<std::size_t> MatchingRows(const ResultList &list, const ResultFilter &filter)
{
    std::vector<std::size_t> rows;
    if (filter.showsAll()) {
        rows.resize(list.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = i;
        return rows;
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        if (filter.matches(list, i))
            rows.push_back(i);
    return rows;
}

std::vector<std::string> ListedPrefectures(const ResultList &list)
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (seen.insert(list.at(i).prefecture).second)
            out.push_back(list.at(i).prefecture);
    return out;
}

std::vector<Merger> ListedMergers(const ResultList &list)
{
    std::vector<Merger> out;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const AddressChange &row = list.at(i);
        if (row.byPostalList)
            continue; // no merger: today's postal list's own opinion
        // The zero bytes keep the fields apart: without them AB + C and A + BC would give the same
        // key, and the second merger would be dropped.
        if (seen.insert(row.prefecture + '\0' + row.newCity + '\0' + row.date).second)
            out.push_back({row.prefecture, row.newCity, row.date});
    }
    return out;
}

} // namespace mirvel
