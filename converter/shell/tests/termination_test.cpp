// SIGTERM and SIGINT reach the window program's event loop, also after
// another part of the program (the work database's client library, when it
// attaches) has installed handlers of its own: the first asks the program to
// end, a second ends it at once. Each case runs in a child process of its own.

#include "converter/shell/termination.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using mirvel::shell::BlockTerminationSignals;
using mirvel::shell::TerminationSignalPending;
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

// The window program on a copy of its directory: SIGTERM during the start-up
// (the splash and its connection test, the signal pending as the work
// database attaches) ends it quietly, and SIGTERM to the idle main window
// closes it as Exit does; both with status 0, no box, no database error.
// The work database's watch asks from its own thread while the window's thread
// is inside a call: a signal sent then is seen there, and stays for the
// window's event loop to read.
TEST(TerminationSignalsTest, APendingSignalIsSeenFromAnotherThreadAndStaysToBeRead)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        BlockTerminationSignals();
        const auto seenElsewhere = [] {
            bool seen = false;
            std::thread([&seen] { seen = TerminationSignalPending(); }).join();
            return seen;
        };
        if (seenElsewhere())
            ::_exit(2); // nothing sent yet
        ::kill(::getpid(), SIGTERM);
        if (!seenElsewhere())
            ::_exit(3);
        int argc = 1;
        char name[] = "termination";
        char *argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        TerminationSignals termination;
        bool asked = false;
        QObject::connect(&termination, &TerminationSignals::terminateRequested, &app, [&] {
            asked = true;
            app.quit();
        });
        QTimer::singleShot(10000, [] { ::_exit(9); });
        app.exec();
        if (!asked)
            ::_exit(4);
        ::_exit(TerminationSignalPending() ? 5 : 0); // read: no longer pending
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WindowProgramSignalsTest, SigtermEndsTheProgramQuietly)
{
    namespace fs = std::filesystem;
    for (const bool idle : {false, true}) {
        SCOPED_TRACE(idle ? "the idle main window" : "during the start-up");
        const fs::path dir = fs::temp_directory_path() / ("mirvel-sigterm-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "data");
        fs::copy_file(MIRVEL_BTR, dir / "mirvel_btr");
        fs::copy_file(MIRVEL_WORK_DATABASE, dir / "data" / "DAT.FDB");
        const fs::path errors = dir / "stderr";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::freopen(errors.c_str(), "w", stderr);
            const std::string program = (dir / "mirvel_btr").string();
            ::execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // The program has blocked the signals: from here they are its to take.
        const auto blocked = [child] {
            std::ifstream status("/proc/" + std::to_string(child) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.starts_with("SigBlk:"))
                    return (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGTERM - 1))) != 0;
            return false;
        };
        for (int i = 0; i < 2000 && !blocked(); ++i)
            ::usleep(1000);
        ASSERT_TRUE(blocked());
        if (idle)
            std::this_thread::sleep_for(std::chrono::seconds(4)); // the start-up is over by then
        ::kill(child, SIGTERM);
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 300 && ended == 0; ++i) {
            ended = ::waitpid(child, &status, WNOHANG);
            if (ended == 0)
                ::usleep(100000);
        }
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "still running 30 s after SIGTERM";
        }
        std::ifstream in(errors);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "status " + std::to_string(WEXITSTATUS(status)))
            << "\n" << text;
        EXPECT_EQ(text.find("connection shutdown"), std::string::npos) << text;
        EXPECT_EQ(text.find("を開けません"), std::string::npos) << text;
        if (!idle)
            EXPECT_NE(text.find("ended by a signal during the start-up"), std::string::npos) << text;
        fs::remove_all(dir);
    }
}

} // namespace
