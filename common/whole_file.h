#pragma once
// Reading a whole file from outside into memory, with a limit: the
// conversion data, the registry export, the update utility's settings and
// update description, the files the command-line tool is given.

#include "common/error.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace mirvel {

// Why a file could not be read. The text names the file and the reason
// (CP932, like every message); a caller with a message of its own for the
// file it reads chooses it by `reason()`.
class FileReadError : public Error
{
public:
    enum class Reason {
        Missing,
        Directory,
        NotAFile,   // a named pipe, a device, a socket: never opened
        Unreadable, // it exists but cannot be opened: rights, a broken link
        ReadError,  // opened, but reading failed part way
        TooLarge,   // more than the limit, or a device that never ends
    };

    FileReadError(Reason reason, const std::string &message)
        : Error(message)
        , m_reason(reason)
    {
    }
    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

// Raises FileReadError naming `file` unless it is a regular file (or a link
// to one): missing, a folder, a named pipe, a device or a socket. Every
// reader of a file from outside asks this before it opens the file, so that
// none waits for ever on a pipe that nobody writes or reads a device that
// never ends.
void RequireRegularFile(const std::filesystem::path &file);

// The bytes of `file`, at most `maxBytes` of them; anything else raises
// FileReadError. Only a regular file is read (RequireRegularFile).
std::string ReadWholeFile(const std::filesystem::path &file, std::uintmax_t maxBytes);

// The path for a message: as the file system names it (UTF-8 here) in CP932,
// or the bytes as they are where CP932 lacks a character of it.
std::string ShownPath(const std::filesystem::path &file);

} // namespace mirvel
