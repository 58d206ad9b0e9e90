// A DebugTarget with a register file, one small RAM (which its memory map calls flash, in
// blocks of 8 bytes) and a log of what the server asked for.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "debug_target.h"

namespace sim::gdb::test {

class FakeTarget : public DebugTarget {
 public:
  static constexpr std::uint32_t kRamBase = 0x1000;
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(16, 0);
  std::map<RegisterId, std::uint64_t> registerFile;
  static constexpr std::uint32_t kFlashBlock = 8;
  std::set<std::uint32_t> breakpoints;
  std::set<std::uint32_t> hardwareBreakpoints;  // those of them that came as Z1
  std::set<std::tuple<WatchKind, std::uint32_t, std::uint32_t>> watchpoints;
  std::vector<std::string> monitorCommands;
  std::atomic<std::uint64_t> ran{0};
  std::atomic<unsigned> steps{0};
  std::atomic<bool> stopAtNextResume{false};
  std::atomic<bool> stepLeavesRunning{false};  // as a probe's step whose handlers never end
  std::optional<int> exitAtNextResume;
  std::atomic<bool> cleared{false};
  // While set, a run waits inside resume(), as a target busy executing would.
  std::atomic<bool> busy{false};
  std::atomic<bool> heldBusy{false};  // a run is waiting inside resume() now
  std::vector<RunState> runStates;
  std::vector<bool> resets;  // halt or not, per reset
  StopEvent halt{kSigTrap, std::nullopt, {}};
  bool keepsPast = false;                // reversible()
  std::vector<Resume> reverseMoves;      // the reverse resumes asked for, in order
  StopEvent reverseStop{kSigTrap, std::nullopt, {}};  // what each of them stops with

  std::uint64_t readRegister(RegisterId id) override { return registerFile[id]; }
  void writeRegister(RegisterId id, std::uint64_t value) override { registerFile[id] = value; }

  std::size_t readMemory(std::uint32_t address, std::span<std::uint8_t> out) override {
    std::size_t n = 0;
    while (n < out.size() && inRam(address + n)) {
      out[n] = ram[address + n - kRamBase];
      ++n;
    }
    return n;
  }
  bool writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) override {
    if (!inRam(address) || !inRam(address + bytes.size() - 1)) return false;
    std::memcpy(ram.data() + (address - kRamBase), bytes.data(), bytes.size());
    return true;
  }

  std::vector<MemoryRegion> memoryMap() const override {
    return {{MemoryKind::Flash, kRamBase, static_cast<std::uint32_t>(ram.size()), kFlashBlock},
            {MemoryKind::Ram, 0x2000, 0x100}};
  }

  bool setBreakpoint(BreakKind kind, std::uint32_t address, bool insert) override {
    if (kind == BreakKind::Hardware && insert) hardwareBreakpoints.insert(address);
    if (kind == BreakKind::Hardware && !insert) hardwareBreakpoints.erase(address);
    if (insert) return breakpoints.insert(address).second;
    return breakpoints.erase(address) == 1;
  }
  bool setWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length, bool insert) override {
    if (insert) return watchpoints.insert({kind, address, length}).second;
    return watchpoints.erase({kind, address, length}) == 1;
  }
  void clearBreakpointsAndWatchpoints() override {
    breakpoints.clear();
    watchpoints.clear();
    cleared = true;
  }

  std::optional<StopEvent> resume(Resume how, std::uint64_t budget) override {
    if (how == Resume::ReverseStep || how == Resume::ReverseContinue) {
      reverseMoves.push_back(how);
      return reverseStop;
    }
    if (how == Resume::Step) {
      ++steps;
      if (stepLeavesRunning) return std::nullopt;
      return StopEvent{};
    }
    if (stopAtNextResume.exchange(false)) return StopEvent{kSigTrap, std::nullopt, "breakpoint"};
    if (exitAtNextResume) return StopEvent{kSigTrap, std::nullopt, "exit", exitAtNextResume};
    ran += budget;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    while (busy) {
      heldBusy = true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    heldBusy = false;
    return std::nullopt;
  }
  StopEvent haltReason() override { return halt; }
  void runStateChanged(RunState state) override { runStates.push_back(state); }
  std::string resetBoard(bool haltAfter) override {
    resets.push_back(haltAfter);
    registerFile[RegisterId::Pc] = 0x1008;
    return haltAfter ? "fake reset\n" : "";
  }
  bool reversible() const override { return keepsPast; }
  std::string name() const override { return "fake.cpu"; }

  std::optional<std::string> monitor(std::string_view command) override {
    monitorCommands.emplace_back(command);
    if (command == "time") return "0.5 s\n";
    return std::nullopt;
  }

 private:
  bool inRam(std::uint64_t address) const { return address >= kRamBase && address < kRamBase + ram.size(); }
};

}  // namespace sim::gdb::test
