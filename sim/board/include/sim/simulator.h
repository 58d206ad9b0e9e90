// The modelled EK-TM4C123GXL: a Cortex-M4F on Unicorn with the Armv7-M exception model, the
// TM4C123 memory map and peripherals, and the board's two buttons. The API tests and the
// command line drive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board.h"
#include "sim/board_observer.h"
#include "sim/clock_gate.h"
#include "sim/contact_bounce.h"
#include "sim/execution_observer.h"
#include "sim/probe.h"
#include "sim/processor.h"
#include "sim/virtual_clock.h"

namespace sim {

// The models, each in its header of sim/peripherals: only who works them needs them whole.
class GpioModel;
class SysCtlModel;
class TimerModel;
class UartModel;
class Peripheral;
struct Input;

struct SimulatorOptions {
  // Device variant: these peripherals read as not present and their windows are unmapped.
  std::vector<ClockGate> absentPeripherals;
  // Sleep so that virtual time never runs ahead of wall-clock time.
  bool paceToWallClock = false;
  // Device ROM bytes at 0x01000000; empty takes the built-in ROM image when there is one.
  std::vector<std::uint8_t> romImage;
  // How the buttons' contacts bounce on every press and release.
  BounceOptions bounce;
  // Keep every UART byte and pin change for uart0Wire() and pinHistory() (tests, short runs);
  // off, memory stays flat however long the run.
  bool recordHistory = false;
  // Answer the image's semihosting calls (`bkpt 0xAB`); off, they park it as a debug event.
  bool semihosting = false;
  // Where its console output goes: stream 1 stdout, 2 stderr (unset: this process's own).
  std::function<void(int stream, std::string_view text)> semihostingOutput;
  // A run stops (StopReason::Unmodelled) at any access to a register no model implements.
  bool strict = false;

  // The defaults with recordHistory on.
  static SimulatorOptions recording() {
    SimulatorOptions options;
    options.recordHistory = true;
    return options;
  }
};

// The engine that executes the instructions, with the version linked in ("Unicorn 2.0.1").
std::string engineVersion();

class Simulator;

// An observer's place on the board's list while this is alive: it unsubscribes when it goes.
// Declared after the observer it subscribes, so that it goes first.
class Subscription {
 public:
  Subscription() = default;
  Subscription(Simulator& simulator, BoardObserver& observer);
  ~Subscription() { reset(); }
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  void reset();

 private:
  Simulator* simulator_ = nullptr;
  BoardObserver* observer_ = nullptr;
};

// How a debugger holds the processor, as DHCSR shows it: attached (C_DEBUGEN), halted (S_HALT,
// C_HALT, S_REGRDY) and C_MASKINTS, which keeps PendSV, SysTick and the peripherals' interrupts
// from being taken (NMI and the faults still are).
struct DebugStatus {
  bool attached = false;
  bool halted = false;
  bool maskInterrupts = false;
};

class Simulator {
 public:
  explicit Simulator(SimulatorOptions options = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Throws LoadError (and then nothing runs); on success the CPU is reset. Load before the
  // first run: virtual time is never rewound.
  void loadElf(const std::filesystem::path& elf);
  // Loads a raw flash image at address 0 (tests' hand-made programs) and resets.
  void loadFlash(std::span<const std::uint8_t> image);
  // Reset: SP from word 0 and PC from word 1 of the vector table; the stack painted for its
  // low-water mark (the image's data below it is left alone); peripherals keep their state
  // (power-on only at construction).
  void reset();
  // The reset button: observers hear onBoardReset first (a terminal clears itself before the
  // new banner), then every peripheral returns to its power-on state (with the pin changes
  // that makes) and the processor restarts as reset() does. Virtual time runs on; the buttons
  // stay as they are held.
  void resetBoard();

  // Several at once; each hears every UART, every pin (inputs too, bounce included), handler
  // entry and exit, and board resets. An observer must outlive its subscription.
  void addObserver(BoardObserver& observer);
  void removeObserver(BoardObserver& observer);
  [[nodiscard]] Subscription subscribe(BoardObserver& observer) { return Subscription(*this, observer); }
  // The processor's blocks, watched instructions and PRIMASK changes (a profile, coverage,
  // budgets), several at once; added before the first run each is to see whole. Without any,
  // the processor runs as if none had ever been asked for.
  void addExecutionObserver(ExecutionObserver& observer);
  void removeExecutionObserver(ExecutionObserver& observer);
  // These instructions reach the execution observers before they execute.
  void watchInstructions(std::span<const std::uint32_t> addresses);

  // Each run continues from where the last stopped; a parked or trapped processor stays so.
  RunResult runFor(Cycle cycles);
  // `condition` is checked at block boundaries; `limit` is relative to now().
  RunResult runUntil(const std::function<bool()>& condition, Cycle limit);
  // Stops before the instruction at `address` executes (it must begin a block, as a function
  // entry or a branch target does).
  RunResult runUntilPc(std::uint32_t address, Cycle limit);
  // Asks a run in progress to end at the next block boundary (from a listener or condition);
  // the run then reports TimeUp.
  void requestStop();
  Cycle now() const;
  std::uint64_t instructions() const;
  // How many times the engine was started (each stop of the processor costs one).
  std::uint64_t engineRuns() const;
  // Virtual time the processor spent asleep (WFI, WFE, SLEEPONEXIT), in cycles.
  Cycle sleepCycles() const;

  // Every edge bounces as SimulatorOptions::bounce says, or up to `bounceMax` for this one.
  void setButton(Button button, bool pressed, std::optional<Cycle> bounceMax = std::nullopt);
  // A press at `at` (absolute) released `hold` later, both edges bouncing.
  void pressButton(Button button, Cycle at, Cycle hold, std::optional<Cycle> bounceMax = std::nullopt);
  // How later edges bounce (an edge already bouncing finishes as it began).
  void setBounce(const BounceOptions& bounce);
  void sendToUart0(std::uint8_t byte);
  // With SimulatorOptions::recordHistory only (std::logic_error otherwise).
  const std::vector<WireByte>& uart0Wire() const;
  std::string uart0Text() const;  // every byte transmitted so far
  const std::vector<LevelChange>& pinHistory(char port, unsigned pin) const;  // 'A'..'F'
  bool pinLevel(char port, unsigned pin) const;

  std::uint32_t readWord(std::uint32_t address) const;  // flash, ROM, SRAM or a register
  void writeWord(std::uint32_t address, std::uint32_t value);
  std::uint32_t reg(int unicornRegister) const;  // UC_ARM_REG_SP etc.
  std::optional<std::uint32_t> symbol(std::string_view name) const;
  std::optional<ImageSymbol> imageSymbol(std::string_view name) const;
  // The function symbol containing `address`, "" when none.
  std::string functionAt(std::uint32_t address) const;

  // Lowest SRAM address written below the initial stack pointer (the stack is painted at
  // reset); the initial SP itself when nothing was pushed.
  std::uint32_t stackLowWater() const;
  std::uint32_t initialStackPointer() const;
  // Only for a stack in SRAM with room below the initial SP; nullopt otherwise.
  std::optional<StackUse> stackUse() const;
  Cycle longestInterruptsMasked() const;                      // longest PRIMASK = 1 stretch
  std::map<std::string, HandlerStats> handlerStats() const;  // by handler symbol name
  std::optional<Parked> parked() const;
  std::vector<Unpredictable> unpredictable() const;
  // The processor's accesses to registers no model implements, by address.
  std::vector<UnmodelledAccess> unmodelledAccesses() const;

  void forceNmi();
  void forceHardFault();

  // A debugger's access. A breakpoint stops a run before the instruction at its address (any
  // instruction); a watchpoint stops it after the instruction that made the access; step()
  // runs one instruction, or enters the exception that is due first. Virtual time moves only
  // by what runs.
  bool addBreakpoint(std::uint32_t address);
  bool removeBreakpoint(std::uint32_t address);
  bool addWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length);
  bool removeWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length);
  void clearBreakpointsAndWatchpoints();
  RunResult step();
  void setDebugStatus(const DebugStatus& status);
  // Whether an exception would be entered before the next instruction (the clock's events due
  // now have run).
  bool exceptionDue();
  // Reads without side effects (a receive FIFO is not popped); returns how many bytes from
  // the start could be read.
  std::size_t peek(std::uint32_t address, std::span<std::uint8_t> out);
  bool poke(std::uint32_t address, std::span<const std::uint8_t> bytes);
  std::uint64_t debugRegister(int unicornRegister) const;  // the doubles (UC_ARM_REG_D0..) whole
  void setDebugRegister(int unicornRegister, std::uint64_t value);

  // Semihosting operations the image called that are not provided, by number, with counts.
  std::map<std::uint32_t, std::uint64_t> semihostingUnsupported() const;

  // A snapshot of the whole board: processor, memory, every model, the clock with its pending
  // events and the presses still to come, the bounce generator. Restoring it into a board
  // built with the same options and image continues exactly as the saved board would have;
  // another image's state, an unknown version or a damaged one throws StateError, the board
  // left as it was. Front ends keep their own state (a terminal's screen, a typed line).
  std::vector<std::uint8_t> saveState();
  void restoreState(std::span<const std::uint8_t> state);
  // The board part of a snapshot without flash, for a history that keeps flash apart; restored
  // with the flash it had. Only into this board, with nothing checked.
  std::vector<std::uint8_t> saveSnapshot();
  void restoreSnapshot(std::span<const std::uint8_t> state, std::span<const std::uint8_t> flash);
  std::span<const std::uint8_t> flash() const;
  // Replaying the board's past: observers, execution observers and input listeners hear
  // nothing, as they heard it all the first time.
  void setReplaying(bool replaying);
  // See CortexM4::probe: boundaries told to `listener` until endProbe(), the run unchanged.
  void probe(const ProbeRequest& request, ProbeListener listener);
  void endProbe();
  // A hash of the snapshot's board part: two runs that end in the same state give the same.
  std::uint64_t stateHash();
  // A hash of the image's bytes as they were loaded.
  std::uint64_t imageHash() const;
  // Every register window on the board, in the order their states are saved.
  std::vector<Peripheral*> peripherals();

  // Every input from outside (setButton and the presses pressButton scheduled, sendToUart0,
  // resetBoard, poke, setDebugRegister) is told to `listener` with its cycle, before it acts.
  void onInput(std::function<void(const Input&)> listener);
  // Only the inputs that do not come from the board's own schedule (a press given ahead, a
  // replayed log's inputs are part of its state): what a record of the board's past must keep.
  void onOutsideInput(std::function<void(const Input&)> listener);
  // An input as it came; and a log's inputs scheduled, each to come at its cycle.
  void apply(const Input& input);
  void replay(const std::vector<Input>& inputs);
  // The options that change what the board does (absent peripherals, bounce and seed, strict,
  // semihosting), as an input log's header keeps them.
  std::vector<std::uint8_t> behaviourOptions() const;

  TimerModel& timer(unsigned index);
  UartModel& uart(unsigned index);  // throws std::out_of_range when absent
  GpioModel& gpio(char port);       // 'A' or 'F'
  SysCtlModel& sysctl();
  VirtualClock& clock();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
