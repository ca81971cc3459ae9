#pragma once
// The record file: one SQLite database per file (e.g. Kokm.Btr), always in
// rollback-journal mode (never WAL), so that a closed file is one
// self-contained file that can be copied byte for byte, and a process killed
// in the middle of a write leaves a hot journal that the next open rolls back.
// While the file is open the journal persists between writes (its header is
// zeroed at each commit); the last close deletes it. Reads are memory-mapped.
//
// Marks, checked on every open (a mismatch gives status 30):
//   PRAGMA application_id = 0x4D52564C ("MRVL")
//   PRAGMA user_version   = 1           (this layout; a newer one is refused)
//
// Tables:
//   file_info(record_length INTEGER)            -- exactly one row; 1..4096
//   key_segments(key_number INTEGER,            -- 0, 1, ... without gaps
//                segment INTEGER,               -- 0, 1, ... within the key
//                offset INTEGER,                -- byte offset in the record, from 0
//                length INTEGER,                -- bytes; a key is at most 255 bytes
//                duplicates INTEGER,            -- 1: equal key values allowed
//                PRIMARY KEY(key_number, segment))
//   records(id INTEGER PRIMARY KEY AUTOINCREMENT,  -- never reused: orders duplicates
//           data BLOB NOT NULL,                    -- the record, record_length bytes
//           k0 BLOB NOT NULL, k1 BLOB NOT NULL, ...) -- one column per key
//   index key_<n> ON records(k<n>)     -- UNIQUE unless the key allows duplicates
//
// A key value is the concatenation of its segments' bytes taken from the
// record, in segment order. Key values compare as bytes (memcmp order, which is
// SQLite's order for BLOBs of one length); equal values follow in insertion
// order (the id). Record locks are not kept in the file: see record_locks.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::btr {

constexpr std::uint32_t kApplicationId = 0x4D52564C;
constexpr int kFormatVersion = 1;
constexpr int kMaxRecordLength = 4096;
constexpr int kMaxKeys = 24;
constexpr int kMaxSegments = 16;
constexpr int kMaxKeyLength = 255; // bytes of one key value, all segments together

struct KeySegment
{
    int offset = 0;
    int length = 0;
};

struct KeyDescription
{
    std::vector<KeySegment> segments;
    bool duplicates = false;

    int length() const;
};

// What Create takes and Stat returns in the data buffer, little-endian:
//   u16 record length, u16 key count, u32 record count (Stat; 0 for Create),
//   then per key: u16 segment count, u16 flags (bit 0: duplicates allowed),
//   then per segment: u16 offset, u16 length.
struct FileDescription
{
    int recordLength = 0;
    std::vector<KeyDescription> keys;
    std::uint32_t recordCount = 0;

    std::string encode() const;
    // nullopt for bytes that do not describe a file (short, counts too large).
    static std::optional<FileDescription> decode(std::string_view bytes);
    // Empty when the description can be created; else why not.
    std::string problem() const;
};

} // namespace mirvel::btr
