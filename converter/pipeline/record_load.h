#pragma once
// The load: every record of the chosen master, numbered from 0 in key order,
// into the run's rows (RunRows, which the searches read) and its code into the
// run's LoadedKeys. Another program's lock on the file is waited for,
// a bounded time at each read, with the wait shown in the log.

#include "main_window_port.h"
#include "run_times.h"

#include <chrono>

namespace mirvel {

class LoadedKeys;
class MasterRecords;
class RunRows;

// The load stopped for Abort (no status of the record manager is negative).
inline constexpr int kLoadAborted = -1;
// How long one call of the record manager in the load waits for another
// program's lock on the whole file before the load looks at Abort again.
inline constexpr auto kLoadCallLockWait = std::chrono::milliseconds(250);

// Where the records of a load go.
struct LoadTarget
{
    RunRows &rows;
    LoadedKeys &keys;
};

// Loads every record of `records` into `target`. `fileRead` says, from the
// first read on, whether the file could be read (an empty one included).
// Returns the status that ended the reading: end of file, why it stopped, or
// kLoadAborted. Abort (Ctrl-C, SIGTERM) is answered within a second also while
// it waits for a lock: no call of the record manager waits longer than
// kLoadCallLockWait, the window's messages run between two calls, and Abort
// can be pressed while the load waits. `lockWait` bounds each wait.
int LoadRecords(MasterRecords &records, const LoadTarget &target, MainWindowPort &window,
                std::chrono::seconds lockWait, RunTimes &times, bool &fileRead);

} // namespace mirvel
