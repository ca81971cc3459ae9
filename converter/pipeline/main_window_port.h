#pragma once
// What the work of the converter (open, convert, save, close) asks of its main
// window. The Qt window implements it by drawing; `mirvel convert` by writing
// to the terminal; the tests by recording every effect in order. The result
// list is not the window's: the work owns it (result_list.h), and a window
// shows it by observing it.
//
// All texts are CP932, as the system's messages are. Effects happen in the
// order the work calls them; an implementation shows them as they come.

#include "common/message_kinds.h"
#include "common/progress_log.h"

#include <cstddef>
#include <string>

namespace mirvel {

// The actions whose enabled state the work switches.
enum class WindowAction {
    Load,
    Convert,
    Abort,
    Save,
    Edit,
    Del,
};

// The flags of the main window.
struct MainWindowFlags
{
    bool abortRequested = false;
    bool analysisStopped = true; // no analysis runs
    bool loadingRecords = false;
    bool resultsSaved = true;
    bool updateRequested = false;
};

class MainWindowPort : public ProgressLog
{
public:
    virtual ~MainWindowPort() = default;

    // The window holds the flags; its handlers (Abort, the close query) and
    // the work both read and set them.
    virtual MainWindowFlags &flags() = 0;

    // The window is the progress log of the work (ProgressLog). This shows
    // the log as it is now, without running other window messages.
    virtual void repaintLog() = 0;

    // Processes the window messages that are waiting, so that the window
    // repaints and Abort or the close query can run in the middle of long work.
    void letMessagesRun() override = 0;

    virtual MessageAnswer showMessage(MessageKind kind, const std::string &text, MessageButtons buttons) = 0;

    virtual void setActionEnabled(WindowAction action, bool enabled) = 0;
    virtual bool isActionEnabled(WindowAction action) const = 0;

    // The first panel of the status bar.
    virtual void setStatusText(const std::string &text) = 0;
    // The busy mouse pointer, on or off.
    virtual void setBusy(bool busy) = 0;
};

// A confirmation with Yes and No; true for Yes.
bool Confirm(MainWindowPort &window, const std::string &question);

} // namespace mirvel
