#include "debug_hooks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "engine_access.h"
#include "memory_map.h"

namespace sim {
namespace {

constexpr std::uint32_t kLongestInstruction = 4;
constexpr std::uint32_t kLongestAccess = 8;  // ldrd, strd, vldr.64
// The farthest an IT can lie before an instruction it makes conditional: three 32-bit ones between.
constexpr std::uint32_t kIfThenReach = 2 + 3 * 4;
std::uint32_t ifThenReach(std::uint32_t address) { return address >= kIfThenReach ? address - kIfThenReach : 0; }
constexpr std::uint32_t kRomAperture = 0x10000;  // more than the device ROM holds
// Where code can run from: flash, the device ROM, SRAM.
constexpr std::pair<std::uint32_t, std::uint32_t> kCodeRegions[] = {
    {memory::kFlashBase, memory::kFlashBase + memory::kFlashSize},
    {memory::kRomBase, memory::kRomBase + kRomAperture},
    {memory::kSramBase, memory::kSramBase + memory::kSramSize}};

bool watches(WatchKind kind, uc_mem_type access) {
  const bool write = access == UC_MEM_WRITE;
  return kind == WatchKind::Access || (kind == WatchKind::Write) == write;
}

}  // namespace

DebugHooks::~DebugHooks() {
  clearProbe();
  clear();
}

// Translated code calls only the hooks that existed when it was translated, so the code
// around a new or removed hook is translated again.
void DebugHooks::retranslate(std::uint32_t begin, std::uint32_t end) { uc_ctl_remove_cache(engine_, begin, end); }

bool DebugHooks::addBreakpoint(std::uint32_t address) {
  address &= ~1u;
  if (!breakpoints_.insert(address).second) return false;
  hookBreakpoints(address);
  return true;
}

bool DebugHooks::removeBreakpoint(std::uint32_t address) {
  address &= ~1u;
  if (breakpoints_.erase(address) == 0) return false;
  hookBreakpoints(address);
  return true;
}

// The engine cannot stop inside an IT block, so a breakpoint's hook also covers where an IT
// holding it could be: a stop there is told at the IT, before the block runs. Overlapping
// ranges share one hook, as each hook on an instruction would call onBreakpoint again.
void DebugHooks::hookBreakpoints(std::uint32_t changed) {
  for (const uc_hook hook : breakpointHooks_) uc_hook_del(engine_, hook);
  breakpointHooks_.clear();
  for (auto at = breakpoints_.begin(); at != breakpoints_.end();) {
    const std::uint32_t begin = ifThenReach(*at);
    std::uint32_t end = *at;
    while (++at != breakpoints_.end() && ifThenReach(*at) <= end + 2) end = *at;
    uc_hook hook;
    check(uc_hook_add(engine_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(breakpointHook), this, begin, end),
          "breakpoint hook");
    breakpointHooks_.push_back(hook);
  }
  retranslate(ifThenReach(changed), changed + kLongestInstruction);
}

bool DebugHooks::addWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  const WatchKey key{kind, address, length};
  if (length == 0 || watchpoints_.count(key) != 0) return false;
  const int type = kind == WatchKind::Write  ? UC_HOOK_MEM_WRITE
                   : kind == WatchKind::Read ? UC_HOOK_MEM_READ
                                             : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
  // The engine matches a hook by the access's first byte: a word load that covers a watched
  // byte above its start must reach the hook too.
  const std::uint64_t first = address >= kLongestAccess - 1 ? address - (kLongestAccess - 1) : 0;
  uc_hook hook;
  check(uc_hook_add(engine_, &hook, type, reinterpret_cast<void*>(memoryHook), this, first,
                    std::uint64_t{address} + length - 1),
        "watchpoint hook");
  watchpoints_[key] = hook;
  updateTrace();
  return true;
}

bool DebugHooks::removeWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  const auto found = watchpoints_.find({kind, address, length});
  if (found == watchpoints_.end()) return false;
  uc_hook_del(engine_, found->second);
  watchpoints_.erase(found);
  updateTrace();
  return true;
}

void DebugHooks::clear() {
  for (const uc_hook hook : breakpointHooks_) uc_hook_del(engine_, hook);
  breakpointHooks_.clear();
  for (const std::uint32_t address : breakpoints_) retranslate(ifThenReach(address), address + kLongestInstruction);
  breakpoints_.clear();
  for (const auto& [key, hook] : watchpoints_) uc_hook_del(engine_, hook);
  watchpoints_.clear();
  stepping_ = false;
  updateTrace();
}

// The per-instruction hook: a step ends before its second instruction, and a watched access
// ends the run before the instruction after the one that made it.
void DebugHooks::updateTrace() {
  const bool wanted = stepping_ || !watchpoints_.empty() || probeEvery_ || !probeWatches_.empty();
  if (wanted == trace_.has_value()) return;
  if (wanted) {
    uc_hook hook;
    check(uc_hook_add(engine_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(traceHook), this, 1, 0), "trace hook");
    trace_ = hook;
  } else {
    uc_hook_del(engine_, *trace_);
    trace_.reset();
  }
  // Not a whole flush: that resets the engine's code buffer, a second's work each time.
  for (const auto& [begin, end] : kCodeRegions) retranslate(begin, end);
}

bool DebugHooks::guards(std::uint32_t address, std::uint32_t size, bool reads) const {
  if (stepping_ || probeEvery_ || (reads && (!watchpoints_.empty() || !probeWatches_.empty()))) return true;
  const auto probed = std::lower_bound(probeInstructions_.begin(), probeInstructions_.end(), address);
  if (probed != probeInstructions_.end() && *probed < address + size) return true;
  const auto next = breakpoints_.lower_bound(address);
  return next != breakpoints_.end() && *next < address + size;
}

void DebugHooks::setProbe(const ProbeRequest& request) {
  clearProbe();
  for (const std::uint32_t address : request.instructions) {
    uc_hook hook;
    const std::uint32_t at = address & ~1u;
    check(uc_hook_add(engine_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(probeHook), this, at, at), "probe hook");
    probeHooks_.push_back(hook);
    probeInstructions_.push_back(at);
    retranslate(at, at + kLongestInstruction);
  }
  std::sort(probeInstructions_.begin(), probeInstructions_.end());
  for (const WatchRange& range : request.watches) {
    const int type = range.kind == WatchKind::Write  ? UC_HOOK_MEM_WRITE
                     : range.kind == WatchKind::Read ? UC_HOOK_MEM_READ
                                                     : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
    const std::uint64_t first = range.address >= kLongestAccess - 1 ? range.address - (kLongestAccess - 1) : 0;
    uc_hook hook;
    check(uc_hook_add(engine_, &hook, type, reinterpret_cast<void*>(probeMemoryHook), this, first,
                      std::uint64_t{range.address} + range.length - 1),
          "probe watch hook");
    probeHooks_.push_back(hook);
    probeWatches_.push_back(range);
  }
  probeEvery_ = request.everyInstruction;
  updateTrace();
}

void DebugHooks::clearProbe() {
  for (const uc_hook hook : probeHooks_) uc_hook_del(engine_, hook);
  for (const std::uint32_t address : probeInstructions_) retranslate(address, address + kLongestInstruction);
  probeHooks_.clear();
  probeInstructions_.clear();
  probeWatches_.clear();
  probeEvery_ = false;
  updateTrace();
}

void DebugHooks::probeHook(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
  static_cast<DebugHooks*>(self)->client_.probed(static_cast<std::uint32_t>(address), std::nullopt);
}

void DebugHooks::probeMemoryHook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                                 void* self) {
  auto& hooks = *static_cast<DebugHooks*>(self);
  const std::uint64_t end = address + static_cast<std::uint64_t>(size);
  for (const WatchRange& range : hooks.probeWatches_) {
    const bool overlaps = address < std::uint64_t{range.address} + range.length && end > range.address;
    if (overlaps && watches(range.kind, type)) {
      const WatchHit hit{range.kind, static_cast<std::uint32_t>(std::max<std::uint64_t>(address, range.address))};
      hooks.client_.probed(hooks.lastInstruction_, hit);
      return;
    }
  }
}

void DebugHooks::beginRun(std::uint32_t pc, bool step) {
  skipBreakpointAt_ = pc & ~1u;
  ifThenShadow_ = {0, 0};
  stepping_ = step;
  stepStarted_ = false;
  watchHit_.reset();
  stop_.reset();
  updateTrace();
}

void DebugHooks::endRun() {
  stepping_ = false;
  skipBreakpointAt_.reset();
}

void DebugHooks::breakpointHook(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
  static_cast<DebugHooks*>(self)->onBreakpoint(static_cast<std::uint32_t>(address));
}

void DebugHooks::traceHook(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
  static_cast<DebugHooks*>(self)->onInstruction(static_cast<std::uint32_t>(address));
}

void DebugHooks::memoryHook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                            void* self) {
  auto& hooks = *static_cast<DebugHooks*>(self);
  if (hooks.watchHit_) return;
  const std::uint64_t end = address + static_cast<std::uint64_t>(size);
  for (const auto& [key, hook] : hooks.watchpoints_) {
    const auto [kind, begin, length] = key;
    const bool overlaps = address < std::uint64_t{begin} + length && end > begin;
    if (overlaps && watches(kind, type)) {
      hooks.watchHit_ = WatchHit{kind, static_cast<std::uint32_t>(std::max<std::uint64_t>(address, begin))};
      return;
    }
  }
}

// A breakpoint on an instruction an IT makes conditional stops before the IT (whether or not
// the condition holds, as the FPB's does), and not again inside the block.
void DebugHooks::onBreakpoint(std::uint32_t address) {
  const bool skipped = skipBreakpointAt_ == address;
  skipBreakpointAt_.reset();
  if (address > ifThenShadow_.first && address < ifThenShadow_.second) return;
  ifThenShadow_ = {0, 0};
  if (const auto shadow = ifThenShadow(address)) {
    ifThenShadow_ = {address, *shadow};
    const auto held = breakpoints_.upper_bound(address);
    if (!skipped && held != breakpoints_.end() && *held < *shadow)
      stopBefore(address, {StopReason::Breakpoint, std::nullopt});
  }
  if (!skipped && breakpoints_.count(address) != 0) stopBefore(address, {StopReason::Breakpoint, std::nullopt});
}

// Where the instructions end that the IT at `address` makes conditional; none if no IT is there.
std::optional<std::uint32_t> DebugHooks::ifThenShadow(std::uint32_t address) const {
  constexpr std::uint16_t kIfThen = 0xBF00, kHintMask = 0xFF00, kItMask = 0xF;
  std::array<std::uint8_t, 2 + kIfThenReach + kLongestInstruction> code{};
  if (uc_mem_read(engine_, address, code.data(), 2) != UC_ERR_OK) return std::nullopt;
  const auto halfword = [&](std::uint32_t at) { return static_cast<std::uint16_t>(code[at] | code[at + 1] << 8); };
  const std::uint16_t it = halfword(0);
  if ((it & kHintMask) != kIfThen || (it & kItMask) == 0) return std::nullopt;
  // Code may end within the reach (the last bytes of flash or SRAM): read what is there.
  std::uint32_t readable = code.size();
  while (readable > 2 && uc_mem_read(engine_, address, code.data(), readable) != UC_ERR_OK) readable -= 2;
  const unsigned covered = 4 - static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(it & kItMask)));
  std::uint32_t at = 2;
  for (unsigned count = 0; count < covered && at + 2 <= readable; ++count)
    at += (halfword(at) >> 11) >= 0x1D ? 4 : 2;  // a 32-bit encoding's first halfword
  return address + at;
}

void DebugHooks::onInstruction(std::uint32_t address) {
  lastInstruction_ = address;
  if (probeEvery_) client_.probed(address, std::nullopt);
  if (watchHit_) {
    stopBefore(address, {StopReason::Watchpoint, std::exchange(watchHit_, std::nullopt)});
    return;
  }
  if (!stepping_) return;
  if (stepStarted_) {
    stopBefore(address, {StopReason::Stepped, std::nullopt});
    return;
  }
  stepStarted_ = true;
}

void DebugHooks::stopBefore(std::uint32_t address, DebugStop stop) {
  if (stop_) return;
  stop_ = stop;
  client_.stopBefore(address);
}

}  // namespace sim
