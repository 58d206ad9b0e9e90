// The link maps' MEMORY regions against the chip's memory map: the image is linked to the one and
// the simulator lays out flash, SRAM and the ROM by the other, so a size changed in only one of
// them must fail here rather than as an image that loads but overruns.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <sstream>
#include <string>

#include "chip/tm4c123_registers.h"

namespace {

struct Region {
  std::uint64_t origin = 0;
  std::uint64_t length = 0;
};

// `NAME (attributes) : ORIGIN = address, LENGTH = size[K|M]` in the link map's MEMORY block.
std::optional<Region> memoryRegion(const std::string& linkMap, const std::string& name) {
  std::ifstream file(linkMap);
  if (!file) throw std::runtime_error(linkMap + ": cannot be read");
  std::stringstream text;
  text << file.rdbuf();
  const std::regex line(R"((?:^|\n)\s*)" + name +
                        R"(\s*\([a-z]*\)\s*:\s*ORIGIN\s*=\s*(0x[0-9A-Fa-f]+|[0-9]+)\s*,\s*LENGTH\s*=\s*([0-9]+)([KM]?))");
  std::smatch match;
  const std::string all = text.str();
  if (!std::regex_search(all, match, line)) return std::nullopt;
  const std::uint64_t unit = match[3] == "K" ? 1024 : match[3] == "M" ? 1024 * 1024 : 1;
  return Region{std::stoull(match[1], nullptr, 0), std::stoull(match[2]) * unit};
}

struct RegionCase {
  const char* linkMap;
  const char* name;
  std::uint32_t origin;
  std::optional<std::uint32_t> length;  // unset: the chip's map gives no size for it
};

TEST(MemoryRegions, LinkMapsMatchTheChipsMemoryMap) {
  using namespace tm4c123::memory;
  const RegionCase cases[] = {
      {PENDRAVINE_FIRMWARE_LINK_MAP, "FLASH", FLASH_BASE, FLASH_SIZE},
      {PENDRAVINE_FIRMWARE_LINK_MAP, "SRAM", SRAM_BASE, SRAM_SIZE},
      {PENDRAVINE_ROM_LINK_MAP, "ROM", ROM_BASE, std::nullopt},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(std::string(c.linkMap) + ": " + c.name);
    const auto region = memoryRegion(c.linkMap, c.name);
    ASSERT_TRUE(region.has_value()) << "no such MEMORY region";
    EXPECT_EQ(region->origin, c.origin);
    if (c.length) {
      EXPECT_EQ(region->length, *c.length);
    }
  }
}

}  // namespace
