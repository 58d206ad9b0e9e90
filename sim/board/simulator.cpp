// The EK-TM4C123GXL as the firmware sees it: the core, the system control space, system
// control, GPIO ports A and F with the two buttons, UART0-2 and timers 0 and 1.
#include "sim/simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

#include "chip/tm4c123_registers.h"
#include "cortex_m4.h"
#include "debug_blocks.h"
#include "elf_image.h"
#include "history_recorder.h"
#include "memory_map.h"
#include "observer_list.h"
#include "sim/gpio_model.h"
#include "sim/input_log.h"
#include "sim/rom_image.h"
#include "sim/sysctl_model.h"
#include "sim/timer_model.h"
#include "sim/uart_model.h"
#include "system_control_space.h"

namespace sim {
namespace {

constexpr Cycle kPacingStep = kSystemClockHz / 1000;  // re-align with the wall clock every 1 ms
// A paced run this far behind its schedule was held (by a debugger, a pause, Ctrl-Z), not
// starved of the processor for a moment: it starts a new schedule instead of racing to catch
// up. Less than this is made up, so a busy machine does not make the run lose time.
constexpr std::chrono::milliseconds kPacingSlack{250};

}  // namespace

// The core takes one execution observer; this one passes each event on to all of them.
class ExecutionFanOut final : public ExecutionObserver {
 public:
  void add(ExecutionObserver& observer) { observers_.push_back(&observer); }
  // Returns true when none is left.
  bool remove(ExecutionObserver& observer) {
    std::erase(observers_, &observer);
    return observers_.empty();
  }
  void mute(bool muted) { muted_ = muted; }
  void onBlock(std::uint32_t address, std::uint32_t size, Cycle cycle, std::uint64_t instructions) override {
    if (muted_) return;
    for (ExecutionObserver* o : observers_) o->onBlock(address, size, cycle, instructions);
  }
  void onInstruction(std::uint32_t address, std::uint32_t apsr) override {
    if (muted_) return;
    for (ExecutionObserver* o : observers_) o->onInstruction(address, apsr);
  }
  void onMask(bool masked, Cycle cycle) override {
    if (muted_) return;
    for (ExecutionObserver* o : observers_) o->onMask(masked, cycle);
  }

 private:
  std::vector<ExecutionObserver*> observers_;
  bool muted_ = false;
};

class Simulator::Impl {
 public:
  // A press or release scheduled ahead (--press, pressButton), kept by its event's id.
  struct ScheduledEdge {
    Button button;
    bool pressed;
    std::optional<Cycle> bounceMax;
  };

  Impl(Simulator& owner, SimulatorOptions options)
      : owner_(owner),
        options_(std::move(options)),
        core_(clock_, scs_, [this](const ClockGate& gate) { return sysctl_.clockEnabled(gate); }),
        bounceGenerator_(options_.bounce.seed) {
    scs_.setClock(&clock_);
    buildBoard();
    buildTrace();
    buildButtons();
    if (options_.recordHistory) observers_.add(history_);
    core_.setHandlerListener([this](const HandlerEvent& event) {
      observers_.notify([&event](BoardObserver& o) { o.onHandler(event); });
    });
    core_.setRom(romBytes());
    core_.setStrict(options_.strict);
    if (options_.semihosting) core_.enableSemihosting(semihostingOutput());
    core_.setNamer([this](std::uint32_t address) { return image_ ? image_->functionAt(address) : std::string{}; });
    if (options_.paceToWallClock) schedulePacing(kPacingStep);
  }

  Semihosting::Output semihostingOutput() const {
    if (options_.semihostingOutput) return options_.semihostingOutput;
    return [](int stream, std::string_view text) {
      std::FILE* file = stream == 2 ? stderr : stdout;
      std::fwrite(text.data(), 1, text.size(), file);
      std::fflush(file);
    };
  }

  void buildBoard() {
    for (const ClockGate& gate : options_.absentPeripherals) sysctl_.markAbsent(gate);
    attach(scs_);
    attach(sysctl_);
    for (Peripheral* block : std::initializer_list<Peripheral*>{&itm_, &dwt_, &fpb_, &tpiu_, &romTable_})
      attach(*block);
    for (const PeripheralDescription& part : ekTm4c123gxl().peripherals) {
      if (absent(part.gate)) continue;
      switch (part.kind) {
        case PeripheralKind::Gpio: attachGpio(part); break;
        case PeripheralKind::Uart: attachUart(part); break;
        case PeripheralKind::Timer: attachTimer(part); break;
      }
    }
  }

  // The bus, and the list snapshots are taken from: nothing reaches the bus past it.
  void attach(Peripheral& peripheral) {
    core_.attach(peripheral);
    peripherals_.push_back(&peripheral);
  }

  void buildTrace() {
    dwt_.connect({[this](std::uint32_t address) { return core_.accessCycle(address); },
                  [this] { return core_.sleepCycles(); }, [this] { return core_.exceptionCycles(); }});
    itm_.setProcessorAccess([this] { return core_.executing(); });
    itm_.onStimulus([this](unsigned port, std::uint32_t value, unsigned bytes, Cycle cycle) {
      const ItmWrite write{port, value, bytes, cycle};
      observers_.notify([&write](BoardObserver& o) { o.onItm(write); });
    });
    // AIRCR.SYSRESETREQ: the chip's system reset, processor and peripherals.
    core_.onSystemResetRequest([this] { resetBoard(); });
  }

  void attachGpio(const PeripheralDescription& part) {
    const char letter = static_cast<char>('A' + part.index);
    auto& model = gpio_.at(part.index);
    model = std::make_unique<GpioModel>(std::string(part.name), part.base, part.gate.index, part.lockedPins, clock_);
    model->onLevelChange([this, letter](unsigned pin, const LevelChange& change) {
      const PinEvent event{letter, pin, change.high, change.cycle};
      observers_.notify([&event](BoardObserver& o) { o.onPinChange(event); });
    });
    attach(*model);
  }

  void attachUart(const PeripheralDescription& part) {
    const unsigned index = part.index;
    auto& model = uarts_.at(index);
    model = std::make_unique<UartModel>(std::string(part.name), part.base, part.gate.index, part.interrupt, clock_,
                                        scs_, [this] { return sysctl_.systemClockHz(); });
    model->onTransmit([this, index](const WireByte& byte) {
      observers_.notify([&](BoardObserver& o) { o.onUartTransmit(index, byte); });
    });
    model->onReceive([this, index](std::uint8_t byte, Cycle cycle) {
      observers_.notify([&](BoardObserver& o) { o.onUartReceive(index, byte, cycle); });
    });
    attach(*model);
  }

  void attachTimer(const PeripheralDescription& part) {
    auto& model = timers_.at(part.index);
    model = std::make_unique<TimerModel>(std::string(part.name), part.base, part.gate.index, part.interrupt, clock_,
                                         scs_);
    attach(*model);
  }

  // Pressed shorts the pin to ground; released leaves it to the pad's pull resistor.
  void buildButtons() {
    for (const ButtonDescription& button : ekTm4c123gxl().buttons) {
      const PinRef pin = button.pin;
      contacts_.at(static_cast<std::size_t>(button.button)) =
          std::make_unique<ContactBounce>(clock_, bounceGenerator_, [this, pin](bool closed) {
            gpio(pin.port).setExternalDrive(pin.pin, closed ? std::optional<bool>(false) : std::nullopt);
          });
    }
  }

  ContactBounce& contact(Button button) {
    const PinRef pin = describe(button).pin;
    gpio(pin.port);  // throws when the button's port is absent
    return *contacts_.at(static_cast<std::size_t>(button));
  }

  void resetBoard() {
    const Cycle at = clock_.now();
    observers_.notify([at](BoardObserver& o) { o.onBoardReset(at); });
    sysctl_.reset();
    for (auto& model : gpio_) if (model) model->reset();
    for (auto& model : uarts_) if (model) model->reset();
    for (auto& model : timers_) if (model) model->reset();
    core_.reset();
    dwt_.reset();
  }

  const std::vector<WireByte>& recordedWire() {
    if (!options_.recordHistory)
      throw std::logic_error("UART history is kept only with SimulatorOptions::recordHistory");
    return history_.wire(0);
  }

  bool absent(const ClockGate& gate) const {
    const auto& list = options_.absentPeripherals;
    return std::find(list.begin(), list.end(), gate) != list.end();
  }

  std::span<const std::uint8_t> romBytes() const {
    if (!options_.romImage.empty()) return options_.romImage;
    return rom_image::bytes();
  }

  // Every pacing wait sleeps until a point of one absolute schedule on the monotonic clock, so
  // a wait that wakes late is made up by the next one instead of adding up over a long run.
  void schedulePacing(Cycle at) {
    clock_.schedule(at, [this, at] {
      std::this_thread::sleep_until(wallTimeOf(at));
      schedulePacing(at + kPacingStep);
    }, /*background=*/true);
  }

  // Called only at or after the anchor: a board restored to before it is anchored afresh.
  std::chrono::steady_clock::time_point wallTimeOf(Cycle at) const {
    const Cycle span = at - virtualAnchor_;  // whole seconds apart, so that a long run cannot overflow
    const std::chrono::nanoseconds virtualSpan(
        std::chrono::seconds(span / kSystemClockHz) +
        std::chrono::nanoseconds((span % kSystemClockHz) * 1'000'000'000 / kSystemClockHz));
    return wallAnchor_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(virtualSpan);
  }

  void anchorPacing() {
    const auto wallNow = std::chrono::steady_clock::now();
    // A restored snapshot may take virtual time back before the anchor: a new schedule then.
    const bool onSchedule = clock_.now() >= virtualAnchor_ && wallNow - wallTimeOf(clock_.now()) <= kPacingSlack;
    if (paceAnchored_ && onSchedule) return;
    wallAnchor_ = wallNow;
    virtualAnchor_ = clock_.now();
    paceAnchored_ = true;
  }

  RunResult run(Cycle until, const std::function<bool()>* condition, std::optional<std::uint32_t> stopPc) {
    anchorPacing();
    return core_.run(until, condition, stopPc);
  }

  void scheduleEdge(Cycle at, const ScheduledEdge& edge) {
    // The edge is kept by the id of its event, which its action needs: a placeholder takes the id.
    const VirtualClock::EventId id = clock_.schedule(at, {});
    clock_.cancel(id);
    scheduledEdges_[id] = edge;
    clock_.reschedule(id, at, edgeAction(id));
  }

  VirtualClock::Action edgeAction(VirtualClock::EventId id) {
    return [this, id] {
      const ScheduledEdge edge = scheduledEdges_.at(id);
      scheduledEdges_.erase(id);
      const FromSchedule scheduled(*this);
      owner_.setButton(edge.button, edge.pressed, edge.bounceMax);
    };
  }

  // A replayed log's input other than an edge, kept by its event's id as an edge is.
  void scheduleInput(const Input& input) {
    const VirtualClock::EventId id = clock_.schedule(input.at, {});
    clock_.cancel(id);
    scheduledInputs_[id] = input;
    clock_.reschedule(id, input.at, inputAction(id));
  }

  VirtualClock::Action inputAction(VirtualClock::EventId id) {
    return [this, id] {
      const Input input = scheduledInputs_.at(id);
      scheduledInputs_.erase(id);
      const FromSchedule scheduled(*this);
      owner_.apply(input);
    };
  }

  // While the board's own schedule brings an input, it is no news from outside.
  struct FromSchedule {
    explicit FromSchedule(Impl& impl) : impl(impl), before(std::exchange(impl.fromSchedule_, true)) {}
    ~FromSchedule() { impl.fromSchedule_ = before; }
    FromSchedule(const FromSchedule&) = delete;
    FromSchedule& operator=(const FromSchedule&) = delete;
    Impl& impl;
    bool before;
  };

  Input input(InputKind kind) const {
    Input input;
    input.at = clock_.eventTime();  // an edge a scheduled press brings came at its own cycle
    input.kind = kind;
    return input;
  }

  void noteInput(const Input& input) const {
    if (replaying_) return;
    if (inputListener_) inputListener_(input);
    if (outsideListener_ && !fromSchedule_) outsideListener_(input);
  }

  std::uint64_t optionsHash() const { return digest(behaviourOptions()); }

  std::vector<std::uint8_t> behaviourOptions() const {
    StateWriter out;
    for (const ClockGate& gate : options_.absentPeripherals) {
      out.put(gate.cls);
      out.put(gate.index);
    }
    for (const Cycle value : {options_.bounce.max, options_.bounce.min, Cycle{options_.bounce.seed}}) out.put(value);
    out.put(options_.strict);
    out.put(options_.semihosting);
    return out.take();
  }

  void saveBoard(StateWriter& out, bool withFlash = true) {
    clock_.save(out);
    core_.save(out, withFlash);
    for (Peripheral* peripheral : peripherals_) {
      out.putString(peripheral->name());
      peripheral->save(out);
    }
    for (const auto& contact : contacts_) contact->save(out);
    bounceGenerator_.save(out);
    out.put<std::uint64_t>(scheduledEdges_.size());
    for (const auto& [id, edge] : scheduledEdges_) {
      out.put(clock_.savedId(id));
      out.put(edge.button);
      out.put(edge.pressed);
      out.put(edge.bounceMax);
    }
    for (const auto& [id, edge] : scheduledEdges_) clock_.saveEvent(out, id);
    out.put<std::uint64_t>(scheduledInputs_.size());
    for (const auto& [id, input] : scheduledInputs_) {
      out.put(clock_.savedId(id));
      writeInput(out, input);
      clock_.saveEvent(out, id);
    }
  }

  void restoreBoard(StateReader& in) {
    clock_.restore(in);
    core_.restore(in);
    for (Peripheral* peripheral : peripherals_) {
      const std::string name = in.getString();
      if (name != peripheral->name())
        throw StateError("it holds " + name + " where this board has " + peripheral->name());
      peripheral->restore(in);
    }
    for (const auto& contact : contacts_) contact->restore(in);
    bounceGenerator_.restore(in);
    scheduledEdges_.clear();
    for (auto count = in.get<std::uint64_t>(); count > 0; --count) {
      const auto id = in.get<VirtualClock::EventId>();
      ScheduledEdge& edge = scheduledEdges_[id];
      in.get(edge.button);
      in.get(edge.pressed);
      in.get(edge.bounceMax);
    }
    for (const auto& [id, edge] : scheduledEdges_) clock_.restoreEvent(in, edgeAction(id));
    scheduledInputs_.clear();
    for (auto count = in.get<std::uint64_t>(); count > 0; --count) {
      const auto id = in.get<VirtualClock::EventId>();
      scheduledInputs_[id] = readInput(in);
      clock_.restoreEvent(in, inputAction(id));
    }
    if (!in.atEnd()) throw StateError("it goes on past the board's last part");
  }

  GpioModel& gpio(char port) {
    const int index = port - 'A';
    if (index < 0 || index >= static_cast<int>(gpio_.size()) || !gpio_[index])
      throw std::out_of_range(std::string("GPIO port ") + port + " is not modelled on this board");
    return *gpio_[index];
  }
  UartModel& uart(unsigned index) {
    if (index >= uarts_.size() || !uarts_[index])
      throw std::out_of_range("UART" + std::to_string(index) + " is absent on this device");
    return *uarts_[index];
  }
  TimerModel& timer(unsigned index) {
    if (index >= timers_.size() || !timers_[index])
      throw std::out_of_range("TIMER" + std::to_string(index) + " is absent on this device");
    return *timers_[index];
  }

  Simulator& owner_;  // whose public calls are the one way inputs come in
  SimulatorOptions options_;
  VirtualClock clock_;
  SystemControlSpace scs_;
  SysCtlModel sysctl_;
  ItmModel itm_{scs_.coreDebug(), clock_};
  DwtModel dwt_{scs_.coreDebug()};
  FpbModel fpb_;
  TpiuModel tpiu_;
  RomTableModel romTable_;
  ObserverList observers_;
  HistoryRecorder history_;
  std::array<std::unique_ptr<GpioModel>, 6> gpio_;
  std::array<std::unique_ptr<UartModel>, 3> uarts_;
  std::array<std::unique_ptr<TimerModel>, 2> timers_;
  ExecutionFanOut executionObservers_;
  CortexM4 core_;
  BounceGenerator bounceGenerator_;
  std::array<std::unique_ptr<ContactBounce>, 2> contacts_;
  std::optional<ElfImage> image_;
  std::vector<Peripheral*> peripherals_;
  std::function<void(const Input&)> inputListener_;
  std::function<void(const Input&)> outsideListener_;
  bool fromSchedule_ = false;
  bool replaying_ = false;
  std::map<VirtualClock::EventId, Input> scheduledInputs_;
  std::uint64_t imageHash_ = 0;
  std::map<VirtualClock::EventId, ScheduledEdge> scheduledEdges_;
  std::chrono::steady_clock::time_point wallAnchor_;
  Cycle virtualAnchor_ = 0;
  bool paceAnchored_ = false;
};

Simulator::Simulator(SimulatorOptions options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}
Simulator::~Simulator() = default;

void Simulator::loadElf(const std::filesystem::path& elf) {
  ElfImage image = ElfImage::read(elf);
  CortexM4& core = impl_->core_;
  for (const LoadSegment& segment : image.segments()) {
    std::uint8_t* target = memory::inFlash(segment.address, segment.bytes.size())
                               ? core.flash().data() + segment.address
                               : core.sram().data() + (segment.address - memory::kSramBase);
    std::copy(segment.bytes.begin(), segment.bytes.end(), target);
  }
  core.setStackBase(image.stackBase(core.readWord(memory::kFlashBase).value_or(0) & ~std::uint32_t{3}));
  impl_->image_ = std::move(image);
  impl_->imageHash_ = digest(core.flash(), digest(impl_->romBytes()));
  reset();
}

void Simulator::loadFlash(std::span<const std::uint8_t> image) {
  if (image.size() > memory::kFlashSize) throw LoadError("flash image larger than 256 KiB");
  std::copy(image.begin(), image.end(), impl_->core_.flash().begin());
  impl_->core_.setStackBase(memory::kSramBase);
  impl_->imageHash_ = digest(impl_->core_.flash(), digest(impl_->romBytes()));
  reset();
}

void Simulator::reset() { impl_->core_.reset(); }

RunResult Simulator::runFor(Cycle cycles) { return impl_->run(now() + cycles, nullptr, std::nullopt); }

RunResult Simulator::runUntil(const std::function<bool()>& condition, Cycle limit) {
  return impl_->run(now() + limit, &condition, std::nullopt);
}

RunResult Simulator::runUntilPc(std::uint32_t address, Cycle limit) {
  return impl_->run(now() + limit, nullptr, address & ~1u);
}

void Simulator::addExecutionObserver(ExecutionObserver& observer) {
  impl_->executionObservers_.add(observer);
  impl_->core_.setExecutionObserver(&impl_->executionObservers_);
}
void Simulator::removeExecutionObserver(ExecutionObserver& observer) {
  if (impl_->executionObservers_.remove(observer)) impl_->core_.setExecutionObserver(nullptr);
}
void Simulator::watchInstructions(std::span<const std::uint32_t> addresses) {
  impl_->core_.watchInstructions(addresses);
}
void Simulator::requestStop() { impl_->core_.requestStop(); }
Cycle Simulator::now() const { return impl_->clock_.now(); }
std::uint64_t Simulator::instructions() const { return impl_->core_.instructions(); }
std::uint64_t Simulator::engineRuns() const { return impl_->core_.engineRuns(); }
Cycle Simulator::sleepCycles() const { return impl_->core_.sleepCycles(); }

void Simulator::resetBoard() {
  impl_->noteInput(impl_->input(InputKind::BoardReset));
  impl_->resetBoard();
}
void Simulator::addObserver(BoardObserver& observer) { impl_->observers_.add(observer); }
void Simulator::removeObserver(BoardObserver& observer) { impl_->observers_.remove(observer); }

Subscription::Subscription(Simulator& simulator, BoardObserver& observer)
    : simulator_(&simulator), observer_(&observer) {
  simulator.addObserver(observer);
}

Subscription::Subscription(Subscription&& other) noexcept
    : simulator_(std::exchange(other.simulator_, nullptr)), observer_(std::exchange(other.observer_, nullptr)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    simulator_ = std::exchange(other.simulator_, nullptr);
    observer_ = std::exchange(other.observer_, nullptr);
  }
  return *this;
}

void Subscription::reset() {
  if (simulator_ != nullptr) simulator_->removeObserver(*observer_);
  simulator_ = nullptr;
  observer_ = nullptr;
}

void Simulator::setButton(Button button, bool pressed, std::optional<Cycle> bounceMax) {
  impl_->contact(button);  // an absent button is refused before it is logged
  Input input = impl_->input(InputKind::Button);
  input.button = button;
  input.pressed = pressed;
  input.bounceMax = bounceMax;
  impl_->noteInput(input);
  const BounceOptions& bounce = impl_->options_.bounce;
  const Cycle max = bounceMax.value_or(bounce.max);
  impl_->contact(button).set(pressed, std::min(bounce.min, max), max);
}

void Simulator::onInput(std::function<void(const Input&)> listener) { impl_->inputListener_ = std::move(listener); }
void Simulator::onOutsideInput(std::function<void(const Input&)> listener) {
  impl_->outsideListener_ = std::move(listener);
}

void Simulator::apply(const Input& input) {
  switch (input.kind) {
    case InputKind::Button: setButton(input.button, input.pressed, input.bounceMax); break;
    case InputKind::UartByte:
      if (input.bytes.size() != 1) throw StateError("damaged: a UART input of " + std::to_string(input.bytes.size()) + " bytes");
      sendToUart0(input.bytes.front());
      break;
    case InputKind::BoardReset: resetBoard(); break;
    case InputKind::Memory: poke(input.address, input.bytes); break;
    case InputKind::Register: setDebugRegister(input.reg, input.value); break;
  }
}

// A button's edges and a byte came through events of their own in the recorded run too. A
// reset, a memory or a register write came from outside, with no event, while the processor
// stood between runs: replayed, it is no state event of the board's, and it waits for the
// engine to stop at the block where the recorded run had stopped for it.
void Simulator::replay(const std::vector<Input>& inputs) {
  for (const Input& input : inputs) {
    switch (input.kind) {
      case InputKind::Button: impl_->scheduleEdge(input.at, {input.button, input.pressed, input.bounceMax}); break;
      case InputKind::UartByte: impl_->scheduleInput(input); break;
      case InputKind::BoardReset:
      case InputKind::Memory:
      case InputKind::Register:
        impl_->clock_.schedule(
            input.at, [this, input] { impl_->core_.whenStopped([this, input] { apply(input); }); },
            /*background=*/true);
        break;
    }
  }
}

std::vector<std::uint8_t> Simulator::behaviourOptions() const { return impl_->behaviourOptions(); }

void Simulator::pressButton(Button button, Cycle at, Cycle hold, std::optional<Cycle> bounceMax) {
  impl_->contact(button);  // refuse an absent button now rather than when the event fires
  impl_->scheduleEdge(at, {button, true, bounceMax});
  impl_->scheduleEdge(at + hold, {button, false, bounceMax});
}

void Simulator::setBounce(const BounceOptions& bounce) {
  impl_->options_.bounce = bounce;
  impl_->bounceGenerator_ = BounceGenerator(bounce.seed);
}

void Simulator::sendToUart0(std::uint8_t byte) {
  UartModel& uart = impl_->uart(0);
  Input input = impl_->input(InputKind::UartByte);
  input.bytes = {byte};
  impl_->noteInput(input);
  uart.receive(byte);
}

const std::vector<WireByte>& Simulator::uart0Wire() const { return impl_->recordedWire(); }

std::string Simulator::uart0Text() const {
  std::string text;
  for (const WireByte& byte : uart0Wire()) text.push_back(static_cast<char>(byte.value));
  return text;
}

const std::vector<LevelChange>& Simulator::pinHistory(char port, unsigned pin) const {
  impl_->gpio(port).level(pin);  // an unmodelled port or pin number throws here
  if (!impl_->options_.recordHistory)
    throw std::logic_error("pin history is kept only with SimulatorOptions::recordHistory");
  return impl_->history_.pin(port, pin);
}

bool Simulator::pinLevel(char port, unsigned pin) const { return impl_->gpio(port).level(pin); }

std::uint32_t Simulator::readWord(std::uint32_t address) const {
  const auto value = impl_->core_.readWord(address);
  if (!value) throw std::out_of_range("nothing is mapped at " + memory::hex(address));
  return *value;
}

void Simulator::writeWord(std::uint32_t address, std::uint32_t value) {
  if (!impl_->core_.writeWord(address, value))
    throw std::out_of_range("no writable memory at " + memory::hex(address));
}

std::uint32_t Simulator::reg(int unicornRegister) const { return impl_->core_.reg(unicornRegister); }

std::optional<std::uint32_t> Simulator::symbol(std::string_view name) const {
  return impl_->image_ ? impl_->image_->symbol(name) : std::nullopt;
}

std::optional<ImageSymbol> Simulator::imageSymbol(std::string_view name) const {
  return impl_->image_ ? impl_->image_->findSymbol(name) : std::nullopt;
}

std::string Simulator::functionAt(std::uint32_t address) const {
  return impl_->image_ ? impl_->image_->functionAt(address) : std::string{};
}

std::uint32_t Simulator::stackLowWater() const { return impl_->core_.stackLowWater(); }
std::uint32_t Simulator::initialStackPointer() const { return impl_->core_.initialStackPointer(); }
std::optional<StackUse> Simulator::stackUse() const { return impl_->core_.stackUse(); }
Cycle Simulator::longestInterruptsMasked() const { return impl_->core_.longestMasked(); }
std::map<std::string, HandlerStats> Simulator::handlerStats() const { return impl_->core_.handlerStats(); }
std::optional<Parked> Simulator::parked() const { return impl_->core_.parked(); }
std::vector<Unpredictable> Simulator::unpredictable() const { return impl_->core_.unpredictable(); }
std::vector<UnmodelledAccess> Simulator::unmodelledAccesses() const { return impl_->core_.unmodelledAccesses(); }

std::string engineVersion() { return CortexM4::engineVersion(); }

void Simulator::forceNmi() { impl_->core_.force(exception::kNmi, "NMI"); }
void Simulator::forceHardFault() { impl_->core_.force(exception::kHardFault, "forced HardFault"); }

namespace {

constexpr char kStateMagic[8] = {'P', 'D', 'V', 'S', 'T', 'A', 'T', 'E'};
constexpr std::uint32_t kStateVersion = 2;

struct StateHeader {
  char magic[8];
  std::uint32_t version;
  std::uint32_t pad;
  std::uint64_t image;
  std::uint64_t options;
  std::uint64_t length;  // of the board's part that follows
  std::uint64_t digest;  // of that part
};

std::string hex64(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::vector<std::uint8_t> Simulator::saveState() {
  StateWriter board;
  impl_->saveBoard(board);
  StateHeader header{};
  std::copy(std::begin(kStateMagic), std::end(kStateMagic), header.magic);
  header.version = kStateVersion;
  header.image = impl_->imageHash_;
  header.options = impl_->optionsHash();
  header.length = board.bytes().size();
  header.digest = digest(board.bytes());
  StateWriter out;
  out.put(header);
  std::vector<std::uint8_t> state = out.take();
  state.insert(state.end(), board.bytes().begin(), board.bytes().end());
  return state;
}

// Everything that can be checked is checked before the board is touched; a part that still
// does not read puts the board back as it was.
void Simulator::restoreState(std::span<const std::uint8_t> state) {
  StateReader in(state);
  if (state.size() < sizeof(StateHeader)) throw StateError("cut short: it ends inside its header");
  const auto header = in.get<StateHeader>();
  if (!std::equal(std::begin(kStateMagic), std::end(kStateMagic), header.magic))
    throw StateError("not a board state (no PDVSTATE at its start)");
  if (header.version != kStateVersion)
    throw StateError("version " + std::to_string(header.version) + "; this simulator reads version " +
                     std::to_string(kStateVersion));
  if (header.image != impl_->imageHash_)
    throw StateError("of another image (its image hash " + hex64(header.image) + ", this image's " +
                     hex64(impl_->imageHash_) + ")");
  if (header.options != impl_->optionsHash())
    throw StateError("saved with other board options (--absent, --bounce, --seed, --strict or --semihosting)");
  const auto board = state.subspan(sizeof(StateHeader));
  if (board.size() < header.length) throw StateError("cut short: it ends inside the board's state");
  if (board.size() > header.length || digest(board) != header.digest) throw StateError("damaged: its digest does not match");
  const std::vector<std::uint8_t> before = saveState();
  try {
    StateReader boardIn(board);
    impl_->restoreBoard(boardIn);
  } catch (const StateError&) {
    StateReader back(std::span<const std::uint8_t>(before).subspan(sizeof(StateHeader)));
    impl_->restoreBoard(back);
    throw;
  }
}

std::vector<std::uint8_t> Simulator::saveSnapshot() {
  StateWriter board;
  impl_->saveBoard(board, false);
  return board.take();
}

void Simulator::restoreSnapshot(std::span<const std::uint8_t> state, std::span<const std::uint8_t> flash) {
  std::span<std::uint8_t> ours = impl_->core_.flash();
  if (flash.size() == ours.size() && !std::equal(flash.begin(), flash.end(), ours.begin()))
    std::copy(flash.begin(), flash.end(), ours.begin());  // restore() forgets every translation
  StateReader in(state);
  impl_->restoreBoard(in);
}

std::span<const std::uint8_t> Simulator::flash() const { return impl_->core_.flash(); }

void Simulator::setReplaying(bool replaying) {
  impl_->replaying_ = replaying;
  impl_->observers_.mute(replaying);
  impl_->executionObservers_.mute(replaying);
}

void Simulator::probe(const ProbeRequest& request, ProbeListener listener) {
  impl_->core_.probe(request, std::move(listener));
}
void Simulator::endProbe() { impl_->core_.endProbe(); }

std::uint64_t Simulator::stateHash() {
  StateWriter board;
  impl_->saveBoard(board);
  return digest(board.bytes());
}

std::uint64_t Simulator::imageHash() const { return impl_->imageHash_; }
std::vector<Peripheral*> Simulator::peripherals() { return impl_->peripherals_; }

TimerModel& Simulator::timer(unsigned index) { return impl_->timer(index); }
UartModel& Simulator::uart(unsigned index) { return impl_->uart(index); }
GpioModel& Simulator::gpio(char port) { return impl_->gpio(port); }
SysCtlModel& Simulator::sysctl() { return impl_->sysctl_; }
VirtualClock& Simulator::clock() { return impl_->clock_; }

bool Simulator::addBreakpoint(std::uint32_t address) { return impl_->core_.debugHooks().addBreakpoint(address); }
bool Simulator::removeBreakpoint(std::uint32_t address) {
  return impl_->core_.debugHooks().removeBreakpoint(address);
}
bool Simulator::addWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  return impl_->core_.debugHooks().addWatchpoint(kind, address, length);
}
bool Simulator::removeWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  return impl_->core_.debugHooks().removeWatchpoint(kind, address, length);
}
void Simulator::clearBreakpointsAndWatchpoints() { impl_->core_.debugHooks().clear(); }
RunResult Simulator::step() { return impl_->core_.step(); }
bool Simulator::exceptionDue() { return impl_->core_.exceptionDue(); }

void Simulator::setDebugStatus(const DebugStatus& status) {
  SystemControlSpace& scs = impl_->scs_;
  scs.coreDebug().setAttached(status.attached);
  scs.coreDebug().setHalted(status.halted);
  scs.setDebugMask(status.maskInterrupts);
}

std::size_t Simulator::peek(std::uint32_t address, std::span<std::uint8_t> out) {
  return impl_->core_.peek(address, out);
}

bool Simulator::poke(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (!impl_->core_.poke(address, bytes)) return false;
  Input input = impl_->input(InputKind::Memory);
  input.address = address;
  input.bytes.assign(bytes.begin(), bytes.end());
  impl_->noteInput(input);
  return true;
}
std::uint64_t Simulator::debugRegister(int unicornRegister) const { return impl_->core_.debugRegister(unicornRegister); }
void Simulator::setDebugRegister(int unicornRegister, std::uint64_t value) {
  Input input = impl_->input(InputKind::Register);
  input.reg = unicornRegister;
  input.value = value;
  impl_->noteInput(input);
  impl_->core_.setDebugRegister(unicornRegister, value);
}

std::map<std::uint32_t, std::uint64_t> Simulator::semihostingUnsupported() const {
  const Semihosting* semihosting = impl_->core_.semihosting();
  return semihosting ? semihosting->unsupported() : std::map<std::uint32_t, std::uint64_t>{};
}

}  // namespace sim
