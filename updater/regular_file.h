#pragma once
// Every file kelpo reads (kelpo.ini, kelpo.seq, the description and its
// signature as they arrived, the record of the numbered files) is a regular
// file of its own. A pipe, a device or a folder in such a place is refused
// with its name before it is opened for reading: opening a pipe for reading
// waits for a writer, and a device may never end.

#include "common/whole_file.h"

#include <cstdint>
#include <string>

namespace mirvel::updater {

// The bytes of the regular file `path`, at most `maxBytes` of them; anything
// else raises FileReadError (Missing, Directory, Unreadable for a pipe or a
// device, TooLarge, ReadError), its text naming the file.
std::string ReadRegularFile(const std::string &path, std::uintmax_t maxBytes);

} // namespace mirvel::updater
