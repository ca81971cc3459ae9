#pragma once
// Which record manager BTRCALL reaches. On Windows that is the platform's own
// record manager, a library (deployment setting RecordManagerLibrary, default
// WBTRV32.DLL, looked for beside the program, then on the system's search
// path) whose entry BTRCALL takes the arguments of btrcall.h, or, only when
// the setting RecordManager says "builtin", ours. Elsewhere it is always ours.
// Deliberately free of btrcall.h, so that a library exporting its own BTRCALL
// can include it.

#include <cstdint>
#include <optional>
#include <string>

namespace mirvel::btr {

// Our record manager (record files over SQLite), with the arguments of BTRCALL.
int16_t BuiltinBtrcall(uint16_t operation, void *positionBlock, void *dataBuffer, uint32_t *dataLength,
                       void *keyBuffer, uint8_t keyLength, int8_t keyNumber);

// Why BTRCALL answers every call with StatusRecordManagerInactive, naming the
// library and where it was looked for; nullopt while a record manager is in use.
std::optional<std::string> RecordManagerProblem();

} // namespace mirvel::btr
