/*
 * Turns check reasons into text: a CP932 sentence for people, an ASCII name for programs, or one
 * joined string for a whole set. The two switches run in parallel, so a new reason needs a case in
 * both.
 */
#include "address_change.h"

#include "common/sjis.h"

namespace mirvel {

std::string CheckReasonText(CheckReason reason)
{
    switch (reason) {
    case CheckReason::TownNameAlone:
        return ToCp932("旧住所に旧市郡名がないため、町村名だけで変換しました");
    case CheckReason::UnknownArea:
        return ToCp932("新住所の町域は今の郵便番号データにありません");
    case CheckReason::NotInPostalList:
        return ToCp932("この住所は今の郵便番号データにありません");
    case CheckReason::SeveralForms:
        return ToCp932("今の郵便番号データに当てはまる書き方が複数あります。候補から選んでください");
    case CheckReason::CutToCheck:
        return ToCp932("区切りのよい所で折り返せないため、文字の途中で次の行へ送りました");
    }
    // Reached only by a value that has no case above; the result is then empty.
    return {};
}

std::string_view CheckReasonName(CheckReason reason)
{
    switch (reason) {
    case CheckReason::TownNameAlone:
        return "town-name-alone";
    case CheckReason::UnknownArea:
        return "unknown-area";
    case CheckReason::NotInPostalList:
        return "not-in-postal-list";
    case CheckReason::SeveralForms:
        return "several-forms";
    case CheckReason::CutToCheck:
        return "cut";
    }
    return {};
}

std::string CheckReasonsText(const CheckReasons &reasons, std::string_view separator)
{
    std::string text;
    for (const CheckReason r : reasons.list()) {
        // The separator goes in before every text but the first, so a single reason stands without
        // one and two reasons have one between them.
        if (!text.empty())
            text += separator;
        text += CheckReasonText(r);
    }
    return text;
}

} // namespace mirvel
