// Our record manager as a library of the platform's kind: WBTRV32.DLL with the
// one entry BTRCALL (stdcall on 32-bit x86, exported without decoration), for
// testing the program's loader as the shops' machines would run it.

#include "platform/record_manager_entry.h"

#include <cstdint>

extern "C" __declspec(dllexport) int16_t __stdcall BTRCALL(uint16_t operation, void *positionBlock,
                                                           void *dataBuffer, uint32_t *dataLength,
                                                           void *keyBuffer, uint8_t keyLength, int8_t keyNumber)
{
    return mirvel::btr::BuiltinBtrcall(operation, positionBlock, dataBuffer, dataLength, keyBuffer, keyLength,
                                       keyNumber);
}
