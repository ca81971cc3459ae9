#pragma once
// One changed address of a conversion run: what a rule did to one record. The
// result list is made of these; the window, the terminal and the spreadsheet
// file each show them their own way.

#include "rewrite.h"

#include "common/comma_text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel {

// Why a person should look at a row before Save.
enum class CheckReason : std::uint8_t {
    TownNameAlone,   // the old address lacks the rule's old city (county): converted on the town name alone
    UnknownArea,     // today's postal list knows the new municipality, not the area that follows it
    NotInPostalList, // an address no rule changed that today's postal list does not know
    SeveralForms,    // today's postal list writes it in several forms: offered, none written
    CutToCheck,      // the new lines were cut where no natural break fits their fields
};
inline constexpr CheckReason kCheckReasons[] = {CheckReason::TownNameAlone, CheckReason::UnknownArea,
                                                CheckReason::NotInPostalList, CheckReason::SeveralForms,
                                                CheckReason::CutToCheck};

// What the window's tool tip, the spreadsheet file and `mirvel`'s table say
// of a reason (CP932).
std::string CheckReasonText(CheckReason reason);
// A short fixed name for programs (`mirvel`'s JSON): "town-name-alone",
// "unknown-area", "not-in-postal-list", "several-forms", "cut".
std::string_view CheckReasonName(CheckReason reason);

// The reasons of one row.
class CheckReasons
{
public:
    bool any() const { return m_bits != 0; }
    bool has(CheckReason r) const { return (m_bits & bit(r)) != 0; }
    void set(CheckReason r, bool on = true) { m_bits = on ? (m_bits | bit(r)) : (m_bits & ~bit(r)); }
    // In the order of kCheckReasons.
    std::vector<CheckReason> list() const
    {
        std::vector<CheckReason> out;
        for (const CheckReason r : kCheckReasons)
            if (has(r))
                out.push_back(r);
        return out;
    }
    bool operator==(const CheckReasons &) const = default;

private:
    static std::uint8_t bit(CheckReason r) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(r)); }
    std::uint8_t m_bits = 0;
};

// The texts of the reasons joined by `separator` (CP932); empty for none.
std::string CheckReasonsText(const CheckReasons &reasons, std::string_view separator);

struct AddressChange
{
    // CUSTCODE: the record's number in the load (from 0, in key order), by
    // which Save finds the record again.
    std::int64_t custCode = 0;
    // The record's own code in the master (CP932), by which the shop finds
    // the customer; empty where no master was read (`mirvel rewrite`).
    std::string code;
    std::string name;      // CP932, as the master holds it
    AddressLines oldLines; // as loaded
    AddressLines newLines; // as the rule (or later the user) left them
    // The merger that made the change: the rule's enforcement date (as the
    // conversion data writes it), prefecture and new municipality. A row of
    // today's postal list (below) has no date, and the prefecture and the
    // municipality as the list names them.
    std::string date;
    std::string prefecture;
    std::string newCity;
    // Made by today's postal list, not by a rule: an address that no rule
    // changed, which the list writes in another form or does not know.
    bool byPostalList = false;
    // Why a person should look. A row with alternatives is not marked
    // TownNameAlone (the alternatives are shown first).
    CheckReasons reasons;
    // The rule's old municipality (its old city or county and town, CP932),
    // which the merger named by the three above took in.
    std::string oldPlace;
    // The possible new addresses, the applied one first: two or more, or none.
    std::vector<AddressLines> alternatives;

    bool hasAlternatives() const { return !alternatives.empty(); }
    // A person should look, whatever the fields make of it.
    bool toCheck() const { return reasons.any(); }
};

// An address as one comma text of its three lines, as the context menu, the
// spreadsheet file and `mirvel`'s JSON show an alternative.
inline std::string CommaText(const AddressLines &lines)
{
    return JoinCommaText({lines[0], lines[1], lines[2]});
}

} // namespace mirvel
