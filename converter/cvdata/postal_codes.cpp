/*
 * Turns tab-separated text files into checked records for joining postal lists on their codes.
 * ReadPostalCodeLists picks the list files of a folder, sorts them and hands each to
 * ReadPostalCodeList, which groups the rows by code; ReadDatedChanges reads the separate table of
 * dates. The readers are strict: a malformed row raises an error with file and line instead of
 * being skipped, so a caller gets a complete result or an exception.
 */
#include "postal_codes.h"

#include "list_files.h"

#include "common/error.h"
#include "common/text_lines.h"

#include <algorithm>
#include <stdexcept>

namespace mirvel::cvdata {
namespace {

// Compares bytes, so full-width digits fail: seven of them take 21 bytes in UTF-8. Codes stay
// text, which keeps a leading zero as in 0230001.
bool isPostalCode(const std::string &text)
{
    return text.size() == 7 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A real list has some 125,000 town rows; far more is no such list, and the
// checks run an address per changed code.
constexpr std::size_t MaxCodeRows = 400000;

} // namespace

PostalCodeList ReadPostalCodeList(const std::filesystem::path &file)
{
    PostalCodeList list;
    list.name = file.filename().string();
    const auto lines = SplitLines(ReadListText(file));
    std::size_t rows = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string &line = lines[n];
        if (line.starts_with("#")) {
            // A line of only # and spaces gives no credit; the next comment with text supplies it.
            if (list.credit.empty() && line.find_first_not_of("# ") != std::string::npos)
                list.credit = line.substr(line.find_first_not_of("# "));
            continue;
        }
        if (line.empty())
            continue;
        const auto f = SplitOn(line, "\t");
        // The size test must come first, since the others index the fields. An empty town passes.
        if (f.size() != 4 || !isPostalCode(f[0]) || f[1].empty() || f[2].empty())
            throw std::runtime_error(file.string() + ":" + std::to_string(n + 1)
                                     + ": not code TAB prefecture TAB municipality TAB town: " + line);
        // Row 400000 is still accepted, the next one raises. Comments and empty lines do not
        // count.
        if (++rows > MaxCodeRows)
            throw std::runtime_error(file.string() + " holds more than " + std::to_string(MaxCodeRows)
                                     + " rows: a real postal list has some 125,000");
        list.byCode[f[0]].push_back({f[1], f[2], f[3]});
    }
    if (list.byCode.empty())
        throw std::runtime_error(file.string() + " holds no postal codes (code TAB prefecture TAB municipality TAB town)");
    return list;
}

std::vector<PostalCodeList> ReadPostalCodeLists(const std::filesystem::path &dir)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("codes-") && (name.ends_with(".tsv.gz") || name.ends_with(".tsv")))
            files.push_back(e.path());
    }
    // A folder that cannot be opened leaves the loop without entries, so this must precede the
    // count check, which would otherwise report too few lists.
    if (ec)
        throw std::runtime_error("cannot read the folder " + dir.string() + ": " + ec.message());
    if (files.size() < 2)
        throw std::runtime_error(dir.string() + " needs two postal lists with codes or more (codes-YYYY-MM.tsv.gz): "
                                 "an older one and today's");
    if (files.size() > 12)
        throw std::runtime_error(dir.string() + " holds more than 12 postal lists with codes");
    // Directory order is unspecified. Zero-padded months make name order date order: codes-2018-02
    // comes before codes-2022-05.
    std::sort(files.begin(), files.end());
    std::vector<PostalCodeList> lists;
    for (const auto &file : files)
        lists.push_back(ReadPostalCodeList(file));
    return lists;
}

std::vector<DatedChange> ReadDatedChanges(const std::filesystem::path &file)
{
    std::vector<DatedChange> changes;
    const auto lines = SplitLines(ReadListText(file));
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string &line = lines[n];
        if (line.empty() || line.starts_with("#"))
            continue;
        const auto f = SplitOn(line, "\t");
        // Always throws, so the checks below may rely on the earlier ones having held.
        auto fail = [&](const std::string &why) {
            throw std::runtime_error(file.string() + ":" + std::to_string(n + 1) + ": " + why + ": " + line);
        };
        if (f.size() < 4)
            fail("not kind TAB prefecture TAB municipality TAB date TAB what");
        if (f[0] != "wards" && f[0] != "change" && f[0] != "areas")
            fail("the kind is \"wards\", \"change\" or \"areas\"");
        if (f[1].empty() || f[2].empty())
            fail("the prefecture or the municipality is empty");
        Date date;
        try {
            date = ParseDate(f[3]);
        } catch (const Error &) {
            fail("the date is not YYYY/MM/DD");
        }
        // Tested before the append: 1,000 changes fit, the 1,001st raises.
        if (changes.size() >= 1000)
            fail("more than 1,000 changes");
        changes.push_back({f[0], f[1], f[2], date, f.size() > 4 ? f[4] : ""});
    }
    return changes;
}

} // namespace mirvel::cvdata
