/*
 * Turns the postal list's verdict on an address into new lines, alternatives and check reasons of
 * a row. Rule changes, lines set by a person and loaded addresses take separate paths, each
 * starting with one verdict from PostalTowns. The first two update the row they are given; the
 * last builds one only for certain verdicts.
 */
#include "postal_review.h"

#include <algorithm>

namespace mirvel {
namespace {

// Skips lines already held, so an address keeps its earliest place and the order of calls is the
// order offered.
void addAlternative(std::vector<AddressLines> &alternatives, AddressLines lines)
{
    if (std::find(alternatives.begin(), alternatives.end(), lines) == alternatives.end())
        alternatives.push_back(std::move(lines));
}

bool unknown(PostalVerdict::Kind kind)
{
    return kind == PostalVerdict::Kind::UnknownArea || kind == PostalVerdict::Kind::UnknownPlace;
}

} // namespace

void ReviewRuleChange(const PostalTowns &postal, AddressChange &row)
{
    using Kind = PostalVerdict::Kind;
    PostalVerdict verdict = postal.judge(row.newLines, row.prefecture);
    switch (verdict.kind) {
    case Kind::Designator:
    case Kind::OtherForm: {
        // The list's form first, then what the rule offered (its applied
        // address first).
        std::vector<AddressLines> alternatives{verdict.forms.front()};
        addAlternative(alternatives, row.newLines);
        for (AddressLines &a : row.alternatives)
            addAlternative(alternatives, std::move(a));
        row.alternatives = std::move(alternatives);
        // Moved only now, since the alternatives were started with a copy of this form.
        row.newLines = std::move(verdict.forms.front());
        break;
    }
    case Kind::UnknownArea:
        row.reasons.set(CheckReason::UnknownArea);
        // One form is possible here: the municipality was matched in another spelling but its area
        // is unknown. It is offered without SeveralForms; two forms set the mark.
        row.reasons.set(CheckReason::SeveralForms, verdict.forms.size() > 1);
        for (AddressLines &form : verdict.forms) {
            // Done inside the loop, so that without forms an empty list stays empty; with forms A
            // and B it becomes new lines, A, B.
            if (row.alternatives.empty())
                row.alternatives.push_back(row.newLines);
            addAlternative(row.alternatives, std::move(form));
        }
        break;
    default:
        // A municipality the list lacks (a chain's middle step) or has
        // without areas: no opinion.
        break;
    }
    if (row.hasAlternatives())
        row.reasons.set(CheckReason::TownNameAlone, false); // the alternatives are shown first
}

void ReviewEditedLines(const PostalTowns &postal, const AddressLines &lines, AddressChange &row)
{
    const PostalVerdict verdict = postal.judge(lines, row.prefecture);
    if (row.byPostalList)
        row.reasons.set(CheckReason::NotInPostalList, unknown(verdict.kind));
    else
        row.reasons.set(CheckReason::UnknownArea, verdict.kind == PostalVerdict::Kind::UnknownArea);
    row.reasons.set(CheckReason::SeveralForms, false);
}

std::optional<AddressChange> ReviewLoadedAddress(const PostalTowns &postal, std::int64_t custCode, std::string_view name,
                                                 const PostalTowns::LineViews &lines,
                                                 std::string_view defaultPrefecture)
{
    using Kind = PostalVerdict::Kind;
    PostalVerdict verdict = postal.judgeViews(lines, defaultPrefecture);
    // Designator ends here too: a 大字 the list does not write yields no row, although
    // ReviewRuleChange drops it from a rule's address.
    if (verdict.kind != Kind::OtherForm && !unknown(verdict.kind))
        return std::nullopt;
    AddressChange row;
    row.custCode = custCode;
    row.name = std::string(name);
    row.oldLines = {std::string(lines[0]), std::string(lines[1]), std::string(lines[2])};
    row.prefecture = std::string(verdict.prefecture);
    // Empty for UnknownPlace, as no municipality was matched.
    row.newCity = std::string(verdict.municipality);
    row.byPostalList = true;
    if (verdict.kind == Kind::OtherForm) {
        // Copied, because the next statement moves the form away.
        row.newLines = verdict.forms.front();
        row.alternatives = {std::move(verdict.forms.front()), row.oldLines};
        return row;
    }
    row.newLines = row.oldLines;
    row.reasons.set(CheckReason::NotInPostalList);
    row.reasons.set(CheckReason::SeveralForms, verdict.forms.size() > 1);
    for (AddressLines &form : verdict.forms) {
        if (row.alternatives.empty())
            row.alternatives.push_back(row.oldLines);
        addAlternative(row.alternatives, std::move(form));
    }
    return row;
}

} // namespace mirvel
