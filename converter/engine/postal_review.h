#pragma once
// Today's postal list's word on the rows of a run: it chooses the form a
// rule's new address is written in, and it judges each loaded address that no
// rule changed. What it finds goes into the rows as new lines, alternatives
// and reasons to check (address_change.h), so that the window, `mirvel
// convert` and `mirvel rewrite` show the same.

#include "address_change.h"
#include "postal_towns.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace mirvel {

// A rule's new address. Where the list writes it in one other form (a 大字
// the municipality dropped, the area or the municipality in another form),
// that form becomes the new lines and the rule's form an alternative behind
// it; where the list does not know the area, the row is to check and the
// forms that fit are offered after the applied address, none picked.
void ReviewRuleChange(const PostalTowns &postal, AddressChange &row);

// The new lines a person set (an edit, a chosen alternative), before they
// are fitted into their fields: whether the list knows them decides the marks UnknownArea (a rule's row) or
// NotInPostalList (a row of the list); SeveralForms goes, as a person chose.
void ReviewEditedLines(const PostalTowns &postal, const AddressLines &lines, AddressChange &row);

// A loaded address that no rule changed, with `defaultPrefecture` for an
// address that names none. Nothing when the list knows it as written (with
// or without a 大字 it does not write) or has no opinion. Where the list
// writes it in exactly one other form: a change to that form, the address as
// loaded its alternative. Where it does not know the municipality or the
// area: a row to check (NotInPostalList) that writes nothing, with the forms
// that fit offered behind the address as loaded.
std::optional<AddressChange> ReviewLoadedAddress(const PostalTowns &postal, std::int64_t custCode, std::string_view name,
                                                 const PostalTowns::LineViews &lines,
                                                 std::string_view defaultPrefecture);

} // namespace mirvel
