// mirvel: the command-line side of the converter. Texts on the terminal are
// UTF-8 unless a subcommand's --encoding option says cp932. Every exception's
// text is CP932, as every message of the system is (docs/architecture.md,
// "Errors"): one way to print them all.

#include "commands.h"

#include "common/deployment_settings.h"
#include "converter/engine/conversion_data.h"
#include "converter/engine/postal_towns.h"
#include "mirvel_version.h"

#include <array>
#include <iostream>

namespace {

struct Group
{
    std::string_view name;
    int (*run)(mirvel::tool::Args &);
    std::string_view usage;
};

// One row per subcommand group.
constexpr std::array kGroups{
    Group{"cvdata", mirvel::tool::runCvdata,
          "cvdata unpack IN OUT | cvdata pack IN OUT | cvdata check [FILE] [--postal FILE]\n"
          "        cvdata build --mergers DIR --postal FILE [--codes DIR --changes FILE] [--out FILE]\n"
          "        [--plain] [--from YYYY/MM/DD] [--to YYYY/MM/DD] [--version TEXT]"},
    Group{"rewrite", mirvel::tool::runRewrite,
          "rewrite [--conversion-data FILE] [--default-prefecture TEXT] [--from YYYY/MM/DD]\n"
          "        [--to YYYY/MM/DD] [--input-encoding utf-8|cp932]\n"
          "        [--format jsonl|table|csv] [--encoding cp932|utf-8] [--only alternatives|check]"},
    Group{"convert", mirvel::tool::runConvert,
          "convert [--system 0|1] [--data 0|1] [--default-prefecture TEXT] [--from YYYY/MM/DD]\n"
          "        [--to YYYY/MM/DD] [--conversion-data FILE] [--work-database FILE] [--registry FILE]\n"
          "        [--data-folder DIR (kept for the product, as the window keeps a chosen folder)]\n"
          "        [--format table|jsonl|csv] [--encoding cp932|utf-8] [--only alternatives|check|fit]\n"
          "        [--save] [--yes]"},
    Group{"workdb", mirvel::tool::runWorkdb, "workdb create PATH | workdb check [--server HOST] PATH"},
    Group{"records", mirvel::tool::runRecords,
          "records create --layout kokm|adrm FILE\n"
          "        records import|export --layout kokm|adrm FILE [--encoding utf-8|cp932] [--cut (import)]\n"
          "        records restore --layout kokm|adrm FILE [--from BACKUP|N] [--force]\n"
          "        records prune FILE [--keep N]"},
    Group{"registry", mirvel::tool::runRegistry,
          "registry show [--registry FILE] [--encoding utf-8|cp932]"},
};

void printUsage(std::ostream &out)
{
    out << "usage: mirvel GROUP ...\n";
    for (const auto &g : kGroups)
        out << "  mirvel " << g.usage << "\n";
    out << "  mirvel --help | --version\n";
}

int usage()
{
    printUsage(std::cerr);
    return 2;
}

// The shipped data, in data/ beside the program's real file (a link such as
// /usr/bin/mirvel leads there): what `rewrite`, `convert` and `cvdata check`
// read when no option names another file.
int help()
{
    const auto programDir = mirvel::ProgramDirectory();
    printUsage(std::cout);
    std::cout << "\nThe shipped data, read when no option names another file:\n"
              << "  conversion data  " << mirvel::ConversionDataPath(programDir).string() << "\n"
              << "  postal towns     " << mirvel::PostalTownsPath(programDir).string() << "\n";
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string_view name = argv[1];
    if (name == "--help" || name == "-h" || name == "help")
        return help();
    if (name == "--version") {
        std::cout << "mirvel " << MIRVEL_VERSION << "\n";
        return 0;
    }
    for (const auto &g : kGroups) {
        if (g.name != name)
            continue;
        if (argc == 3 && (std::string_view(argv[2]) == "--help" || std::string_view(argv[2]) == "-h"))
            return help();
        int status = 1;
        try {
            mirvel::tool::Args args(mirvel::tool::ProgramArguments(argc, argv, 2));
            status = g.run(args);
            // Output is only done when it reached its file: a full disk fails at the last flush.
            // A command that failed has said why already (its output's failure too): one message.
            std::cout.flush();
            if (status == 0)
                mirvel::tool::CheckOutput(std::cout);
            return status;
        } catch (const mirvel::tool::UsageError &e) {
            std::cerr << "mirvel " << name << ": " << e.what() << "\nusage: mirvel " << g.usage << "\n";
            return 2;
        } catch (const std::exception &e) {
            mirvel::tool::printError(e.what());
            return status != 0 ? status : 1;
        }
    }
    return usage();
}
