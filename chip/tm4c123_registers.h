// The TM4C123GH6PM's memory map, peripheral registers and their fields, as the device ROM, the
// simulator's models and the firmware use them. Offsets are register names in capitals, relative
// to their block's kBase; a register's fields live in a namespace named after it.
#pragma once

#include <cstdint>

namespace tm4c123 {

namespace memory {
inline constexpr std::uint32_t FLASH_BASE = 0x00000000;
inline constexpr std::uint32_t FLASH_SIZE = 256 * 1024;
inline constexpr std::uint32_t FLASH_ERASE_BLOCK = 1024;  // the least a flash erase clears
inline constexpr std::uint32_t ROM_BASE = 0x01000000;
inline constexpr std::uint32_t SRAM_BASE = 0x20000000;
inline constexpr std::uint32_t SRAM_SIZE = 32 * 1024;
inline constexpr std::uint32_t SRAM_BITBAND_BASE = 0x22000000;
inline constexpr std::uint32_t PERIPHERAL_BASE = 0x40000000;
inline constexpr std::uint32_t PERIPHERAL_BITBAND_BASE = 0x42000000;
inline constexpr std::uint32_t BITBAND_REGION_SIZE = 1u << 20;  // the first MiB is aliased
inline constexpr std::uint32_t BITBAND_FACTOR = 32;             // one alias word per bit
inline constexpr std::uint32_t ROM_APERTURE = 0x10000;           // more than the device ROM holds
// The Cortex-M4's private peripheral bus: ITM, DWT, FPB, SCS, TPIU and the ROM table.
inline constexpr std::uint32_t PRIVATE_PERIPHERAL_BASE = 0xE0000000;
inline constexpr std::uint32_t PRIVATE_PERIPHERAL_SIZE = 0x100000;
}  // namespace memory

// Exception numbers (vector table slots); device interrupt n is vector FIRST_INTERRUPT + n.
namespace vector {
inline constexpr unsigned RESET = 1;
inline constexpr unsigned NMI = 2;
inline constexpr unsigned HARD_FAULT = 3;
inline constexpr unsigned MEM_MANAGE = 4;
inline constexpr unsigned BUS_FAULT = 5;
inline constexpr unsigned USAGE_FAULT = 6;
inline constexpr unsigned SVCALL = 11;
inline constexpr unsigned DEBUG_MONITOR = 12;
inline constexpr unsigned PENDSV = 14;
inline constexpr unsigned SYSTICK = 15;
inline constexpr unsigned FIRST_INTERRUPT = 16;
inline constexpr unsigned COUNT = 155;
inline constexpr unsigned UART0 = 21;
inline constexpr unsigned UART1 = 22;
inline constexpr unsigned TIMER0A = 35;
inline constexpr unsigned TIMER1A = 37;
inline constexpr unsigned UART2 = 49;
}  // namespace vector

// System control.
namespace sysctl {
inline constexpr std::uint32_t kBase = 0x400FE000;
inline constexpr std::uint32_t DID0 = 0x000;
inline constexpr std::uint32_t DID1 = 0x004;
inline constexpr std::uint32_t RIS = 0x050;
inline constexpr std::uint32_t RCC = 0x060;
inline constexpr std::uint32_t RCC2 = 0x070;
// PPx, RCGCx and PRx are blocks of one register per peripheral class, from PPWD, RCGCWD, PRWD.
inline constexpr std::uint32_t PPWD = 0x300;
inline constexpr std::uint32_t PPTIMER = 0x304;
inline constexpr std::uint32_t PPGPIO = 0x308;
inline constexpr std::uint32_t PPUART = 0x318;
inline constexpr std::uint32_t RCGCWD = 0x600;
inline constexpr std::uint32_t RCGCTIMER = 0x604;
inline constexpr std::uint32_t RCGCGPIO = 0x608;
inline constexpr std::uint32_t RCGCUART = 0x618;
inline constexpr std::uint32_t PRWD = 0xA00;
inline constexpr std::uint32_t PRTIMER = 0xA04;
inline constexpr std::uint32_t PRGPIO = 0xA08;
inline constexpr std::uint32_t PRUART = 0xA18;

// The part's identification as a TM4C123GH6PM of die revision B2 reads it (class 0x05, the
// TM4C123 family; part 0xA1; 64-pin LQFP, industrial range, RoHS, fully qualified).
inline constexpr std::uint32_t DID0_TM4C123GH6PM = 0x18050102;
inline constexpr std::uint32_t DID1_TM4C123GH6PM = 0x10A1606E;

namespace ris {
inline constexpr std::uint32_t PLLLRIS = 1u << 6;
inline constexpr std::uint32_t MOSCPUPRIS = 1u << 8;
}  // namespace ris

namespace rcc {
inline constexpr std::uint32_t MOSCDIS = 1u << 0;
inline constexpr std::uint32_t IOSCDIS = 1u << 1;
inline constexpr std::uint32_t OSCSRC_SHIFT = 4;
inline constexpr std::uint32_t OSCSRC_MASK = 0x3u << OSCSRC_SHIFT;
inline constexpr std::uint32_t XTAL_SHIFT = 6;
inline constexpr std::uint32_t XTAL_MASK = 0x1Fu << XTAL_SHIFT;
inline constexpr std::uint32_t BYPASS = 1u << 11;
inline constexpr std::uint32_t PWRDN = 1u << 13;
inline constexpr std::uint32_t USESYSDIV = 1u << 22;
inline constexpr std::uint32_t SYSDIV_SHIFT = 23;
inline constexpr std::uint32_t SYSDIV_MASK = 0xFu << SYSDIV_SHIFT;
inline constexpr std::uint32_t RESET = 0x078E3AD1;

// OSCSRC (and OSCSRC2) codes.
inline constexpr std::uint32_t OSCSRC_MAIN = 0;
inline constexpr std::uint32_t OSCSRC_PIOSC = 1;
inline constexpr std::uint32_t OSCSRC_PIOSC_DIV4 = 2;
inline constexpr std::uint32_t OSCSRC_LFIOSC = 3;

// Crystal frequency each XTAL code names; the PLL's input divider is set up from it.
inline constexpr std::uint32_t XTAL_CODES = 27;
inline constexpr std::uint32_t XTAL_HZ[XTAL_CODES] = {
    1'000'000,  1'843'200,  2'000'000,  2'457'600,  3'579'545,  3'686'400,  4'000'000,
    4'096'000,  4'915'200,  5'000'000,  5'120'000,  6'000'000,  6'144'000,  7'372'800,
    8'000'000,  8'192'000,  10'000'000, 12'000'000, 12'288'000, 13'560'000, 14'318'180,
    16'000'000, 16'384'000, 18'000'000, 20'000'000, 24'000'000, 25'000'000};
}  // namespace rcc

// RCC2's fields replace RCC's while USERCC2 is set.
namespace rcc2 {
inline constexpr std::uint32_t OSCSRC2_SHIFT = 4;
inline constexpr std::uint32_t OSCSRC2_MASK = 0x7u << OSCSRC2_SHIFT;
inline constexpr std::uint32_t OSCSRC2_32768HZ = 7;  // the hibernation module's oscillator
inline constexpr std::uint32_t BYPASS2 = 1u << 11;
inline constexpr std::uint32_t PWRDN2 = 1u << 13;
inline constexpr std::uint32_t SYSDIV2LSB_SHIFT = 22;
inline constexpr std::uint32_t SYSDIV2LSB = 1u << SYSDIV2LSB_SHIFT;
inline constexpr std::uint32_t SYSDIV2_SHIFT = 23;
inline constexpr std::uint32_t SYSDIV2_MASK = 0x3Fu << SYSDIV2_SHIFT;
inline constexpr std::uint32_t DIV400 = 1u << 30;
inline constexpr std::uint32_t USERCC2 = 1u << 31;
inline constexpr std::uint32_t RESET = 0x07C06810;
}  // namespace rcc2

// Clock sources behind the OSCSRC codes, and the PLL.
inline constexpr std::uint32_t PIOSC_HZ = 16'000'000;
inline constexpr std::uint32_t PIOSC_DIV4 = 4;
inline constexpr std::uint32_t LFIOSC_HZ = 30'000;  // nominal; the part allows a wide range
inline constexpr std::uint32_t HIBERNATE_OSC_HZ = 32'768;
inline constexpr std::uint32_t PLL_VCO_HZ = 400'000'000;
inline constexpr std::uint32_t PLL_VCO_HALVING = 2;  // without DIV400 the VCO is halved
}  // namespace sysctl

// GPIO ports on the APB aperture.
namespace gpio {
inline constexpr std::uint32_t PORTA_BASE = 0x40004000;
inline constexpr std::uint32_t PORTB_BASE = 0x40005000;
inline constexpr std::uint32_t PORTC_BASE = 0x40006000;
inline constexpr std::uint32_t PORTD_BASE = 0x40007000;
inline constexpr std::uint32_t PORTE_BASE = 0x40024000;
inline constexpr std::uint32_t PORTF_BASE = 0x40025000;

inline constexpr unsigned PINS = 8;  // per port

// 0x000-0x3FC: address bits 9:2 of a DATA access mask the pins it touches.
inline constexpr std::uint32_t DATA = 0x000;
inline constexpr std::uint32_t DATA_END = 0x3FC;
inline constexpr std::uint32_t DATA_MASK_SHIFT = 2;
inline constexpr std::uint32_t DIR = 0x400;
inline constexpr std::uint32_t AFSEL = 0x420;
inline constexpr std::uint32_t DR2R = 0x500;
inline constexpr std::uint32_t DR4R = 0x504;
inline constexpr std::uint32_t DR8R = 0x508;
inline constexpr std::uint32_t ODR = 0x50C;
inline constexpr std::uint32_t PUR = 0x510;
inline constexpr std::uint32_t PDR = 0x514;
inline constexpr std::uint32_t SLR = 0x518;
inline constexpr std::uint32_t DEN = 0x51C;
inline constexpr std::uint32_t LOCK = 0x520;
inline constexpr std::uint32_t CR = 0x524;
inline constexpr std::uint32_t AMSEL = 0x528;
inline constexpr std::uint32_t PCTL = 0x52C;
inline constexpr std::uint32_t PERIPH_ID4 = 0xFD0;  // identification: PeriphID4 .. PCellID3
inline constexpr std::uint32_t PCELL_ID3 = 0xFFC;

// Writing the key to LOCK unlocks CR; LOCK then reads UNLOCKED.
inline constexpr std::uint32_t LOCK_KEY = 0x4C4F434B;
namespace lock {
inline constexpr std::uint32_t LOCKED = 1;
inline constexpr std::uint32_t UNLOCKED = 0;
}  // namespace lock

// PCTL holds one 4-bit PMCn function field per pin.
namespace pctl {
inline constexpr std::uint32_t PMC_BITS = 4;
inline constexpr std::uint32_t PMC_MASK = 0xF;
}  // namespace pctl
}  // namespace gpio

namespace uart {
inline constexpr std::uint32_t UART0_BASE = 0x4000C000;
inline constexpr std::uint32_t UART1_BASE = 0x4000D000;
inline constexpr std::uint32_t UART2_BASE = 0x4000E000;

inline constexpr std::uint32_t DR = 0x000;
inline constexpr std::uint32_t RSR = 0x004;
inline constexpr std::uint32_t ECR = 0x004;  // RSR's name on write
inline constexpr std::uint32_t FR = 0x018;
inline constexpr std::uint32_t ILPR = 0x020;
inline constexpr std::uint32_t IBRD = 0x024;
inline constexpr std::uint32_t FBRD = 0x028;
inline constexpr std::uint32_t LCRH = 0x02C;
inline constexpr std::uint32_t CTL = 0x030;
inline constexpr std::uint32_t IFLS = 0x034;
inline constexpr std::uint32_t IM = 0x038;
inline constexpr std::uint32_t RIS = 0x03C;
inline constexpr std::uint32_t MIS = 0x040;
inline constexpr std::uint32_t ICR = 0x044;
inline constexpr std::uint32_t CC = 0xFC8;
inline constexpr std::uint32_t PERIPH_ID4 = 0xFD0;  // identification: PeriphID4 .. PCellID3
inline constexpr std::uint32_t PCELL_ID3 = 0xFFC;

namespace rsr {
inline constexpr std::uint32_t OE = 1u << 3;
}  // namespace rsr

namespace fr {
inline constexpr std::uint32_t BUSY = 1u << 3;
inline constexpr std::uint32_t RXFE = 1u << 4;
inline constexpr std::uint32_t TXFF = 1u << 5;
inline constexpr std::uint32_t RXFF = 1u << 6;
inline constexpr std::uint32_t TXFE = 1u << 7;
}  // namespace fr

namespace lcrh {
inline constexpr std::uint32_t PEN = 1u << 1;
inline constexpr std::uint32_t EPS = 1u << 2;
inline constexpr std::uint32_t STP2 = 1u << 3;
inline constexpr std::uint32_t FEN = 1u << 4;
inline constexpr std::uint32_t WLEN_SHIFT = 5;
inline constexpr std::uint32_t WLEN_MASK = 0x3u << WLEN_SHIFT;
inline constexpr std::uint32_t WLEN_8 = 0x3u << WLEN_SHIFT;
inline constexpr std::uint32_t SPS = 1u << 7;
}  // namespace lcrh

namespace ctl {
inline constexpr std::uint32_t UARTEN = 1u << 0;
inline constexpr std::uint32_t EOT = 1u << 4;
inline constexpr std::uint32_t HSE = 1u << 5;
inline constexpr std::uint32_t TXE = 1u << 8;
inline constexpr std::uint32_t RXE = 1u << 9;
inline constexpr std::uint32_t RESET = TXE | RXE;
}  // namespace ctl

namespace ifls {
inline constexpr std::uint32_t TXIFLSEL_MASK = 0x7;
inline constexpr std::uint32_t RXIFLSEL_SHIFT = 3;
inline constexpr std::uint32_t RXIFLSEL_MASK = 0x7u << RXIFLSEL_SHIFT;
inline constexpr std::uint32_t RESET = 0x12;  // both at half full
}  // namespace ifls

// Interrupt sources, at the same bit in IM, RIS, MIS and ICR.
namespace interrupt {
inline constexpr std::uint32_t RX = 1u << 4;
inline constexpr std::uint32_t TX = 1u << 5;
inline constexpr std::uint32_t RT = 1u << 6;   // receive time-out
inline constexpr std::uint32_t OE = 1u << 10;  // overrun
inline constexpr std::uint32_t ALL = 0x17F2;
}  // namespace interrupt

// CC's CS field: 0 selects the system clock.
namespace cc {
inline constexpr std::uint32_t CS_PIOSC = 0x5;
}  // namespace cc
}  // namespace uart

// 16/32-bit general-purpose timers.
namespace timer {
inline constexpr std::uint32_t TIMER0_BASE = 0x40030000;
inline constexpr std::uint32_t TIMER1_BASE = 0x40031000;

inline constexpr std::uint32_t CFG = 0x000;
inline constexpr std::uint32_t TAMR = 0x004;
inline constexpr std::uint32_t TBMR = 0x008;
inline constexpr std::uint32_t CTL = 0x00C;
inline constexpr std::uint32_t IMR = 0x018;
inline constexpr std::uint32_t RIS = 0x01C;
inline constexpr std::uint32_t MIS = 0x020;
inline constexpr std::uint32_t ICR = 0x024;
inline constexpr std::uint32_t TAILR = 0x028;
inline constexpr std::uint32_t TBILR = 0x02C;
inline constexpr std::uint32_t TAMATCHR = 0x030;
inline constexpr std::uint32_t TAR = 0x048;
inline constexpr std::uint32_t TAV = 0x050;
// TAILR, TBILR, TAMATCHR and the counter all reset to all ones.
inline constexpr std::uint32_t COUNTER_RESET = 0xFFFFFFFF;

namespace cfg {
inline constexpr std::uint32_t CFG_32BIT = 0x0;
}  // namespace cfg

namespace tamr {
inline constexpr std::uint32_t TAMR_MASK = 0x3;
inline constexpr std::uint32_t ONE_SHOT = 0x1;
inline constexpr std::uint32_t PERIODIC = 0x2;
inline constexpr std::uint32_t TACDIR = 1u << 4;
inline constexpr std::uint32_t TAILD = 1u << 8;
}  // namespace tamr

namespace ctl {
inline constexpr std::uint32_t TAEN = 1u << 0;
inline constexpr std::uint32_t TBEN = 1u << 8;
}  // namespace ctl

// Interrupt sources, at the same bit in IMR, RIS, MIS and ICR.
namespace interrupt {
inline constexpr std::uint32_t TATO = 1u << 0;      // timer A time-out
inline constexpr std::uint32_t TIMER_A = 0x1F;      // the sources that share timer A's line
inline constexpr std::uint32_t ALL = 0x00010F1F;
}  // namespace interrupt
}  // namespace timer

// The Cortex-M4's system control space: SysTick, NVIC, system control block and FPU. Registers
// carry the ARMv7-M names; the comments give the device's own where they differ.
namespace scs {
inline constexpr std::uint32_t kBase = 0xE000E000;

inline constexpr std::uint32_t ICTR = 0x004;
inline constexpr std::uint32_t STCTRL = 0x010;     // SYST_CSR
inline constexpr std::uint32_t STRELOAD = 0x014;   // SYST_RVR
inline constexpr std::uint32_t STCURRENT = 0x018;  // SYST_CVR
inline constexpr std::uint32_t STCALIB = 0x01C;    // SYST_CALIB
// Each bank is 32 lines per word, from ISER0 (EN0), ICER0 (DIS0), ISPR0 (PEND0),
// ICPR0 (UNPEND0), IABR0 (ACTIVE0).
inline constexpr std::uint32_t ISER = 0x100;
inline constexpr std::uint32_t ICER = 0x180;
inline constexpr std::uint32_t ISPR = 0x200;
inline constexpr std::uint32_t ICPR = 0x280;
inline constexpr std::uint32_t IABR = 0x300;
inline constexpr std::uint32_t INTERRUPT_BANK_SIZE = 0x80;
inline constexpr std::uint32_t IPR = 0x400;  // PRI0 onwards, one byte per line
inline constexpr std::uint32_t IPR_END = 0x4F0;
inline constexpr std::uint32_t CPUID = 0xD00;
inline constexpr std::uint32_t ICSR = 0xD04;   // INTCTRL
inline constexpr std::uint32_t VTOR = 0xD08;   // VTABLE
inline constexpr std::uint32_t AIRCR = 0xD0C;  // APINT
inline constexpr std::uint32_t SCR = 0xD10;    // SYSCTRL
inline constexpr std::uint32_t CCR = 0xD14;    // CFGCTRL
inline constexpr std::uint32_t SHPR1 = 0xD18;  // SYSPRI1 .. SYSPRI3
inline constexpr std::uint32_t SHPR_END = 0xD24;
inline constexpr std::uint32_t SHCSR = 0xD24;  // SYSHNDCTRL
inline constexpr std::uint32_t CFSR = 0xD28;   // FAULTSTAT
inline constexpr std::uint32_t HFSR = 0xD2C;   // HFAULTSTAT
inline constexpr std::uint32_t MMFAR = 0xD34;  // MMADDR
inline constexpr std::uint32_t BFAR = 0xD38;   // FAULTADDR
inline constexpr std::uint32_t CPACR = 0xD88;  // CPAC
inline constexpr std::uint32_t STIR = 0xF00;   // SWTRIG
inline constexpr std::uint32_t FPCCR = 0xF34;  // FPCC
inline constexpr std::uint32_t FPCAR = 0xF38;  // FPCA
inline constexpr std::uint32_t FPDSCR = 0xF3C;  // FPDSC

namespace stctrl {
inline constexpr std::uint32_t ENABLE = 1u << 0;
inline constexpr std::uint32_t INTEN = 1u << 1;
inline constexpr std::uint32_t CLK_SRC = 1u << 2;  // set: the system clock; clear: PIOSC / 4
inline constexpr std::uint32_t COUNT = 1u << 16;   // COUNTFLAG
inline constexpr std::uint32_t WRITABLE = ENABLE | INTEN | CLK_SRC;
inline constexpr std::uint32_t RESET = CLK_SRC;
}  // namespace stctrl
inline constexpr std::uint32_t SYSTICK_COUNTER_MASK = 0x00FFFFFF;
// STCALIB: no exact 10 ms figure (SKEW) and TENMS left 0; the alternate clock exists (NOREF clear).
inline constexpr std::uint32_t STCALIB_VALUE = 1u << 30;

namespace scr {
inline constexpr std::uint32_t SLEEPONEXIT = 1u << 1;
inline constexpr std::uint32_t SEVONPEND = 1u << 4;
}  // namespace scr

namespace icsr {
inline constexpr std::uint32_t NMIPENDSET = 1u << 31;
inline constexpr std::uint32_t PENDSVSET = 1u << 28;
inline constexpr std::uint32_t PENDSVCLR = 1u << 27;
inline constexpr std::uint32_t PENDSTSET = 1u << 26;
inline constexpr std::uint32_t PENDSTCLR = 1u << 25;
inline constexpr std::uint32_t ISRPENDING = 1u << 22;
inline constexpr std::uint32_t VECTPENDING_SHIFT = 12;
inline constexpr std::uint32_t RETTOBASE = 1u << 11;
}  // namespace icsr

namespace vtor {
inline constexpr std::uint32_t TBLOFF_MASK = 0xFFFFFC00;
}  // namespace vtor

namespace aircr {
inline constexpr std::uint32_t VECTKEY = 0x05FA;  // required on write
inline constexpr std::uint32_t VECTKEYSTAT = 0xFA05;  // what a read returns
inline constexpr std::uint32_t VECTKEY_SHIFT = 16;
inline constexpr std::uint32_t PRIGROUP_SHIFT = 8;
inline constexpr std::uint32_t PRIGROUP_MASK = 0x7;
inline constexpr std::uint32_t SYSRESETREQ = 1u << 2;
}  // namespace aircr

namespace ccr {
inline constexpr std::uint32_t STKALIGN = 1u << 9;
inline constexpr std::uint32_t RESET = STKALIGN;
}  // namespace ccr

namespace shcsr {
inline constexpr std::uint32_t MEMFAULTENA = 1u << 16;
inline constexpr std::uint32_t BUSFAULTENA = 1u << 17;
inline constexpr std::uint32_t USGFAULTENA = 1u << 18;
inline constexpr std::uint32_t ENABLE_SHIFT = 16;
inline constexpr std::uint32_t ENABLE_MASK = MEMFAULTENA | BUSFAULTENA | USGFAULTENA;
// Active bits, by position.
inline constexpr unsigned MEMFAULTACT_BIT = 0;
inline constexpr unsigned BUSFAULTACT_BIT = 1;
inline constexpr unsigned USGFAULTACT_BIT = 3;
inline constexpr unsigned SVCALLACT_BIT = 7;
inline constexpr unsigned MONITORACT_BIT = 8;
inline constexpr unsigned PENDSVACT_BIT = 10;
inline constexpr unsigned SYSTICKACT_BIT = 11;
}  // namespace shcsr

namespace cfsr {
inline constexpr std::uint32_t IACCVIOL = 1u << 0;
inline constexpr std::uint32_t IBUSERR = 1u << 8;
inline constexpr std::uint32_t PRECISERR = 1u << 9;
inline constexpr std::uint32_t IMPRECISERR = 1u << 10;
inline constexpr std::uint32_t UNSTKERR = 1u << 11;
inline constexpr std::uint32_t STKERR = 1u << 12;
inline constexpr std::uint32_t BFARVALID = 1u << 15;
inline constexpr std::uint32_t UNDEFINSTR = 1u << 16;
inline constexpr std::uint32_t INVSTATE = 1u << 17;
inline constexpr std::uint32_t NOCP = 1u << 19;
}  // namespace cfsr

namespace hfsr {
inline constexpr std::uint32_t FORCED = 1u << 30;
}  // namespace hfsr

namespace cpacr {
inline constexpr std::uint32_t CP10 = 0x3u << 20;
inline constexpr std::uint32_t CP11 = 0x3u << 22;  // must match CP10
inline constexpr std::uint32_t FULL_ACCESS = CP10 | CP11;
}  // namespace cpacr

namespace stir {
inline constexpr std::uint32_t INTID_MASK = 0x1FF;
}  // namespace stir

namespace fpccr {
inline constexpr std::uint32_t LSPACT = 1u << 0;
inline constexpr std::uint32_t LSPEN = 1u << 30;  // reserve the frame, stack the registers lazily
inline constexpr std::uint32_t ASPEN = 1u << 31;  // set CONTROL.FPCA on FP use
inline constexpr std::uint32_t WRITABLE = ASPEN | LSPEN;
inline constexpr std::uint32_t RESET = ASPEN | LSPEN;
}  // namespace fpccr

// Core debug, in the SCS window: halting control and status, register transfer, and the
// exception and monitor control with its vector catches and the trace enable.
inline constexpr std::uint32_t DHCSR = 0xDF0;
inline constexpr std::uint32_t DCRSR = 0xDF4;
inline constexpr std::uint32_t DCRDR = 0xDF8;
inline constexpr std::uint32_t DEMCR = 0xDFC;

namespace dhcsr {
inline constexpr std::uint32_t C_DEBUGEN = 1u << 0;
inline constexpr std::uint32_t C_HALT = 1u << 1;
inline constexpr std::uint32_t C_STEP = 1u << 2;
inline constexpr std::uint32_t C_MASKINTS = 1u << 3;  // PendSV, SysTick and interrupts held off
inline constexpr std::uint32_t S_REGRDY = 1u << 16;
inline constexpr std::uint32_t S_HALT = 1u << 17;
inline constexpr std::uint32_t S_SLEEP = 1u << 18;
inline constexpr std::uint32_t S_LOCKUP = 1u << 19;
inline constexpr std::uint32_t DBGKEY = 0xA05F;  // in the top half of every write
inline constexpr std::uint32_t DBGKEY_SHIFT = 16;
}  // namespace dhcsr

namespace demcr {
inline constexpr std::uint32_t VC_CORERESET = 1u << 0;
inline constexpr std::uint32_t VC_HARDERR = 1u << 10;
inline constexpr std::uint32_t MON_EN = 1u << 16;
inline constexpr std::uint32_t TRCENA = 1u << 24;
// VC_CORERESET, VC_MMERR..VC_HARDERR, MON_EN..MON_REQ and TRCENA.
inline constexpr std::uint32_t WRITABLE = 0x010F07F1;
}  // namespace demcr

// The TM4C123 implements the top three bits of each priority byte.
inline constexpr std::uint8_t IMPLEMENTED_PRIORITY_BITS = 0xE0;
inline constexpr std::uint32_t ICTR_INTLINESNUM = 4;  // (4 + 1) × 32 lines
inline constexpr std::uint32_t CPUID_CORTEX_M4_R0P1 = 0x410FC241;
}  // namespace scs

// The identification registers at the top of every debug component's 4 KiB window, and the
// values the Cortex-M4's components give them: PID0..PID7, then CID0..CID3.
namespace coresight {
inline constexpr std::uint32_t PID4 = 0xFD0;  // PID4..PID7, then PID0..PID3 from 0xFE0
inline constexpr std::uint32_t PID0 = 0xFE0;
inline constexpr std::uint32_t CID0 = 0xFF0;  // CID0..CID3
inline constexpr std::uint32_t ID_END = 0x1000;
inline constexpr std::uint8_t CID_ROM_TABLE[4] = {0x0D, 0x10, 0x05, 0xB1};
inline constexpr std::uint8_t CID_DEBUG[4] = {0x0D, 0xE0, 0x05, 0xB1};
inline constexpr std::uint8_t CID_TRACE_PORT[4] = {0x0D, 0x90, 0x05, 0xB1};
inline constexpr std::uint8_t PID_ROM_TABLE[8] = {0xC4, 0xB4, 0x0B, 0x00, 0x04, 0x00, 0x00, 0x00};
inline constexpr std::uint8_t PID_SCS[8] = {0x0C, 0xB0, 0x0B, 0x00, 0x04, 0x00, 0x00, 0x00};
inline constexpr std::uint8_t PID_ITM[8] = {0x01, 0xB0, 0x3B, 0x00, 0x04, 0x00, 0x00, 0x00};
inline constexpr std::uint8_t PID_DWT[8] = {0x02, 0xB0, 0x3B, 0x00, 0x04, 0x00, 0x00, 0x00};
inline constexpr std::uint8_t PID_FPB[8] = {0x03, 0xB0, 0x2B, 0x00, 0x04, 0x00, 0x00, 0x00};
inline constexpr std::uint8_t PID_TPIU[8] = {0xA1, 0xB9, 0x0B, 0x00, 0x04, 0x00, 0x00, 0x00};
}  // namespace coresight

// Instrumentation trace macrocell.
namespace itm {
inline constexpr std::uint32_t kBase = 0xE0000000;
inline constexpr std::uint32_t STIM = 0x000;  // STIM0..STIM31
inline constexpr std::uint32_t TER = 0xE00;
inline constexpr std::uint32_t TPR = 0xE40;
inline constexpr std::uint32_t TCR = 0xE80;
inline constexpr std::uint32_t TPR_WRITABLE = 0xF;        // one privilege bit per 8 ports
inline constexpr std::uint32_t TCR_WRITABLE = 0x007F0F1F;  // TraceBusID, GTSFREQ, TSPrescale, SWOENA..ITMENA
inline constexpr std::uint32_t TCR_ITMENA = 1u << 0;
inline constexpr std::uint32_t LAR = 0xFB0;
inline constexpr std::uint32_t LSR = 0xFB4;
inline constexpr std::uint32_t LAR_KEY = 0xC5ACCE55;
inline constexpr std::uint32_t LSR_PRESENT = 1u << 0;  // SLI: the lock is implemented
inline constexpr std::uint32_t LSR_LOCKED = 1u << 1;   // SLK
inline constexpr unsigned STIMULUS_PORTS = 32;
}  // namespace itm

// Data watchpoint and trace unit.
namespace dwt {
inline constexpr std::uint32_t kBase = 0xE0001000;
inline constexpr std::uint32_t CTRL = 0x000;
inline constexpr std::uint32_t CYCCNT = 0x004;
inline constexpr std::uint32_t CPICNT = 0x008;
inline constexpr std::uint32_t EXCCNT = 0x00C;
inline constexpr std::uint32_t SLEEPCNT = 0x010;
inline constexpr std::uint32_t LSUCNT = 0x014;
inline constexpr std::uint32_t FOLDCNT = 0x018;
inline constexpr std::uint32_t PCSR = 0x01C;
inline constexpr std::uint32_t COMP0 = 0x020;  // COMPn, MASKn, FUNCTIONn every 0x10
namespace ctrl {
inline constexpr std::uint32_t NUMCOMP_SHIFT = 28;
inline constexpr std::uint32_t CYCCNTENA = 1u << 0;
inline constexpr std::uint32_t EXCEVTENA = 1u << 18;
inline constexpr std::uint32_t SLEEPEVTENA = 1u << 19;
inline constexpr std::uint32_t FOLDEVTENA = 1u << 21;
inline constexpr std::uint32_t WRITABLE = 0x007F1FFF;  // the enables and the counters' taps
}  // namespace ctrl
inline constexpr unsigned COMPARATORS = 4;  // the watchpoints a debugger can set
}  // namespace dwt

// Flash patch and breakpoint unit.
namespace fpb {
inline constexpr std::uint32_t kBase = 0xE0002000;
inline constexpr std::uint32_t CTRL = 0x000;
inline constexpr std::uint32_t REMAP = 0x004;
inline constexpr std::uint32_t COMP0 = 0x008;  // COMP0..COMP7, the code comparators first
namespace ctrl {
inline constexpr std::uint32_t ENABLE = 1u << 0;
inline constexpr std::uint32_t KEY = 1u << 1;  // a write changes ENABLE only with KEY set
inline constexpr std::uint32_t NUM_CODE1_SHIFT = 4;  // NUM_CODE[3:0]
inline constexpr std::uint32_t NUM_LIT_SHIFT = 8;
inline constexpr std::uint32_t NUM_CODE2_SHIFT = 12;  // NUM_CODE[6:4]
}  // namespace ctrl
inline constexpr unsigned CODE_COMPARATORS = 6;  // the hardware breakpoints a debugger can set
inline constexpr unsigned LITERAL_COMPARATORS = 2;
}  // namespace fpb

// Trace port interface unit.
namespace tpiu {
inline constexpr std::uint32_t kBase = 0xE0040000;
}  // namespace tpiu

// The Cortex-M4's ROM table: where a debugger finds the debug components.
namespace romtable {
inline constexpr std::uint32_t kBase = 0xE00FF000;
inline constexpr std::uint32_t ETM_BASE = 0xE0041000;  // listed, but this part has no ETM
inline constexpr std::uint32_t MEMTYPE = 0xFCC;
inline constexpr std::uint32_t MEMTYPE_SYSMEM = 1u << 0;  // system memory is on this bus
inline constexpr std::uint32_t ENTRY_PRESENT = 1u << 0;
inline constexpr std::uint32_t ENTRY_FORMAT_32BIT = 1u << 1;
}  // namespace romtable

}  // namespace tm4c123
