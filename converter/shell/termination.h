#pragma once
// SIGTERM and SIGINT for the window program. A session that logs out sends
// SIGTERM (and later kills); the program ends as Exit ends it, without a
// question. The signals are blocked in every thread before the first one is
// started (BlockTerminationSignals, first thing in main): the work database's
// client library installs handlers of its own when it attaches, which would
// end the connection under the program ("connection shutdown") instead. A
// signalfd read on the window's event loop takes them, one at a time: the
// first asks the program to end (terminateRequested); a second ends it at
// once, as the signal would have.

#include <QObject>

class QSocketNotifier;

namespace mirvel::shell {

// Blocks SIGTERM and SIGINT in the calling thread and in every thread it
// starts later. Call before anything starts a thread (QApplication does).
void BlockTerminationSignals();

// Whether SIGTERM or SIGINT waits to be read, asked from any thread: the work
// database's watch on a call that does not return asks it while the window's
// thread is inside that call and cannot read the signal. The signal stays
// there for the window to read when the call ends.
bool TerminationSignalPending();

class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // Whether a signal came.
    bool requested() const { return m_requested; }

signals:
    void terminateRequested();

private:
    void readSignal();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    bool m_requested = false;
};

} // namespace mirvel::shell
