// The operations the device ROM provides, with C linkage so that the ROM's symbols (and the
// simulator's reports) carry their plain names. Each is declared from the firmware's list, so
// an implementation in this folder must match the signature the firmware calls.
#pragma once

#include <cstdint>

#include "rom_api.h"

extern "C" {
#define PENDRAVINE_ROM_DECLARATION(group, slot, result, op, parameters, arguments) \
  result op parameters;
PENDRAVINE_ROM_OPERATIONS(PENDRAVINE_ROM_DECLARATION)
#undef PENDRAVINE_ROM_DECLARATION
}
