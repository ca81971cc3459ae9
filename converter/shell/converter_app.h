#pragma once
// The converter behind its window: connects the main window's commands (Open,
// Convert, Save, closing) to the work of the converter and shows its errors
// in the general error display. Owns the work; the window, the work database,
// the registry and the settings are the program's.

#include "converter/pipeline/converter_work.h"

#include <QObject>

#include <functional>

class QTimer;

namespace mirvel::shell {

class TMainForm;

class ConverterApplication : public QObject
{
    Q_OBJECT
public:
    ConverterApplication(TMainForm &form, WorkDatabase &database, const Registry &registry,
                         ConversionSettings &settings, ConversionDataSource conversionData);

    ConverterWork &work() { return m_work; }

    // The handlers behind the window's commands.
    void open();
    void convert();
    void save();
    bool closeQuery();
    bool close();
    void restore();

    // SIGTERM (a session that logs out): a running stage is stopped as Abort
    // stops it (a Save finishes its batch), then the program ends as Exit
    // ends it, without a question; idle, it ends at once.
    void terminate();

    // Before Open and Convert empty the list: a person's edits, exclusions
    // and checked marks that Save has not written are saved (Yes), dropped
    // (No), or the command is not done (Cancel). True when it may go on.
    bool reviewWorkMayGo();

private:
    // After a Save that went through (or was stopped): how many rows it
    // wrote and left, in the log.
    void logSaved(const SaveOutcome &outcome);
    // Whether the chosen master is there; says so in one error box when not.
    bool masterIsThere();
    // On when the chosen data has a backup and no work runs.
    void updateRestoreAction();
    // The general error display; standard error once the program is ending for a signal.
    void showError(const char *cp932) const;
    // Runs `step`; an error it raises is shown (after `beforeBox`). False
    // when one was.
    bool attempt(const std::function<void()> &step, const std::function<void()> &beforeBox = {});

    TMainForm &m_form;
    ConversionSettings &m_settings;
    const Registry &m_registry;
    ConverterWork m_work;
    // The user agreed to close while the analysis ran: the window closes
    // once the run has ended and the work database has been cleared.
    bool m_closeAfterRun = false;
    bool m_closeAgreed = false;
    // Ending for a signal: the window closes when the running stage ends.
    bool m_terminating = false;
    // Presses Abort again while a stage runs: a box that was open when the
    // signal came may have answered No to the question whether to stop.
    QTimer *m_pressAbort = nullptr;
    // After a stage has ended: the window closes, when it is ending.
    void closeIfTerminating();
};

} // namespace mirvel::shell
