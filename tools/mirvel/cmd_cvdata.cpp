// mirvel cvdata: scrambling and checking conversion data files, for whoever
// produces them.

#include "commands.h"

#include "common/comma_text.h"
#include "common/deployment_settings.h"
#include "common/error.h"
#include "common/sjis.h"
#include "converter/engine/conversion_data.h"
#include "converter/engine/rules.h"

#include <iostream>

namespace mirvel::tool {
namespace {

int transcode(Args &args)
{
    const std::string in = args.positional("IN");
    const std::string out = args.positional("OUT");
    args.finish();
    std::string bytes = readFile(in);
    ScrambleInPlace(bytes, DeploymentSettings::forProgram().dataFileKey());
    writeFile(out, bytes);
    return 0;
}

struct Finding
{
    std::size_t line; // as an editor counts: the header is line 1
    bool stopsRun;
    std::string text; // UTF-8
};

// What a run would stop at or be surprised by, reading the lines as the run does.
std::vector<Finding> check(const std::vector<std::string> &lines)
{
    std::vector<Finding> findings;
    auto tell = [&](std::size_t index, bool stops, std::string text) {
        findings.push_back({index + 1, stops, std::move(text)});
    };

    struct Block
    {
        std::size_t line = 0;
        std::vector<std::string> values;
        std::vector<std::size_t> areaLines;
    };
    std::optional<Block> open;

    auto checkApplied = [&](const Block &b) {
        if (b.values.size() < 6) {
            tell(b.line, true, "rule line has " + std::to_string(b.values.size()) + " values, 6 needed");
        } else {
            try {
                ParseDate(b.values[5]);
            } catch (const Error &) {
                tell(b.line, true, "\"" + Cp932ToUtf8Lossy(b.values[5]) + "\" is not a date (YYYY/MM/DD)");
            }
        }
        for (std::size_t a : b.areaLines) {
            const AreaRule rule(lines[a]);
            if (rule.valueCount() < 3)
                tell(a, true,
                     "area line has " + std::to_string(rule.valueCount())
                         + " values: 3 needed to rename or insert (write an empty new name as \"\")");
        }
    };

    for (std::size_t i = 1; i < lines.size(); ++i) {
        switch (ClassifyLine(lines[i], open.has_value())) {
        case LineKind::Comment:
        case LineKind::Blank:
            break;
        case LineKind::Area:
            open->areaLines.push_back(i);
            break;
        case LineKind::Rule: {
            if (open)
                checkApplied(*open);
            Block b;
            b.line = i;
            b.values = SplitCommaText(lines[i]);
            if (b.values.size() < 3)
                tell(i, true, "rule line has " + std::to_string(b.values.size())
                                  + " values: a run stops as soon as it reads it (3 needed)");
            open = std::move(b);
            break;
        }
        }
    }
    // The last block is only read, never applied. A data file normally ends
    // with a closing line for that reason; say so when the last block looks
    // like a real rule or has area lines.
    if (open) {
        bool looksReal = !open->areaLines.empty();
        if (open->values.size() >= 6) {
            try {
                ParseDate(open->values[5]);
                looksReal = true;
            } catch (const Error &) {
            }
        }
        if (looksReal)
            tell(open->line, false, "the last rule block is never applied: no rule line follows it");
    }
    return findings;
}

int checkFile(Args &args)
{
    const std::string file = args.positional("FILE");
    args.finish();
    const auto lines = ReadConversionLines(file, DeploymentSettings::forProgram().dataFileKey());
    const auto findings = check(lines);
    bool stops = false;
    for (const Finding &f : findings) {
        std::cout << file << ":" << f.line << ": " << (f.stopsRun ? "error: " : "warning: ") << f.text << "\n";
        stops = stops || f.stopsRun;
    }
    std::cout << lines.size() << " lines, " << findings.size() << " findings" << std::endl;
    return stops ? 1 : 0;
}

} // namespace

int runCvdata(Args &args)
{
    const std::string action = args.positional("action (unpack, pack or check)");
    if (action == "unpack" || action == "pack")
        return transcode(args);
    if (action == "check")
        return checkFile(args);
    throw UsageError("unknown action: " + action);
}

} // namespace mirvel::tool
