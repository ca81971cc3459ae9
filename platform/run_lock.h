#pragma once
// One run at a time on a file that several programs or users share (the work
// database): an exclusive lock of one byte of the lock file "<file>.run",
// held for the holder's life, dropped by the system when the holder ends in
// any way. The holder writes who it is into the lock file (user, machine,
// process, since when), so that the next one can say who has it; the lock,
// not the text, decides.
//
// The lock file is created with the shared file's permission bits, so that
// every user who may write the file may also take its lock.

#include "native_file.h"

#include <filesystem>
#include <string>

namespace mirvel {

class RunLock
{
public:
    // Tries once, without waiting.
    explicit RunLock(const std::filesystem::path &file);
    ~RunLock();
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

    bool held() const { return m_held; }
    bool heldByOther() const { return m_heldByOther; }
    // The other holder as it described itself (UTF-8), when heldByOther().
    const std::string &holder() const { return m_holder; }
    // Why the lock file cannot be used (UTF-8), when neither held nor held by another.
    const std::string &problem() const { return m_problem; }
    const std::filesystem::path &lockFile() const { return m_lockFile; }

private:
    std::filesystem::path m_lockFile;
    btr::OpenDescriptor m_descriptor;
    bool m_held = false;
    bool m_heldByOther = false;
    std::string m_holder;
    std::string m_problem;
};

} // namespace mirvel
