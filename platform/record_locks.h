#pragma once
// Record locks of one position block. SQLite locks whole files, so record locks
// live beside the data file: one byte per record id in the companion file
// "<data file>.lck", locked with open-file-description locks. Such a lock
// belongs to this object's own descriptor, so it conflicts with every other
// position block, in this process or another one, and the kernel drops it when
// the descriptor closes or the process ends. Nothing ever waits for a lock.
//
// One more byte, far above every record id (kWriterByte), says "a write
// transaction is open on this file": its owner holds it from the begin of the
// transaction to its end. Others test it before they lock or write, so that
// they fail at once instead of waiting for a transaction that may last long.
//
// The companion file is created with the data file's own permission bits (not
// the umask), so that every user who may write the data file may lock too.

#include <cstdint>
#include <filesystem>

namespace mirvel::btr {

class RecordLocks
{
public:
    // Opens (creating when needed) the lock file of `dataFile`.
    explicit RecordLocks(const std::filesystem::path &dataFile);
    ~RecordLocks();
    RecordLocks(const RecordLocks &) = delete;
    RecordLocks &operator=(const RecordLocks &) = delete;

    bool usable() const { return m_fd >= 0; }
    // True when this object now holds the lock of record `id` (also when it
    // already did); false when another holder has it or the file is unusable.
    bool tryLock(std::int64_t id);
    void unlock(std::int64_t id);

    // The write-transaction mark: taken by its owner, tested by the others.
    bool tryLockWriter();
    void unlockWriter();
    // True when another descriptor (another store, another process) holds the mark.
    bool writerElsewhere() const;

    static constexpr std::int64_t kWriterByte = std::int64_t(1) << 62;

private:
    int m_fd = -1;
};

} // namespace mirvel::btr
