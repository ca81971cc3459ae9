#pragma once
// The record layouts of the two masters: fields (byte offset and length in the
// record) and keys (the fields joined, in order). TKokm and TAdrm define their
// fields from these tables, and the tools create and fill files with them.

#include "platform/record_file_format.h"

#include <string_view>
#include <vector>

namespace mirvel {

struct FieldLayout
{
    int offset;
    int length;
};

struct RecordLayout
{
    std::string_view name;     // "kokm" or "adrm", as the tools name it
    std::string_view fileName; // the name the record classes open
    int recordLength;
    std::vector<FieldLayout> fields;
    std::vector<std::vector<int>> keys; // per key number: its field numbers, in order

    // The description a new file of this layout is created with: key 0 is
    // unique (the code finds the record again), the others allow duplicates.
    btr::FileDescription fileDescription() const;
};

// The customer master "Kokm.Btr": 31 fields, 512 bytes, keys 0 to 3.
const RecordLayout &KokmLayout();
// The address master "Adrm.Btr": 4 fields, 70 bytes, key 0.
const RecordLayout &AdrmLayout();

} // namespace mirvel
