#include "simulator_target.h"

#include <unicorn/unicorn.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "sim/board.h"

namespace sim::gdb {
namespace {

constexpr std::uint32_t kThumbBit = 1;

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
    "monitor commands:\n"
    "  reset, reset halt   reset the board; the processor waits at the reset vector\n"
    "  press SW1|SW2       hold a button down (contact bounce as configured)\n"
    "  release SW1|SW2     let it go\n"
    "  time                virtual time, cycles and instructions so far\n"
    "  stats               time, stack use, longest masked stretch, handlers\n"
    "  cause               why the processor stopped last\n";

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

bool SimulatorTarget::setBreakpoint(std::uint32_t address, bool insert) {
  return insert ? simulator_.addBreakpoint(address) : simulator_.removeBreakpoint(address);
}

bool SimulatorTarget::setWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length, bool insert) {
  return insert ? simulator_.addWatchpoint(kind, address, length) : simulator_.removeWatchpoint(kind, address, length);
}

std::optional<StopEvent> SimulatorTarget::resume(Resume how, std::uint64_t budget) {
  if (trap_) return StopEvent{kSigSegv, std::nullopt, *trap_};
  return stopOf(how == Resume::Step ? simulator_.step() : simulator_.runFor(budget));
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
  if (line == "reset" || line == "reset halt") return reset();
  if (line == "time") return time();
  if (line == "stats") return stats();
  for (const auto& [verb, pressed] : {std::pair{"press ", true}, std::pair{"release ", false}}) {
    if (line.rfind(verb, 0) == 0) return button(trim(line.substr(std::string_view(verb).size())), pressed);
  }
  return std::nullopt;
}

std::string SimulatorTarget::reset() {
  simulator_.resetBoard();
  trap_.reset();
  const std::uint32_t pc = simulator_.reg(UC_ARM_REG_PC) & ~kThumbBit;
  const std::string name = simulator_.functionAt(pc);
  return format("board reset; the processor waits at 0x%08x%s%s (gdb: flushregs to see it)\n", pc,
                name.empty() ? "" : " in ", name.c_str());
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
