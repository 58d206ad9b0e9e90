// The device ROM's API: group, slot, name and signature of each driver-library operation the
// firmware calls. The firmware's ROM_* wrappers, the simulator's ROM image and the host's
// recording fake are all made from this one list, so they cannot disagree on a slot or an
// argument: adding an operation is one line here and its implementation in rom/.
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

// The ROM API table at 0x01000010 has one word per group number up to the highest one used.
inline constexpr unsigned kGroupCount = 27;

}  // namespace rom

// X(group, slot, result, name, (parameters), (arguments)): a consumer defines X and expands the
// list where it needs one item per operation.
#define PENDRAVINE_ROM_OPERATIONS(X)                                                               \
  X(kGroupSysCtl, 23, void, SysCtlClockSet, (std::uint32_t config), (config))                      \
  X(kGroupSysCtl, 24, std::uint32_t, SysCtlClockGet, (), ())                                       \
  X(kGroupSysCtl, 4, bool, SysCtlPeripheralPresent, (std::uint32_t periph), (periph))              \
  X(kGroupSysCtl, 6, void, SysCtlPeripheralEnable, (std::uint32_t periph), (periph))               \
  X(kGroupFpu, 4, void, FPULazyStackingEnable, (), ())                                             \
  X(kGroupGpio, 1, void, GPIODirModeSet,                                                           \
    (std::uint32_t port, std::uint8_t pins, std::uint32_t mode), (port, pins, mode))               \
  X(kGroupGpio, 5, void, GPIOPadConfigSet,                                                         \
    (std::uint32_t port, std::uint8_t pins, std::uint32_t strength, std::uint32_t type),           \
    (port, pins, strength, type))                                                                  \
  X(kGroupGpio, 11, std::int32_t, GPIOPinRead,                                                     \
    (std::uint32_t port, std::uint8_t pins), (port, pins))                                         \
  X(kGroupGpio, 15, void, GPIOPinTypeGPIOOutput,                                                   \
    (std::uint32_t port, std::uint8_t pins), (port, pins))                                         \
  X(kGroupGpio, 26, void, GPIOPinConfigure, (std::uint32_t pinConfig), (pinConfig))                \
  X(kGroupGpio, 21, void, GPIOPinTypeUART, (std::uint32_t port, std::uint8_t pins), (port, pins))  \
  X(kGroupInterrupt, 0, void, IntEnable, (std::uint32_t interrupt), (interrupt))                   \
  X(kGroupInterrupt, 1, bool, IntMasterEnable, (), ())                                             \
  X(kGroupInterrupt, 2, bool, IntMasterDisable, (), ())                                            \
  X(kGroupTimer, 3, void, TimerConfigure,                                                          \
    (std::uint32_t base, std::uint32_t config), (base, config))                                    \
  X(kGroupTimer, 14, void, TimerLoadSet,                                                           \
    (std::uint32_t base, std::uint32_t timer, std::uint32_t value), (base, timer, value))          \
  X(kGroupTimer, 19, void, TimerIntEnable,                                                         \
    (std::uint32_t base, std::uint32_t flags), (base, flags))                                      \
  X(kGroupTimer, 1, void, TimerEnable, (std::uint32_t base, std::uint32_t timer), (base, timer))   \
  X(kGroupTimer, 0, void, TimerIntClear,                                                           \
    (std::uint32_t base, std::uint32_t flags), (base, flags))                                      \
  X(kGroupUart, 5, void, UARTConfigSetExpClk,                                                      \
    (std::uint32_t base, std::uint32_t uartClock, std::uint32_t baud, std::uint32_t config),       \
    (base, uartClock, baud, config))                                                               \
  X(kGroupUart, 7, void, UARTEnable, (std::uint32_t base), (base))                                 \
  X(kGroupUart, 0, void, UARTCharPut, (std::uint32_t base, unsigned char data), (base, data))      \
  X(kGroupUart, 14, std::int32_t, UARTCharGet, (std::uint32_t base), (base))

namespace rom {

template <typename Signature, unsigned GroupNumber, unsigned SlotNumber>
struct Operation {
  using Fn = Signature;
  static constexpr unsigned group = GroupNumber;
  static constexpr unsigned slot = SlotNumber;
};

// One type per operation, named as in the list, carrying its name for reports.
#define PENDRAVINE_ROM_OPERATION_TYPE(group, slot, result, op, parameters, arguments) \
  struct op : Operation<result parameters, group, slot> {                             \
    static constexpr const char* name = #op;                                          \
  };
PENDRAVINE_ROM_OPERATIONS(PENDRAVINE_ROM_OPERATION_TYPE)
#undef PENDRAVINE_ROM_OPERATION_TYPE

}  // namespace rom
