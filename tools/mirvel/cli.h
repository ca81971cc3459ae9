#pragma once
// Small helpers for the subcommands of `mirvel`: argument reading, terminal
// encodings and error reporting.

#include "common/whole_file.h" // ShownPath: a path in a message

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::tool {

// A usage mistake: reported with the usage text, exit status 2.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The arguments of one subcommand: options ("--name value" or "--name=value",
// flags without value) and positional arguments, taken in any order.
class Args
{
public:
    Args(std::vector<std::string> args);

    bool empty() const { return m_args.empty(); }
    // The next positional argument, or a UsageError naming `what`.
    std::string positional(std::string_view what);
    // The next positional argument, or nothing when none is left.
    std::optional<std::string> optionalPositional();
    std::optional<std::string> option(std::string_view name);
    bool flag(std::string_view name);
    // Fails on anything not taken yet.
    void finish() const;

private:
    std::vector<std::string> m_args;
};

enum class TerminalEncoding {
    Utf8,
    Cp932,
};

TerminalEncoding parseEncoding(const std::optional<std::string> &value);

// Text from the terminal to CP932, and CP932 to the terminal (lossy: bytes that
// do not decode are shown as U+FFFD).
std::string fromTerminal(std::string_view text, TerminalEncoding encoding);
std::string toTerminal(std::string_view cp932, TerminalEncoding encoding);

// The arguments from `first` on (arguments.cpp: as the program got them;
// arguments_windows.cpp: decoded from the system's wide command line into
// CP932, so that no character is lost to another code page).
std::vector<std::string> ProgramArguments(int argc, char **argv, int first);
// A text argument (not a path) in CP932, decoded in the encoding the system
// uses for arguments (the locale's on Linux, CP932 on Windows), never in the
// encoding that an option names for standard input. UsageError when it does
// not decode.
std::string fromArgument(std::string_view argument);

// Every message of `mirvel` is CP932, as every message of the system is: the
// texts of `Error` and of any other exception a command lets out (ASCII is
// CP932 too). main prints them all one way: on standard error, in UTF-8.
void printError(std::string_view cp932Message);

void writeFile(const std::string &path, std::string_view bytes);

// Output that could not be written (a full disk, /dev/full): raises an Error
// naming `what` and the cause, so that a command ends with status 1 instead
// of 0 with its output cut. Called after each row of a long output and by
// main once a command has ended, after the last flush.
void CheckOutput(std::ostream &out, std::string_view what = "standard output");

} // namespace mirvel::tool
