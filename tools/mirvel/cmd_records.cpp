// mirvel records: make, fill and dump record files of the two masters.
// The text form is one record per line, the field values in layout order
// separated by TAB.

#include "commands.h"

#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"
#include "converter/productdata/Delspc.h"
#include "converter/productdata/layout_file.h"
#include "platform/btrcall.h"
#include "platform/file_names.h"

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

// A path from the command line in CP932, for messages.
std::string shown(const std::string &path)
{
    return Cp932Path(path).value_or(path);
}

std::string recordManagerPath(const std::string &path)
{
    const auto cp932 = Cp932Path(std::filesystem::absolute(path));
    if (!cp932)
        throw Error("the path " + path + " has characters that Shift-JIS lacks"); // shown as it came
    return *cp932;
}

std::string statusText(int32_t status)
{
    switch (status) {
    case btr::StatusDuplicateKey: return "duplicate key value (status 5)";
    case btr::StatusFileNotFound: return "file not found (status 12)";
    case btr::StatusNotARecordFile: return "not a record file (status 30)";
    case btr::StatusFileExists: return "the file exists already (status 59)";
    case btr::StatusRecordLocked: return "record locked (status 84)";
    default: return "status " + std::to_string(status);
    }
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
        throw Error(shown(path) + ": " + statusText(status));
    return 0;
}

// All lines or none: the records go in inside one transaction, so a bad line
// leaves the file as it was.
int import(const RecordLayout &layout, const std::string &path, TerminalEncoding encoding)
{
    const std::string input(std::istreambuf_iterator<char>(std::cin), {});
    const std::string target = recordManagerPath(path);
    std::error_code ec;
    const bool created = !std::filesystem::exists(ResolveNameCase(path), ec);
    if (created)
        create(layout, path);
    int imported = 0;
    {
        LayoutFile file(layout);
        openChecked(file, target, shown(path), 0);
        if (file.Execute(TBtrieve::BeginTransaction) != 0)
            throw Error(shown(path) + ": " + statusText(file.Status));
        std::string failure;
        const std::vector<std::string> lines = SplitLines(input);
        for (std::size_t n = 0; n < lines.size() && failure.empty(); ++n) {
            const std::string where = "line " + std::to_string(n + 1) + ": ";
            if (lines[n].empty())
                continue;
            std::string text;
            try {
                text = fromTerminal(lines[n], encoding);
            } catch (const EncodingError &) {
                failure = where + "not UTF-8 text, or a character that Shift-JIS lacks";
                break;
            }
            std::vector<std::string> values;
            for (std::size_t from = 0;;) {
                const std::size_t tab = text.find('\t', from);
                values.push_back(text.substr(from, tab - from));
                if (tab == std::string::npos)
                    break;
                from = tab + 1;
            }
            if (values.size() > layout.fields.size()) {
                failure = where + std::to_string(values.size()) + " values; the layout has "
                          + std::to_string(layout.fields.size()) + " fields";
                break;
            }
            values.resize(layout.fields.size());
            for (std::size_t f = 0; f < values.size(); ++f)
                file.SetField(static_cast<int>(f),
                              PadRightSpaces(values[f], static_cast<std::size_t>(layout.fields[f].length)));
            file.PrepareKey(0);
            file.RecordCurrent = false;
            if (file.WriteRecord() != 0)
                failure = where + statusText(file.Status);
            else
                ++imported;
        }
        if (!failure.empty()) {
            file.Execute(TBtrieve::AbortTransaction);
            file.CloseFile();
            if (created) {
                std::filesystem::remove(ResolveNameCase(path), ec);
                std::filesystem::remove(ResolveNameCase(path).string() + ".lck", ec);
            }
            throw Error(shown(path) + ": " + failure + "; nothing was imported");
        }
        if (file.Execute(TBtrieve::EndTransaction) != 0)
            throw Error(shown(path) + ": " + statusText(file.Status) + "; nothing was imported");
    }
    std::cerr << "imported " << imported << " records into " << path << "\n";
    return 0;
}

int exportRecords(const RecordLayout &layout, const std::string &path, TerminalEncoding encoding)
{
    LayoutFile file(layout);
    openChecked(file, recordManagerPath(path), shown(path), -2);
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
                throw Error(shown(path) + ": record " + std::to_string(n) + ", field " + std::to_string(f)
                            + " holds a tab or line break, which this text form cannot carry");
            if (f > 0)
                line += '\t';
            line += value;
        }
        if (encoding == TerminalEncoding::Utf8) {
            try {
                line = Cp932ToUtf8(line);
            } catch (const EncodingError &) {
                throw Error(shown(path) + ": record " + std::to_string(n)
                            + " holds bytes that are not Shift-JIS text; use --encoding cp932");
            }
        }
        out += line;
        out += '\n';
    }
    if (file.Status != btr::StatusEndOfFile)
        throw Error(shown(path) + ": reading record " + std::to_string(n + 1) + ": " + statusText(file.Status));
    std::cout << out << std::flush;
    return 0;
}

} // namespace

int runRecords(Args &args)
{
    const std::string command = args.positional("subcommand (create, import, export or restore)");
    if (command == "restore")
        return runRestore(args);
    const RecordLayout &layout = layoutNamed(args.option("layout"));
    const auto encodingOption = args.option("encoding");
    const std::string path = args.positional("FILE");
    args.finish();
    if (command == "create") {
        if (encodingOption)
            throw UsageError("create takes no --encoding");
        return create(layout, path);
    }
    const TerminalEncoding encoding = parseEncoding(encodingOption);
    if (command == "import")
        return import(layout, path, encoding);
    if (command == "export")
        return exportRecords(layout, path, encoding);
    throw UsageError("unknown subcommand: " + command);
}

} // namespace mirvel::tool
