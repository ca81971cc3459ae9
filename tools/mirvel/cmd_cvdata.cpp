// mirvel cvdata: scrambling and checking conversion data files, for whoever
// produces them.

#include "commands.h"

#include "common/comma_text.h"
#include "common/deployment_settings.h"
#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"
#include "common/whole_file.h"
#include "converter/engine/conversion_data.h"
#include "converter/engine/conversion_data_check.h"
#include "converter/engine/rules.h"
#include "converter/cvdata/conversion_data_build.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace mirvel::tool {

using cvdata::BuildConversionData;
using cvdata::CvdataBuildOptions;
using cvdata::CvdataBuildResult;
namespace {

// The whole input, read before the output is touched; a directory, an
// unreadable file or one larger than a conversion data file can be is refused.
std::string readInput(const std::string &path)
{
    try {
        return ReadWholeFile(path, MaxConversionDataBytes);
    } catch (const FileReadError &e) {
        switch (e.reason()) {
        case FileReadError::Reason::Directory:
            throw Error(ShownPath(path) + " is a directory, not a conversion data file");
        case FileReadError::Reason::TooLarge:
            throw Error(ShownPath(path) + " is larger than a conversion data file can be ("
                        + std::to_string(MaxConversionDataBytes >> 20) + " MB)");
        default:
            throw; // its text names the file, in CP932 as every message
        }
    }
}

// Writes `bytes` into `path` with C stdio, so that the cause of a failure
// (a full disk, no rights) reaches the message.
void writeBytes(const std::string &path, std::string_view bytes, const std::string &shownPath)
{
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        throw Error("cannot write " + ShownPath(shownPath) + ": " + std::strerror(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0;
    const int cause = errno;
    if (std::fclose(out) != 0 || !written) {
        const int reported = written ? errno : cause;
        throw Error("cannot write " + ShownPath(shownPath) + ": " + std::strerror(reported));
    }
}

// Writes through a temporary file beside `path`, renamed into place, so that
// a failed write leaves an existing file as it was.
void replaceFile(const std::string &path, std::string_view bytes)
{
    std::error_code kind;
    const auto status = std::filesystem::symlink_status(path, kind);
    if (!kind && std::filesystem::is_directory(status))
        throw Error("cannot write " + ShownPath(path) + ": it is a directory");
    // A link, a device or a pipe (/dev/stdout is a link to one) is written
    // through as it is: a temporary file renamed onto it would take the place
    // of the link itself.
    if (!kind && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        writeBytes(path, bytes, path);
        return;
    }
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    try {
        writeBytes(temporary, bytes, path);
    } catch (const std::exception &) {
        std::remove(temporary.c_str());
        throw;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::remove(temporary.c_str());
        throw Error("cannot write " + ShownPath(path) + ": " + ec.message());
    }
}

// The output must not replace an input of the build: the lists stay as they are.
void requireDistinctOutput(const std::string &out, const CvdataBuildOptions &options)
{
    std::error_code ec;
    if (!std::filesystem::exists(out, ec))
        return;
    auto same = [&](const std::filesystem::path &input) {
        std::error_code e;
        return std::filesystem::equivalent(out, input, e) && !e;
    };
    if (same(options.postal) || same(options.mergers) || (!options.changes.empty() && same(options.changes)))
        throw Error("--out " + ShownPath(out) + " names an input of the build; choose another file");
    for (const auto &dir : {options.mergers, options.codes}) {
        if (dir.empty())
            continue;
        for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
            if (same(entry.path()))
                throw Error("--out " + ShownPath(out) + " names an input of the build; choose another file");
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

// mirvel cvdata check [FILE] [--postal FILE]; without FILE the data file in
// data/ beside this program, the one a run reads.
int checkFile(Args &args)
{
    const auto postal = args.option("postal");
    const std::string file = args.optionalPositional().value_or(ConversionDataPath(ProgramDirectory()).string());
    args.finish();
    const auto lines = ReadConversionLines(file, DeploymentSettings::forProgram().dataFileKey());
    // How the file ends first: the findings of a cut file are those of a part of it.
    std::vector<DataFileFinding> findings;
    if (auto end = CheckMarkedEnd(lines))
        findings.push_back(std::move(*end));
    for (DataFileFinding &f : CheckConversionLines(lines))
        findings.push_back(std::move(f));
    if (postal)
        for (const auto &f : cvdata::CheckKeptNames(lines, cvdata::ReadPostalList(*postal)))
            findings.push_back({f.line + 1, true, "the rule keeps no town name: " + f.text});
    bool fails = false;
    for (const DataFileFinding &f : findings) {
        std::cout << file << ":" << f.line << ": " << (f.stopsRun ? "error: " : "warning: ") << f.text << "\n";
        fails = fails || f.stopsRun;
    }
    std::cout << lines.size() << " lines, " << findings.size() << " findings" << std::endl;
    return fails ? 1 : 0;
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

// Each form in which people write the areas of an old municipality must
// convert at least this often.
constexpr double MinAreaFormPercent = 99.5;
// The areas of a city with wards that lie in one ward must get it at least
// this often; those of several wards must be offered with each.
constexpr double MinWardPercent = 99.0;
// A merger that does not convert to what today's list shows is printed as an
// exception; a few can be the lists' own (a new name the postal list spells
// otherwise), many mean lists that were not read right.
constexpr std::size_t MaxExceptions = 20;

void printAreaForms(const CvdataBuildResult &built)
{
    for (const auto &f : built.forms) {
        char percent[16];
        std::snprintf(percent, sizeof percent, "%.2f", f.percent());
        std::cout << "areas " << f.form << ": " << f.converted << " of " << f.total << " (" << percent << " %)";
        if (f.ambiguous > 0)
            std::cout << ", " << f.ambiguous << " left alone as ambiguous";
        std::cout << "\n";
    }
}

std::string percentText(std::size_t part, std::size_t whole)
{
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.2f", whole == 0 ? 100.0 : 100.0 * static_cast<double>(part) / whole);
    return percent;
}

// The checks by postal code and of the wards; true when one fails.
bool printCodeAndWardChecks(const CvdataBuildResult &built)
{
    bool fails = !built.laterProblems.empty();
    for (const auto &p : built.laterProblems)
        std::cout << "later change not derived: " << p << "\n";
    for (const auto &f : built.codeChecks) {
        for (const auto &e : f.exceptions)
            std::cout << "code exception " << f.list << ": " << e << "\n";
        for (const auto &w : f.wrong)
            std::cout << "code does not convert " << f.list << ": " << w << "\n";
        fails = fails || !f.wrong.empty();
    }
    for (const auto &f : built.wardChecks) {
        for (const auto &w : f.wrong)
            std::cout << "ward " << f.city << ": " << w << "\n";
        fails = fails || 100.0 * static_cast<double>(f.oneWardRight) < MinWardPercent * static_cast<double>(f.oneWard)
                || f.severalOffered < f.severalWards;
    }
    for (const auto &r : built.laterRules)
        std::cout << "later rule " << r << "\n";
    for (const auto &f : built.codeChecks)
        std::cout << "codes " << f.list << ": " << f.codes << " codes, " << f.joined << " of one town in both lists ("
                  << f.shared << " shared by several towns, " << f.gone << " gone), " << f.changed
                  << " of another municipality or ward today: " << f.converted << " of " << f.addresses
                  << " addresses convert (" << percentText(f.converted, f.addresses) << " %), "
                  << f.addresses - f.converted - f.wrong.size() << " named exceptions, " << f.wrong.size()
                  << " wrong; " << f.renamedAreas << " areas renamed within their municipality\n";
    std::size_t one = 0, oneRight = 0, several = 0, offered = 0;
    for (const auto &f : built.wardChecks) {
        std::cout << "wards " << f.city << " (" << f.date << "): " << f.oneWardRight << " of " << f.oneWard
                  << " areas of one ward get it, " << f.severalOffered << " of " << f.severalWards
                  << " areas of several wards offer each\n";
        one += f.oneWard;
        oneRight += f.oneWardRight;
        several += f.severalWards;
        offered += f.severalOffered;
    }
    if (!built.wardChecks.empty())
        std::cout << "wards of " << built.wardChecks.size() << " cities (" << built.wardRules << " rules, "
                  << built.wardAreaLines << " area lines): " << oneRight << " of " << one
                  << " areas of one ward get it (" << percentText(oneRight, one) << " %), " << offered << " of "
                  << several << " areas of several wards offer each\n";
    return fails;
}

// mirvel cvdata build --mergers DIR --postal FILE [--codes DIR --changes FILE]
//     [--out FILE] [--plain] [--from YYYY/MM/DD] [--to YYYY/MM/DD] [--version TEXT]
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
    const auto codes = args.option("codes");
    const auto changes = args.option("changes");
    if (codes.has_value() != changes.has_value())
        throw UsageError("--codes DIR and --changes FILE go together");
    if (codes) {
        options.codes = *codes;
        options.changes = *changes;
    }
    args.finish();
    requireDistinctOutput(out, options);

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
    for (const auto &c : built.changedCurrentAddresses)
        std::cout << "current address changed " << c << "\n";
    bool formsFall = false;
    for (const auto &f : built.forms) {
        for (const auto &w : f.wrong)
            std::cout << "area " << f.form << ": " << w << "\n";
        formsFall = formsFall || f.percent() < MinAreaFormPercent;
    }

    const auto findings = CheckConversionLines(SplitLines(built.text));
    for (const DataFileFinding &f : findings)
        std::cout << out << ":" << f.line << ": " << (f.stopsRun ? "error: " : "warning: ") << f.text << "\n";
    printAreaForms(built);
    const bool codesFail = printCodeAndWardChecks(built);
    const std::size_t exceptions = built.mergers.size() - built.converting();
    if (exceptions > MaxExceptions)
        std::cout << exceptions << " mergers do not convert to what today's postal list shows: more than "
                  << MaxExceptions << " means the lists are not read right (their encoding, their columns)\n";
    if (!built.secondRunRows.empty() || !findings.empty() || !built.changedCurrentAddresses.empty() || formsFall
        || exceptions > MaxExceptions || codesFail) {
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
              << " mergers convert to what today's postal list shows; a second run changes nothing\n"
              << built.changedCurrentAddresses.size() << " of " << built.currentAddresses
              << " current addresses changed (each with and without the prefecture; " << built.currentGuardWords
              << " exclusion words keep them)" << std::endl;
    return 0;
}

} // namespace

namespace {

int runAction(Args &args)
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

} // namespace

int runCvdata(Args &args)
{
    try {
        return runAction(args);
    } catch (const UsageError &) {
        throw;
    } catch (const Error &) {
        throw;
    } catch (const std::runtime_error &e) {
        // converter/cvdata reads UTF-8 lists and says what went wrong in
        // UTF-8; here its words become CP932, as every message of mirvel is.
        std::string text = e.what();
        try {
            text = Utf8ToCp932(text);
        } catch (const EncodingError &) {
        }
        throw Error(text);
    }
}

} // namespace mirvel::tool
