#pragma once
// What TKokm and TAdrm do alike, from their layout: define the fields, open the
// file in the product's data directory, build a key, close with a message.

#include "Btrieve_torvi2.h"
#include "layouts.h"
#include "record_messages.h"

namespace mirvel::detail {

// FieldCount and every field of the layout.
void defineFields(TBtrieve &file, const RecordLayout &layout);

// Finds the data directory and opens the layout's file there, with the
// messages of a missing directory and a failed open.
void openProductFile(TBtrieve_torvi2 &file, const RecordLayout &layout, RecordMessages &messages);

// Closes, with the message of a failed close (also when the open had failed).
void closeProductFile(TBtrieve &file, const RecordLayout &layout, RecordMessages &messages) noexcept;

// Fills KeyBuffer with the key's fields, each up to its first NUL and padded
// with spaces to the field's length, followed by a NUL; sets KeyNumber,
// CurrentKey and DataLength. Changes nothing for a key the layout lacks.
void prepareKey(TBtrieve &file, const RecordLayout &layout, int keyNumber);

} // namespace mirvel::detail
