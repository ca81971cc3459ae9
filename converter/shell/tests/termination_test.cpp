// SIGTERM and SIGINT reach the window program's event loop, also after
// another part of the program (the work database's client library, when it
// attaches) has installed handlers of its own: the first asks the program to
// end, a second ends it at once. Each case runs in a child process of its own.

#include "converter/shell/termination.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using mirvel::shell::BlockTerminationSignals;
using mirvel::shell::TerminationSignals;

// What the child tells its parent.
constexpr char kReady = 'R';
constexpr char kAsked = 'T';

[[noreturn]] void runChild(int tell)
{
    BlockTerminationSignals();
    // As the database client does on another thread: its own handlers, which
    // would end the child with status 7.
    std::thread([] {
        struct sigaction action = {};
        action.sa_handler = [](int) { ::_exit(7); };
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }).join();
    int argc = 1;
    char name[] = "termination";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminateRequested, &app,
                     [tell] { (void)!::write(tell, &kAsked, 1); });
    QTimer::singleShot(10000, [] { ::_exit(9); }); // a broken case ends, never hangs
    (void)!::write(tell, &kReady, 1);
    app.exec();
    ::_exit(0);
}

// The next byte from the child within `ms`, or 0.
char readWithin(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1)
        return 0;
    char c = 0;
    return ::read(fd, &c, 1) == 1 ? c : 0;
}

TEST(TerminationSignalsTest, TheFirstSignalAsksToEndAndASecondEndsAtOnce)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            runChild(pipeFds[1]);
        }
        ::close(pipeFds[1]);
        EXPECT_EQ(readWithin(pipeFds[0], 5000), kReady);
        ::kill(child, signal);
        EXPECT_EQ(readWithin(pipeFds[0], 5000), kAsked); // asked, not ended by the other handler
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(pipeFds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), signal);
    }
}

} // namespace
