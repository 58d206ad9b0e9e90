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

inline void ROM_SysCtlClockSet(std::uint32_t config) { rom::entry<rom::SysCtlClockSet>()(config); }
inline std::uint32_t ROM_SysCtlClockGet() { return rom::entry<rom::SysCtlClockGet>()(); }
inline bool ROM_SysCtlPeripheralPresent(std::uint32_t periph) {
  return rom::entry<rom::SysCtlPeripheralPresent>()(periph);
}
inline void ROM_SysCtlPeripheralEnable(std::uint32_t periph) {
  rom::entry<rom::SysCtlPeripheralEnable>()(periph);
}
inline void ROM_FPULazyStackingEnable() { rom::entry<rom::FPULazyStackingEnable>()(); }
inline void ROM_GPIODirModeSet(std::uint32_t port, std::uint8_t pins, std::uint32_t mode) {
  rom::entry<rom::GPIODirModeSet>()(port, pins, mode);
}
inline void ROM_GPIOPadConfigSet(std::uint32_t port, std::uint8_t pins, std::uint32_t strength,
                                 std::uint32_t type) {
  rom::entry<rom::GPIOPadConfigSet>()(port, pins, strength, type);
}
inline std::int32_t ROM_GPIOPinRead(std::uint32_t port, std::uint8_t pins) {
  return rom::entry<rom::GPIOPinRead>()(port, pins);
}
inline void ROM_GPIOPinTypeGPIOOutput(std::uint32_t port, std::uint8_t pins) {
  rom::entry<rom::GPIOPinTypeGPIOOutput>()(port, pins);
}
inline void ROM_GPIOPinConfigure(std::uint32_t pinConfig) {
  rom::entry<rom::GPIOPinConfigure>()(pinConfig);
}
inline void ROM_GPIOPinTypeUART(std::uint32_t port, std::uint8_t pins) {
  rom::entry<rom::GPIOPinTypeUART>()(port, pins);
}
inline void ROM_IntEnable(std::uint32_t interrupt) { rom::entry<rom::IntEnable>()(interrupt); }
inline void ROM_IntMasterEnable() { rom::entry<rom::IntMasterEnable>()(); }
inline void ROM_IntMasterDisable() { rom::entry<rom::IntMasterDisable>()(); }
inline void ROM_TimerConfigure(std::uint32_t base, std::uint32_t config) {
  rom::entry<rom::TimerConfigure>()(base, config);
}
inline void ROM_TimerLoadSet(std::uint32_t base, std::uint32_t timer, std::uint32_t value) {
  rom::entry<rom::TimerLoadSet>()(base, timer, value);
}
inline void ROM_TimerIntEnable(std::uint32_t base, std::uint32_t flags) {
  rom::entry<rom::TimerIntEnable>()(base, flags);
}
inline void ROM_TimerEnable(std::uint32_t base, std::uint32_t timer) {
  rom::entry<rom::TimerEnable>()(base, timer);
}
inline void ROM_TimerIntClear(std::uint32_t base, std::uint32_t flags) {
  rom::entry<rom::TimerIntClear>()(base, flags);
}
inline void ROM_UARTConfigSetExpClk(std::uint32_t base, std::uint32_t uartClock, std::uint32_t baud,
                                    std::uint32_t config) {
  rom::entry<rom::UARTConfigSetExpClk>()(base, uartClock, baud, config);
}
inline void ROM_UARTEnable(std::uint32_t base) { rom::entry<rom::UARTEnable>()(base); }
inline void ROM_UARTCharPut(std::uint32_t base, unsigned char data) {
  rom::entry<rom::UARTCharPut>()(base, data);
}
inline std::int32_t ROM_UARTCharGet(std::uint32_t base) { return rom::entry<rom::UARTCharGet>()(base); }
