#pragma once
// Comma text: the encoding of a list of values on one line, used by the
// conversion data file, by a result row's alternatives and by the update
// description. Works on bytes; Shift-JIS double-byte characters never separate
// values, because every byte from 128 up is an ordinary value byte.

#include <string>
#include <string_view>
#include <vector>

namespace mirvel {

// Values are separated by a "," with optional blanks (bytes 1 to 32) around it,
// or by blanks alone. A value starting with a double quote runs to the next
// undoubled double quote ("" inside stands for one "); without a closing quote
// it runs to the end of the line. A byte 0 ends the text. A "," at the end adds
// no value, but an empty value between two commas counts.
std::vector<std::string> SplitCommaText(std::string_view line);

// Joins with ",". A value holding a byte 1 to 32, a double quote or a "," is
// quoted with inner quotes doubled. A list of one empty value gives "".
// SplitCommaText gives the values back, except that a trailing empty value is
// lost when there is more than one value.
std::string JoinCommaText(const std::vector<std::string> &values);

// One record of a CSV file as RFC 4180 writes it (the public data sets the
// conversion data is made from): fields separated by "," alone, blanks kept,
// a quoted field runs to its closing quote ("" inside stands for one "). A CR
// outside quotes is dropped, so a line of a CR LF file reads as its text.
std::vector<std::string> SplitCsvRecord(std::string_view line);

} // namespace mirvel
