/*
 * Prepares the input of the conversion benchmarks: it parses a tab-separated town list and has the
 * sample generator make the customers. The places from ReadCompanyPlaces go into
 * MakeCompanyCustomers, which maps its options onto the generator's and may then join address
 * lines. ReadPostalTowns stands apart from that path and returns its rows directly.
 */
#include "company_master.h"

#include <zlib.h>

#include <stdexcept>

namespace mirvel::bench {
namespace {

std::vector<std::string> splitTabs(const std::string &line)
{
    // Starting with one field keeps empty ones: "a", tab, "b", tab gives three fields, the last
    // empty.
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t')
            fields.emplace_back();
        else if (c != '\r' && c != '\n')
            fields.back() += c;
    }
    return fields;
}

} // namespace

std::vector<PostalTown> ReadPostalTowns(const std::filesystem::path &file)
{
    // zlib reads a file without a gzip header as it stands, so plain lists work too.
    gzFile in = gzopen(file.c_str(), "rb");
    if (!in)
        throw std::runtime_error("cannot open " + file.string());
    std::vector<PostalTown> towns;
    char buffer[4096];
    while (gzgets(in, buffer, sizeof buffer)) {
        if (buffer[0] == '#')
            continue;
        auto f = splitTabs(buffer);
        if (f.size() == 3 && !f[2].empty())
            towns.push_back({std::move(f[0]), std::move(f[1]), std::move(f[2])});
    }
    gzclose(in);
    if (towns.empty())
        throw std::runtime_error(file.string() + " holds no postal towns");
    return towns;
}

sample::Places ReadCompanyPlaces(const std::filesystem::path &mergers, const std::filesystem::path &postalTowns)
{
    return sample::ReadPlaces(mergers, postalTowns, postalTowns.parent_path());
}

std::vector<sample::Customer> MakeCompanyCustomers(const sample::Places &places, const CompanyMasterOptions &options)
{
    sample::CustomerOptions sample;
    sample.count = options.count;
    sample.prefecture = options.prefecture;
    sample.seed = options.seed;
    sample.oldShare = options.oldAddressShare;
    sample.withoutPrefecture = 0;
    sample.codeDigits = 7;
    auto customers = sample::MakeCustomers(places, sample);
    if (options.oneLine)
        for (auto &c : customers)
            if (!c.lines[1].empty() && sample::Cp932Bytes(c.lines[0] + c.lines[1]) <= sample::kAddressLineBytes)
                c.lines = {c.lines[0] + c.lines[1], c.lines[2], ""};
    return customers;
}

} // namespace mirvel::bench
