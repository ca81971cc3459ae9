#pragma once
// TBtrieve: one record file of the record manager. It owns the position block,
// the record and key buffers and a table of fields (byte offset and length in
// the record), turns an operation index into the record manager's operation
// code with the lock bias, and keeps the status of the last call. Field values
// are exchanged as CP932 text. Nothing here raises: every call leaves a status
// in Status (0 for success) that the caller tests.
//
// The record classes derive from it, define their fields and build their keys
// (PrepareKey).

#include <cstdint>
#include <string>
#include <string_view>

namespace mirvel {

// The record manager's entry point, as BTRCALL: operation, position block,
// data buffer, data length in/out, key buffer, key length, key number.
using RecordManagerEntry = int16_t (*)(uint16_t, void *, void *, uint32_t *, void *, uint8_t, int8_t);

struct FieldEntry
{
    int32_t Offset = 0; // bytes from the start of RecordBuffer
    int32_t Length = 0; // bytes; 0 while the field is not defined
};

class TBtrieve
{
public:
    // Operation indices of Execute and GetRecord.
    enum OperationIndex {
        GetEqual = 0,
        GetGreaterOrEqual = 1,
        GetGreater = 2,
        GetLessThan = 3,
        GetLessThanOrEqual = 4,
        GetFirst = 5,
        GetLast = 6,
        GetPrevious = 7,
        GetNext = 8,
        Open = 9,
        Close = 10,
        Stop = 11,
        Reset = 12,
        Insert = 13,
        Update = 14,
        Delete = 15,
        Stat = 16,
        Unlock = 17,
        BeginTransaction = 18,
        BeginConcurrentTransaction = 19,
        AbortTransaction = 20,
        EndTransaction = 21,
    };

    static constexpr int32_t kUnknownOperation = 9999; // Execute with an index outside the table
    static constexpr int kMaxFields = 256;
    static constexpr int kMaxFieldLength = 255;
    static constexpr std::size_t kMaxPathLength = 128;
    static constexpr std::size_t kMaxFileNameLength = 14;

    TBtrieve();
    virtual ~TBtrieve() = default;
    TBtrieve(const TBtrieve &) = delete;
    TBtrieve &operator=(const TBtrieve &) = delete;

    // True, with Directory := path, when an entry of exactly this path exists
    // (a directory, or a plain file) and is not hidden; otherwise Directory is
    // emptied and the result is false.
    bool SetDirectory(const std::string &path);
    // Ignored for a field number not below FieldCount. A field that does not
    // fit the record buffer (or is longer than 255 bytes) stays undefined, and
    // Status becomes 22.
    void DefineField(int field, int offset, int length);
    int FieldOffset(int field) const;
    int FieldLength(int field) const;
    // Stores the text at the field: a longer text is cut to the field's length,
    // never after the first byte of a double-byte character (that character is
    // dropped whole and a space fills its place); a shorter one is followed by
    // NUL bytes.
    void SetField(int field, std::string_view text);
    // The field's bytes up to the first NUL or the field's end.
    std::string GetField(int field) const;

    // Opens Directory "/" name (its first 14 bytes, never half a character) in
    // the normal open mode. A path over 128 bytes is refused with status 11.
    int32_t OpenFile(std::string_view fileName);
    int32_t CloseFile();
    // Runs a Get on CurrentKey; RecordCurrent tells whether it found a record.
    int32_t GetRecord(int operationIndex);
    // Updates the current record, or inserts one when none is current.
    int32_t WriteRecord();
    // 0 no lock, 1 single-record no-wait lock, 2 multiple-record no-wait lock
    // on the Get operations; any other value is ignored.
    void SetLockMode(int mode);
    // Makes the key number current; the record classes also build the key.
    virtual void PrepareKey(int keyNumber);
    // The common path of every call; see the index table in Btrieve.cpp.
    int32_t Execute(int operationIndex);

    // For tests: another record manager in place of BTRCALL.
    void setRecordManager(RecordManagerEntry entry) { m_entry = entry; }

    unsigned char PositionBlock[128];
    char RecordBuffer[1024];
    uint16_t DataLength = 0;
    char KeyBuffer[256];
    int KeyNumber = 0; // for the open operation: the open mode
    int32_t Status = 0;
    char FileName[kMaxFileNameLength + 1];
    std::string Directory; // CP932, without a trailing separator
    bool RecordCurrent = false;
    int CurrentKey = 0;
    uint8_t LockMode = 2;
    FieldEntry FieldTable[kMaxFields];
    int32_t FieldCount = 0;

protected:
    // Passes the buffers to the record manager with key length 255 and the key
    // number as a signed byte, and keeps the low 16 bits of the returned length.
    int16_t CallBtrieve(uint16_t operation);

private:
    RecordManagerEntry m_entry;
};

} // namespace mirvel
