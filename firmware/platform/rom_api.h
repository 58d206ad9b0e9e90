// The device ROM's API: group and slot of each driver-library operation the firmware calls,
// with its signature. The simulator's ROM image is built from the same list, so the two
// cannot disagree on a slot or an argument.
#pragma once

#include <cstdint>

namespace rom {

enum Group : unsigned {
  kGroupUart = 1,
  kGroupGpio = 4,
  kGroupTimer = 11,
  kGroupSysCtl = 13,
  kGroupInterrupt = 14,
  kGroupFpu = 26,
};

template <typename Signature, unsigned GroupNumber, unsigned SlotNumber>
struct Operation {
  using Fn = Signature;
  static constexpr unsigned group = GroupNumber;
  static constexpr unsigned slot = SlotNumber;
};

using SysCtlClockSet = Operation<void(std::uint32_t config), kGroupSysCtl, 23>;
using SysCtlClockGet = Operation<std::uint32_t(), kGroupSysCtl, 24>;
using SysCtlPeripheralPresent = Operation<bool(std::uint32_t periph), kGroupSysCtl, 4>;
using SysCtlPeripheralEnable = Operation<void(std::uint32_t periph), kGroupSysCtl, 6>;

using FPULazyStackingEnable = Operation<void(), kGroupFpu, 4>;

using GPIODirModeSet =
    Operation<void(std::uint32_t port, std::uint8_t pins, std::uint32_t mode), kGroupGpio, 1>;
using GPIOPadConfigSet = Operation<
    void(std::uint32_t port, std::uint8_t pins, std::uint32_t strength, std::uint32_t type),
    kGroupGpio, 5>;
using GPIOPinRead = Operation<std::int32_t(std::uint32_t port, std::uint8_t pins), kGroupGpio, 11>;
using GPIOPinTypeGPIOOutput = Operation<void(std::uint32_t port, std::uint8_t pins), kGroupGpio, 15>;
using GPIOPinConfigure = Operation<void(std::uint32_t pinConfig), kGroupGpio, 26>;
using GPIOPinTypeUART = Operation<void(std::uint32_t port, std::uint8_t pins), kGroupGpio, 21>;

using IntEnable = Operation<void(std::uint32_t interrupt), kGroupInterrupt, 0>;
using IntMasterEnable = Operation<bool(), kGroupInterrupt, 1>;
using IntMasterDisable = Operation<bool(), kGroupInterrupt, 2>;

using TimerConfigure = Operation<void(std::uint32_t base, std::uint32_t config), kGroupTimer, 3>;
using TimerLoadSet =
    Operation<void(std::uint32_t base, std::uint32_t timer, std::uint32_t value), kGroupTimer, 14>;
using TimerIntEnable = Operation<void(std::uint32_t base, std::uint32_t flags), kGroupTimer, 19>;
using TimerEnable = Operation<void(std::uint32_t base, std::uint32_t timer), kGroupTimer, 1>;
using TimerIntClear = Operation<void(std::uint32_t base, std::uint32_t flags), kGroupTimer, 0>;

using UARTConfigSetExpClk = Operation<
    void(std::uint32_t base, std::uint32_t uartClock, std::uint32_t baud, std::uint32_t config),
    kGroupUart, 5>;
using UARTEnable = Operation<void(std::uint32_t base), kGroupUart, 7>;
using UARTCharPut = Operation<void(std::uint32_t base, unsigned char data), kGroupUart, 0>;
using UARTCharGet = Operation<std::int32_t(std::uint32_t base), kGroupUart, 14>;

// The ROM API table at 0x01000010 has one word per group number up to the highest one used.
inline constexpr unsigned kGroupCount = 27;

}  // namespace rom
