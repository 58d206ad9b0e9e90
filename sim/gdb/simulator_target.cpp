#include "simulator_target.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstdio>
#include <stdexcept>

#include "chip/tm4c123_registers.h"
#include "sim/board.h"
#include "sim/state_file.h"

namespace sim::gdb {
namespace {

constexpr std::uint32_t kThumbBit = 1;
constexpr unsigned kHardwareBreakpoints = tm4c123::fpb::CODE_COMPARATORS;
constexpr unsigned kWatchpoints = tm4c123::dwt::COMPARATORS;
constexpr std::uint32_t kLargestWatch = 1u << 15;  // what a DWT mask covers
// How long the handlers due at a step may run before the step gives up and leaves the
// processor running, as a probe's half-second wait does.
constexpr Cycle kServeHandlersLimit = kSystemClockHz / 2;

int engineRegister(RegisterId id) {
  const auto n = static_cast<int>(id);
  if (id <= RegisterId::R12) return UC_ARM_REG_R0 + n;
  if (id >= RegisterId::D0 && id <= RegisterId::D15) return UC_ARM_REG_D0 + (n - static_cast<int>(RegisterId::D0));
  switch (id) {
    case RegisterId::Sp: return UC_ARM_REG_SP;
    case RegisterId::Lr: return UC_ARM_REG_LR;
    case RegisterId::Pc: return UC_ARM_REG_PC;
    case RegisterId::Xpsr: return UC_ARM_REG_XPSR;
    case RegisterId::Msp: return UC_ARM_REG_MSP;
    case RegisterId::Psp: return UC_ARM_REG_PSP;
    case RegisterId::Primask: return UC_ARM_REG_PRIMASK;
    case RegisterId::Basepri: return UC_ARM_REG_BASEPRI;
    case RegisterId::Faultmask: return UC_ARM_REG_FAULTMASK;
    case RegisterId::Control: return UC_ARM_REG_CONTROL;
    default: return UC_ARM_REG_FPSCR;
  }
}

std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

std::string format(const char* pattern, auto... values) {
  char line[256];
  std::snprintf(line, sizeof line, pattern, values...);
  return line;
}

constexpr const char* kHelp =
    "monitor commands (OpenOCD's, then the simulator's own):\n"
    "  reset [run]              reset the board and let it run\n"
    "  reset halt, reset init   reset the board; the processor waits at the reset vector\n"
    "  halt, resume [ADDRESS]   stop the processor, or let it run without gdb waiting\n"
    "  mdw|mdh|mdb ADDRESS [COUNT]        display words, halfwords or bytes\n"
    "  mww|mwh|mwb ADDRESS VALUE [COUNT]  write them\n"
    "  reg [NAME [VALUE]]       the registers, or one of them\n"
    "  cortex_m maskisr [auto|on|off|steponly]  what a step does with interrupts due\n"
    "  press SW1|SW2            hold a button down (contact bounce as configured)\n"
    "  release SW1|SW2          let it go\n"
    "  time                     virtual time, cycles and instructions so far\n"
    "  stats                    time, stack use, longest masked stretch, handlers\n"
    "  cause                    why the processor stopped last\n"
    "  save FILE                the whole board's state, for --load-state\n"
    "  history                  how far back reverse execution can go, and what that keeps\n";

bool isPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

std::uint64_t SimulatorTarget::readRegister(RegisterId id) {
  const std::uint64_t value = simulator_.debugRegister(engineRegister(id));
  return id == RegisterId::Pc ? value & ~std::uint64_t{kThumbBit} : value;
}

void SimulatorTarget::writeRegister(RegisterId id, std::uint64_t value) {
  switch (id) {
    case RegisterId::Pc: value |= kThumbBit; break;  // M-profile code is always Thumb
    // The exception number is the processor's to keep; a debugger changes the flags.
    case RegisterId::Xpsr: simulator_.setDebugRegister(UC_ARM_REG_XPSR_NZCVQG, value); return;
    default: break;
  }
  simulator_.setDebugRegister(engineRegister(id), value);
}

std::size_t SimulatorTarget::readMemory(std::uint32_t address, std::span<std::uint8_t> out) {
  return simulator_.peek(address, out);
}

bool SimulatorTarget::writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  return simulator_.poke(address, bytes);
}

std::vector<MemoryRegion> SimulatorTarget::memoryMap() const {
  using namespace tm4c123::memory;
  return {{MemoryKind::Flash, FLASH_BASE, FLASH_SIZE, FLASH_ERASE_BLOCK},
          {MemoryKind::Rom, ROM_BASE, ROM_APERTURE},
          {MemoryKind::Ram, SRAM_BASE, SRAM_SIZE},
          {MemoryKind::Ram, SRAM_BITBAND_BASE, SRAM_SIZE * BITBAND_FACTOR},
          {MemoryKind::Ram, PERIPHERAL_BASE, BITBAND_REGION_SIZE},
          {MemoryKind::Ram, PERIPHERAL_BITBAND_BASE, BITBAND_REGION_SIZE * BITBAND_FACTOR},
          {MemoryKind::Ram, PRIVATE_PERIPHERAL_BASE, PRIVATE_PERIPHERAL_SIZE}};
}

bool SimulatorTarget::setBreakpoint(BreakKind kind, std::uint32_t address, bool insert) {
  address &= ~kThumbBit;
  const bool hardware = kind == BreakKind::Hardware;
  if (!insert) {
    if (hardware && hardwareBreakpoints_.erase(address) == 0) return false;
    return timeline_.removeBreakpoint(address);
  }
  if (hardware && hardwareBreakpoints_.size() >= kHardwareBreakpoints) return false;
  if (!timeline_.addBreakpoint(address)) return false;
  if (hardware) hardwareBreakpoints_.insert(address);
  return true;
}

bool SimulatorTarget::setWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length, bool insert) {
  const auto key = std::tuple{kind, address, length};
  if (!insert) return watchpoints_.erase(key) == 1 && timeline_.removeWatchpoint(kind, address, length);
  const bool matchable = isPowerOfTwo(length) && length <= kLargestWatch && address % length == 0;
  if (!matchable || watchpoints_.size() >= kWatchpoints) return false;
  if (!timeline_.addWatchpoint(kind, address, length)) return false;
  watchpoints_.insert(key);
  return true;
}

void SimulatorTarget::clearBreakpointsAndWatchpoints() {
  timeline_.clearBreakpointsAndWatchpoints();
  hardwareBreakpoints_.clear();
  watchpoints_.clear();
}

std::optional<StopEvent> SimulatorTarget::resume(Resume how, std::uint64_t budget) {
  if (how == Resume::ReverseStep || how == Resume::ReverseContinue || timeline_.inPast())
    return throughHistory(how, budget);
  if (trap_) return StopEvent{kSigSegv, std::nullopt, *trap_};
  if (how == Resume::Step) return step();
  return stopOf(timeline_.runFor(budget));
}

void SimulatorTarget::runTo(Cycle cycle) {
  constexpr Cycle kSlice = kSystemClockHz / 10;
  while (simulator_.now() < cycle) {
    const RunResult result = timeline_.runFor(std::min(kSlice, cycle - simulator_.now()));
    if (result.reason != StopReason::TimeUp) return;
  }
}

// Back, or forward again through the past until the present, where the run goes on live.
// The past is followed as it was: how a step treated interrupts then is how it treats them now.
std::optional<StopEvent> SimulatorTarget::throughHistory(Resume how, std::uint64_t budget) {
  HistoryStop stop;
  switch (how) {
    case Resume::ReverseStep: stop = timeline_.reverseStep(); break;
    case Resume::ReverseContinue: stop = timeline_.reverseContinue(); break;
    case Resume::Step: stop = timeline_.forwardStep(); break;
    case Resume::Continue: {
      const auto found = timeline_.forwardContinue();
      if (!found) return resume(how, budget);
      stop = *found;
      break;
    }
  }
  trap_.reset();
  StopEvent event;
  event.watch = stop.watch;
  event.historyBegins = stop.atBeginning;
  return event;
}

// With Auto the handlers due run to their return to this instruction first (as the probe
// does with a breakpoint on it), then the instruction is stepped with interrupts held off.
std::optional<StopEvent> SimulatorTarget::step() {
  const bool comparatorFree = hardwareBreakpoints_.size() < kHardwareBreakpoints;
  const bool serveFirst = maskIsr_ == MaskIsr::Auto && comparatorFree;
  if (maskIsr_ == MaskIsr::Off || (maskIsr_ == MaskIsr::Auto && !comparatorFree)) return stopOf(timeline_.step());
  if (serveFirst && timeline_.exceptionDue()) {
    executing(false);
    const RunResult served = timeline_.runUntilPc(static_cast<std::uint32_t>(readRegister(RegisterId::Pc)),
                                                   kServeHandlersLimit);
    timeline_.setDebugStatus(status_);
    if (served.reason == StopReason::TimeUp) return std::nullopt;  // the handlers keep it busy: it runs on
    if (served.reason != StopReason::ConditionMet) return stopOf(served);
  }
  executing(true);
  const RunResult stepped = timeline_.step();
  timeline_.setDebugStatus(status_);
  return stopOf(stepped);
}

// While a step runs the processor is not halted; C_MASKINTS as the step wants it.
void SimulatorTarget::executing(bool maskInterrupts) {
  timeline_.setDebugStatus(DebugStatus{status_.attached, false, maskInterrupts});
}

void SimulatorTarget::runStateChanged(RunState state) {
  state_ = state;
  const bool masked = maskIsr_ == MaskIsr::On || (maskIsr_ == MaskIsr::StepOnly && state == RunState::Halted);
  status_ = DebugStatus{state != RunState::Detached, state == RunState::Halted, state != RunState::Detached && masked};
  timeline_.setDebugStatus(status_);
}

std::optional<StopEvent> SimulatorTarget::stopOf(const RunResult& result) {
  switch (result.reason) {
    case StopReason::TimeUp:
    case StopReason::ConditionMet: return std::nullopt;
    case StopReason::Breakpoint:
    case StopReason::Stepped: return StopEvent{};
    case StopReason::Watchpoint: {
      StopEvent stop;
      stop.watch = result.watch;
      return stop;
    }
    case StopReason::RomTrap:
    case StopReason::SemihostingFault:
      trap_ = result.message;
      return StopEvent{kSigSegv, std::nullopt, result.message};
    case StopReason::Parked:
    case StopReason::Stalled:
    case StopReason::Unmodelled: return StopEvent{kSigSegv, std::nullopt, result.message};
    case StopReason::Exited: {
      StopEvent stop;
      stop.exitStatus = result.exitStatus.value_or(0);
      stop.cause = "the image exited with status " + std::to_string(*stop.exitStatus);
      return stop;
    }
  }
  return StopEvent{};
}

StopEvent SimulatorTarget::haltReason() {
  if (trap_) return {kSigSegv, std::nullopt, *trap_};
  if (const auto parked = simulator_.parked())
    return {kSigSegv, std::nullopt, "processor parked in " + parked->handler + " (" + parked->cause + ")"};
  return {};
}

std::optional<std::string> SimulatorTarget::monitor(std::string_view command) {
  const std::string line = trim(command);
  if (line == "help") return kHelp;
  constexpr std::string_view kMaskIsr = "cortex_m maskisr";
  if (line.rfind(kMaskIsr, 0) == 0) return maskIsr(trim(std::string_view(line).substr(kMaskIsr.size())));
  if (line == "time") return time();
  if (line == "stats") return stats();
  if (line == "history") return history();
  if (line.rfind("save ", 0) == 0) return save(trim(std::string_view(line).substr(5)));
  for (const auto& [verb, pressed] : {std::pair{"press ", true}, std::pair{"release ", false}}) {
    if (line.rfind(verb, 0) == 0) return button(trim(line.substr(std::string_view(verb).size())), pressed);
  }
  return std::nullopt;
}

std::string SimulatorTarget::save(const std::string& path) {
  try {
    const std::vector<std::uint8_t> state = simulator_.saveState();
    writeStateFile(path, state);
    return format("board state at cycle %llu saved to %s (%zu bytes)\n",
                  static_cast<unsigned long long>(simulator_.now()), path.c_str(), state.size());
  } catch (const StateError& error) {
    return std::string(error.what()) + "\n";
  }
}

std::string SimulatorTarget::resetBoard(bool halt) {
  simulator_.resetBoard();
  trap_.reset();
  if (!halt) return {};
  const std::uint32_t pc = simulator_.reg(UC_ARM_REG_PC) & ~kThumbBit;
  const std::string function = simulator_.functionAt(pc);
  return format("board reset; the processor waits at 0x%08x%s%s (gdb: flushregs to see it)\n", pc,
                function.empty() ? "" : " in ", function.c_str());
}

// As the probe answers: the mode now, after any change.
std::string SimulatorTarget::maskIsr(std::string_view mode) {
  static constexpr std::pair<std::string_view, MaskIsr> kModes[] = {
      {"auto", MaskIsr::Auto}, {"on", MaskIsr::On}, {"off", MaskIsr::Off}, {"steponly", MaskIsr::StepOnly}};
  if (!mode.empty()) {
    const auto* found = std::find_if(std::begin(kModes), std::end(kModes), [mode](const auto& m) { return m.first == mode; });
    if (found == std::end(kModes)) return "usage: cortex_m maskisr ['auto'|'on'|'off'|'steponly']\n";
    maskIsr_ = found->second;
    runStateChanged(state_);  // the mask while halted or running follows the mode
  }
  for (const auto& [name, value] : kModes) {
    if (value == maskIsr_) return "cortex_m interrupt mask " + std::string(name) + "\n";
  }
  return {};
}

std::string SimulatorTarget::button(std::string_view name, bool pressed) {
  const auto button = findButton(name);
  if (!button) return "no button '" + std::string(name) + "' on this board (SW1, SW2)\n";
  try {
    simulator_.setButton(*button, pressed);
  } catch (const std::out_of_range&) {
    return onAbsentPort(*button) + "\n";
  }
  const auto& description = describe(*button);
  return format("%.*s (P%c%u) %s\n", static_cast<int>(description.name.size()), description.name.data(),
                description.pin.port, description.pin.pin, pressed ? "pressed" : "released");
}

std::string SimulatorTarget::time() const {
  return format("virtual time %.6f s, cycle %llu, %llu instructions\n", secondsFromCycles(simulator_.now()),
                static_cast<unsigned long long>(simulator_.now()),
                static_cast<unsigned long long>(simulator_.instructions()));
}

std::string SimulatorTarget::history() const {
  if (!timeline_.keepsHistory()) return "no past is kept (--history 0)\n";
  const Timeline::Extent kept = timeline_.extent();
  return format("past kept back to %.6f s: %zu snapshots, %.1f MiB%s\n", secondsFromCycles(kept.oldest),
                kept.snapshots, static_cast<double>(kept.bytes) / (1024.0 * 1024.0),
                timeline_.inPast() ? "; the processor stands in the past" : "");
}

std::string SimulatorTarget::stats() const {
  std::string text = time();
  if (const auto stack = simulator_.stackUse())
    text += format("stack %u bytes used of %u (low-water 0x%08x)\n", stack->used(), stack->size(), stack->lowWater);
  text += format("interrupts masked at most %.1f us\n", secondsFromCycles(simulator_.longestInterruptsMasked()) * 1e6);
  for (const auto& [name, figures] : simulator_.handlerStats()) {
    text += format("handler %s: %llu entries, %.3f ms\n", name.c_str(),
                   static_cast<unsigned long long>(figures.entries), secondsFromCycles(figures.cycles) * 1e3);
  }
  return text;
}

}  // namespace sim::gdb
