// mirvel registry show: the registry values the converter reads, and the data
// file each product leads to.

#include "commands.h"

#include "common/deployment_settings.h"
#include "common/error.h"
#include "common/sjis.h"
#include "converter/productdata/Adrm.h"
#include "converter/productdata/data_folder_choice.h"
#include "converter/productdata/Kokm.h"
#include "platform/file_names.h"
#include "platform/record_manager_entry.h"
#include "platform/registry.h"

#include <filesystem>
#include <iostream>

namespace mirvel::tool {
namespace {

// A missing value or one of the wrong type comes back as words, not as an exception, so the
// listing in runRegistry goes on to the next value.
std::string describe(const Registry &registry, std::string_view key, std::string_view name,
                     TerminalEncoding encoding)
{
    const auto value = registry.readValue(key, name);
    if (!value)
        return "(missing)";
    switch (value->type) {
    case RegistryType::String:
        // The quotes keep an empty string, shown as "", apart from a missing value, and make
        // spaces at either end visible.
        return std::string(1, '"').append(toTerminal(value->text, encoding)).append(1, '"');
    case RegistryType::Dword:
        return "dword " + std::to_string(value->number) + " (not a string: the converter stops)";
    default:
        return "a value of another type (not a string: the converter stops)";
    }
}

// The record classes' messages, as lines of the report.
class PrintedMessages : public RecordMessages
{
public:
    explicit PrintedMessages(TerminalEncoding encoding)
        : m_encoding(encoding)
    {
    }
    // The message arrives in CP932, so the prefix is brought to CP932 before the two are joined;
    // the whole line is then converted for the terminal once.
    void showConfirmation(const std::string &cp932Text) override
    {
        std::cout << "  " << toTerminal(ToCp932("確認: ") + cp932Text, m_encoding) << "\n";
    }

private:
    TerminalEncoding m_encoding;
};

bool exists(const std::string &cp932Path)
{
    // A path with no native form counts as missing, and so does one whose lookup fails: the
    // error_code overload returns false then instead of throwing.
    const auto native = NativePath(cp932Path);
    std::error_code ec;
    return native && std::filesystem::exists(*native, ec);
}

} // namespace

int runRegistry(Args &args)
{
    const std::string command = args.positional("subcommand (show)");
    const auto file = args.option("registry");
    const TerminalEncoding encoding = parseEncoding(args.option("encoding"));
    args.finish();
    if (command != "show")
        throw UsageError("unknown subcommand: " + command);

    // Only the registry is replaced by --registry; the chosen folders further down still come from
    // the user's own settings file.
    std::unique_ptr<Registry> products = file ? std::make_unique<RegFileRegistry>(*file)
                                              : OpenUserRegistry(DeploymentSettings::forProgram());
    std::cout << "registry: " << toTerminal(products->location(), encoding) << "\n";
    for (const auto &[key, name] : {std::pair{"torvi\\CNTF", "DDF"}, std::pair{"nerikamaru\\CNTF", "Rendo"},
                                    std::pair{"nerikamaru\\CNTF", "DDF"}})
        std::cout << "  " << key << "\\" << name << " = " << describe(*products, key, name, encoding) << "\n";
    // The folders the user chose, which the converter reads where the registry's do not serve.
    const DataFolderChoices choices(UserSettingsFile());
    std::cout << "chosen data folders: " << toTerminal(ShownPath(choices.file()), encoding) << "\n";
    for (const char *key : {"torvi\\CNTF", "nerikamaru\\CNTF"})
        if (const auto folder = choices.folderFor(key))
            std::cout << "  " << key << " = \"" << toTerminal(*folder, encoding) << "\"\n";
    // The values listed above were read from products directly. From here on lookups go through
    // this wrapper, so a data directory below can differ from the registry value printed for it.
    const auto registry = std::make_unique<ChosenFolderRegistry>(*products, choices);

    // Why the masters below cannot be opened, when no record manager can be used.
    if (const auto problem = btr::RecordManagerProblem())
        std::cout << "record manager: " << *problem << "\n";

    // Becomes 1 as soon as one product fails and stays so: if product A throws and product B
    // opens, both are reported and the exit status is 1. A product without a data directory leaves
    // it unchanged.
    int status = 0;
    for (int system : {ProductA, ProductB}) {
        // Made anew for each product, so the TargetData set for the first does not carry over to
        // the second.
        ConversionSettings settings = ConversionSettings::withDefaults(Today());
        settings.TargetSystem = system;
        std::cout << (system == ProductA ? "product A" : "product B") << " (TargetSystem " << system << "): ";
        try {
            const std::string directory = TBtrieve_torvi2(settings, *registry).GetDataDirectory();
            if (directory.empty()) {
                std::cout << "no data directory\n";
                continue;
            }
            std::cout << "data directory \"" << toTerminal(directory, encoding) << "\"\n";
            for (int data : {CustomerMaster, AddressMaster}) {
                settings.TargetData = data;
                // A missing file is only reported here; opening the masters is still tried
                // afterwards.
                const std::string path = DataFilePath(settings, *registry);
                std::cout << "  " << toTerminal(path, encoding) << (exists(path) ? " (exists)" : " (missing)")
                          << "\n";
            }
            // Open both masters as the load does, so that their messages show.
            PrintedMessages messages(encoding);
            // Constructing the two objects is all that is wanted of them. messages is declared
            // first so that it outlives both, and if this constructor throws, the address master
            // is not tried.
            TKokm kokm(settings, *registry, messages);
            TAdrm adrm(settings, *registry, messages);
        } catch (const Error &e) {
            // Caught inside the loop so that the next product still gets its turn; an exception
            // not derived from Error ends the command.
            std::cout << toTerminal(e.what(), encoding) << "\n";
            status = 1;
        }
    }
    return status;
}

} // namespace mirvel::tool
