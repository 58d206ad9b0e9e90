// Calls into the device ROM. Every call looks up the group table and then the operation's entry
// at the moment of the call, as the ROM's API table defines the binding.
#pragma once

#include <cstdint>

#include "hardware_access.h"
#include "rom_api.h"

namespace rom {

template <typename Op>
inline typename Op::Fn* entry() {
  const volatile std::uintptr_t* apiTable = hw::romApiTable();
  const auto* groupTable = reinterpret_cast<const volatile std::uintptr_t*>(apiTable[Op::group]);
  return reinterpret_cast<typename Op::Fn*>(groupTable[Op::slot]);
}

}  // namespace rom

// ROM_<name>(arguments...) for each operation, typed as the list declares it. Never cloned
// for a caller that drops the result: a wrapper left out of line stays one function under its
// own name, as the map file, the stack report and a debugger show it.
#define PENDRAVINE_ROM_WRAPPER(group, slot, result, op, parameters, arguments) \
  [[gnu::noclone]] inline result ROM_##op parameters { return rom::entry<rom::op>() arguments; }
PENDRAVINE_ROM_OPERATIONS(PENDRAVINE_ROM_WRAPPER)
#undef PENDRAVINE_ROM_WRAPPER
