#include "fake_platform.h"

#include <array>
#include <sstream>
#include <string>
#include <type_traits>

#include "chip/tm4c123_rom.h"
#include "device.h"
#include "hardware_access.h"
#include "rom_api.h"

namespace fake {
namespace {

Platform* g_current = nullptr;

constexpr std::uint32_t kPortFLock = GPIO_PORTF_BASE + GPIO_O_LOCK;
constexpr std::uint32_t kPortFCommit = GPIO_PORTF_BASE + GPIO_O_CR;
// On the chip port F's commit register resets with pin 0 cleared: pin 0 is the locked pin.
constexpr std::uint32_t kPortFCommitReset = 0xFE;
constexpr std::uint32_t kGpioDataWindow = 0x400;  // data register aliases: offsets 0x000-0x3FC

Platform& P() { return Platform::current(); }

template <typename... Args>
std::vector<std::uint32_t> words(Args... args) {
  return {static_cast<std::uint32_t>(args)...};
}

// --- the fake ROM: every listed operation records its name and arguments; the few whose
// result or effect a test relies on answer from the platform's script ---
std::uint32_t respond(rom::SysCtlClockGet) { return P().sysClockHz(); }
bool respond(rom::SysCtlPeripheralPresent, std::uint32_t periph) {
  return P().peripheralPresent(periph);
}
std::int32_t respond(rom::GPIOPinRead, std::uint32_t port, std::uint8_t pins) {
  return port == GPIO_PORTF_BASE ? P().readPortF(pins) : 0;
}
void respond(rom::UARTCharPut, std::uint32_t base, unsigned char data) { P().transmit(base, data); }
std::int32_t respond(rom::UARTCharGet, std::uint32_t) { return P().receive(); }

// Every other operation does nothing and returns zero (false for the interrupt masks' previous
// state).
template <typename Op, typename... Args>
auto respond(Op, Args...) {
  return std::invoke_result_t<typename Op::Fn*, Args...>();
}

template <typename Op, typename Signature = typename Op::Fn>
struct FakeOperation;

template <typename Op, typename Result, typename... Args>
struct FakeOperation<Op, Result(Args...)> {
  static Result call(Args... args) {
    P().record(std::string("ROM_") + Op::name, words(args...));
    return respond(Op{}, args...);
  }
};

// Group tables as the device ROM lays them out: word e of group g is operation e's address.
constexpr std::size_t kSlotsPerGroup = tm4c123::device_rom::SLOTS_PER_GROUP;
using GroupTable = std::array<std::uintptr_t, kSlotsPerGroup>;
std::array<GroupTable, rom::kGroupCount> g_groups{};
std::array<std::uintptr_t, rom::kGroupCount> g_apiTable{};

template <typename Op>
void bind() {
  static_assert(Op::slot < kSlotsPerGroup);
  g_groups[Op::group][Op::slot] = reinterpret_cast<std::uintptr_t>(&FakeOperation<Op>::call);
}

void buildRomTables() {
#define PENDRAVINE_ROM_FAKE(group, slot, result, op, parameters, arguments) bind<rom::op>();
  PENDRAVINE_ROM_OPERATIONS(PENDRAVINE_ROM_FAKE)
#undef PENDRAVINE_ROM_FAKE
  for (std::size_t g = 0; g < g_groups.size(); ++g)
    g_apiTable[g] = reinterpret_cast<std::uintptr_t>(g_groups[g].data());
}

}  // namespace

std::string describe(const Call& call) {
  std::ostringstream out;
  out << call.name << '(';
  for (std::size_t i = 0; i < call.args.size(); ++i)
    out << (i ? ", " : "") << "0x" << std::hex << call.args[i];
  out << ')';
  return out.str();
}

std::string describe(const std::vector<Call>& calls) {
  std::string text;
  for (const auto& call : calls) text += describe(call) + '\n';
  return text;
}

std::vector<Call> withOutputCollapsed(const std::vector<Call>& calls) {
  std::vector<Call> collapsed;
  for (const auto& call : calls) {
    if (call.name != "ROM_UARTCharPut") {
      collapsed.push_back(call);
    } else if (!collapsed.empty() && collapsed.back().name == "UART bytes") {
      ++collapsed.back().args[0];
    } else {
      collapsed.push_back({"UART bytes", {1}});
    }
  }
  return collapsed;
}

Platform::Platform() {
  buildRomTables();
  registers_[kPortFLock] = 1;
  registers_[kPortFCommit] = kPortFCommitReset;
  g_current = this;
}

Platform::~Platform() {
  if (g_current == this) g_current = nullptr;
}

Platform& Platform::current() {
  if (!g_current) throw std::logic_error("firmware touched the platform with no fake::Platform alive");
  return *g_current;
}

std::vector<Call> Platform::callsNamed(const std::string& name) const {
  std::vector<Call> matching;
  for (const auto& call : calls_)
    if (call.name == name) matching.push_back(call);
  return matching;
}

const std::string& Platform::transmitted(std::uint32_t uartBase) const {
  static const std::string kNothing;
  auto it = transmitted_.find(uartBase);
  return it == transmitted_.end() ? kNothing : it->second;
}

std::string Platform::transmittedOnAnyPort() const {
  std::string all;
  for (const auto& [base, bytes] : transmitted_) all += bytes;
  return all;
}

std::uint32_t Platform::registerValue(std::uint32_t address) const {
  auto it = registers_.find(address);
  return it == registers_.end() ? 0 : it->second;
}

void Platform::setPeripheralPresent(std::uint32_t periph, bool present) { present_[periph] = present; }

void Platform::scriptPortF(std::vector<std::uint8_t> levels, bool throwWhenDone) {
  if (levels.empty()) throw std::invalid_argument("scriptPortF needs at least one level");
  portFScript_ = std::move(levels);
  portFNext_ = 0;
  portFThrowWhenDone_ = throwWhenDone;
}

void Platform::scriptReceive(std::vector<std::int32_t> words) {
  receive_.assign(words.begin(), words.end());
}

void Platform::record(std::string name, std::vector<std::uint32_t> args) {
  calls_.push_back({std::move(name), std::move(args)});
  if (hook_) hook_(calls_.back());
}

bool Platform::peripheralPresent(std::uint32_t periph) const {
  auto it = present_.find(periph);
  return it == present_.end() || it->second;
}

std::int32_t Platform::readPortF(std::uint8_t pins) {
  if (portFNext_ >= portFScript_.size()) {
    if (portFThrowWhenDone_) throw ScriptExhausted("port F script ran out");
    portFNext_ = portFScript_.size() - 1;
  }
  return portFScript_[portFNext_++] & pins;
}

std::int32_t Platform::receive() {
  if (receive_.empty()) throw ScriptExhausted("UARTCharGet with no scripted byte left");
  std::int32_t word = receive_.front();
  receive_.pop_front();
  return word;
}

void Platform::transmit(std::uint32_t base, unsigned char byte) {
  transmitted_[base].push_back(static_cast<char>(byte));
}

std::uint32_t Platform::read32(std::uint32_t address) {
  record("read32", words(address));
  if (address == kPortFLock) return registers_[kPortFLock];
  return registerValue(address);
}

void Platform::write32(std::uint32_t address, std::uint32_t value) {
  record("write32", words(address, value));
  if (address == kPortFLock) {
    registers_[kPortFLock] = value == GPIO_LOCK_KEY ? 0 : 1;
    return;
  }
  if (address == kPortFCommit) {
    // The commit register takes a write only while the lock register holds the key.
    if (registers_[kPortFLock] == 0) registers_[kPortFCommit] = value & 0xFF;
    return;
  }
  if (address >= GPIO_PORTF_BASE && address < GPIO_PORTF_BASE + kGpioDataWindow) {
    auto mask = static_cast<std::uint8_t>((address - GPIO_PORTF_BASE) >> 2);
    portFOutputs_ = static_cast<std::uint8_t>((portFOutputs_ & ~mask) | (value & mask));
    return;
  }
  registers_[address] = value;
}

}  // namespace fake

// --- the seam the firmware sees ---
namespace hw {

std::uint32_t read32(std::uint32_t address) { return fake::Platform::current().read32(address); }

void write32(std::uint32_t address, std::uint32_t value) {
  fake::Platform::current().write32(address, value);
}

const volatile std::uintptr_t* romApiTable() {
  fake::Platform::current();  // the table is only valid while a fake platform is alive
  return fake::g_apiTable.data();
}

// The alias word reads the bit in bit 0 and writes only that bit, leaving the rest of the word.
std::uint32_t bitBandRead(volatile std::uint32_t* word, unsigned bit) {
  fake::Platform::current().record("bitBandRead", {bit});
  return (*word >> bit) & 1u;
}

void bitBandWrite(volatile std::uint32_t* word, unsigned bit, std::uint32_t value) {
  fake::Platform::current().record("bitBandWrite", {bit, value});
  const std::uint32_t mask = 1u << bit;
  *word = (*word & ~mask) | ((value & 1u) << bit);
}

void delayLoops(std::uint32_t loops) {
  fake::Platform::current().record("delayLoops", {loops});
}

}  // namespace hw
