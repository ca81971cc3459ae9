// mirvel records: make, fill and dump record files of the two masters.
// The text form is one record per line, the field values in layout order
// separated by TAB.

#include "commands.h"

#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"
#include "common/whole_file.h"
#include "converter/productdata/Delspc.h"
#include "converter/productdata/layout_file.h"
#include "platform/btrcall.h"
#include "platform/file_names.h"
#include "platform/native_file.h"
#include "platform/status_text.h"
#include "platform/record_manager_entry.h"

#include <filesystem>
#include <iostream>
#include <iterator>

namespace mirvel::tool {
namespace {

const RecordLayout &layoutNamed(const std::optional<std::string> &name)
{
    if (!name)
        throw UsageError("missing --layout kokm|adrm");
    if (*name == "kokm")
        return KokmLayout();
    if (*name == "adrm")
        return AdrmLayout();
    throw UsageError("unknown layout: " + *name + " (kokm or adrm)");
}

std::string recordManagerPath(const std::string &path)
{
    // The record manager's status for a folder, a pipe or a device reads
    // "not found": say what it is.
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    if (type == std::filesystem::file_type::directory)
        throw Error(ShownPath(path) + " is a folder, not a record file");
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none)
        RequireRegularFile(path);
    const auto cp932 = Cp932Path(std::filesystem::absolute(path));
    if (!cp932)
        throw Error("the path " + path + " has characters that Shift-JIS lacks"); // shown as it came
    return *cp932;
}

// Where no record manager can be used, the reason names the library.
std::string statusText(int32_t status)
{
    if (status == btr::StatusRecordManagerInactive)
        if (const auto problem = btr::RecordManagerProblem())
            return *problem + " (status 20)";
    return btr::StatusText(status);
}

// Opens and checks that the file holds records of the layout's length.
void openChecked(LayoutFile &file, const std::string &path, const std::string &shown, int mode)
{
    if (file.openPath(path, mode) != 0)
        throw Error(shown + ": " + statusText(file.Status));
    const int length = file.recordLength();
    if (length != file.layout().recordLength)
        throw Error(shown + " holds records of " + std::to_string(length) + " bytes, not the "
                    + std::to_string(file.layout().recordLength) + " of layout " + std::string(file.layout().name));
}

int create(const RecordLayout &layout, const std::string &path)
{
    const int32_t status = LayoutFile::create(recordManagerPath(path), layout);
    if (status != 0)
        throw Error(ShownPath(path) + ": " + statusText(status));
    return 0;
}

// Standard input up to a limit: a customer master of a million records is
// about 300 MB of text.
constexpr std::size_t kMaxImportBytes = std::size_t(1) << 30;

std::string readStandardInput()
{
    std::string input;
    char chunk[65536];
    while (std::cin.read(chunk, sizeof chunk) || std::cin.gcount() > 0) {
        input.append(chunk, static_cast<std::size_t>(std::cin.gcount()));
        if (input.size() > kMaxImportBytes)
            throw Error("standard input holds more than " + std::to_string(kMaxImportBytes >> 20)
                        + " MB; nothing was imported");
    }
    return input;
}

// One line of the text form as field values (CP932).
struct ParsedLine
{
    std::size_t number = 0; // from 1
    std::vector<std::string> values;
};

// The value as the record will hold it: up to a NUL byte (a reader stops
// there) and no longer than the field, never ending inside a double-byte
// character.
std::string storedValue(std::string_view value, std::size_t width)
{
    value = value.substr(0, value.find('\0'));
    return std::string(value.substr(0, CutOnBoundary(value, width)));
}

std::vector<ParsedLine> parseLines(const RecordLayout &layout, const std::string &input, TerminalEncoding encoding,
                                   std::vector<std::string> &cuts)
{
    std::vector<ParsedLine> parsed;
    const std::vector<std::string> lines = SplitLines(input);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string where = "line " + std::to_string(n + 1) + ": ";
        if (lines[n].empty())
            continue;
        std::string text;
        try {
            text = fromTerminal(lines[n], encoding);
            if (encoding == TerminalEncoding::Cp932)
                (void)Cp932ToUtf8(text); // as strict as the way from UTF-8
        } catch (const EncodingError &) {
            throw Error(where
                        + (encoding == TerminalEncoding::Cp932 ? "not Shift-JIS text"
                                                                : "not UTF-8 text, or a character that Shift-JIS lacks"));
        }
        ParsedLine line{n + 1, {}};
        for (std::size_t from = 0;;) {
            const std::size_t tab = text.find('\t', from);
            line.values.push_back(text.substr(from, tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        if (line.values.size() > layout.fields.size())
            throw Error(where + std::to_string(line.values.size()) + " values; the layout has "
                        + std::to_string(layout.fields.size()) + " fields");
        line.values.resize(layout.fields.size());
        for (std::size_t f = 0; f < line.values.size(); ++f) {
            const auto width = static_cast<std::size_t>(layout.fields[f].length);
            std::string stored = storedValue(line.values[f], width);
            if (stored.size() != line.values[f].size()) {
                const bool nul = line.values[f].find('\0') != std::string::npos;
                cuts.push_back(where + "field " + std::to_string(f) + " (" + std::to_string(width) + " bytes): "
                               + (nul ? "a NUL byte ends it" : std::to_string(line.values[f].size()) + " bytes")
                               + ", stored as \"" + stored + "\"");
                line.values[f] = std::move(stored);
            }
        }
        parsed.push_back(std::move(line));
    }
    return parsed;
}

// Writes the records into the open file inside one transaction; an empty
// text when all went in, else what stopped it (the transaction is then
// aborted, so the file is as it was).
std::string writeAll(LayoutFile &file, const RecordLayout &layout, const std::vector<ParsedLine> &lines)
{
    if (file.Execute(TBtrieve::BeginTransaction) != 0)
        return statusText(file.Status);
    for (const ParsedLine &line : lines) {
        for (std::size_t f = 0; f < line.values.size(); ++f)
            file.SetField(static_cast<int>(f),
                          PadRightSpaces(line.values[f], static_cast<std::size_t>(layout.fields[f].length)));
        file.PrepareKey(0);
        file.RecordCurrent = false;
        if (file.WriteRecord() != 0) {
            const std::string failure = "line " + std::to_string(line.number) + ": " + statusText(file.Status);
            file.Execute(TBtrieve::AbortTransaction);
            return failure;
        }
    }
    if (file.Execute(TBtrieve::EndTransaction) != 0)
        return statusText(file.Status);
    return {};
}

// All lines or none: the records go in inside one transaction, so a bad line
// leaves the file as it was. A new file is built under a name of this run and
// linked into place only when complete: a failed import deletes only what it
// made itself, never a file that another import made and filled meanwhile.
// A value cut to its field's width (or at a NUL byte) stops the import unless
// `allowCut`; every one is named either way.
int import(const RecordLayout &layout, const std::string &path, TerminalEncoding encoding, bool allowCut)
{
    const std::string input = readStandardInput();
    std::vector<std::string> cuts;
    std::vector<ParsedLine> lines;
    try {
        lines = parseLines(layout, input, encoding, cuts);
    } catch (const Error &e) {
        throw Error(ShownPath(path) + ": " + e.what() + "; nothing was imported");
    }
    if (!cuts.empty() && !allowCut) {
        std::string text = ShownPath(path) + ": " + std::to_string(cuts.size())
                           + " values do not fit their fields; nothing was imported (--cut imports them cut):";
        for (const std::string &cut : cuts)
            text += "\n  " + cut;
        throw Error(text);
    }
    for (const std::string &cut : cuts)
        printError(ShownPath(path) + ": cut: " + cut);

    std::error_code ec;
    const std::filesystem::path native(path);
    if (std::filesystem::exists(ResolveNameCase(native), ec)) {
        LayoutFile file(layout);
        openChecked(file, recordManagerPath(path), ShownPath(path), 0);
        if (const std::string failure = writeAll(file, layout, lines); !failure.empty())
            throw Error(ShownPath(path) + ": " + failure + "; nothing was imported");
    } else {
        std::filesystem::path building = native;
        building += ".importing-" + std::to_string(btr::CurrentProcessId());
        auto removeBuilding = [&] {
            std::filesystem::remove(building, ec);
            std::filesystem::remove(building.string() + ".lck", ec);
        };
        removeBuilding(); // a leftover of a killed run with our number
        create(layout, building.string());
        std::string failure;
        {
            LayoutFile file(layout);
            if (file.openPath(recordManagerPath(building.string()), 0) != 0)
                failure = statusText(file.Status);
            else
                failure = writeAll(file, layout, lines);
        }
        if (failure.empty() && std::filesystem::exists(ResolveNameCase(native), ec))
            failure = "another program created the file meanwhile";
        if (failure.empty()) {
            switch (btr::GiveNewName(building, native)) {
            case btr::NewNameResult::Done: break;
            case btr::NewNameResult::Exists: failure = "another program created the file meanwhile"; break;
            case btr::NewNameResult::Failed: failure = "cannot put the new file in place"; break;
            }
        }
        removeBuilding();
        if (!failure.empty())
            throw Error(ShownPath(path) + ": " + failure + "; nothing was imported");
    }
    std::cerr << "imported " << lines.size() << " records into " << path << "\n";
    return 0;
}

int exportRecords(const RecordLayout &layout, const std::string &path, TerminalEncoding encoding)
{
    LayoutFile file(layout);
    openChecked(file, recordManagerPath(path), ShownPath(path), -2);
    file.SetLockMode(0);
    file.PrepareKey(0);
    std::string out;
    int n = 0;
    for (file.GetRecord(TBtrieve::GetFirst); file.Status == 0; file.GetRecord(TBtrieve::GetNext)) {
        ++n;
        std::string line;
        for (std::size_t f = 0; f < layout.fields.size(); ++f) {
            const std::string value = TrimRightSpaces(file.GetField(static_cast<int>(f)));
            if (value.find_first_of("\t\r\n") != std::string::npos)
                throw Error(ShownPath(path) + ": record " + std::to_string(n) + ", field " + std::to_string(f)
                            + " holds a tab or line break, which this text form cannot carry");
            if (f > 0)
                line += '\t';
            line += value;
        }
        if (encoding == TerminalEncoding::Utf8) {
            try {
                line = Cp932ToUtf8(line);
            } catch (const EncodingError &) {
                throw Error(ShownPath(path) + ": record " + std::to_string(n)
                            + " holds bytes that are not Shift-JIS text; use --encoding cp932");
            }
        }
        out += line;
        out += '\n';
    }
    if (file.Status != btr::StatusEndOfFile)
        throw Error(ShownPath(path) + ": reading record " + std::to_string(n + 1) + ": " + statusText(file.Status));
    std::cout << out << std::flush;
    return 0;
}

} // namespace

int runRecords(Args &args)
{
    const std::string command = args.positional("subcommand (create, import, export, restore or prune)");
    if (command == "restore")
        return runRestore(args);
    if (command == "prune")
        return runPrune(args);
    const RecordLayout &layout = layoutNamed(args.option("layout"));
    const auto encodingOption = args.option("encoding");
    const bool allowCut = args.flag("cut");
    const std::string path = args.positional("FILE");
    args.finish();
    if (command == "create") {
        if (encodingOption)
            throw UsageError("create takes no --encoding");
        return create(layout, path);
    }
    const TerminalEncoding encoding = parseEncoding(encodingOption);
    if (allowCut && command != "import")
        throw UsageError("only import takes --cut");
    if (command == "import")
        return import(layout, path, encoding, allowCut);
    if (command == "export")
        return exportRecords(layout, path, encoding);
    throw UsageError("unknown subcommand: " + command);
}

} // namespace mirvel::tool
