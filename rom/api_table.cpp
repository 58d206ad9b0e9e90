// The ROM's header and API table. The table is constant data only: the ROM has no start-up
// code, so nothing here may need construction, .data or .bss.
//
// Layout from 0x01000000: a four-word header, the API table (one word per group), then one
// table of kSlotsPerGroup entries for every group. Slots the firmware does not use hold their
// own trap address, so a call through any of them names itself when the simulator fetches it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "operations.h"
#include "rom_api.h"
#include "sim/rom_image.h"

namespace {

using sim::rom_image::kTrapGroupStride;
using sim::rom_image::kTrapSlotStride;

constexpr std::uint32_t kThumbBit = 1;
// The trap window gives each group room for this many slots.
constexpr std::size_t kSlotsPerGroup = kTrapGroupStride / kTrapSlotStride;
constexpr std::uint32_t kHeaderMagic = 0x56524450;  // "PDRV" read as bytes
constexpr std::uint32_t kHeaderVersion = 1;

// One table slot: a trap address or a typed operation pointer. The union keeps the table
// constant-initialised, where a cast from a function pointer to an integer would not.
template <typename... Fns>
union Slot;

template <>
union Slot<> {
  std::uint32_t trap;
  constexpr explicit Slot(std::uint32_t address) : trap(address) {}
};

template <typename Fn, typename... Rest>
union Slot<Fn, Rest...> {
  Fn* operation;
  Slot<Rest...> other;
  constexpr explicit Slot(std::uint32_t address) : other(address) {}
  constexpr explicit Slot(Fn* fn) : operation(fn) {}
  template <typename Other>
  constexpr explicit Slot(Other* fn) : other(fn) {}
};

using Entry =
    Slot<rom::SysCtlClockSet::Fn, rom::SysCtlClockGet::Fn, rom::SysCtlPeripheralPresent::Fn,
         rom::SysCtlPeripheralEnable::Fn, rom::FPULazyStackingEnable::Fn, rom::GPIODirModeSet::Fn,
         rom::GPIOPadConfigSet::Fn, rom::GPIOPinRead::Fn, rom::GPIOPinTypeGPIOOutput::Fn,
         rom::GPIOPinConfigure::Fn, rom::GPIOPinTypeUART::Fn, rom::IntEnable::Fn,
         rom::IntMasterEnable::Fn, rom::IntMasterDisable::Fn, rom::TimerConfigure::Fn,
         rom::TimerLoadSet::Fn, rom::TimerIntEnable::Fn, rom::TimerEnable::Fn,
         rom::TimerIntClear::Fn, rom::UARTConfigSetExpClk::Fn, rom::UARTEnable::Fn,
         rom::UARTCharPut::Fn, rom::UARTCharGet::Fn>;
static_assert(sizeof(Entry) == sizeof(std::uint32_t));

using GroupTable = std::array<Entry, kSlotsPerGroup>;

struct Binding {
  unsigned group;
  unsigned slot;
  Entry entry;
};

// Only a function of exactly the listed signature binds to an operation's slot.
template <typename Op>
constexpr Binding bind(typename Op::Fn* fn) {
  static_assert(Op::group < rom::kGroupCount && Op::slot < kSlotsPerGroup);
  return Binding{Op::group, Op::slot, Entry(fn)};
}

constexpr std::array kBindings = {
    bind<rom::SysCtlClockSet>(SysCtlClockSet),
    bind<rom::SysCtlClockGet>(SysCtlClockGet),
    bind<rom::SysCtlPeripheralPresent>(SysCtlPeripheralPresent),
    bind<rom::SysCtlPeripheralEnable>(SysCtlPeripheralEnable),
    bind<rom::FPULazyStackingEnable>(FPULazyStackingEnable),
    bind<rom::GPIODirModeSet>(GPIODirModeSet),
    bind<rom::GPIOPadConfigSet>(GPIOPadConfigSet),
    bind<rom::GPIOPinRead>(GPIOPinRead),
    bind<rom::GPIOPinTypeGPIOOutput>(GPIOPinTypeGPIOOutput),
    bind<rom::GPIOPinConfigure>(GPIOPinConfigure),
    bind<rom::GPIOPinTypeUART>(GPIOPinTypeUART),
    bind<rom::IntEnable>(IntEnable),
    bind<rom::IntMasterEnable>(IntMasterEnable),
    bind<rom::IntMasterDisable>(IntMasterDisable),
    bind<rom::TimerConfigure>(TimerConfigure),
    bind<rom::TimerLoadSet>(TimerLoadSet),
    bind<rom::TimerIntEnable>(TimerIntEnable),
    bind<rom::TimerEnable>(TimerEnable),
    bind<rom::TimerIntClear>(TimerIntClear),
    bind<rom::UARTConfigSetExpClk>(UARTConfigSetExpClk),
    bind<rom::UARTEnable>(UARTEnable),
    bind<rom::UARTCharPut>(UARTCharPut),
    bind<rom::UARTCharGet>(UARTCharGet),
};

constexpr bool bindingsAreDistinct() {
  for (std::size_t i = 0; i < kBindings.size(); ++i) {
    for (std::size_t j = i + 1; j < kBindings.size(); ++j) {
      if (kBindings[i].group == kBindings[j].group && kBindings[i].slot == kBindings[j].slot) {
        return false;
      }
    }
  }
  return true;
}
static_assert(bindingsAreDistinct(), "two operations share a group and slot");

template <std::size_t... Slots>
constexpr GroupTable trapTable(unsigned group, std::index_sequence<Slots...>) {
  return GroupTable{
      Entry(sim::rom_image::trapAddress(group, static_cast<unsigned>(Slots)) | kThumbBit)...};
}

constexpr GroupTable makeGroupTable(unsigned group) {
  GroupTable table = trapTable(group, std::make_index_sequence<kSlotsPerGroup>{});
  for (const Binding& binding : kBindings) {
    if (binding.group == group) table[binding.slot] = binding.entry;
  }
  return table;
}

using AllGroups = std::array<GroupTable, rom::kGroupCount>;

template <std::size_t... Groups>
constexpr AllGroups makeAllGroups(std::index_sequence<Groups...>) {
  return AllGroups{makeGroupTable(static_cast<unsigned>(Groups))...};
}

[[gnu::section(".rom_group_tables"), gnu::used]] constexpr AllGroups kGroupTables =
    makeAllGroups(std::make_index_sequence<rom::kGroupCount>{});

using ApiTable = std::array<const GroupTable*, rom::kGroupCount>;

template <std::size_t... Groups>
constexpr ApiTable makeApiTable(std::index_sequence<Groups...>) {
  return ApiTable{&kGroupTables[Groups]...};
}

[[gnu::section(".rom_api_table"), gnu::used]] constexpr ApiTable kApiTable =
    makeApiTable(std::make_index_sequence<rom::kGroupCount>{});

struct Header {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t groupCount;
  std::uint32_t slotsPerGroup;
};

[[gnu::section(".rom_header"), gnu::used]] constexpr Header kHeader{
    kHeaderMagic, kHeaderVersion, rom::kGroupCount, kSlotsPerGroup};

}  // namespace
