// Exception vectors and the path from reset to main for the TM4C123 (Cortex-M4F).
//
// The processor fetches the stack pointer and the reset handler from the table at flash address 0
// and returns to it on every exception, so the table is constant data placed by the link map.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "platform/device.h"

extern "C" {
void ResetISR();
void Timer0IntHandler();
void Timer1IntHandler();

// The link map's boundaries; only their addresses are meaningful.
extern std::uint32_t __STACK_TOP[];
extern std::uint32_t __data_load[];
extern std::uint32_t __data_start[];
extern std::uint32_t __data_end[];
extern std::uint32_t __bss_start[];
extern std::uint32_t __bss_end[];

// C linkage on these static functions keeps their plain names as local symbols, so a debugger
// or the simulator can tell which one the processor has parked in.
static void NmiSR();
static void FaultISR();
static void IntDefaultHandler();
static void RuntimeStartup();
static void InitialiseMemory();
static void ProgramExit();
}

namespace {

using Handler = void (*)();

// Slot 0 is the initial stack pointer; every other slot is a handler address or 0.
union VectorSlot {
  const void* stackTop;
  Handler handler;
};

constexpr std::size_t kVectorSlots = tm4c123::vector::COUNT;  // 16 core exceptions, 139 interrupts

// Reserved core exceptions and interrupt numbers with no peripheral behind them on this device.
constexpr std::uint8_t kReservedSlots[] = {
    7,   8,   9,   10,  13,  58,  68,  69,  80,  81,  82,  83,  88,  89,  90,  91,  92,  93,
    94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 123, 124, 130, 131,
};

constexpr bool isReserved(std::size_t slot) {
  for (const auto reserved : kReservedSlots) {
    if (reserved == slot) return true;
  }
  return false;
}

struct VectorTable {
  VectorSlot slot[kVectorSlots];
};

constexpr VectorTable makeVectorTable() {
  VectorTable table{};
  for (std::size_t i = 1; i < kVectorSlots; ++i) {
    table.slot[i].handler = isReserved(i) ? nullptr : IntDefaultHandler;
  }
  table.slot[0].stackTop = __STACK_TOP;
  table.slot[1].handler = ResetISR;
  table.slot[2].handler = NmiSR;
  table.slot[3].handler = FaultISR;
  table.slot[INT_TIMER0A].handler = Timer0IntHandler;
  table.slot[INT_TIMER1A].handler = Timer1IntHandler;
  return table;
}

// Fixed exception and interrupt numbers of the architecture and the device must not be reserved.
static_assert(!isReserved(1) && !isReserved(2) && !isReserved(3));
static_assert(!isReserved(INT_TIMER0A) && !isReserved(INT_TIMER1A));
static_assert(kReservedSlots[std::size(kReservedSlots) - 1] < kVectorSlots);

}  // namespace

// The link map asserts that this lands at address 0, where the processor reads it.
extern "C" __attribute__((section(".intvecs"), used)) constinit const VectorTable g_pfnVectors =
    makeVectorTable();
static_assert(sizeof(g_pfnVectors) == kVectorSlots * sizeof(std::uint32_t));
static_assert(std::size(g_pfnVectors.slot) == kVectorSlots);

// A branch, not a call: the start-up never returns, so no return address is saved.
extern "C" __attribute__((naked, noreturn)) void ResetISR() { __asm__("b RuntimeStartup"); }

// The FPU must be reachable before any compiled code runs, since hard-float code may touch it
// anywhere, so this step is written by hand and uses neither the stack nor an FP register. The
// barriers make the new access rights apply to the very next instruction.
static_assert(NVIC_CPACR == 0xE000ED88 && CPACR_CP10_CP11_FULL == 0x00F00000,
              "the instructions below encode these two values");
__attribute__((naked, noreturn, used)) static void RuntimeStartup() {
  __asm__(
      "ldr r0, =0xE000ED88\n\t"
      "ldr r1, [r0]\n\t"
      "orr r1, r1, #0x00F00000\n\t"
      "str r1, [r0]\n\t"
      "dsb\n\t"
      "isb\n\t"
      // Stack top: the start of the stack region plus its size, 8-byte aligned as the AAPCS
      // requires at public interfaces.
      "ldr r0, =__stack_start\n\t"
      "ldr r1, =__STACK_SIZE\n\t"
      "add r0, r0, r1\n\t"
      "bic r0, r0, #7\n\t"
      "mov sp, r0\n\t"
      "bl InitialiseMemory\n\t"
      "bl main\n\t"
      "movs r0, #1\n\t"  // exit status of a program whose main returned
      "b ProgramExit\n\t"
      ".ltorg");
}

namespace {

// Region sizes come from addresses: comparing pointers into different linker-defined objects
// lets the compiler assume they differ, which would run an empty region's loop once.
std::size_t wordsBetween(const std::uint32_t* first, const std::uint32_t* last) {
  return (reinterpret_cast<std::uintptr_t>(last) - reinterpret_cast<std::uintptr_t>(first)) /
         sizeof(std::uint32_t);
}

}  // namespace

// Word copies suffice: the link map aligns the start and the end of both regions to 4 bytes.
__attribute__((used)) static void InitialiseMemory() {
  const std::size_t dataWords = wordsBetween(__data_start, __data_end);
  for (std::size_t i = 0; i < dataWords; ++i) __data_start[i] = __data_load[i];
  const std::size_t bssWords = wordsBetween(__bss_start, __bss_end);
  for (std::size_t i = 0; i < bssWords; ++i) __bss_start[i] = 0;
}

// No exit-time routines exist, so ending the program is coming to rest.
__attribute__((naked, noreturn, used)) static void ProgramExit() { __asm__("b ."); }

// The three parking handlers are separate code so each keeps an address of its own.
__attribute__((naked, noreturn)) static void NmiSR() { __asm__("b ."); }
__attribute__((naked, noreturn)) static void FaultISR() { __asm__("b ."); }
__attribute__((naked, noreturn)) static void IntDefaultHandler() { __asm__("b ."); }
