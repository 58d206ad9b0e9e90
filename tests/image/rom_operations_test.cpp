// The device ROM's operations run on their own, on a bare Cortex-M4 with a register file in
// place of the peripherals: what each one writes, and what it computes from what it reads.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rom_api.h"
#include "sim/rom_image.h"

namespace {

constexpr std::uint32_t kRomSize = 0x10000;
constexpr std::uint32_t kPeripheralBase = 0x40000000;
constexpr std::uint32_t kPeripheralSize = 0x100000;
constexpr std::uint32_t kScsBase = 0xE000E000;
constexpr std::uint32_t kScsSize = 0x1000;
constexpr std::uint32_t kSramBase = 0x20000000;
constexpr std::uint32_t kSramSize = 0x1000;
constexpr std::uint32_t kReturnAddress = kSramBase + 0x800;  // nothing runs there: the call ends
constexpr std::uint32_t kStackTop = kSramBase + kSramSize;
constexpr std::uint32_t kThumbBit = 1;
constexpr std::uint64_t kInstructionLimit = 100'000;

constexpr std::uint32_t kRcc = 0x400FE060;
constexpr std::uint32_t kRcc2 = 0x400FE070;
constexpr std::uint32_t kRccReset = 0x078E3AD1;
constexpr std::uint32_t kRcc2Reset = 0x07C06810;
constexpr std::uint32_t kRcgcBlock = 0x400FE600;
constexpr std::uint32_t kPrBlock = 0x400FEA00;
constexpr std::uint32_t kBlockSize = 0x100;

// The ROM on a bare core: every peripheral and system register reads back what was written
// (PRx follows RCGCx), and every write is logged in order.
class RomRig {
 public:
  RomRig() {
    uc_engine* engine = nullptr;
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &engine), "uc_open");
    engine_.reset(engine);
    check(uc_ctl_set_cpu_model(engine, UC_CPU_ARM_CORTEX_M4), "cpu model");
    const auto rom = sim::rom_image::bytes();
    check(uc_mem_map(engine, sim::rom_image::kBase, kRomSize, UC_PROT_READ | UC_PROT_EXEC),
          "map ROM");
    check(uc_mem_write(engine, sim::rom_image::kBase, rom.data(), rom.size()), "load ROM");
    check(uc_mem_map(engine, kSramBase, kSramSize, UC_PROT_READ | UC_PROT_WRITE), "map SRAM");
    windows_[0] = {this, kPeripheralBase};
    windows_[1] = {this, kScsBase};
    check(uc_mmio_map(engine, kPeripheralBase, kPeripheralSize, &RomRig::onRead, &windows_[0],
                      &RomRig::onWrite, &windows_[0]),
          "map peripherals");
    check(uc_mmio_map(engine, kScsBase, kScsSize, &RomRig::onRead, &windows_[1], &RomRig::onWrite,
                      &windows_[1]),
          "map system control space");
    registers[kRcc] = kRccReset;
    registers[kRcc2] = kRcc2Reset;
  }

  template <typename Op>
  std::uint32_t call(std::vector<std::uint32_t> arguments = {}) {
    const std::uint32_t entry =
        romWord(romWord(sim::rom_image::kApiTable + 4 * Op::group) + 4 * Op::slot);
    static constexpr int kArgumentRegisters[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
                                                 UC_ARM_REG_R3};
    for (std::size_t i = 0; i < arguments.size(); ++i)
      setRegister(kArgumentRegisters[i], arguments[i]);
    setRegister(UC_ARM_REG_SP, kStackTop);
    setRegister(UC_ARM_REG_LR, kReturnAddress | kThumbBit);
    check(uc_emu_start(engine_.get(), entry, kReturnAddress, 0, kInstructionLimit), "run");
    std::uint32_t pc = 0;
    uc_reg_read(engine_.get(), UC_ARM_REG_PC, &pc);
    if (pc != kReturnAddress) throw std::runtime_error("the operation did not return");
    std::uint32_t result = 0;
    uc_reg_read(engine_.get(), UC_ARM_REG_R0, &result);
    return result;
  }

  // Writes to one register, in order.
  std::vector<std::uint32_t> writesTo(std::uint32_t address) const {
    std::vector<std::uint32_t> values;
    for (const auto& [where, value] : writes) {
      if (where == address) values.push_back(value);
    }
    return values;
  }

  // Position of the last write to `address` in the log.
  std::size_t lastWrite(std::uint32_t address) const {
    for (std::size_t i = writes.size(); i-- > 0;) {
      if (writes[i].first == address) return i;
    }
    throw std::runtime_error("no write to the register");
  }

  std::map<std::uint32_t, std::uint32_t> registers;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
  // Values a register returns, in order, before it reads back what was written again.
  std::map<std::uint32_t, std::vector<std::uint32_t>> scriptedReads;
  std::map<std::uint32_t, unsigned> readCount;

 private:
  struct Closer {
    void operator()(uc_engine* engine) const { uc_close(engine); }
  };

  static void check(uc_err error, const char* what) {
    if (error != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(error));
  }

  static std::uint32_t romWord(std::uint32_t address) {
    const auto rom = sim::rom_image::bytes();
    const std::size_t offset = address - sim::rom_image::kBase;
    return static_cast<std::uint32_t>(rom[offset]) | rom[offset + 1] << 8 | rom[offset + 2] << 16 |
           static_cast<std::uint32_t>(rom[offset + 3]) << 24;
  }

  void setRegister(int reg, std::uint32_t value) { uc_reg_write(engine_.get(), reg, &value); }

  struct Window {
    RomRig* rig;
    std::uint32_t base;
  };

  static std::uint64_t onRead(uc_engine*, std::uint64_t offset, unsigned, void* user) {
    const auto& window = *static_cast<Window*>(user);
    return window.rig->read(window.base + static_cast<std::uint32_t>(offset));
  }

  static void onWrite(uc_engine*, std::uint64_t offset, unsigned, std::uint64_t value, void* user) {
    const auto& window = *static_cast<Window*>(user);
    const std::uint32_t address = window.base + static_cast<std::uint32_t>(offset);
    window.rig->registers[address] = static_cast<std::uint32_t>(value);
    window.rig->writes.emplace_back(address, static_cast<std::uint32_t>(value));
  }

  std::uint32_t read(std::uint32_t address) {
    ++readCount[address];
    if (address >= kPrBlock && address < kPrBlock + kBlockSize) {
      return registers[address - kPrBlock + kRcgcBlock];
    }
    if (auto script = scriptedReads.find(address);
        script != scriptedReads.end() && !script->second.empty()) {
      const std::uint32_t value = script->second.front();
      script->second.erase(script->second.begin());
      return value;
    }
    return registers[address];
  }

  std::array<Window, 2> windows_{};
  std::unique_ptr<uc_engine, Closer> engine_;
};

// ---------------------------------------------------------------------------------------------
// System control

constexpr std::uint32_t kRccBypass = 0x800;
constexpr std::uint32_t kRccUseSysDiv = 0x400000;
constexpr std::uint32_t kRcc2UseRcc2 = 0x80000000;

struct ClockCase {
  const char* what;
  std::uint32_t rcc;
  std::uint32_t rcc2;
  std::uint32_t hz;
};

TEST(RomSysCtl, ClockGetFollowsRccAndRcc2) {
  const ClockCase cases[] = {
      {"reset: PIOSC", kRccReset, kRcc2Reset, 16'000'000},
      {"16 MHz crystal, undivided", 0x07803D40, kRcc2Reset, 16'000'000},
      {"25 MHz crystal divided by 2", (0x1Au << 6) | kRccBypass | kRccUseSysDiv | (1u << 23), 0,
       12'500'000},
      {"PIOSC / 4", (2u << 4) | kRccBypass, 0, 4'000'000},
      {"PLL 200 MHz divided by 5", (0x15u << 6) | kRccUseSysDiv | (4u << 23), 0, 40'000'000},
      {"RCC2: PLL 400 MHz divided by 5", kRccUseSysDiv, kRcc2UseRcc2 | (1u << 30) | (2u << 23),
       80'000'000},
      {"RCC2: PIOSC bypassed, divided by 4", kRccUseSysDiv,
       kRcc2UseRcc2 | (1u << 11) | (1u << 4) | (3u << 23), 4'000'000},
  };
  for (const ClockCase& c : cases) {
    RomRig rig;
    rig.registers[kRcc] = c.rcc;
    rig.registers[kRcc2] = c.rcc2;
    EXPECT_EQ(rig.call<rom::SysCtlClockGet>(), c.hz) << c.what;
  }
}

TEST(RomSysCtl, ClockSetSwitchesBypassedAndLeavesRccInCharge) {
  struct SetCase {
    const char* what;
    std::uint32_t config;
    std::uint32_t hz;
  };
  const SetCase cases[] = {
      {"main oscillator, 16 MHz crystal", 0x07803D40, 16'000'000},
      {"main oscillator, 8 MHz crystal, divided by 2", 0x00C00000 | 0x3800 | 0x380, 4'000'000},
      {"PIOSC divided by 4", 0x01C00000 | 0x3800 | 0x10, 4'000'000},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.what);
    RomRig rig;
    rig.registers[kRcc2] = kRcc2Reset | kRcc2UseRcc2;
    rig.call<rom::SysCtlClockSet>({c.config});
    const auto rccWrites = rig.writesTo(kRcc);
    ASSERT_FALSE(rccWrites.empty());
    EXPECT_EQ(rccWrites.front() & (kRccBypass | kRccUseSysDiv), kRccBypass);
    EXPECT_EQ(rig.registers[kRcc2] & kRcc2UseRcc2, 0u);
    EXPECT_EQ(rig.call<rom::SysCtlClockGet>(), c.hz);
  }
}

TEST(RomSysCtl, PeripheralIdsNameTheirRegisterAndBit) {
  RomRig rig;
  constexpr std::uint32_t kGpioF = 0xF0000805;
  constexpr std::uint32_t kUart1 = 0xF0001801;
  rig.registers[0x400FE308] = 1u << 5;  // PPGPIO: port F only
  EXPECT_EQ(rig.call<rom::SysCtlPeripheralPresent>({kGpioF}), 1u);
  EXPECT_EQ(rig.call<rom::SysCtlPeripheralPresent>({kUart1}), 0u);

  rig.registers[0x400FE608] = 0x01;  // port A already clocked
  rig.call<rom::SysCtlPeripheralEnable>({kGpioF});
  EXPECT_EQ(rig.registers[0x400FE608], 0x21u);
  EXPECT_GT(rig.readCount[0x400FEA08], 0u) << "did not wait for PRGPIO";
}

// ---------------------------------------------------------------------------------------------
// GPIO

constexpr std::uint32_t kPortA = 0x40004000;
constexpr std::uint32_t kPortF = 0x40025000;

TEST(RomGpio, PinConfigureSetsOnePinsPortControlNibble) {
  struct PctlCase {
    std::uint32_t config;
    std::uint32_t port;
    std::uint32_t before;
    std::uint32_t after;
  };
  const PctlCase cases[] = {
      {0x00000001, kPortA, 0x00000000, 0x00000001},  // PA0 U0RX
      {0x00000401, kPortA, 0x00000001, 0x00000011},  // PA1 U0TX
      {0x00051007, kPortF, 0x0000F011, 0x0007F011},  // PF4, function 7
  };
  for (const PctlCase& c : cases) {
    RomRig rig;
    rig.registers[c.port + 0x52C] = c.before;
    rig.call<rom::GPIOPinConfigure>({c.config});
    EXPECT_EQ(rig.registers[c.port + 0x52C], c.after) << std::hex << c.config;
  }
  RomRig rig;
  rig.call<rom::GPIOPinConfigure>({0x00060001});  // no port G on this device
  EXPECT_TRUE(rig.writes.empty());
}

TEST(RomGpio, ButtonPadsAndLedOutputsTouchOnlyTheirPins) {
  RomRig rig;
  rig.registers[kPortF + 0x400] = 0x06;  // DIR: LEDs already outputs
  rig.registers[kPortF + 0x51C] = 0x06;  // DEN
  rig.registers[kPortF + 0x514] = 0x11;  // PDR: pull-downs to be replaced
  rig.call<rom::GPIODirModeSet>({kPortF, 0x11, 0});
  rig.call<rom::GPIOPadConfigSet>({kPortF, 0x11, 0x1, 0xA});
  EXPECT_EQ(rig.registers[kPortF + 0x400], 0x06u);
  EXPECT_EQ(rig.registers[kPortF + 0x420] & 0x11, 0u);
  EXPECT_EQ(rig.registers[kPortF + 0x500], 0x11u);
  EXPECT_EQ(rig.registers[kPortF + 0x510], 0x11u);
  EXPECT_EQ(rig.registers[kPortF + 0x514], 0u);
  EXPECT_EQ(rig.registers[kPortF + 0x51C], 0x17u);

  rig.call<rom::GPIOPinTypeGPIOOutput>({kPortA, 0x80});
  EXPECT_EQ(rig.registers[kPortA + 0x400], 0x80u);
  EXPECT_EQ(rig.registers[kPortA + 0x51C], 0x80u);

  rig.call<rom::GPIOPinTypeUART>({kPortA, 0x03});
  EXPECT_EQ(rig.registers[kPortA + 0x420], 0x03u);
  EXPECT_EQ(rig.registers[kPortA + 0x51C], 0x83u);
  EXPECT_EQ(rig.registers[kPortA + 0x500], 0x83u);
}

TEST(RomGpio, PinReadUsesTheMaskedDataAddress) {
  RomRig rig;
  rig.registers[kPortF + (0x11 << 2)] = 0x10;
  EXPECT_EQ(rig.call<rom::GPIOPinRead>({kPortF, 0x11}), 0x10u);
}

// ---------------------------------------------------------------------------------------------
// Interrupts and FPU

TEST(RomInterrupt, IntEnableSetsTheLinesEnableBit) {
  struct EnableCase {
    std::uint32_t interrupt;
    std::uint32_t address;
    std::uint32_t value;
  };
  const EnableCase cases[] = {
      {35, 0xE000E100, 1u << 19},  // Timer 0A
      {37, 0xE000E100, 1u << 21},  // Timer 1A
      {56, 0xE000E104, 1u << 8},   // line 40
      {5, 0xE000ED24, 1u << 17},   // bus fault: SHCSR
  };
  for (const EnableCase& c : cases) {
    RomRig rig;
    rig.call<rom::IntEnable>({c.interrupt});
    EXPECT_EQ(rig.writesTo(c.address), std::vector<std::uint32_t>{c.value}) << c.interrupt;
  }
}

TEST(RomInterrupt, MasterEnableAndDisableReportThePreviousMask) {
  RomRig rig;
  EXPECT_EQ(rig.call<rom::IntMasterDisable>(), 0u);
  EXPECT_EQ(rig.call<rom::IntMasterDisable>(), 1u);
  EXPECT_EQ(rig.call<rom::IntMasterEnable>(), 1u);
  EXPECT_EQ(rig.call<rom::IntMasterEnable>(), 0u);
}

TEST(RomFpu, LazyStackingSetsAspenAndLspen) {
  RomRig rig;
  rig.registers[0xE000EF34] = 0x1;
  rig.call<rom::FPULazyStackingEnable>();
  EXPECT_EQ(rig.registers[0xE000EF34], 0xC0000001u);
}

// ---------------------------------------------------------------------------------------------
// Timers

constexpr std::uint32_t kTimer0 = 0x40030000;

TEST(RomTimer, ConfigureStopsTheTimerAndSplitsTheModeWord) {
  RomRig rig;
  rig.registers[kTimer0 + 0x00C] = 0x0101;
  rig.call<rom::TimerConfigure>({kTimer0, 0x04000A02});
  EXPECT_EQ(rig.registers[kTimer0 + 0x00C], 0u);
  EXPECT_LT(rig.lastWrite(kTimer0 + 0x00C), rig.lastWrite(kTimer0 + 0x004));
  EXPECT_EQ(rig.registers[kTimer0 + 0x000], 0x04u);
  EXPECT_EQ(rig.registers[kTimer0 + 0x004], 0x02u);
  EXPECT_EQ(rig.registers[kTimer0 + 0x008], 0x0Au);
}

TEST(RomTimer, HalvesAreSelectedByTheTimerMask) {
  struct HalfCase {
    std::uint32_t timer;
    bool a;
    bool b;
  };
  for (const HalfCase c : {HalfCase{0x00FF, true, false}, HalfCase{0xFF00, false, true},
                           HalfCase{0xFFFF, true, true}}) {
    RomRig rig;
    rig.call<rom::TimerLoadSet>({kTimer0, c.timer, 8'000'000});
    rig.call<rom::TimerEnable>({kTimer0, c.timer});
    EXPECT_EQ(rig.writesTo(kTimer0 + 0x028).size(), c.a ? 1u : 0u) << std::hex << c.timer;
    EXPECT_EQ(rig.writesTo(kTimer0 + 0x02C).size(), c.b ? 1u : 0u) << std::hex << c.timer;
    EXPECT_EQ(rig.registers[kTimer0 + 0x00C], (c.a ? 0x1u : 0u) | (c.b ? 0x100u : 0u))
        << std::hex << c.timer;
  }
}

TEST(RomTimer, InterruptMaskAddsAndClearWritesOnlyTheGivenSources) {
  RomRig rig;
  rig.registers[kTimer0 + 0x018] = 0x10;
  rig.call<rom::TimerIntEnable>({kTimer0, 0x01});
  rig.call<rom::TimerIntClear>({kTimer0, 0x01});
  EXPECT_EQ(rig.registers[kTimer0 + 0x018], 0x11u);
  EXPECT_EQ(rig.writesTo(kTimer0 + 0x024), std::vector<std::uint32_t>{0x01});
}

// ---------------------------------------------------------------------------------------------
// UART

constexpr std::uint32_t kUart0 = 0x4000C000;
constexpr std::uint32_t kUartFr = kUart0 + 0x018;
constexpr std::uint32_t kUartIbrd = kUart0 + 0x024;
constexpr std::uint32_t kUartFbrd = kUart0 + 0x028;
constexpr std::uint32_t kUartLcrh = kUart0 + 0x02C;
constexpr std::uint32_t kUartCtl = kUart0 + 0x030;
constexpr std::uint32_t kCtlHse = 0x020;

TEST(RomUart, DivisorsRoundToTheNearest64thAndLatchWithLineControl) {
  struct BaudCase {
    std::uint32_t clock;
    std::uint32_t baud;
    std::uint32_t ibrd;
    std::uint32_t fbrd;
    bool highSpeed;
  };
  const BaudCase cases[] = {
      {16'000'000, 115200, 8, 44, false},
      {16'000'000, 9600, 104, 11, false},
      {80'000'000, 115200, 43, 26, false},
      {16'000'000, 2'000'000, 1, 0, true},  // above clock / 16: eightfold sampling
  };
  for (const BaudCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.clock) + " Hz, " + std::to_string(c.baud) + " baud");
    RomRig rig;
    rig.registers[kUartCtl] = 0x301;
    rig.registers[kUartLcrh] = 0x70;
    rig.call<rom::UARTConfigSetExpClk>({kUart0, c.clock, c.baud, 0x60});
    EXPECT_EQ(rig.registers[kUartIbrd], c.ibrd);
    EXPECT_EQ(rig.registers[kUartFbrd], c.fbrd);
    EXPECT_EQ(rig.registers[kUartLcrh], 0x60u);
    EXPECT_EQ(rig.registers[kUartCtl] & 0x301, 0u) << "left enabled";
    EXPECT_EQ((rig.registers[kUartCtl] & kCtlHse) != 0, c.highSpeed);
    EXPECT_LT(rig.lastWrite(kUartIbrd), rig.lastWrite(kUartLcrh));
    EXPECT_LT(rig.lastWrite(kUartFbrd), rig.lastWrite(kUartLcrh));

    rig.call<rom::UARTEnable>({kUart0});
    EXPECT_EQ(rig.registers[kUartLcrh], 0x70u);
    EXPECT_EQ(rig.registers[kUartCtl] & 0x301, 0x301u);
  }
}

TEST(RomUart, CharPutWaitsForRoomAndCharGetForData) {
  constexpr std::uint32_t kTxff = 0x20;
  constexpr std::uint32_t kRxfe = 0x10;
  RomRig rig;
  rig.scriptedReads[kUartFr] = {kTxff, kTxff, 0};
  rig.call<rom::UARTCharPut>({kUart0, 'P'});
  EXPECT_EQ(rig.readCount[kUartFr], 3u);
  EXPECT_EQ(rig.writesTo(kUart0), std::vector<std::uint32_t>{'P'});

  rig.readCount.clear();
  rig.scriptedReads[kUartFr] = {kRxfe, kRxfe, kRxfe, 0};
  rig.registers[kUart0] = 'q';
  EXPECT_EQ(rig.call<rom::UARTCharGet>({kUart0}), static_cast<std::uint32_t>('q'));
  EXPECT_EQ(rig.readCount[kUartFr], 4u);
}

}  // namespace
