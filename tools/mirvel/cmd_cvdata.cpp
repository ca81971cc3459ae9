// mirvel cvdata: scrambling and checking conversion data files, for whoever
// produces them.

#include "commands.h"

#include "common/comma_text.h"
#include "common/deployment_settings.h"
#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"
#include "converter/engine/conversion_data.h"
#include "converter/engine/rules.h"
#include "cvdata_build.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace mirvel::tool {
namespace {

// The whole input, read before the output is touched; a directory, an
// unreadable file or one larger than a conversion data file can be is refused.
std::string readInput(const std::string &path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw Error(ShownPath(path) + " is a directory, not a conversion data file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error("cannot open " + ShownPath(path));
    std::string bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > MaxConversionDataBytes)
            throw Error(ShownPath(path) + " is larger than a conversion data file can be ("
                                     + std::to_string(MaxConversionDataBytes >> 20) + " MB)");
    }
    if (in.bad())
        throw Error("cannot read " + ShownPath(path));
    return bytes;
}

// Writes through a temporary file beside `path`, renamed into place, so that
// a failed write leaves an existing file as it was.
void replaceFile(const std::string &path, std::string_view bytes)
{
    // A link, a device or a pipe (/dev/stdout is a link to one) is written
    // through as it is: a temporary file renamed onto it would take the place
    // of the link itself.
    std::error_code kind;
    const auto status = std::filesystem::symlink_status(path, kind);
    if (!kind && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        writeFile(path, bytes);
        return;
    }
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            throw Error("cannot write " + ShownPath(path));
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::remove(temporary.c_str());
        throw Error("cannot write " + ShownPath(path) + ": " + ec.message());
    }
}

int transcode(Args &args)
{
    const std::string in = args.positional("IN");
    const std::string out = args.positional("OUT");
    args.finish();
    std::string bytes = readInput(in);
    ScrambleInPlace(bytes, DeploymentSettings::forProgram().dataFileKey());
    replaceFile(out, bytes);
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

    // Another key unscrambles to bytes that are no Shift-JIS text; a header
    // of a data file names at least its kind and its version.
    if (lines.empty()) {
        tell(0, true, "the file is empty: a run would convert nothing");
        return findings;
    }
    bool headerReadable = SplitCommaText(lines[0]).size() >= 2;
    try {
        Cp932ToUtf8(lines[0]);
    } catch (const EncodingError &) {
        headerReadable = false;
    }
    if (!headerReadable) {
        tell(0, true,
             "the header does not look like that of a conversion data file: the file may be scrambled with "
             "another key (DataFileKey) or not be a conversion data file");
        return findings;
    }
    std::size_t ruleLines = 0;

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
            ++ruleLines;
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
    if (ruleLines < 2)
        tell(0, true, "the file has no rule block that a run applies: it would convert nothing");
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

std::optional<Date> dateOption(Args &args, std::string_view name)
{
    const auto value = args.option(name);
    if (!value)
        return std::nullopt;
    try {
        return ParseDate(*value);
    } catch (const Error &) {
        throw UsageError("--" + std::string(name) + " needs a date YYYY/MM/DD, not " + *value);
    }
}

// mirvel cvdata build --mergers DIR --postal FILE [--out FILE] [--plain]
//     [--from YYYY/MM/DD] [--to YYYY/MM/DD] [--version TEXT]
int buildFile(Args &args)
{
    CvdataBuildOptions options;
    const auto mergers = args.option("mergers");
    const auto postal = args.option("postal");
    if (!mergers || !postal)
        throw UsageError("--mergers DIR and --postal FILE are required");
    options.mergers = *mergers;
    options.postal = *postal;
    const std::string out = args.option("out").value_or("CV_data.dat");
    const bool plain = args.flag("plain");
    options.from = dateOption(args, "from");
    options.to = dateOption(args, "to");
    options.version = args.option("version").value_or("");
    args.finish();

    const CvdataBuildResult built = BuildConversionData(options);
    for (const auto &s : built.skipped)
        std::cout << "skipped " << s << "\n";
    for (const auto &n : built.notes)
        std::cout << "note " << n << "\n";
    for (const auto &m : built.mergers)
        if (!m.problem.empty())
            std::cout << "exception " << m.source << ": " << m.address << ": " << m.problem << "\n";
    for (const auto &r : built.secondRunRows)
        std::cout << "second run changed " << r << "\n";

    const auto findings = check(SplitLines(built.text));
    for (const Finding &f : findings)
        std::cout << out << ":" << f.line << ": " << (f.stopsRun ? "error: " : "warning: ") << f.text << "\n";
    if (!built.secondRunRows.empty() || !findings.empty()) {
        std::cout << "not written: the data fails its own check" << std::endl;
        return 1;
    }
    std::string bytes = built.text;
    if (!plain)
        ScrambleInPlace(bytes, DeploymentSettings::forProgram().dataFileKey());
    replaceFile(out, bytes);
    for (const auto &[kind, count] : built.keptKinds)
        std::cout << "mergers with " << kind << ": " << count << "\n";
    std::cout << "wrote " << out << " (" << built.version << "): " << built.rules << " rules, " << built.guardWords
              << " collision guards, " << built.skipped.size() << " rows skipped\n"
              << built.converting() << " of " << built.mergers.size()
              << " mergers convert to what today's postal list shows; a second run changes nothing" << std::endl;
    return 0;
}

} // namespace

int runCvdata(Args &args)
{
    const std::string action = args.positional("action (unpack, pack, check or build)");
    if (action == "unpack" || action == "pack")
        return transcode(args);
    if (action == "check")
        return checkFile(args);
    if (action == "build")
        return buildFile(args);
    throw UsageError("unknown action: " + action);
}

} // namespace mirvel::tool
