#pragma once
// Our record manager: the C-callable entry point that the record-file class of
// the converter calls, with the operation codes and status numbers it speaks.
// The storage behind it is described in record_file_format.h.
//
// BTRCALL(operation, positionBlock, dataBuffer, dataLength, keyBuffer,
//         keyLength, keyNumber) -> status
//   operation      one of the codes below, plus a lock bias (+200 or +400) on
//                  the Get operations
//   positionBlock  128 bytes owned by the record manager while the file is open;
//                  zeroed bytes mean "no file open"
//   dataBuffer     the record (Get, Insert, Update), the owner name (Open), the
//                  file description (Create, Stat)
//   dataLength     in: the bytes the data buffer holds or may receive;
//                  out: the bytes returned (Get, Stat) or written
//   keyBuffer      the key value (Get Equal and the other keyed Gets; returned
//                  by every Get), the NUL-terminated path (Open, Create)
//   keyLength      the size of the key buffer in bytes
//   keyNumber      the key that orders and positions (Gets, Insert, Update), the
//                  open mode (Open: 0 normal, -2 read-only), the unlock kind
//                  (Unlock: -2 all multiple-record locks, else every lock of
//                  the position block)
// Nothing raises and nothing waits for a record lock: every outcome is a status.

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

int16_t BTRCALL(uint16_t operation, void *positionBlock, void *dataBuffer, uint32_t *dataLength,
                void *keyBuffer, uint8_t keyLength, int8_t keyNumber);

#ifdef __cplusplus
}
#endif

namespace mirvel::btr {

constexpr int kPositionBlockSize = 128;

// Operation codes.
enum Operation : uint16_t {
    OpOpen = 0,
    OpClose = 1,
    OpInsert = 2,
    OpUpdate = 3,
    OpDelete = 4,
    OpGetEqual = 5,
    OpGetNext = 6,
    OpGetPrevious = 7,
    OpGetGreater = 8,
    OpGetGreaterOrEqual = 9,
    OpGetLessThan = 10,
    OpGetLessThanOrEqual = 11,
    OpGetFirst = 12,
    OpGetLast = 13,
    OpCreate = 14,
    OpStat = 15,
    OpBeginTransaction = 19,
    OpEndTransaction = 20,
    OpAbortTransaction = 21,
    OpStop = 25,
    OpUnlock = 27,
    OpReset = 28,
    OpBeginConcurrentTransaction = 1019,
};

// Lock biases, added to a Get operation's code.
constexpr uint16_t kSingleNoWaitLock = 200;
constexpr uint16_t kMultipleNoWaitLock = 400;

// Status numbers. 0 is success; callers of this system test for 0 only, the
// others say what went wrong for people (StatusText in status_text.h) and tests.
constexpr int16_t StatusSuccess = 0;
constexpr int16_t StatusInvalidOperation = 1;
constexpr int16_t StatusIoError = 2;           // the file is damaged or the disk failed
constexpr int16_t StatusFileNotOpen = 3;
constexpr int16_t StatusKeyNotFound = 4;
constexpr int16_t StatusDuplicateKey = 5;
constexpr int16_t StatusInvalidKeyNumber = 6;
constexpr int16_t StatusDifferentKeyNumber = 7; // Next/Previous on another key than the position's
constexpr int16_t StatusInvalidPositioning = 8; // Update/Delete without a current record
constexpr int16_t StatusEndOfFile = 9;
constexpr int16_t StatusInvalidFileName = 11;
constexpr int16_t StatusFileNotFound = 12;
constexpr int16_t StatusDiskFull = 18;
constexpr int16_t StatusKeyBufferTooShort = 21;
constexpr int16_t StatusDataBufferLength = 22;  // buffer too short, or a record of the wrong length
constexpr int16_t StatusCreateError = 25;
constexpr int16_t StatusInvalidFileDescription = 28;
constexpr int16_t StatusNotARecordFile = 30;   // not one of our files, or a format version we do not know
constexpr int16_t StatusTransactionActive = 37;
constexpr int16_t StatusNoTransaction = 39;
constexpr int16_t StatusAccessDenied = 46;     // a write through a read-only open, or a read-only file
constexpr int16_t StatusFileExists = 59;
constexpr int16_t StatusLockError = 81;        // the companion lock file cannot be used
constexpr int16_t StatusConflict = 80;       // the record changed or vanished since it was read
constexpr int16_t StatusRecordLocked = 84;
constexpr int16_t StatusFileLocked = 85;       // another process is in a write transaction on the file
constexpr int16_t StatusNeedsRecovery = 86;    // an interrupted write that this process cannot roll back

} // namespace mirvel::btr
