// The device ROM as the simulator carries it: the API table at 0x01000010, every operation the
// firmware calls at its group and slot, and the trap address in every other slot.
#include <fcntl.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chip/tm4c123_rom.h"
#include "rom_api.h"
#include "sim/rom_image.h"

namespace {

using sim::rom_image::kBase;

constexpr std::uint32_t kThumbBit = 1;
constexpr unsigned kSlotsPerGroup = tm4c123::device_rom::SLOTS_PER_GROUP;

// Function symbols and executable ranges of the ROM's ELF.
struct RomElf {
  std::map<std::string, std::uint32_t> functions;
  std::uint32_t codeBegin = 0;
  std::uint32_t codeEnd = 0;
  bool hasWritableSection = false;
};

RomElf readRomElf(const char* path) {
  if (elf_version(EV_CURRENT) == EV_NONE) throw std::runtime_error("libelf unusable");
  const int fd = open(path, O_RDONLY);
  if (fd < 0) throw std::runtime_error(std::string("cannot open ") + path);
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  RomElf result;
  result.codeBegin = UINT32_MAX;
  for (Elf_Scn* scn = nullptr; elf && (scn = elf_nextscn(elf, scn)) != nullptr;) {
    GElf_Shdr header;
    gelf_getshdr(scn, &header);
    const bool loaded = (header.sh_flags & SHF_ALLOC) != 0 && header.sh_size > 0;
    if (loaded && (header.sh_flags & SHF_WRITE)) result.hasWritableSection = true;
    if (loaded && (header.sh_flags & SHF_EXECINSTR)) {
      result.codeBegin = std::min(result.codeBegin, static_cast<std::uint32_t>(header.sh_addr));
      result.codeEnd =
          std::max(result.codeEnd, static_cast<std::uint32_t>(header.sh_addr + header.sh_size));
    }
    if (header.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    for (std::size_t i = 0; i < header.sh_size / header.sh_entsize; ++i) {
      GElf_Sym symbol;
      gelf_getsym(data, static_cast<int>(i), &symbol);
      if (GELF_ST_TYPE(symbol.st_info) != STT_FUNC) continue;
      result.functions[elf_strptr(elf, header.sh_link, symbol.st_name)] =
          static_cast<std::uint32_t>(symbol.st_value);
    }
  }
  if (elf) elf_end(elf);
  close(fd);
  return result;
}

std::vector<std::uint8_t> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t romWord(std::uint32_t address) {
  const auto rom = sim::rom_image::bytes();
  const std::uint32_t offset = address - kBase;
  if (address < kBase || offset + 4 > rom.size()) {
    throw std::out_of_range("address outside the ROM image");
  }
  return static_cast<std::uint32_t>(rom[offset]) |
         static_cast<std::uint32_t>(rom[offset + 1]) << 8 |
         static_cast<std::uint32_t>(rom[offset + 2]) << 16 |
         static_cast<std::uint32_t>(rom[offset + 3]) << 24;
}

std::uint32_t groupTable(unsigned group) { return romWord(sim::rom_image::kApiTable + 4 * group); }

std::uint32_t slotEntry(unsigned group, unsigned slot) {
  return romWord(groupTable(group) + 4 * slot);
}

struct Operation {
  const char* name;
  unsigned group;
  unsigned slot;
};

template <typename Op>
constexpr Operation operation() {
  return {Op::name, Op::group, Op::slot};
}

#define PENDRAVINE_ROM_ENTRY(group, slot, result, op, parameters, arguments) operation<rom::op>(),
const Operation kOperations[] = {PENDRAVINE_ROM_OPERATIONS(PENDRAVINE_ROM_ENTRY)};
#undef PENDRAVINE_ROM_ENTRY

bool isOperationSlot(unsigned group, unsigned slot) {
  for (const Operation& op : kOperations) {
    if (op.group == group && op.slot == slot) return true;
  }
  return false;
}

TEST(RomImage, CarriesTheBuiltBinary) {
  const std::vector<std::uint8_t> built = readFile(PENDRAVINE_ROM_BIN);
  ASSERT_FALSE(built.empty());
  const auto embedded = sim::rom_image::bytes();
  EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), built.begin(), built.end()));
}

TEST(RomImage, NeedsNoWritableMemory) {
  EXPECT_FALSE(readRomElf(PENDRAVINE_ROM_ELF).hasWritableSection);
}

TEST(RomImage, EveryGroupTableLiesInTheRom) {
  for (unsigned group = 0; group < rom::kGroupCount; ++group) {
    SCOPED_TRACE("group " + std::to_string(group));
    const std::uint32_t table = groupTable(group);
    EXPECT_EQ(table % 4, 0u);
    EXPECT_NO_THROW(romWord(table + 4 * (kSlotsPerGroup - 1)));
  }
}

TEST(RomImage, EachOperationSitsAtItsSlotAsThumbCode) {
  const RomElf elf = readRomElf(PENDRAVINE_ROM_ELF);
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    const std::uint32_t entry = slotEntry(op.group, op.slot);
    EXPECT_EQ(entry & kThumbBit, kThumbBit);
    EXPECT_GE(entry, elf.codeBegin);
    EXPECT_LT(entry, elf.codeEnd);
    ASSERT_TRUE(elf.functions.contains(op.name));
    EXPECT_EQ(entry & ~kThumbBit, elf.functions.at(op.name) & ~kThumbBit);
  }
}

TEST(RomImage, EveryOtherSlotHoldsItsOwnTrapAddress) {
  for (unsigned group = 0; group < rom::kGroupCount; ++group) {
    for (unsigned slot = 0; slot < kSlotsPerGroup; ++slot) {
      if (isOperationSlot(group, slot)) continue;
      const std::uint32_t entry = slotEntry(group, slot);
      ASSERT_EQ(entry, sim::rom_image::trapAddress(group, slot) | kThumbBit)
          << "group " << group << " slot " << slot;
      ASSERT_TRUE(sim::rom_image::isTrapAddress(entry));
      ASSERT_EQ(sim::rom_image::trapSlot(entry), std::make_pair(group, slot));
    }
  }
}

}  // namespace
