#include "company_master.h"

#include "common/sjis.h"

#include <zlib.h>

#include <map>
#include <random>
#include <stdexcept>

namespace mirvel::bench {
namespace {

std::vector<std::string> splitTabs(const std::string &line)
{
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

std::vector<sample::Customer> MakeCompanyCustomers(const std::vector<sample::Merger> &mergers,
                                                   const std::vector<PostalTown> &postal,
                                                   const CompanyMasterOptions &options)
{
    static const std::vector<std::string> family{"佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺", "山本", "中村",
                                                 "小林", "加藤", "吉田", "山田", "佐々木", "山口", "松本", "井上",
                                                 "木村", "林",   "斎藤", "清水", "森",   "池田", "橋本", "石川"};
    static const std::vector<std::string> given{"太郎", "花子", "一郎", "美咲", "健太", "陽子", "大輔", "由美",
                                                "翔",   "恵",   "誠",   "真由美", "拓也", "さくら", "隆",  "明美"};

    std::vector<const sample::Merger *> merged;
    for (const auto &m : mergers)
        if (options.prefecture.empty() || m.prefecture == options.prefecture)
            merged.push_back(&m);
    std::vector<const PostalTown *> today;
    // The towns of each municipality of today, to give an old address the
    // areas its place has now ("北勢町下平" of いなべ市 was 員弁郡北勢町下平).
    std::map<std::pair<std::string, std::string>, std::vector<const PostalTown *>> byMunicipality;
    for (const auto &t : postal) {
        if (!options.prefecture.empty() && t.prefecture != options.prefecture)
            continue;
        today.push_back(&t);
        byMunicipality[{t.prefecture, t.municipality}].push_back(&t);
    }
    if (merged.empty() || today.empty())
        throw std::runtime_error("no mergers or postal towns for prefecture " + options.prefecture);

    std::mt19937 rng(options.seed);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    auto pick = [&](const auto &list) -> const auto & { return list[rng() % list.size()]; };
    auto number = [&] { return sample::HouseNumber(rng); };

    std::vector<sample::Customer> customers;
    customers.reserve(options.count);
    for (std::size_t n = 0; n < options.count; ++n) {
        sample::Customer c;
        char code[32];
        std::snprintf(code, sizeof code, "K%07zu", n + 1);
        c.code = code;
        c.name = pick(family) + " " + pick(given);
        if (share(rng) < options.oldAddressShare) {
            const sample::Merger &m = *pick(merged);
            std::string area;
            const auto now = byMunicipality.find({m.prefecture, m.newCounty + m.newName});
            if (now != byMunicipality.end()) {
                area = pick(now->second)->town;
                if (area.starts_with(m.oldTown))
                    area = area.substr(m.oldTown.size());
            }
            if (!area.empty() && rng() % 3 == 0)
                area = "大字" + area;
            c.lines = {m.prefecture + m.oldCounty + m.oldTown, area + number(), ""};
        } else {
            const PostalTown &t = *pick(today);
            c.lines = {t.prefecture + t.municipality, t.town + number(), ""};
        }
        if (options.oneLine) {
            const std::string whole = c.lines[0] + c.lines[1];
            if (mirvel::Utf8ToCp932(whole).size() <= 30)
                c.lines = {whole, "", ""};
        }
        customers.push_back(std::move(c));
    }
    return customers;
}

} // namespace mirvel::bench
