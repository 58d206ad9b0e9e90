#include "thumb_block.h"

#include "sim/execution_observer.h"

#include <bit>
#include <optional>

namespace sim {
namespace {

constexpr std::uint16_t kSelfBranch = 0xE7FE;            // b .
constexpr std::uint16_t kSubsOneMask = 0xF8FF, kSubsOne = 0x3801;  // subs r0-r7, #1
constexpr std::uint16_t kBranchBackOverSubs = 0xD1FD;              // bne to 4 bytes back
constexpr unsigned kLowRegisterShift = 8, kLowRegisterMask = 7;
constexpr std::uint16_t kCpsMask = 0xFFE8, kCps = 0xB660;  // cpsie/cpsid
constexpr std::uint16_t kMsrMask = 0xFFF0, kMsr = 0xF380;  // msr <special>, rN
constexpr std::uint16_t kCoprocessorMask = 0xEC00;        // 0xEC00-0xEFFF, 0xFC00-0xFFFF
constexpr std::uint16_t kFpCoprocessorMask = 0x0E00, kFpCoprocessor = 0x0A00;  // CP10/CP11

// Register and flag sets as bit masks: r0-r15, then N, Z, C, V.
using Resources = std::uint32_t;
constexpr Resources kPc = 1u << 15;
constexpr Resources kN = 1u << 16, kZ = 1u << 17, kC = 1u << 18, kV = 1u << 19;
constexpr Resources kNZ = kN | kZ, kNZC = kNZ | kC, kNZCV = kNZC | kV;
constexpr Resources reg(unsigned r) { return 1u << (r & 15); }

// What an instruction does to registers, flags and memory, for the forms a polling loop is
// made of. Other forms leave `known` false and are never part of a skipped loop.
struct Effects {
  bool known = false;
  Resources reads = 0, writes = 0;
  bool loads = false, stores = false;
};

struct Decoded {
  Decoded(CostClass c = CostClass::Hint, unsigned n = 0) : cls(c), registers(n) {}
  CostClass cls;
  unsigned registers;  // N for the per-register classes
  bool conditionalBranch = false;
  std::optional<std::int32_t> branchOffset;  // from the block's start, for a direct branch
  int singleBase = -1;  // base register of a single load or store
  int loadTarget = -1;  // destination of a single load
  Resources address = 0;  // the registers a single load or store forms its address from
  Effects effects;
};

unsigned bits(std::uint32_t value, unsigned high, unsigned low) {
  return (value >> low) & ((1u << (high - low + 1)) - 1);
}

Effects effects(Resources reads, Resources writes) { return {true, reads, writes, false, false}; }

Decoded withEffects(CostClass cls, Effects e) {
  Decoded d{cls};
  d.effects = e;
  return d;
}
Decoded alu(Effects e) { return withEffects(CostClass::DataProcessing, e); }

Decoded singleAccess(CostClass cls, unsigned base, unsigned target, Resources reads) {
  const bool load = cls == CostClass::Load;
  Decoded d{cls};
  d.singleBase = static_cast<int>(base);
  if (load) d.loadTarget = static_cast<int>(target);
  const Resources address = base == 15 ? 0 : reg(base) | reads;
  d.address = address;
  d.effects = load ? Effects{true, address, reg(target), true, false}
                   : Effects{true, address | reg(target), 0, false, true};
  if (!load && reads == 0) d.cls = CostClass::StoreImmediate;
  return d;
}

// ---------------------------------------------------------------------------------------------
// 16-bit instructions

Decoded dataProcessingRegister(std::uint16_t hw) {
  const unsigned op = bits(hw, 9, 6), rm = bits(hw, 5, 3), rdn = bits(hw, 2, 0);
  Decoded d{op == 13 ? CostClass::Multiply : CostClass::DataProcessing};
  const Resources both = reg(rm) | reg(rdn);
  switch (op) {
    case 0: case 1: case 12: case 14: d.effects = effects(both, reg(rdn) | kNZ); break;  // AND EOR ORR BIC
    case 2: case 3: case 4: case 7: d.effects = effects(both, reg(rdn) | kNZC); break;   // shifts by register
    case 5: case 6: d.effects = effects(both | kC, reg(rdn) | kNZCV); break;             // ADC SBC
    case 8: d.effects = effects(both, kNZ); break;                                       // TST
    case 9: d.effects = effects(reg(rm), reg(rdn) | kNZCV); break;                       // RSB #0
    case 10: case 11: d.effects = effects(both, kNZCV); break;                           // CMP CMN
    case 13: d.effects = effects(both, reg(rdn) | kNZ); break;                           // MUL
    default: d.effects = effects(reg(rm), reg(rdn) | kNZ); break;                        // MVN
  }
  return d;
}

Decoded specialDataOrExchange(std::uint16_t hw) {
  const unsigned op = bits(hw, 9, 8), rm = bits(hw, 6, 3);
  const unsigned rdn = (bits(hw, 7, 7) << 3) | bits(hw, 2, 0);
  Decoded d{CostClass::DataProcessing};
  switch (op) {
    case 0: d.effects = effects(reg(rdn) | reg(rm), reg(rdn)); break;  // ADD
    case 1: d.effects = effects(reg(rdn) | reg(rm), kNZCV); return d;  // CMP
    case 2: d.effects = effects(reg(rm), reg(rdn)); break;            // MOV
    default: return Decoded{CostClass::Branch};                        // BX, BLX
  }
  if (rdn == 15) d = Decoded{CostClass::Branch};
  return d;
}

Decoded miscellaneous16(std::uint16_t hw) {
  const unsigned rm = bits(hw, 5, 3), rd = bits(hw, 2, 0);
  if ((hw & 0xFF00) == 0xB000) return alu(effects(reg(13), reg(13)));
  if ((hw & 0xF500) == 0xB100) return {CostClass::Branch};  // CBZ, CBNZ: forward only
  if ((hw & 0xFF00) == 0xB200 || (hw & 0xFF00) == 0xBA00)  // extends, byte reversals
    return alu(effects(reg(rm), reg(rd)));
  if ((hw & 0xFE00) == 0xB400) return {CostClass::LoadStoreMultiple, static_cast<unsigned>(std::popcount(hw & 0x1FFu))};
  if ((hw & kCpsMask) == kCps) return {CostClass::StatusRegister};
  if ((hw & 0xFE00) == 0xBC00) {
    const CostClass cls = (hw & 0x100u) != 0 ? CostClass::LoadMultipleToPc : CostClass::LoadStoreMultiple;
    return {cls, static_cast<unsigned>(std::popcount(hw & 0x1FFu))};
  }
  if ((hw & 0xFF00) == 0xBF00 && (hw & 0xF) != 0) {
    return {CostClass::IfThen};
  }
  if (hw == 0xBF00) return withEffects(CostClass::Hint, effects(0, 0));  // NOP
  return {CostClass::Hint};
}

Decoded decodeNarrow(std::uint16_t hw, std::size_t at) {
  if ((hw >> 11) == 0b00011) {  // ADDS/SUBS register or 3-bit immediate
    const Resources operand = bits(hw, 10, 10) ? 0 : reg(bits(hw, 8, 6));
    return alu(effects(reg(bits(hw, 5, 3)) | operand, reg(bits(hw, 2, 0)) | kNZCV));
  }
  if ((hw >> 13) == 0b000) {  // shift by immediate; LSL #0 is MOVS and leaves C
    const Resources flags = bits(hw, 12, 6) == 0 ? kNZ : kNZC;
    return alu(effects(reg(bits(hw, 5, 3)), reg(bits(hw, 2, 0)) | flags));
  }
  if ((hw >> 13) == 0b001) {  // MOVS, CMP, ADDS, SUBS with an 8-bit immediate
    const unsigned op = bits(hw, 12, 11), rd = bits(hw, 10, 8);
    const Effects e = op == 0 ? effects(0, reg(rd) | kNZ)
                      : op == 1 ? effects(reg(rd), kNZCV)
                                : effects(reg(rd), reg(rd) | kNZCV);
    return alu(e);
  }
  if ((hw >> 10) == 0b010000) return dataProcessingRegister(hw);
  if ((hw >> 10) == 0b010001) return specialDataOrExchange(hw);
  if ((hw >> 11) == 0b01001) return singleAccess(CostClass::Load, 15, bits(hw, 10, 8), 0);
  if ((hw >> 12) == 0b0101) {  // register offset
    const CostClass cls = bits(hw, 11, 9) < 3 ? CostClass::Store : CostClass::Load;
    return singleAccess(cls, bits(hw, 5, 3), bits(hw, 2, 0), reg(bits(hw, 8, 6)));
  }
  if ((hw >> 13) == 0b011 || (hw >> 12) == 0b1000) {  // word, byte, halfword immediate offset
    const CostClass cls = bits(hw, 11, 11) ? CostClass::Load : CostClass::Store;
    return singleAccess(cls, bits(hw, 5, 3), bits(hw, 2, 0), 0);
  }
  if ((hw >> 12) == 0b1001) {  // SP-relative
    const CostClass cls = bits(hw, 11, 11) ? CostClass::Load : CostClass::Store;
    return singleAccess(cls, 13, bits(hw, 10, 8), 0);
  }
  if ((hw >> 11) == 0b10100) return alu(effects(0, reg(bits(hw, 10, 8))));
  if ((hw >> 11) == 0b10101)
    return alu(effects(reg(13), reg(bits(hw, 10, 8))));
  if ((hw >> 12) == 0b1011) return miscellaneous16(hw);
  if ((hw >> 12) == 0b1100) return {CostClass::LoadStoreMultiple, static_cast<unsigned>(std::popcount(hw & 0xFFu))};
  if ((hw >> 12) == 0b1101) {
    if (bits(hw, 11, 9) == 0b111) return {CostClass::Hint};  // UDF, SVC
    Decoded d{CostClass::Branch};
    d.conditionalBranch = true;
    d.branchOffset = static_cast<std::int32_t>(at) + 4 + static_cast<std::int8_t>(hw & 0xFF) * 2;
    d.effects = effects(kNZCV, 0);
    return d;
  }
  if ((hw >> 11) == 0b11100) {
    Decoded d{CostClass::Branch};
    d.branchOffset = static_cast<std::int32_t>(at) + 4 + (static_cast<std::int32_t>((hw & 0x7FF) << 21) >> 20);
    return d;
  }
  return {CostClass::Hint};
}

// ---------------------------------------------------------------------------------------------
// 32-bit instructions

bool isLogical(unsigned op) { return op <= 4; }

Decoded modifiedImmediate(std::uint16_t hw1, std::uint16_t hw2) {
  const unsigned op = bits(hw1, 8, 5), rn = bits(hw1, 3, 0), rd = bits(hw2, 11, 8);
  const bool setsFlags = bits(hw1, 4, 4) != 0;
  Decoded d{CostClass::DataProcessing};
  if (op == 5 || op == 6 || op == 7 || op == 9 || op == 12 || op == 15) return d;
  Resources reads = ((op == 2 || op == 3) && rn == 15) ? 0 : reg(rn);
  if (op == 10 || op == 11) reads |= kC;
  Resources writes = rd == 15 ? 0 : reg(rd);
  // A rotated constant sets C from its top bit; an unrotated one leaves C.
  const bool rotated = bits(hw1, 10, 10) != 0 || bits(hw2, 14, 14) != 0;
  if (setsFlags) writes |= isLogical(op) ? (rotated ? kNZC : kNZ) : kNZCV;
  d.effects = effects(reads, writes);
  return d;
}

Decoded plainImmediate(std::uint16_t hw1, std::uint16_t hw2) {
  const unsigned op = bits(hw1, 8, 4), rn = bits(hw1, 3, 0), rd = bits(hw2, 11, 8);
  Decoded d{CostClass::DataProcessing};
  switch (op) {
    case 0x00: case 0x0A: case 0x14: case 0x1C: d.effects = effects(reg(rn), reg(rd)); break;  // ADDW SUBW SBFX UBFX
    case 0x04: d.effects = effects(0, reg(rd)); break;                                         // MOVW
    case 0x0C: d.effects = effects(reg(rd), reg(rd)); break;                                   // MOVT
    case 0x16: d.effects = effects((rn == 15 ? 0 : reg(rn)) | reg(rd), reg(rd)); break;        // BFI BFC
    default: break;
  }
  return d;
}

Decoded shiftedRegister(std::uint16_t hw1, std::uint16_t hw2) {
  const unsigned op = bits(hw1, 8, 5), rn = bits(hw1, 3, 0), rd = bits(hw2, 11, 8), rm = bits(hw2, 3, 0);
  const unsigned type = bits(hw2, 5, 4), amount = (bits(hw2, 14, 12) << 2) | bits(hw2, 7, 6);
  Decoded d{CostClass::DataProcessing};
  const bool rrx = type == 3 && amount == 0;
  if (rrx || op == 5 || op == 6 || op == 7 || op == 9 || op == 12 || op == 15) return d;
  Resources reads = reg(rm) | (((op == 2 || op == 3) && rn == 15) ? 0 : reg(rn));
  if (op == 10 || op == 11) reads |= kC;
  Resources writes = rd == 15 ? 0 : reg(rd);
  const bool shifts = !(type == 0 && amount == 0);
  if (bits(hw1, 4, 4)) writes |= isLogical(op) ? (shifts ? kNZC : kNZ) : kNZCV;
  d.effects = effects(reads, writes);
  return d;
}

Decoded registerDataProcessing(std::uint16_t hw1, std::uint16_t hw2) {
  const unsigned rn = bits(hw1, 3, 0), rd = bits(hw2, 11, 8), rm = bits(hw2, 3, 0);
  Decoded d{CostClass::DataProcessing};
  if ((hw1 & 0xFF80) != 0xFA00 || bits(hw2, 15, 12) != 0xF) return d;
  if (bits(hw2, 7, 4) == 0) {  // LSL, LSR, ASR, ROR by register
    d.effects = effects(reg(rn) | reg(rm), reg(rd) | (bits(hw1, 4, 4) ? kNZC : 0));
  } else if (bits(hw2, 7, 7)) {  // extends, with an add when Rn is not the PC
    d.effects = effects(reg(rm) | (rn == 15 ? 0 : reg(rn)), reg(rd));
  }
  return d;
}

Decoded singleLoad(std::uint16_t hw1, std::uint16_t hw2) {
  const unsigned rn = bits(hw1, 3, 0), rt = bits(hw2, 15, 12);
  const bool word = bits(hw1, 6, 5) == 2;
  if (rt == 15) return Decoded{word ? CostClass::LoadToPc : CostClass::Load};  // PLD when not a word
  if (rn == 15 || bits(hw1, 7, 7)) return singleAccess(CostClass::Load, rn, rt, 0);
  if (bits(hw2, 11, 11)) {  // 8-bit offset, maybe with writeback
    Decoded d = singleAccess(CostClass::Load, rn, rt, 0);
    if (bits(hw2, 8, 8)) d.effects.writes |= reg(rn);
    return d;
  }
  if (bits(hw2, 11, 6) == 0) return singleAccess(CostClass::Load, rn, rt, reg(bits(hw2, 3, 0)));
  return Decoded{CostClass::Load};
}

Decoded floatingPoint(std::uint16_t hw1, std::uint16_t hw2) {
  if ((hw2 & kFpCoprocessorMask) != kFpCoprocessor) return {CostClass::Hint};  // other coprocessors: undefined
  const unsigned op = bits(hw1, 9, 4);
  if ((op & 0x3E) == 0x04) return {CostClass::FpDoubleTransfer};
  if ((op & 0x20) == 0) {
    if ((hw1 & 0xFF20) == 0xED00) return {CostClass::FpLoadStore};
    return {CostClass::FpLoadStoreMultiple, bits(hw2, 7, 0)};
  }
  if ((op & 0x30) != 0x20) return {CostClass::Hint};
  if (bits(hw2, 4, 4)) return {CostClass::FpTransfer};
  const unsigned opc1 = (bits(hw1, 7, 7) << 2) | bits(hw1, 5, 4);
  switch (opc1) {
    case 0: case 1: case 5: case 6: return {CostClass::FpMultiplyAccumulate};
    case 4: return {CostClass::FpDivideOrSquareRoot};
    case 7:
      if (bits(hw1, 3, 0) == 1 && bits(hw2, 7, 6) == 3) return {CostClass::FpDivideOrSquareRoot};
      return {CostClass::FpArithmetic};
    default: return {CostClass::FpArithmetic};
  }
}

Decoded loadStoreMultipleDualExclusive(std::uint16_t hw1, std::uint16_t hw2, unsigned op2) {
  const bool load = bits(hw1, 4, 4) != 0;
  if ((op2 & 0x64) == 0x00) {
    const bool toPc = load && (hw2 & 0x8000u) != 0;
    return {toPc ? CostClass::LoadMultipleToPc : CostClass::LoadStoreMultiple, static_cast<unsigned>(std::popcount(hw2))};
  }
  if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000) return {CostClass::TableBranch};
  const bool exclusive = (hw1 & 0xFFE0) == 0xE840 || ((hw1 & 0xFFE0) == 0xE8C0 && bits(hw2, 7, 6) == 1);
  if (exclusive) return {load ? CostClass::Load : CostClass::Store};
  return {CostClass::LoadStorePair};
}

Decoded branchOrControl(std::uint16_t hw1, std::uint16_t hw2, std::size_t at) {
  const unsigned op1 = bits(hw2, 14, 12);
  if ((op1 & 5) == 1 || (op1 & 5) == 5) return {CostClass::Branch};  // B.W, BL
  if ((op1 & 5) == 4) return {CostClass::Hint};                       // BLX immediate: not on M-profile
  if (bits(hw1, 9, 7) != 0b111) {                                     // B<c>.W
    Decoded d{CostClass::Branch};
    d.conditionalBranch = true;
    const std::int32_t offset = (static_cast<std::int32_t>(bits(hw1, 10, 10)) << 20) |
                                (bits(hw2, 11, 11) << 19) | (bits(hw2, 13, 13) << 18) |
                                (bits(hw1, 5, 0) << 12) | (bits(hw2, 10, 0) << 1);
    d.branchOffset = static_cast<std::int32_t>(at) + 4 + ((offset << 11) >> 11);
    d.effects = effects(kNZCV, 0);
    return d;
  }
  switch (bits(hw1, 10, 4)) {
    case 0x38: case 0x39: case 0x3E: case 0x3F: return {CostClass::StatusRegister};  // MSR, MRS
    case 0x3A: return {bits(hw2, 10, 8) != 0 ? CostClass::StatusRegister : CostClass::Hint};
    case 0x3B: {
      const unsigned op = bits(hw2, 7, 4);
      if (op == 4 || op == 5) return {CostClass::Barrier};
      if (op == 6) return {CostClass::InstructionBarrier};
      return {CostClass::Hint};
    }
    default: return {CostClass::Hint};
  }
}

Decoded decodeWide(std::uint16_t hw1, std::uint16_t hw2, std::size_t at) {
  const unsigned op1 = bits(hw1, 12, 11), op2 = bits(hw1, 10, 4);
  if (op1 == 1) {
    if ((op2 & 0x40) != 0) return floatingPoint(hw1, hw2);
    if ((op2 & 0x60) == 0x20) return shiftedRegister(hw1, hw2);
    return loadStoreMultipleDualExclusive(hw1, hw2, op2);
  }
  if (op1 == 2) {
    if (bits(hw2, 15, 15)) return branchOrControl(hw1, hw2, at);
    return bits(hw1, 9, 9) ? plainImmediate(hw1, hw2) : modifiedImmediate(hw1, hw2);
  }
  if ((op2 & 0x40) != 0) return floatingPoint(hw1, hw2);
  if ((op2 & 0x71) == 0x00) {
    const unsigned rn = bits(hw1, 3, 0), rt = bits(hw2, 15, 12);
    return singleAccess(CostClass::Store, rn, rt, bits(hw1, 7, 7) || bits(hw2, 11, 11) ? 0 : reg(bits(hw2, 3, 0)));
  }
  if ((op2 & 0x67) == 0x01 || (op2 & 0x67) == 0x03 || (op2 & 0x67) == 0x05) return singleLoad(hw1, hw2);
  if ((op2 & 0x70) == 0x20) return registerDataProcessing(hw1, hw2);
  if ((op2 & 0x78) == 0x30) return {CostClass::Multiply};
  if ((op2 & 0x78) == 0x38) {
    const bool divide = ((op2 & 7) == 1 || (op2 & 7) == 3) && bits(hw2, 7, 4) == 0xF;
    return {divide ? CostClass::Divide : CostClass::Multiply};
  }
  return {CostClass::Hint};
}

constexpr const CycleCostEntry& costEntry(CostClass cls) { return kCycleTable[static_cast<std::size_t>(cls)]; }

static_assert([] {
  for (std::size_t i = 0; i < std::size(kCycleTable); ++i)
    if (static_cast<std::size_t>(kCycleTable[i].cls) != i) return false;
  return true;
}(), "the cycle table is indexed by its class");

bool isSingleAccess(const Decoded& d) { return d.singleBase >= 0; }
bool isSingleLoad(const Decoded& d) { return isSingleAccess(d) && d.cls == CostClass::Load; }
// What can overlap a single load before it: a load, or a store that is not already one cycle.
bool pipelinesAfterLoad(const Decoded& d) { return isSingleAccess(d) && d.cls != CostClass::StoreImmediate; }

// A single load overlaps its data phase with the next load or store's address phase, unless
// that address needs what it loaded; nothing overlaps a store (one with an immediate offset
// takes its one cycle for that reason). An address that needs a register the instruction
// just before computed waits a cycle for it.
std::uint32_t cost(const Decoded& d, const std::optional<Decoded>& previous) {
  const CycleCostEntry& entry = costEntry(d.cls);
  std::uint32_t cycles = entry.cycles + (entry.perRegister ? d.registers : 0);
  if (!previous) return cycles;
  const bool pipelined = pipelinesAfterLoad(d) && isSingleLoad(*previous) && previous->loadTarget != d.singleBase;
  if (pipelined) cycles -= 1;
  const bool interlocked = isSingleAccess(d) && !isSingleAccess(*previous) && previous->effects.known &&
                           (previous->effects.writes & d.address) != 0;
  if (interlocked) cycles += kAddressInterlock;
  return cycles;
}

// Tracks whether a block can be a polling loop while it is decoded.
class PollShape {
 public:
  void add(const Decoded& d, bool last) {
    const Effects& e = d.effects;
    if (!e.known || e.stores) possible_ = false;
    if (d.cls == CostClass::Branch && !(last && d.conditionalBranch && d.branchOffset == 0)) possible_ = false;
    if (last && d.cls != CostClass::Branch) possible_ = false;
    loads_ |= e.loads;
    readFirst_ |= (e.reads & ~kPc) & ~written_;
    written_ |= e.writes;
  }
  bool polls() const { return possible_ && loads_ && (readFirst_ & written_) == 0; }

 private:
  bool possible_ = true;
  bool loads_ = false;
  Resources readFirst_ = 0, written_ = 0;
};

// WFE, WFI and SEV in their 16-bit forms and as the 32-bit hints 0xF3AF 0x80nn.
enum class Hint { Other, WaitForEvent, WaitForInterrupt, SendEvent };
Hint hintOf(std::uint16_t first, std::optional<std::uint16_t> second) {
  constexpr std::uint16_t kNarrowHints = 0xBF00, kWideHints = 0xF3AF, kWideHintBase = 0x8000;
  constexpr std::uint16_t kWfe = 2, kWfi = 3, kSev = 4;
  std::uint16_t op = 0;
  if (!second && (first & 0xFF0F) == kNarrowHints) {
    op = static_cast<std::uint16_t>(first >> 4 & 0xF);
  } else if (second && first == kWideHints && (*second & 0xFF00) == kWideHintBase) {
    op = *second & 0xFF;
  }
  switch (op) {
    case kWfe: return Hint::WaitForEvent;
    case kWfi: return Hint::WaitForInterrupt;
    case kSev: return Hint::SendEvent;
    default: return Hint::Other;
  }
}

void noteHint(ThumbBlock& block, Hint hint) {
  block.signalsEvent |= hint == Hint::SendEvent;
  block.sleepHint = hint == Hint::WaitForInterrupt ? SleepHint::WaitForInterrupt
                    : hint == Hint::WaitForEvent   ? SleepHint::WaitForEvent
                                                   : SleepHint::None;
}

}  // namespace

ThumbBlock decodeThumbBlock(std::span<const std::uint8_t> code) {
  ThumbBlock block;
  PollShape poll;
  std::optional<Decoded> previous;
  std::size_t at = 0;
  while (at + 1 < code.size()) {
    const std::uint16_t first = thumbHalfword(code, at);
    ++block.instructions;
    Decoded decoded;
    std::size_t next = at + 2;
    if (isWideThumb(first) && at + 3 < code.size()) {
      const std::uint16_t second = thumbHalfword(code, at + 2);
      block.changesMask |= (first & kMsrMask) == kMsr;
      block.usesFloatingPoint |= (first & kCoprocessorMask) == kCoprocessorMask &&
                                 (second & kFpCoprocessorMask) == kFpCoprocessor;
      if (at == 0) block.firstIsWide = true;
      noteHint(block, hintOf(first, second));
      decoded = decodeWide(first, second, at);
      next = at + 4;
    } else {
      block.changesMask |= (first & kCpsMask) == kCps;
      noteHint(block, hintOf(first, std::nullopt));
      decoded = decodeNarrow(first, at);
    }
    block.cycles += cost(decoded, previous);
    if (at == 0 && pipelinesAfterLoad(decoded)) block.firstAccessBase = decoded.singleBase;
    poll.add(decoded, next + 1 >= code.size());
    previous = decoded;
    at = next;
  }
  if (previous && isSingleLoad(*previous)) {
    block.endsWithAccess = true;
    block.lastLoadTarget = previous->loadTarget;
  }
  block.branchesToItself = code.size() == 2 && thumbHalfword(code, 0) == kSelfBranch;
  if (code.size() == 4 && (thumbHalfword(code, 0) & kSubsOneMask) == kSubsOne &&
      thumbHalfword(code, 2) == kBranchBackOverSubs) {
    block.countdownRegister = static_cast<int>((thumbHalfword(code, 0) >> kLowRegisterShift) & kLowRegisterMask);
  }
  block.pollsInPlace = block.countdownRegister < 0 && poll.polls();
  return block;
}

bool isThumbHint(std::uint16_t halfword) {
  constexpr std::uint16_t kYield = 0xBF10, kWfe = 0xBF20, kWfi = 0xBF30, kSev = 0xBF40;
  return halfword == kYield || halfword == kWfe || halfword == kWfi || halfword == kSev;
}

}  // namespace sim

namespace sim {

CodePrice priceThumbCode(std::span<const std::uint8_t> code) {
  const ThumbBlock block = decodeThumbBlock(code);
  return {block.cycles, block.instructions};
}

}  // namespace sim
