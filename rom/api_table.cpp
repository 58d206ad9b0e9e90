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

#include "chip/tm4c123_rom.h"
#include "operations.h"
#include "rom_api.h"

namespace {

constexpr std::uint32_t kThumbBit = 1;
constexpr std::size_t kSlotsPerGroup = tm4c123::device_rom::SLOTS_PER_GROUP;
constexpr std::uint32_t kHeaderMagic = 0x56524450;  // "PDRV" read as bytes
constexpr std::uint32_t kHeaderVersion = 1;

// One table slot: one of the operation pointers, or (the last member) a trap address. The union
// keeps the table constant-initialised, where a cast from a function pointer to an integer
// would not.
template <typename... Members>
union Slot;

template <typename Last>
union Slot<Last> {
  Last value;
  constexpr explicit Slot(Last v) : value(v) {}
};

template <typename First, typename... Rest>
union Slot<First, Rest...> {
  First value;
  Slot<Rest...> other;
  constexpr explicit Slot(First v) : value(v) {}
  template <typename Other>
  constexpr explicit Slot(Other v) : other(v) {}
};

#define PENDRAVINE_ROM_POINTER(group, slot, result, op, parameters, arguments) rom::op::Fn*,
using Entry = Slot<PENDRAVINE_ROM_OPERATIONS(PENDRAVINE_ROM_POINTER) std::uint32_t>;
#undef PENDRAVINE_ROM_POINTER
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

#define PENDRAVINE_ROM_BINDING(group, slot, result, op, parameters, arguments) bind<rom::op>(op),
constexpr std::array kBindings = {PENDRAVINE_ROM_OPERATIONS(PENDRAVINE_ROM_BINDING)};
#undef PENDRAVINE_ROM_BINDING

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
      Entry(tm4c123::device_rom::trapAddress(group, static_cast<unsigned>(Slots)) | kThumbBit)...};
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
