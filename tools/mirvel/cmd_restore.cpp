// mirvel records restore: puts the backup that Save made (".old") back in
// place of a master, after keeping the current master as "<name>.new".
// mirvel records prune: removes older backup generations (".old.N").

#include "commands.h"

#include "common/error.h"
#include "converter/productdata/layouts.h"
#include "platform/file_names.h"
#include "platform/record_backup.h"

#include <iostream>

namespace mirvel::tool {

int runRestore(Args &args)
{
    const auto layoutName = args.option("layout");
    const auto from = args.option("from");
    const bool force = args.flag("force");
    const std::string file = args.positional("FILE");
    args.finish();
    if (!layoutName)
        throw UsageError("missing --layout kokm|adrm");
    if (*layoutName != "kokm" && *layoutName != "adrm")
        throw UsageError("unknown layout: " + *layoutName + " (kokm or adrm)");
    const RecordLayout &layout = *layoutName == "kokm" ? KokmLayout() : AdrmLayout();

    // The file as the converter finds it, whatever the letter case of its name.
    const std::filesystem::path master = ResolveNameCase(std::filesystem::absolute(file));
    const std::filesystem::path newest = BackupPath(master);
    std::filesystem::path backup = newest;
    if (from) {
        // "--from 2" names "<master>.old.2"; anything else is a path.
        const bool number = !from->empty() && from->find_first_not_of("0123456789") == std::string::npos;
        backup = number ? std::filesystem::path(newest.string() + "." + *from) : std::filesystem::path(*from);
    }
    std::filesystem::path kept = master;
    kept.replace_extension(".new");

    std::error_code ec;
    if (!std::filesystem::exists(backup, ec))
        throw Error("no backup " + ShownPath(backup));
    // SQLite's words for a folder are "disk I/O error": say what it is.
    if (std::filesystem::is_directory(backup, ec))
        throw Error("not restored: " + ShownPath(backup) + " is a folder, not a backup of a record file");
    if (std::filesystem::is_directory(master, ec))
        throw Error("not restored: " + ShownPath(master) + " is a folder, not a record file");
    const RestoreOutcome outcome = RestoreBackup(master, backup, kept, layout.recordLength, force);
    if (!outcome.done)
        throw Error("not restored: " + outcome.problem);
    std::cout << "restored " << outcome.records << " records from " << backup.string() << " into " << master.string()
              << "\n";
    if (outcome.keptCurrent)
        std::cout << "the file as it was is kept as " << kept.string() << "\n";
    return 0;
}

int runPrune(Args &args)
{
    const auto keepText = args.option("keep");
    const std::string file = args.positional("FILE");
    args.finish();
    std::size_t keep = 0;
    if (keepText) {
        if (keepText->empty() || keepText->size() > 6 || keepText->find_first_not_of("0123456789") != std::string::npos)
            throw UsageError("--keep takes a number of generations: " + *keepText);
        keep = std::stoul(*keepText);
    }
    const std::filesystem::path master = ResolveNameCase(std::filesystem::absolute(file));
    const PruneOutcome outcome = PruneBackups(master, keep);
    for (const auto &removed : outcome.removed)
        std::cout << "removed " << removed.string() << "\n";
    if (!outcome.done)
        throw std::runtime_error("not pruned: " + outcome.problem);
    std::cout << BackupPath(master).string() << " (the original of the last Save) stays";
    if (keep > 0)
        std::cout << ", with the " << keep << " latest older generations";
    std::cout << "\n";
    return 0;
}

} // namespace mirvel::tool
