#pragma once
// kelpo's start-up, one for its window and for --headless: the program
// directory must be writable, mirvel.ini gives the CA file of https servers,
// kelpo.ini is read into the run. What the user must hear of it is handed
// back as notices (CP932); the window shows them as boxes, --headless prints
// them on standard error.

#include "common/message_kinds.h"
#include "updater/update_run.h"

#include <optional>
#include <string>
#include <vector>

namespace mirvel::updater {

struct StartupNotice
{
    MessageKind kind;
    std::string text;             // CP932
    bool settingsMissing = false; // kelpo.ini cannot be read: the window titles it with the program's name
};

// Before any window or run: whether the program directory `programDir` can
// take the downloads (`refusal` when not: nothing may start), and mirvel.ini's
// UpdateCaFile; a mirvel.ini that cannot be read is a notice and leaves the
// system's CA store.
struct StartupCheck
{
    std::optional<std::string> refusal; // CP932
    std::string caFile;
    std::vector<StartupNotice> notices;
};
StartupCheck CheckStartup(const std::string &programDir);

// kelpo.ini into `run`. Without it the run goes on, and no description's
// target matches; a line it ignores keeps its setting's default.
std::vector<StartupNotice> ReadRunSettings(UpdateRun &run);

} // namespace mirvel::updater
