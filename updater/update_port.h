#pragma once
// What an update run asks of the window it runs in: kelpo's window (TForm1)
// draws it, `kelpo --headless` writes it to the terminal, the tests record it.
// Effects come in the order the run calls them. Every text is CP932, as the
// system's messages are; whoever shows it converts it.

#include "common/message_kinds.h"

#include <QtGlobal>

#include <string>

namespace mirvel::updater {

class UpdatePort
{
public:
    virtual ~UpdatePort() = default;

    // The log: append a line, or replace the last one.
    virtual void appendLogLine(const std::string &line) = 0;
    virtual void replaceLastLogLine(const std::string &line) = 0;

    // The progress display: body bytes received of the expected total (0
    // when the answer announced none), or a text of its own.
    virtual void showProgress(qint64 received, qint64 total) = 0;
    virtual void setProgressText(const std::string &text) = 0;

    // A modal box with a single OK button; returns once it is closed.
    virtual void showMessage(MessageKind kind, const std::string &text) = 0;

    // Lets waiting window messages (Abort, a repaint) run.
    virtual void letMessagesRun() = 0;

    // Every file is in place and the log says so: the window announces the
    // program and closes to start it. Called while the run's numbered files
    // still exist; the run cleans up once this returns.
    virtual void updateInstalled() = 0;
};

} // namespace mirvel::updater
