// What the clock and the exception model need to know about one translated block of Thumb
// code, decoded once from its bytes: how many instructions it retires, what they cost on a
// Cortex-M4 at zero wait states, and whether the block is a loop the core may skip over.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sim {

// The processor's instruction timing by class (its technical reference manual's tables for
// the core and the FPU), at zero wait states: flash at 16 MHz, SRAM and peripherals are all
// single-cycle on this chip. A class either costs a fixed figure or that figure plus one per
// register (word) transferred. P, the pipeline refill after a taken branch, is not in these
// figures: the core settles it when it sees where the block went (see refillCycles). Where
// the manual's load/store timing notes give more than the table, the notes are followed: a
// load or store whose address needs a register the instruction before wrote waits a cycle;
// a store with an immediate offset takes one cycle; a load to PC or a table branch refills in
// three cycles, two of them charged here (kUnspeculatedRefill) and P as for any branch.
enum class CostClass : std::uint8_t {
  DataProcessing,        // ALU, shifts, moves, compares, bit fields, extends, saturation
  Multiply,              // MUL, MLA, MLS, the long forms and the DSP multiplies
  Divide,                // SDIV, UDIV: 2-12 with early termination; a fixed figure here
  Load,                  // LDR/LDRB/LDRH/LDRSB/LDRSH/LDREX, literal, PLD
  Store,                 // STR/STRB/STRH with a register offset, STREX
  StoreImmediate,        // STR/STRB/STRH with an immediate offset: its data phase overlaps what follows
  LoadStorePair,         // LDRD, STRD
  LoadStoreMultiple,     // LDM, STM, PUSH, POP: 1 + N
  LoadMultipleToPc,      // POP, LDM with pc: 1 + N, and a refill that cannot be speculated
  Branch,                // B, BL, BX, BLX, CBZ/CBNZ, writes to PC
  TableBranch,           // TBB, TBH: a load, an add, then a refill that cannot be speculated
  LoadToPc,              // LDR pc: a load, then a refill that cannot be speculated
  StatusRegister,        // MRS, MSR, CPS
  Barrier,               // DMB, DSB: 1 + B with B = 0 here
  InstructionBarrier,    // ISB: 1 + B with B a refill
  Hint,                  // NOP, YIELD, WFE, WFI, SEV, BKPT, SVC, UDF
  IfThen,                // IT: counted, not folded
  FpArithmetic,          // VADD, VSUB, VMUL, VNMUL, VABS, VNEG, VMOV, VCMP, VCVT
  FpMultiplyAccumulate,  // VMLA, VMLS, VNMLA, VNMLS, VFMA, VFMS, VFNMA, VFNMS
  FpDivideOrSquareRoot,  // VDIV, VSQRT
  FpLoadStore,           // VLDR, VSTR
  FpLoadStoreMultiple,   // VLDM, VSTM, VPUSH, VPOP: 1 + N words
  FpTransfer,            // VMOV between core and FP registers, VMRS, VMSR
  FpDoubleTransfer,      // VMOV of two core registers
};

struct CycleCostEntry {
  CostClass cls;
  std::uint8_t cycles;
  bool perRegister;  // plus one per register (word) transferred
  std::string_view instructions;
};

inline constexpr std::uint8_t kDivideCycles = 7;  // the middle of the 2-12 range
inline constexpr std::uint8_t kRefillCycles = 1;  // P for a 16-bit or word-aligned target
inline constexpr std::uint8_t kUnspeculatedRefill = 2;  // the refill's cycles a load to PC adds to P
inline constexpr std::uint8_t kAddressInterlock = 1;   // an address that needs the last result
inline constexpr std::uint8_t kUnalignedWideRefillCycles = 2;  // P for a halfword-aligned 32-bit target

inline constexpr CycleCostEntry kCycleTable[] = {
    {CostClass::DataProcessing, 1, false, "ALU, shift, move, compare, bit field, extend"},
    {CostClass::Multiply, 1, false, "MUL, MLA, MLS, UMULL, SMULL, UMLAL, SMLAL, DSP multiplies"},
    {CostClass::Divide, kDivideCycles, false, "SDIV, UDIV"},
    {CostClass::Load, 2, false, "LDR, LDRB, LDRH, LDRSB, LDRSH, LDREX (1 after a load)"},
    {CostClass::Store, 2, false, "STR, STRB, STRH with a register offset, STREX (1 after a load)"},
    {CostClass::StoreImmediate, 1, false, "STR, STRB, STRH with an immediate offset"},
    {CostClass::LoadStorePair, 3, false, "LDRD, STRD"},
    {CostClass::LoadStoreMultiple, 1, true, "LDM, STM, PUSH, POP"},
    {CostClass::LoadMultipleToPc, 1 + kUnspeculatedRefill, true, "POP, LDM with pc"},
    {CostClass::Branch, 1, false, "B, BL, BX, BLX, CBZ, CBNZ, MOV/ADD pc"},
    {CostClass::TableBranch, 2 + 1 + kUnspeculatedRefill, false, "TBB, TBH"},
    {CostClass::LoadToPc, 2 + kUnspeculatedRefill, false, "LDR pc"},
    {CostClass::StatusRegister, 1, false, "MRS, MSR, CPSID, CPSIE"},
    {CostClass::Barrier, 1, false, "DMB, DSB"},
    {CostClass::InstructionBarrier, 1 + kRefillCycles, false, "ISB"},
    {CostClass::Hint, 1, false, "NOP, YIELD, WFE, WFI, SEV, BKPT, SVC, UDF"},
    {CostClass::IfThen, 1, false, "IT"},
    {CostClass::FpArithmetic, 1, false, "VADD, VSUB, VMUL, VNMUL, VABS, VNEG, VMOV, VCMP, VCVT"},
    {CostClass::FpMultiplyAccumulate, 3, false, "VMLA, VMLS, VNMLA, VNMLS, VFMA, VFMS, VFNMA, VFNMS"},
    {CostClass::FpDivideOrSquareRoot, 14, false, "VDIV, VSQRT"},
    {CostClass::FpLoadStore, 2, false, "VLDR, VSTR"},
    {CostClass::FpLoadStoreMultiple, 1, true, "VLDM, VSTM, VPUSH, VPOP (N words)"},
    {CostClass::FpTransfer, 1, false, "VMOV core<->single, VMRS, VMSR"},
    {CostClass::FpDoubleTransfer, 2, false, "VMOV two core registers"},
};

// A block's last instruction when it puts the processor to sleep.
enum class SleepHint : std::uint8_t { None, WaitForInterrupt, WaitForEvent };

struct ThumbBlock {
  std::uint32_t instructions = 0;
  // Every instruction at its table cost, with a taken branch at the end counted without its
  // refill and conditional instructions counted as executed.
  std::uint32_t cycles = 0;
  bool firstIsWide = false;        // the first instruction is 32-bit (a branch here refills 2)
  bool changesMask = false;        // CPS or MSR: PRIMASK may differ after the block
  bool usesFloatingPoint = false;  // a CP10/CP11 instruction
  bool signalsEvent = false;       // a SEV: it sets the event register
  SleepHint sleepHint = SleepHint::None;  // WFI or WFE, which end their block
  bool branchesToItself = false;   // the block is a lone `b .`
  int countdownRegister = -1;      // the block is `subs rN, #1; bne <itself>`: N
  // The block loads, computes in registers only and branches back to its start on a
  // condition, with no store and no write to a register it reads before writing: a pass that
  // loads the same values leaves every register as the pass before did.
  bool pollsInPlace = false;
  // A single load and the load or register-offset store after it pipeline across a block
  // boundary too: the base register of the first instruction when it is such a load or store,
  // and whether the last is a single load (and the register it loads).
  int firstAccessBase = -1;
  bool endsWithAccess = false;
  int lastLoadTarget = -1;
};

// The end of a block as the next one's first load or store sees it.
// Two bytes, so that the block hook's cache entry stays within one cache line.
struct AccessTail {
  bool endsWithAccess = false;
  std::int8_t lastLoadTarget = -1;
};
inline AccessTail accessTail(const ThumbBlock& block) {
  return {block.endsWithAccess, static_cast<std::int8_t>(block.lastLoadTarget)};
}

// The cycle a block saves when it directly follows a block with this tail (0 or 1), given the
// base register of its first instruction when that is a single load or store (else -1).
inline std::uint32_t pipelinedWith(const AccessTail& previous, int nextFirstAccessBase) {
  return previous.endsWithAccess && nextFirstAccessBase >= 0 && nextFirstAccessBase != previous.lastLoadTarget ? 1 : 0;
}
inline std::uint32_t pipelinedWith(const AccessTail& previous, const ThumbBlock& next) {
  return pipelinedWith(previous, next.firstAccessBase);
}

// `code` holds the block's bytes, starting at an instruction boundary.
ThumbBlock decodeThumbBlock(std::span<const std::uint8_t> code);

// P for a branch that lands on `target` at `address`.
inline std::uint32_t refillCycles(const ThumbBlock& target, std::uint32_t address) {
  return target.firstIsWide && (address & 2u) != 0 ? kUnalignedWideRefillCycles : kRefillCycles;
}

// Hints that the engine reports as invalid instructions after executing them.
bool isThumbHint(std::uint16_t halfword);

// Code is little-endian halfwords; `at` is a byte offset with two bytes from it in `code`.
inline std::uint16_t thumbHalfword(std::span<const std::uint8_t> code, std::size_t at) {
  return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
}

// A first halfword of 0b11101, 0b11110 or 0b11111 in its top bits starts a 32-bit instruction.
inline bool isWideThumb(std::uint16_t first) { return (first >> 11) >= 0b11101; }

}  // namespace sim
