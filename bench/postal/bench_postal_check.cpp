// Today's postal list as a second opinion, measured on the areas of that list
// itself: every town of a merged municipality that begins with an old town's
// name (豊川市御津町西方 from 宝飯郡御津町), written the old way in the five
// forms people write (with and without the county, without the prefecture,
// 大字 before the area, the prefecture on a line of its own), converted with
// the program's conversion data. Of the rows converted to what today's list
// writes, how many the list flags (it should flag next to none). And the
// areas that a merger renamed in a way the rules cannot know (小渡 became
// 豊田市小渡町, 鷲巣 became 栃木市岩舟町鷲巣): every town of a merged
// municipality that ends in 町 or 村 or begins with an old town's name, written
// with the bare area as the rules leave it (with and without 大字): how many
// the list flags, and with today's form offered.
//
//   bench_postal_check MERGERS_DIR TOWNS_TSV_GZ CONVERSION_DATA POSTAL_TOWNS_DAT

#include "bench/pipeline/company_master.h"

#include "common/sjis.h"
#include "common/text_lines.h"
#include "converter/cvdata/trial_run.h"
#include "converter/engine/conversion_data.h"
#include "converter/engine/postal_towns.h"
#include "tools/sample/mergers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>

namespace {

using namespace mirvel;

AddressLines cp932(const AddressLines &utf8)
{
    return {Utf8ToCp932(utf8[0]), Utf8ToCp932(utf8[1]), Utf8ToCp932(utf8[2])};
}

std::string withoutCounty(const std::string &municipality)
{
    const auto at = municipality.find("郡");
    return at == std::string::npos ? municipality : municipality.substr(at + std::string("郡").size());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::cerr << "usage: bench_postal_check MERGERS_DIR TOWNS_TSV_GZ CONVERSION_DATA POSTAL_TOWNS_DAT\n";
        return 2;
    }
    try {
        const auto mergers = sample::ReadMergers(argv[1]);
        const auto today = bench::ReadPostalTowns(argv[2]);
        const std::vector<std::string> lines = ReadConversionLines(argv[3], 0xA5);
        const auto started = std::chrono::steady_clock::now();
        const PostalTowns postal = PostalTowns::Read(argv[4]);
        const double readSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        std::map<std::pair<std::string, std::string>, std::vector<std::string>> towns;
        for (const auto &t : today)
            towns[{t.prefecture, t.municipality}].push_back(t.town);

        enum Form { WithCounty, WithoutCounty, WithoutPrefecture, WithOaza, PrefectureOnLine1, FormCount };
        const char *names[FormCount] = {"with the county", "without the county", "without the prefecture",
                                        "大字 before the area", "the prefecture on line 1"};
        struct Trial
        {
            Form form;
            std::string prefecture;
            std::vector<AddressLines> right; // what today's list writes
        };
        std::vector<cvdata::TrialAddress> addresses;
        std::vector<Trial> trials;
        for (const auto &m : mergers) {
            const std::string municipality = m.newCounty + m.newName;
            const auto found = towns.find({m.prefecture, municipality});
            if (found == towns.end())
                continue;
            const std::string name = withoutCounty(municipality);
            const std::string &p = m.prefecture;
            for (const std::string &town : found->second) {
                if (!town.starts_with(m.oldTown) || town.size() == m.oldTown.size())
                    continue;
                const std::string rest = town.substr(m.oldTown.size());
                auto add = [&](Form form, std::string defaultPrefecture, AddressLines old, std::vector<AddressLines> right) {
                    addresses.push_back({std::move(defaultPrefecture), std::move(old)});
                    trials.push_back({form, p, std::move(right)});
                };
                if (!m.oldCounty.empty())
                    add(WithCounty, "", {p + m.oldCounty + m.oldTown + rest + "1", "", ""},
                        {{p + municipality + town + "1", "", ""}});
                add(WithoutCounty, "", {p + m.oldTown + rest + "1", "", ""},
                    {{p + municipality + town + "1", "", ""}, {p + name + town + "1", "", ""}});
                add(WithoutPrefecture, p, {m.oldTown + rest + "1", "", ""},
                    {{municipality + town + "1", "", ""}, {name + town + "1", "", ""}});
                add(WithOaza, "", {p + m.oldTown + "大字" + rest + "1", "", ""},
                    {{p + municipality + m.oldTown + "大字" + rest + "1", "", ""},
                     {p + name + m.oldTown + "大字" + rest + "1", "", ""}});
                add(PrefectureOnLine1, "", {p, m.oldTown + rest + "1", ""},
                    {{p, municipality + town + "1", ""}, {p, name + town + "1", ""}});
            }
        }
        const auto outcomes = cvdata::RunTrial(lines, addresses);

        std::size_t right[FormCount]{}, flagged[FormCount]{}, rewritten[FormCount]{};
        double judgeSeconds = 0;
        for (std::size_t i = 0; i < trials.size(); ++i) {
            const Trial &t = trials[i];
            const AddressLines &out = outcomes[i].lines;
            const auto judgeStart = std::chrono::steady_clock::now();
            const PostalVerdict verdict = postal.judge(cp932(out), Utf8ToCp932(t.prefecture));
            judgeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - judgeStart).count();
            const bool unknown = verdict.kind == PostalVerdict::Kind::UnknownArea;
            // A form the list writes otherwise is written in its place (a
            // 大字 the municipality dropped, another form of a name).
            const bool otherForm =
                verdict.kind == PostalVerdict::Kind::OtherForm || verdict.kind == PostalVerdict::Kind::Designator;
            if (std::find(t.right.begin(), t.right.end(), out) != t.right.end()) {
                ++right[t.form];
                flagged[t.form] += unknown;
                rewritten[t.form] += otherForm;
            }
        }

        // Renamed areas, in the new municipalities of the mergers.
        std::map<std::pair<std::string, std::string>, bool> merged;
        for (const auto &m : mergers)
            merged[{m.prefecture, m.newCounty + m.newName}] = true;
        std::size_t renamed = 0, renamedFlagged = 0, renamedOffered = 0, renamedWritten = 0;
        for (const auto &[place, list] : towns) {
            if (!merged.contains(place))
                continue;
            const auto &[p, municipality] = place;
            std::vector<std::string> sorted = list;
            std::sort(sorted.begin(), sorted.end());
            auto known = [&](const std::string &t) { return std::binary_search(sorted.begin(), sorted.end(), t); };
            for (const std::string &town : list) {
                std::vector<std::string> bare;
                for (const char *suffix : {"町", "村"})
                    if (town.ends_with(suffix) && town.size() > std::string(suffix).size() * 2)
                        bare.push_back(town.substr(0, town.size() - std::string(suffix).size()));
                for (const char *word : {"町", "村"}) {
                    const auto at = town.find(word);
                    if (at != std::string::npos && at > 0 && at + 3 < town.size())
                        bare.push_back(town.substr(at + 3));
                }
                for (const std::string &area : bare) {
                    // A bare area that is a town of its own, or begins one, is no renamed one.
                    if (known(area) || std::any_of(sorted.begin(), sorted.end(),
                                                   [&](const std::string &t) { return t.starts_with(area); }))
                        continue;
                    for (const std::string &written : {area, "大字" + area}) {
                        const PostalVerdict v = postal.judge(cp932({p + municipality, written + "1", ""}), Utf8ToCp932(p));
                        ++renamed;
                        const AddressLines today = cp932({p + municipality, town + "1", ""});
                        renamedFlagged += v.kind == PostalVerdict::Kind::UnknownArea;
                        renamedWritten += v.kind == PostalVerdict::Kind::OtherForm && v.forms.front() == today;
                        renamedOffered += std::find(v.forms.begin(), v.forms.end(), today) != v.forms.end();
                    }
                }
            }
        }
        std::size_t allRight = 0, allFlagged = 0;
        std::printf("today's postal list as a second opinion (%zu towns read in %.2f s; %zu addresses judged in %.2f s)\n",
                    postal.townCount(), readSeconds, trials.size(), judgeSeconds);
        for (int f = 0; f < FormCount; ++f) {
            std::printf("  %-28s converted as today's list writes them %6zu, flagged %4zu (%.2f %%), written in "
                        "the list's form %4zu\n",
                        names[f], right[f], flagged[f], right[f] ? 100.0 * flagged[f] / right[f] : 0.0, rewritten[f]);
            allRight += right[f];
            allFlagged += flagged[f];
        }
        std::printf("  all forms: %zu of %zu correctly converted rows flagged (%.2f %%; target <= 0.5 %%)\n", allFlagged,
                    allRight, allRight ? 100.0 * allFlagged / allRight : 0.0);
        std::printf("  areas renamed by a merger (町 or 村 added, the old town's name in front), written bare: %zu, "
                    "today's form written %zu (%.2f %%), flagged %zu (%.2f %%), today's form written or offered %zu "
                    "(%.2f %%)\n",
                    renamed, renamedWritten, renamed ? 100.0 * renamedWritten / renamed : 0.0, renamedFlagged,
                    renamed ? 100.0 * renamedFlagged / renamed : 0.0, renamedOffered,
                    renamed ? 100.0 * renamedOffered / renamed : 0.0);
        return allRight > 0 && 1000 * allFlagged <= 5 * allRight ? 0 : 1;
    } catch (const std::exception &e) {
        std::cerr << "bench_postal_check: " << Cp932ToUtf8Lossy(e.what()) << std::endl;
        return 1;
    }
}
