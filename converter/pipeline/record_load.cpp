#include "record_load.h"

#include "master_records.h"
#include "other_program_wait.h"
#include "run_rows.h"

#include "common/scope_exit.h"
#include "common/sjis.h"
#include "converter/productdata/Btrieve_torvi2.h"
#include "platform/btrcall.h"
#include "platform/lock_wait.h"

namespace mirvel {

int LoadRecords(MasterRecords &records, const LoadTarget &target, MainWindowPort &window,
                std::chrono::seconds lockWait, RunTimes &times, bool &fileRead)
{
    const btr::LockWaitLimit shortWaits(kLoadCallLockWait);
    const auto aborted = [&] { return window.flags().abortRequested; };
    // Abort is offered while the load waits for another program, not while it reads.
    bool offered = false;
    const ScopeExit withdraw([&] {
        if (offered)
            window.setActionEnabled(WindowAction::Abort, false);
    });
    const auto offerAbort = [&](bool on) {
        if (on != offered)
            window.setActionEnabled(WindowAction::Abort, on);
        offered = on;
    };
    static const std::string counting = ToCp932("□対象データの読み込み... ");
    static const std::string unit = ToCp932(" 件");
    static const std::string waiting = ToCp932(" (他のプログラムがロック中のため待っています: ");
    static const std::string seconds = ToCp932(" 秒)");
    std::int64_t n = 0;
    const auto waitingLine = [&](OtherProgramWait::Clock::duration left) {
        return counting + std::to_string(n) + unit + waiting + std::to_string(OtherProgramWait::shownSeconds(left))
               + seconds;
    };
    TBtrieve_torvi2 &file = records.file();
    std::string lastCode;
    // False when Abort was pressed while it waited.
    auto read = [&](int operation) -> bool {
        const StageClock clock(times.readMaster);
        OtherProgramWait wait;
        wait.begin(lockWait);
        for (bool last = false;;) {
            if (operation == TBtrieve::GetGreater)
                records.setCode(lastCode);
            file.PrepareKey(0);
            file.SetLockMode(0);
            file.GetRecord(operation);
            if (!IsLockStatus(file.Status) || last) {
                offerAbort(false);
                return true;
            }
            offerAbort(true);
            // Once more after the time is up: the lock may have gone meanwhile.
            const auto left = wait.left();
            last = left == OtherProgramWait::Clock::duration::zero();
            if (!OtherProgramWait::pause(window, waitingLine(left)))
                return false;
            // After a failed step the position is not to be trusted: go on after the last code read.
            if (n > 0)
                operation = TBtrieve::GetGreater;
        }
    };
    // A file that another program holds exclusively does not even open: wait for it too.
    OtherProgramWait openWait;
    openWait.begin(lockWait);
    for (bool last = false; IsLockStatus(records.openStatus()) && !last;) {
        offerAbort(true);
        const auto left = openWait.left();
        last = left == OtherProgramWait::Clock::duration::zero();
        if (!OtherProgramWait::pause(window, waitingLine(left)))
            return kLoadAborted;
        records.reopen();
    }
    offerAbort(false);
    if (IsLockStatus(records.openStatus()))
        return records.openStatus();
    if (!read(TBtrieve::GetFirst))
        return kLoadAborted;
    fileRead = file.Status == 0 || file.Status == btr::StatusEndOfFile;
    while (file.Status == 0) {
        {
            const StageClock clock(times.keepingRows);
            const auto [city, town, address] = records.lines();
            lastCode = records.code();
            target.rows.add(lastCode, records.name(), city, town, address);
            target.keys.add(lastCode);
        }
        ++n;
        window.replaceLastLine(counting + std::to_string(n) + unit);
        window.letMessagesRun();
        // Only a signal presses Abort while the load reads (the action is off):
        // a large master takes many seconds, and the user wants out.
        if (aborted() || !read(TBtrieve::GetNext))
            return kLoadAborted;
    }
    return file.Status;
}

} // namespace mirvel
