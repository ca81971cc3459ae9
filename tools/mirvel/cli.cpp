/*
 * Takes a subcommand's arguments apart and carries text and errors between the program and its
 * terminal. Args removes each argument as it is read, so a command asks for its options and flags
 * first, then for positional arguments, and calls finish() last to reject leftovers. In another
 * order, the "csv" of "--format csv" would be taken as positional. Wrong usage raises UsageError,
 * a failed write Error.
 */
#include "cli.h"

#include "common/sjis.h"
#include "common/error.h"
#include "platform/file_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace mirvel::tool {

Args::Args(std::vector<std::string> args)
    : m_args(std::move(args))
{
}

std::string Args::positional(std::string_view what)
{
    for (auto it = m_args.begin(); it != m_args.end(); ++it) {
        // Just "--" with something after it marks an option; "-", "--" and "-x" count as
        // positional.
        if (it->size() > 2 && it->starts_with("--"))
            continue;
        std::string value = *it;
        m_args.erase(it);
        return value;
    }
    throw UsageError("missing " + std::string(what));
}

std::optional<std::string> Args::optionalPositional()
{
    // The same test as in positional(), so that call finds an argument and its empty name reaches
    // no message.
    for (const std::string &arg : m_args)
        if (!(arg.size() > 2 && arg.starts_with("--")))
            return positional("");
    return std::nullopt;
}

std::optional<std::string> Args::option(std::string_view name)
{
    const std::string flagText = "--" + std::string(name);
    for (auto it = m_args.begin(); it != m_args.end(); ++it) {
        if (*it == flagText) {
            if (it + 1 == m_args.end())
                throw UsageError(flagText + " needs a value");
            // Copied before the erase, which moves later arguments into these places.
            std::string value = *(it + 1);
            m_args.erase(it, it + 2);
            return value;
        }
        // The "=" keeps "--from" from matching "--from-x". "--from=" gives an empty value, and
        // "--from=a=b" gives "a=b".
        if (it->starts_with(flagText + "=")) {
            std::string value = it->substr(flagText.size() + 1);
            m_args.erase(it);
            return value;
        }
    }
    return std::nullopt;
}

bool Args::flag(std::string_view name)
{
    const std::string flagText = "--" + std::string(name);
    auto it = std::find(m_args.begin(), m_args.end(), flagText);
    if (it == m_args.end())
        return false;
    // Removes one occurrence; a repeated flag stays behind and makes finish() fail.
    m_args.erase(it);
    return true;
}

void Args::finish() const
{
    if (!m_args.empty())
        throw UsageError("unexpected argument: " + m_args.front());
}

TerminalEncoding parseEncoding(const std::optional<std::string> &value)
{
    if (!value || *value == "utf-8" || *value == "utf8")
        return TerminalEncoding::Utf8;
    if (*value == "cp932")
        return TerminalEncoding::Cp932;
    throw UsageError("unknown encoding: " + *value + " (utf-8 or cp932)");
}

// Stricter than toTerminal: UTF-8 text that CP932 cannot hold raises an EncodingError, while CP932
// input passes through unchecked.
std::string fromTerminal(std::string_view text, TerminalEncoding encoding)
{
    return encoding == TerminalEncoding::Utf8 ? Utf8ToCp932(text) : std::string(text);
}

std::string toTerminal(std::string_view cp932, TerminalEncoding encoding)
{
    return encoding == TerminalEncoding::Utf8 ? Cp932ToUtf8Lossy(cp932) : std::string(cp932);
}

void printError(std::string_view cp932Message)
{
    std::cerr << "mirvel: " << Cp932ToUtf8Lossy(cp932Message) << std::endl;
}

void writeFile(const std::string &path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, because buffered bytes may be written only here and the destructor
    // would hide a failure. A failed open shows up in the same test.
    out.close();
    if (!out)
        throw Error("cannot write " + ShownPath(path));
}

void CheckOutput(std::ostream &out, std::string_view what)
{
    if (out.good())
        return;
    // The stream keeps no cause; the failed write(2) has just set errno.
    const int cause = errno;
    // With errno at 0, strerror would describe a success, so a plain wording is used.
    throw Error("cannot write " + std::string(what) + ": " + (cause != 0 ? std::strerror(cause) : "write failed"));
}

} // namespace mirvel::tool
