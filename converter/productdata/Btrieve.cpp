/*
 * Carries record operations to the record manager through one function pointer. A caller sets the
 * directory, defines the fields and opens the file, then prepares a key before it gets or writes
 * records. Those calls to the record manager pass through Execute, which picks the code and the
 * lock bias, and CallBtrieve, which hands over the object's buffers. The buffers, DataLength and
 * KeyNumber are shared by successive calls, so what one leaves behind the next one sends unless it
 * is set again.
 */
#include "Btrieve.h"

#include "common/sjis.h"
#include "platform/btrcall.h"
#include "platform/file_names.h"
#include "platform/visible_entry.h"

#include <algorithm>
#include <cstring>

namespace mirvel {
namespace {

// Operation index -> the record manager's operation code.
constexpr uint16_t kOperationCodes[] = {
    5,    // 0 Get Equal
    9,    // 1 Get Greater or Equal
    8,    // 2 Get Greater
    10,   // 3 Get Less Than
    11,   // 4 Get Less Than or Equal
    12,   // 5 Get First
    13,   // 6 Get Last
    7,    // 7 Get Previous
    6,    // 8 Get Next
    0,    // 9 Open
    1,    // 10 Close
    25,   // 11 Stop
    28,   // 12 Reset
    2,    // 13 Insert
    3,    // 14 Update
    4,    // 15 Delete
    15,   // 16 Stat
    27,   // 17 Unlock
    19,   // 18 Begin Transaction
    1019, // 19 Begin Concurrent Transaction
    21,   // 20 Abort Transaction
    20,   // 21 End Transaction
};
// Execute checks its index against this count, so the table needs one entry per OperationIndex, in
// the enum's order.
constexpr int kOperationCount = static_cast<int>(std::size(kOperationCodes));

} // namespace

TBtrieve::TBtrieve()
    : m_entry(&BTRCALL)
{
    // The arrays have no initialisers in the class; without this the first calls would pass on
    // indeterminate bytes.
    std::memset(PositionBlock, 0, sizeof PositionBlock);
    std::memset(RecordBuffer, 0, sizeof RecordBuffer);
    std::memset(KeyBuffer, 0, sizeof KeyBuffer);
    std::memset(FileName, 0, sizeof FileName);
}

bool TBtrieve::SetDirectory(const std::string &path)
{
    // Emptied first, so that a refused path cannot leave the earlier directory in force.
    Directory.clear();
    const auto native = path.empty() ? std::nullopt : NativePath(path);
    if (!native || !VisibleEntryExists(*native))
        return false;
    Directory = path;
    return true;
}

void TBtrieve::DefineField(int field, int offset, int length)
{
    if (field < 0 || field >= FieldCount || field >= kMaxFields)
        return;
    // At offset 1000 a field may have at most 24 bytes, because 1000 + 24 reaches the buffer's
    // 1024.
    if (offset < 0 || length < 0 || length > kMaxFieldLength
        || offset + length > static_cast<int>(sizeof RecordBuffer)) {
        FieldTable[field] = {};
        Status = btr::StatusDataBufferLength;
        return;
    }
    FieldTable[field] = {offset, length};
}

int TBtrieve::FieldOffset(int field) const
{
    return field >= 0 && field < kMaxFields ? FieldTable[field].Offset : 0;
}

int TBtrieve::FieldLength(int field) const
{
    return field >= 0 && field < kMaxFields ? FieldTable[field].Length : 0;
}

void TBtrieve::SetField(int field, std::string_view text)
{
    if (field < 0 || field >= FieldCount || field >= kMaxFields)
        return;
    const auto length = static_cast<std::size_t>(FieldTable[field].Length);
    char *target = RecordBuffer + FieldTable[field].Offset;
    if (text.size() > length) {
        // With a 5-byte field and a text whose fifth byte starts a double-byte character, kept is
        // 4 and one space follows.
        const std::size_t kept = CutOnBoundary(text, length);
        std::memcpy(target, text.data(), kept);
        std::memset(target + kept, ' ', length - kept);
    } else {
        std::memcpy(target, text.data(), text.size());
        std::memset(target + text.size(), 0, length - text.size());
    }
}

std::string TBtrieve::GetField(int field) const
{
    if (field < 0 || field >= FieldCount || field >= kMaxFields)
        return {};
    const char *source = RecordBuffer + FieldTable[field].Offset;
    const auto length = static_cast<std::size_t>(FieldTable[field].Length);
    return std::string(source, std::find(source, source + length, '\0'));
}

int32_t TBtrieve::OpenFile(std::string_view fileName)
{
    const std::string_view name = fileName.substr(0, CutOnBoundary(fileName, kMaxFileNameLength));
    std::memset(FileName, 0, sizeof FileName);
    std::memcpy(FileName, name.data(), name.size());
    // The system's own separator: the record manager of Windows takes "\".
    const std::string path =
        Directory + static_cast<char>(std::filesystem::path::preferred_separator) + std::string(name);
    if (path.size() > kMaxPathLength) {
        Status = btr::StatusInvalidFileName; // the key buffer would not hold it
        return Status;
    }
    // Clearing the whole buffer also ends the path with a NUL, since at most 128 of its 256 bytes
    // are used.
    std::memset(KeyBuffer, 0, sizeof KeyBuffer);
    std::memcpy(KeyBuffer, path.data(), path.size());
    RecordBuffer[0] = 0; // no owner name
    DataLength = 1;
    return Execute(Open);
}

int32_t TBtrieve::CloseFile()
{
    return Execute(Close);
}

int32_t TBtrieve::GetRecord(int operationIndex)
{
    KeyNumber = CurrentKey;
    Execute(operationIndex);
    // WriteRecord chooses by this flag, so after a Get that found nothing the next write inserts.
    RecordCurrent = Status == 0;
    return Status;
}

int32_t TBtrieve::WriteRecord()
{
    // The record ends where the last field ends, so the highest field number must belong to the
    // field that lies furthest back: offset 500 and length 12 send 512 bytes. With no fields
    // DataLength stays as it was.
    if (FieldCount > 0 && FieldCount <= kMaxFields) {
        const FieldEntry &last = FieldTable[FieldCount - 1];
        DataLength = static_cast<uint16_t>(last.Offset + last.Length);
    }
    KeyNumber = CurrentKey;
    return Execute(RecordCurrent ? Update : Insert);
}

void TBtrieve::SetLockMode(int mode)
{
    if (mode >= 0 && mode <= 2)
        LockMode = static_cast<uint8_t>(mode);
}

void TBtrieve::PrepareKey(int keyNumber)
{
    CurrentKey = keyNumber;
}

int32_t TBtrieve::Execute(int operationIndex)
{
    if (operationIndex < 0 || operationIndex >= kOperationCount) {
        Status = kUnknownOperation;
        return Status;
    }
    uint16_t code = kOperationCodes[operationIndex];
    // Only the Get operations carry a lock bias.
    if (operationIndex <= GetNext) {
        // The Get operations hold the indices 0 to 8, which is why a comparison with GetNext picks
        // them out. LockMode starts as 2, so Gets ask for multiple-record locks until SetLockMode
        // says otherwise.
        if (LockMode == 1)
            code += btr::kSingleNoWaitLock;
        else if (LockMode == 2)
            code += btr::kMultipleNoWaitLock;
    }
    Status = CallBtrieve(code);
    return Status;
}

int16_t TBtrieve::CallBtrieve(uint16_t operation)
{
    // The record manager may write DataLength bytes into the record buffer.
    if (DataLength > sizeof RecordBuffer)
        return btr::StatusDataBufferLength;
    // The entry point takes a 32-bit length by pointer and DataLength has 16 bits, so a local
    // carries the value in and out.
    uint32_t length = DataLength;
    const int16_t status = m_entry(operation, PositionBlock, RecordBuffer, &length, KeyBuffer, 255,
                                   static_cast<int8_t>(KeyNumber));
    DataLength = static_cast<uint16_t>(length & 0xFFFF);
    return status;
}

} // namespace mirvel
