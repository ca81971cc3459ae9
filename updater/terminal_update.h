#pragma once
// `kelpo --headless URL`: the window's update run on the terminal, for
// administrators and scripts. The log goes to standard output line by line
// (UTF-8; a replaced line is printed anew), boxes to standard error, the
// progress to standard error when that is a terminal. Ctrl-C (or SIGTERM,
// taken by the program's Interrupts) aborts the run as Abort does; a second
// one ends the program at once.
// Nothing is started after an update.

#include "updater/update_run.h"

#include "common/interrupts.h"

#include <QString>

#include <string>

namespace mirvel::updater {

// The exit statuses of kelpo --headless.
enum class HeadlessExit {
    Installed = 0,
    UpToDate = 0,        // the signed description is the one installed last: nothing to do
    Refused = 1,         // the description is invalid, not for this program, its signature
                         // missing or wrong, older than the one installed or expired, or a
                         // digest differs: nothing installed
    Usage = 2,           // wrong arguments
    Failed = 3,          // a transfer failed or the program directory cannot be written: nothing installed
    PartlyInstalled = 4, // an installation failed after some files were replaced
    Aborted = 130,       // Ctrl-C: nothing installed
};

HeadlessExit HeadlessExitOf(UpdateOutcome outcome);

// Runs one update for `url` on the program directory of `programPath`, with
// the CA file `caFile` when not empty; `interrupts` press Abort. A
// QCoreApplication must exist.
HeadlessExit RunHeadless(const std::string &programPath, const QString &url, const std::string &caFile,
                         const Interrupts &interrupts);

} // namespace mirvel::updater
