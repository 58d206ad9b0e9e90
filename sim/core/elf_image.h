// A firmware ELF as the simulator needs it: the bytes to place in flash and SRAM at their
// load addresses, and the symbols that name handlers and variables in reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/processor.h"

namespace sim {

struct LoadSegment {
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
};

// Memory a segment takes while the image runs: where its bytes are loaded and where the
// start-up copies or clears them. A reservation has no bytes in the file (a stack, .bss).
struct MemoryUse {
  std::uint64_t begin, end;
  bool reservation;
};

class ElfImage {
 public:
  // Throws LoadError naming the file and what is wrong with it.
  static ElfImage read(const std::filesystem::path& file);

  const std::vector<LoadSegment>& segments() const { return segments_; }
  // The lowest address the main stack below `initialSp` can reach without running into memory
  // the image uses for something else; `initialSp` itself when it has no room at all.
  std::uint32_t stackBase(std::uint32_t initialSp) const;
  // Function symbols carry the Thumb bit in the ELF; here it is cleared.
  std::optional<std::uint32_t> symbol(std::string_view name) const;
  std::optional<ImageSymbol> findSymbol(std::string_view name) const;
  std::string functionAt(std::uint32_t address) const;

 private:
  struct Function {
    std::string name;
    std::uint32_t size;
  };
  std::vector<LoadSegment> segments_;
  std::vector<MemoryUse> uses_;
  std::map<std::uint32_t, Function> functions_;
  std::map<std::string, ImageSymbol, std::less<>> byName_;

  friend class ElfReader;
};

}  // namespace sim
