// Breakpoints at any instruction address, watchpoints on data, and single steps, as engine
// hooks that exist only while they are wanted: a breakpoint is a code hook on its own address
// alone, and the per-instruction hook runs only during a step or while a watchpoint is set.
// A run without a debugger pays nothing for any of it.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/probe.h"
#include "sim/processor.h"

namespace sim {

struct DebugStop {
  StopReason reason;  // Breakpoint, Watchpoint or Stepped
  std::optional<WatchHit> watch;
};

class DebugHooks {
 public:
  class Client {
   public:
    // The engine must stop before the instruction at `address` executes.
    virtual void stopBefore(std::uint32_t address) = 0;
    // A probed instruction is about to execute (with the access it makes, for a watch).
    virtual void probed(std::uint32_t address, const std::optional<WatchHit>& watch) = 0;

   protected:
    ~Client() = default;
  };

  DebugHooks(uc_engine* engine, Client& client) : engine_(engine), client_(client) {}
  ~DebugHooks();
  DebugHooks(const DebugHooks&) = delete;
  DebugHooks& operator=(const DebugHooks&) = delete;

  bool addBreakpoint(std::uint32_t address);
  bool removeBreakpoint(std::uint32_t address);
  bool addWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length);
  bool removeWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length);
  void clear();
  // Hooks that tell the client and never stop: a probe (ProbeRequest; blocks are the core's).
  void setProbe(const ProbeRequest& request);
  void clearProbe();
  // Whether taking many passes of the block at [address, address + size) at once could run
  // past a breakpoint in it or a step's end; with `reads`, past a watched access too.
  bool guards(std::uint32_t address, std::uint32_t size, bool reads) const;

  // A run starting at `pc` executes the instruction there before a breakpoint on it counts,
  // so that continuing from a breakpoint moves on. A step stops before the second instruction.
  void beginRun(std::uint32_t pc, bool step);
  void endRun();
  // The step's instruction began executing.
  bool stepStarted() const { return stepStarted_; }
  std::optional<DebugStop> takeStop() { return std::exchange(stop_, std::nullopt); }

 private:
  using WatchKey = std::tuple<WatchKind, std::uint32_t, std::uint32_t>;

  static void breakpointHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
  static void traceHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
  static void probeHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
  static void probeMemoryHook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                              void* self);
  static void memoryHook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                         void* self);
  void onBreakpoint(std::uint32_t address);
  void onInstruction(std::uint32_t address);
  std::optional<std::uint32_t> ifThenShadow(std::uint32_t address) const;
  void stopBefore(std::uint32_t address, DebugStop stop);
  void updateTrace();
  void hookBreakpoints(std::uint32_t changed);
  void retranslate(std::uint32_t begin, std::uint32_t end);

  uc_engine* engine_;
  Client& client_;
  std::set<std::uint32_t> breakpoints_;
  std::vector<uc_hook> breakpointHooks_;  // one per run of overlapping reaches
  std::map<WatchKey, uc_hook> watchpoints_;
  std::optional<uc_hook> trace_;
  std::vector<uc_hook> probeHooks_;
  std::vector<std::uint32_t> probeInstructions_;  // sorted
  std::vector<WatchRange> probeWatches_;
  bool probeEvery_ = false;
  std::uint32_t lastInstruction_ = 0;  // while watches are probed
  std::optional<std::uint32_t> skipBreakpointAt_;
  std::pair<std::uint32_t, std::uint32_t> ifThenShadow_{0, 0};  // the IT last run and its block's end
  bool stepping_ = false;
  bool stepStarted_ = false;
  std::optional<WatchHit> watchHit_;
  std::optional<DebugStop> stop_;
};

}  // namespace sim
