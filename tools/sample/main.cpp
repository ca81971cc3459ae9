// mirvel-sample: realistic sample data made from the list of real municipal
// mergers, for the demo, the benchmarks and trying things out.
//
//   mirvel-sample rules --mergers DIR --out FILE [--plain]
//       a conversion data file with one rule block per merger (scrambled with
//       the DataFileKey setting unless --plain)
//   mirvel-sample addresses --mergers DIR --count N --out FILE [--prefecture P] [--seed S] [--kokm]
//       N customers as "code TAB name TAB line1 TAB line2 TAB line3" (UTF-8),
//       most of them with pre-merger addresses; with --kokm, as the fields of
//       the customer master in layout order, for `mirvel records import`
//
// The merger list: municipal mergers and county changes 2003-2019 from the
// postal change lists, as collected in the public merged-town-names data set
// (MIT licence).

#include "mergers.h"
#include "sample_data.h"

#include "common/deployment_settings.h"
#include "common/sjis.h"
#include "converter/engine/conversion_data.h"

#include <fstream>
#include <iostream>
#include <map>

namespace {

std::map<std::string, std::string> options(int argc, char **argv, int first)
{
    std::map<std::string, std::string> out;
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        if (!a.starts_with("--"))
            throw std::runtime_error("unexpected argument: " + a);
        a = a.substr(2);
        if (a == "plain" || a == "kokm") {
            out.insert_or_assign(a, std::string(1, '1'));
            continue;
        }
        if (i + 1 >= argc)
            throw std::runtime_error("--" + a + " needs a value");
        out[a] = argv[++i];
    }
    return out;
}

std::string need(const std::map<std::string, std::string> &o, const std::string &name)
{
    auto it = o.find(name);
    if (it == o.end())
        throw std::runtime_error("--" + name + " is required");
    return it->second;
}

void write(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

} // namespace

int main(int argc, char **argv)
{
    try {
        if (argc < 2)
            throw std::runtime_error("usage: mirvel-sample rules|addresses --mergers DIR --out FILE ...");
        const std::string what = argv[1];
        const auto o = options(argc, argv, 2);
        const auto mergers = mirvel::sample::ReadMergers(need(o, "mergers"));
        if (what == "rules") {
            std::string text = mirvel::Utf8ToCp932(mirvel::sample::ConversionDataText(mergers));
            if (!o.contains("plain"))
                mirvel::ScrambleInPlace(text, mirvel::DeploymentSettings::forProgram().dataFileKey());
            write(need(o, "out"), text);
        } else if (what == "addresses") {
            mirvel::sample::AddressOptions a;
            a.count = std::stoul(need(o, "count"));
            if (auto it = o.find("prefecture"); it != o.end())
                a.prefecture = it->second;
            if (auto it = o.find("seed"); it != o.end())
                a.seed = std::stoul(it->second);
            std::string tsv;
            const bool kokm = o.contains("kokm");
            for (const auto &c : mirvel::sample::MakeCustomers(mergers, a)) {
                // Customer master fields 0 to 7: code, reading, name, two short
                // fields, then the three address lines.
                tsv += c.code + (kokm ? "\t\t" : "\t") + c.name + (kokm ? "\t\t\t" : "\t") + c.lines[0] + "\t"
                       + c.lines[1] + "\t" + c.lines[2] + "\n";
            }
            write(need(o, "out"), tsv);
        } else {
            throw std::runtime_error("unknown command: " + what);
        }
    } catch (const std::exception &e) {
        std::cerr << "mirvel-sample: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
