// The EK-TM4C123GXL as the firmware sees it: the core, the system control space, system
// control, GPIO ports A and F with the two buttons, UART0-2 and timers 0 and 1.
#include "sim/simulator.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "chip/tm4c123_registers.h"
#include "cortex_m4.h"
#include "elf_image.h"
#include "memory_map.h"
#include "system_control_space.h"
#include "sim/rom_image.h"

namespace sim {
namespace {

struct GpioPort {
  char letter;
  std::uint32_t base;
  unsigned gate;
  std::uint8_t lockedPins;  // pins whose configuration needs the lock/commit sequence
};
constexpr GpioPort kGpioPorts[] = {{'A', tm4c123::gpio::PORTA_BASE, 0, 0x00},
                                   {'F', tm4c123::gpio::PORTF_BASE, 5, 0x01}};

struct Instance {
  std::uint32_t base;
  unsigned interruptNumber;
};
constexpr Instance kUarts[] = {{tm4c123::uart::UART0_BASE, tm4c123::vector::UART0},
                              {tm4c123::uart::UART1_BASE, tm4c123::vector::UART1},
                              {tm4c123::uart::UART2_BASE, tm4c123::vector::UART2}};
constexpr Instance kTimers[] = {{tm4c123::timer::TIMER0_BASE, tm4c123::vector::TIMER0A},
                               {tm4c123::timer::TIMER1_BASE, tm4c123::vector::TIMER1A}};

constexpr unsigned kSw1Pin = 4;  // PF4, clock one
constexpr unsigned kSw2Pin = 0;  // PF0, clock two
constexpr Cycle kPacingStep = kSystemClockHz / 1000;  // re-align with the wall clock every 1 ms

}  // namespace

class Simulator::Impl {
 public:
  explicit Impl(SimulatorOptions options)
      : options_(std::move(options)),
        core_(clock_, scs_, [this](const ClockGate& gate) { return sysctl_.clockEnabled(gate); }) {
    buildBoard();
    core_.setRom(romBytes());
    core_.setNamer([this](std::uint32_t address) { return image_ ? image_->functionAt(address) : std::string{}; });
    if (options_.paceToWallClock) schedulePacing(kPacingStep);
  }

  void buildBoard() {
    for (const ClockGate& gate : options_.absentPeripherals) sysctl_.markAbsent(gate);
    core_.attach(scs_);
    core_.attach(sysctl_);
    for (const GpioPort& port : kGpioPorts) {
      if (absent({GateClass::Gpio, port.gate})) continue;
      auto& model = gpio_[port.letter - 'A'];
      model = std::make_unique<GpioModel>(std::string("GPIO") + port.letter, port.base, port.gate,
                                          port.lockedPins, clock_);
      core_.attach(*model);
    }
    for (unsigned i = 0; i < std::size(kUarts); ++i) {
      if (absent({GateClass::Uart, i})) continue;
      uarts_[i] = std::make_unique<UartModel>("UART" + std::to_string(i), kUarts[i].base, i,
                                              kUarts[i].interruptNumber, clock_, scs_,
                                              [this] { return sysctl_.systemClockHz(); });
      core_.attach(*uarts_[i]);
    }
    for (unsigned i = 0; i < std::size(kTimers); ++i) {
      if (absent({GateClass::Timer, i})) continue;
      timers_[i] = std::make_unique<TimerModel>("TIMER" + std::to_string(i), kTimers[i].base, i,
                                                kTimers[i].interruptNumber, clock_, scs_);
      core_.attach(*timers_[i]);
    }
  }

  bool absent(const ClockGate& gate) const {
    const auto& list = options_.absentPeripherals;
    return std::find(list.begin(), list.end(), gate) != list.end();
  }

  std::span<const std::uint8_t> romBytes() const {
    if (!options_.romImage.empty()) return options_.romImage;
    return rom_image::bytes();
  }

  void schedulePacing(Cycle at) {
    clock_.schedule(at, [this, at] {
      const auto target = wallAnchor_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            std::chrono::duration<double>(secondsFromCycles(at - virtualAnchor_)));
      std::this_thread::sleep_until(target);
      schedulePacing(at + kPacingStep);
    });
  }

  RunResult run(Cycle until, const std::function<bool()>* condition, std::optional<std::uint32_t> stopPc) {
    wallAnchor_ = std::chrono::steady_clock::now();
    virtualAnchor_ = clock_.now();
    return core_.run(until, condition, stopPc);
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

  SimulatorOptions options_;
  VirtualClock clock_;
  SystemControlSpace scs_;
  SysCtlModel sysctl_;
  std::array<std::unique_ptr<GpioModel>, 6> gpio_;
  std::array<std::unique_ptr<UartModel>, 3> uarts_;
  std::array<std::unique_ptr<TimerModel>, 2> timers_;
  CortexM4 core_;
  std::optional<ElfImage> image_;
  std::chrono::steady_clock::time_point wallAnchor_;
  Cycle virtualAnchor_ = 0;
};

Simulator::Simulator(SimulatorOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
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
  reset();
}

void Simulator::loadFlash(std::span<const std::uint8_t> image) {
  if (image.size() > memory::kFlashSize) throw LoadError("flash image larger than 256 KiB");
  std::copy(image.begin(), image.end(), impl_->core_.flash().begin());
  impl_->core_.setStackBase(memory::kSramBase);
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

void Simulator::requestStop() { impl_->core_.requestStop(); }
Cycle Simulator::now() const { return impl_->clock_.now(); }
std::uint64_t Simulator::instructions() const { return impl_->core_.instructions(); }

void Simulator::setButton(Button button, bool pressed) {
  // Pressed shorts the pin to ground; released leaves it to the pad's pull resistor.
  impl_->gpio('F').setExternalDrive(button == Button::SW1 ? kSw1Pin : kSw2Pin,
                                    pressed ? std::optional<bool>(false) : std::nullopt);
}

void Simulator::pressButton(Button button, Cycle at, Cycle hold) {
  impl_->clock_.schedule(at, [this, button] { setButton(button, true); });
  impl_->clock_.schedule(at + hold, [this, button] { setButton(button, false); });
}

void Simulator::sendToUart0(std::uint8_t byte) { impl_->uart(0).receive(byte); }

const std::vector<WireByte>& Simulator::uart0Wire() const { return impl_->uart(0).transmitted(); }

std::string Simulator::uart0Text() const {
  std::string text;
  for (const WireByte& byte : uart0Wire()) text.push_back(static_cast<char>(byte.value));
  return text;
}

void Simulator::onUart0Byte(std::function<void(const WireByte&)> listener) {
  impl_->uart(0).onTransmit(std::move(listener));
}

const std::vector<LevelChange>& Simulator::pinHistory(char port, unsigned pin) const {
  return impl_->gpio(port).history(pin);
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

std::string Simulator::functionAt(std::uint32_t address) const {
  return impl_->image_ ? impl_->image_->functionAt(address) : std::string{};
}

std::uint32_t Simulator::stackLowWater() const { return impl_->core_.stackLowWater(); }
std::uint32_t Simulator::initialStackPointer() const { return impl_->core_.initialStackPointer(); }
std::optional<StackUse> Simulator::stackUse() const { return impl_->core_.stackUse(); }
Cycle Simulator::longestInterruptsMasked() const { return impl_->core_.longestMasked(); }
std::map<std::string, HandlerStats> Simulator::handlerStats() const { return impl_->core_.handlerStats(); }
std::optional<Parked> Simulator::parked() const { return impl_->core_.parked(); }

void Simulator::forceNmi() { impl_->core_.force(exception::kNmi, "NMI"); }
void Simulator::forceHardFault() { impl_->core_.force(exception::kHardFault, "forced HardFault"); }

TimerModel& Simulator::timer(unsigned index) { return impl_->timer(index); }
UartModel& Simulator::uart(unsigned index) { return impl_->uart(index); }
GpioModel& Simulator::gpio(char port) { return impl_->gpio(port); }
SysCtlModel& Simulator::sysctl() { return impl_->sysctl_; }
VirtualClock& Simulator::clock() { return impl_->clock_; }

}  // namespace sim
