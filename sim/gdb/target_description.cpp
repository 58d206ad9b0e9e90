#include "target_description.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace sim::gdb {
namespace {

// xPSR keeps gdb's own number 25 (after the FPA registers older ARM targets report), so that
// every client numbers the core registers alike; the rest follow it.
constexpr unsigned kXpsrNumber = 25;
constexpr unsigned kFirstSystemNumber = 26;
constexpr unsigned kSystemCount = 6;
constexpr unsigned kFirstDoubleNumber = kFirstSystemNumber + kSystemCount;
constexpr unsigned kDoubleCount = 16;
constexpr unsigned kFpscrNumber = kFirstDoubleNumber + kDoubleCount;

constexpr std::array<std::string_view, 16> kCoreNames = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                                         "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
constexpr std::array<std::string_view, kSystemCount> kSystemNames = {"msp",     "psp",       "primask",
                                                                     "basepri", "faultmask", "control"};
constexpr std::array<std::string_view, kDoubleCount> kDoubleNames = {
    "d0", "d1", "d2",  "d3",  "d4",  "d5",  "d6",  "d7",
    "d8", "d9", "d10", "d11", "d12", "d13", "d14", "d15"};

constexpr auto kRegisters = [] {
  std::array<RegisterInfo, kCoreNames.size() + 1 + kSystemCount + kDoubleCount + 1> table{};
  std::size_t i = 0;
  for (unsigned r = 0; r < kCoreNames.size(); ++r)
    table[i++] = {static_cast<RegisterId>(r), kCoreNames[r], 32, r};
  table[i++] = {RegisterId::Xpsr, "xpsr", 32, kXpsrNumber};
  for (unsigned r = 0; r < kSystemCount; ++r)
    table[i++] = {static_cast<RegisterId>(static_cast<unsigned>(RegisterId::Msp) + r), kSystemNames[r], 32,
                  kFirstSystemNumber + r};
  for (unsigned r = 0; r < kDoubleCount; ++r)
    table[i++] = {static_cast<RegisterId>(static_cast<unsigned>(RegisterId::D0) + r), kDoubleNames[r], 64,
                  kFirstDoubleNumber + r};
  table[i++] = {RegisterId::Fpscr, "fpscr", 32, kFpscrNumber};
  return table;
}();

std::string regElement(const RegisterInfo& reg, std::string_view type) {
  std::string element = "<reg name=\"" + std::string(reg.name) + "\" bitsize=\"" + std::to_string(reg.bits) +
                        "\" regnum=\"" + std::to_string(reg.number) + "\"";
  if (!type.empty()) element += " type=\"" + std::string(type) + "\"";
  return element + "/>\n";
}

std::string typeOf(const RegisterInfo& reg) {
  if (reg.id == RegisterId::Sp || reg.id == RegisterId::Msp || reg.id == RegisterId::Psp) return "data_ptr";
  if (reg.id == RegisterId::Pc || reg.id == RegisterId::Lr) return "code_ptr";
  if (reg.bits == 64) return "ieee_double";
  return "int";
}

std::string buildXml() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
      "<architecture>arm</architecture>\n";
  const auto feature = [&](std::string_view name, auto wanted) {
    xml += "<feature name=\"" + std::string(name) + "\">\n";
    for (const RegisterInfo& reg : kRegisters)
      if (wanted(reg)) xml += regElement(reg, typeOf(reg));
    xml += "</feature>\n";
  };
  feature("org.gnu.gdb.arm.m-profile", [](const RegisterInfo& r) { return r.id <= RegisterId::Xpsr; });
  // No group attributes: gdb then lists the system registers in `info registers` beside the
  // core ones, and the doubles under `info float`.
  feature("org.gnu.gdb.arm.m-system",
          [](const RegisterInfo& r) { return r.id >= RegisterId::Msp && r.id <= RegisterId::Control; });
  feature("org.gnu.gdb.arm.vfp", [](const RegisterInfo& r) { return r.id >= RegisterId::D0; });
  return xml + "</target>\n";
}

}  // namespace

std::span<const RegisterInfo> registers() { return kRegisters; }

const RegisterInfo* registerByNumber(unsigned number) {
  const auto found = std::find_if(kRegisters.begin(), kRegisters.end(),
                                  [number](const RegisterInfo& reg) { return reg.number == number; });
  return found == kRegisters.end() ? nullptr : &*found;
}

const std::string& targetXml() {
  static const std::string xml = buildXml();
  return xml;
}

std::string memoryMapXml(std::span<const MemoryRegion> regions) {
  static constexpr std::string_view kTypes[] = {"ram", "rom", "flash"};
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n<memory-map>\n";
  for (const MemoryRegion& region : regions) {
    char line[128];
    std::snprintf(line, sizeof line, "<memory type=\"%s\" start=\"0x%x\" length=\"0x%x\"",
                  kTypes[static_cast<int>(region.kind)].data(), region.start, region.length);
    xml += line;
    if (region.kind != MemoryKind::Flash) {
      xml += "/>\n";
      continue;
    }
    std::snprintf(line, sizeof line, ">\n<property name=\"blocksize\">0x%x</property>\n</memory>\n", region.blockSize);
    xml += line;
  }
  return xml + "</memory-map>\n";
}

}  // namespace sim::gdb
