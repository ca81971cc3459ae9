/*
 * Groups the addresses by default prefecture, puts each group in its own in-memory table and runs
 * the analysis on it. The text goes in as CP932 and comes back as UTF-8. Results reach the
 * outcomes by two paths: alternatives through the host's callback during the run, final lines and
 * ambiguity marks after it.
 */
#include "trial_run.h"

#include "common/sjis.h"
#include "converter/engine/analysis.h"
#include "converter/engine/memory_table.h"
#include "converter/engine/unattended_host.h"

#include <charconv>
#include <map>

namespace mirvel::cvdata {

std::vector<TrialOutcome> RunTrial(const std::vector<std::string> &fileLines,
                                   const std::vector<TrialAddress> &addresses)
{
    // Holds indices into `addresses`, so a table row leads back to its input: prefectures A, B, A
    // give A the members {0, 2}, and row 1 of A's table is address 2.
    std::map<std::string, std::vector<std::size_t>> byPrefecture;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        byPrefecture[addresses[i].defaultPrefecture].push_back(i);

    // Sized up front because the groups fill it out of input order.
    std::vector<TrialOutcome> outcomes(addresses.size());
    for (const auto &[prefecture, members] : byPrefecture) {
        MemoryAddressTable table;
        for (std::size_t i : members) {
            const AddressLines &l = addresses[i].lines;
            table.addRow("", {Utf8ToCp932(l[0]), Utf8ToCp932(l[1]), Utf8ToCp932(l[2])});
        }
        NullProgressLog noLog;
        auto utf8 = [](const AddressLines &l) {
            return AddressLines{Cp932ToUtf8Lossy(l[0]), Cp932ToUtf8Lossy(l[1]), Cp932ToUtf8Lossy(l[2])};
        };
        UnattendedAnalysisHost host(noLog, [&](AddressChange row) {
            if (row.custCode < 0 || static_cast<std::size_t>(row.custCode) >= members.size())
                return;
            auto &alternatives = outcomes[members[static_cast<std::size_t>(row.custCode)]].alternatives;
            // A later row for the same address replaces the earlier one's alternatives, even with
            // none.
            alternatives.clear();
            for (const AddressLines &a : row.alternatives)
                alternatives.push_back(utf8(a));
        });
        RunAnalysis(fileLines, {Utf8ToCp932(prefecture), Date{1900, 1, 1}, Date{9999, 12, 31}}, table, host);
        for (std::size_t row = 0; row < members.size(); ++row) {
            const AddressLines &l = table.lines(row);
            outcomes[members[row]].lines = utf8(l);
        }
        for (const std::string &code : host.ambiguousTownCodes()) {
            std::size_t row = 0;
            std::from_chars(code.data(), code.data() + code.size(), row);
            if (row < members.size())
                outcomes[members[row]].ambiguous = true;
        }
    }
    return outcomes;
}

} // namespace mirvel::cvdata
