// ELF loading errors, the memory map as the test API sees it, and run-to-run determinism.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <tuple>

#include "core_test_support.h"
#include "elf_writer.h"
#include "scratch_dir.h"

namespace sim::test {
namespace {

struct BadImage {
  const char* name;
  std::string path;
  const char* problem;
  std::vector<ElfSegment> crafted = {};  // written to a file of the case's name when not empty
  const char* text = nullptr;            // written as the file's contents when not null
};

void PrintTo(const BadImage& c, std::ostream* out) { *out << c.name; }

class CoreLoading : public ::testing::TestWithParam<BadImage> {};

TEST_P(CoreLoading, RejectsTheImageNamingFileAndProblem) {
  const BadImage& c = GetParam();
  const testsupport::ScratchDir dir;
  std::string path = c.path;
  if (c.text != nullptr) {
    path = dir / (std::string(c.name) + ".txt");
    std::ofstream(path) << c.text;
  }
  if (!c.crafted.empty()) path = writeElf(dir / (std::string(c.name) + ".elf"), c.crafted);
  Simulator simulator;
  try {
    simulator.loadElf(path);
    FAIL() << "loaded " << path;
  } catch (const LoadError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find(c.problem), std::string::npos) << message;
  }
  EXPECT_EQ(simulator.now(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreLoading,
    ::testing::Values(
        BadImage{"Missing", "/nonexistent/pendravine.elf", "no such file"},
        BadImage{"NotElf", "", "not an ELF file", {}, "not an image\n"},
        BadImage{"HostElf", "/bin/true", "not a 32-bit ELF"},
        BadImage{"EmptyVectorTable", programPath("empty_vectors"), "nothing at the vector table"},
        BadImage{"FlashSegmentTooLarge", "", "segment at 0x0003FF00 (512 bytes) does not fit in flash: 256 bytes too many",
                 {idleVectorTable(0x20008000), {0x3FF00, std::vector<std::uint8_t>(0x200, 0xA5)}}},
        BadImage{"SramSegmentTooLarge", "", "segment at 0x20007FFC (8 bytes) does not fit in SRAM: 4 bytes too many",
                 {idleVectorTable(0x20008000), {0x20007FFC, std::vector<std::uint8_t>(8, 0xA5)}}},
        BadImage{"SegmentBetweenFlashAndSram", "", "segment at 0x00040000 lies outside flash and SRAM",
                 {idleVectorTable(0x20008000), {0x40000, std::vector<std::uint8_t>(4, 0xA5)}}},
        BadImage{"SegmentInTheDeviceRom", "", "segment at 0x01000000 lies outside flash and SRAM",
                 {idleVectorTable(0x20008000), {0x01000000, std::vector<std::uint8_t>(4, 0xA5)}}},
        BadImage{"SegmentInPeripherals", "", "segment at 0x400FE000 lies outside flash and SRAM",
                 {idleVectorTable(0x20008000), {0x400FE000, std::vector<std::uint8_t>(4, 0xA5)}}},
        BadImage{"SegmentWrappingTheAddressSpace", "", "segment at 0xFFFFFFF0 lies outside flash and SRAM",
                 {idleVectorTable(0x20008000), {0xFFFFFFF0, std::vector<std::uint8_t>(0x20, 0xA5)}}},
        BadImage{"SegmentLongerThanTheFile", "", "truncated segment",
                 {{0, littleEndianWords({0x20008000, 0x09, 0xE7FE}), 0, ~0u, 0x1000}}},
        BadImage{"OnlyAReservation", "", "no loadable segments", {{0x20000000, {}, 0x100}}},
        BadImage{"VectorTableInSramOnly", "", "nothing at the vector table",
                 {{0x20000000, littleEndianWords({0x20008000, 0x09})}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Damage anywhere in the headers or the section tables ends in a clear refusal or in an image
// that loads and runs; never in another exception, a crash or a stray read (the sanitizer build).
TEST(CoreLoading, DamagedImagesAreRefusedOrLoadedNeverMisread) {
  if (!std::filesystem::exists(PENDRAVINE_FIRMWARE_ELF)) GTEST_SKIP() << "no firmware image built";
  std::ifstream in(PENDRAVINE_FIRMWARE_ELF, std::ios::binary);
  const std::vector<char> original{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(original.size(), 4096u);

  std::vector<std::vector<char>> variants;
  for (std::size_t length : {std::size_t{0}, std::size_t{4}, std::size_t{52}, std::size_t{53},
                             std::size_t{84}, original.size() / 2, original.size() - 1}) {
    variants.emplace_back(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length));
  }
  // The ELF and program headers sit at the front, the section headers and symbols at the end.
  constexpr std::size_t kHeadBytes = 512;
  constexpr std::size_t kTailBytes = 2048;
  std::mt19937 random(20261223);
  std::uniform_int_distribution<int> byteValue(0, 255);
  for (int i = 0; i < 400; ++i) {
    std::vector<char> damaged = original;
    const std::size_t span = i % 2 == 0 ? kHeadBytes : kTailBytes;
    const std::size_t start = i % 2 == 0 ? 0 : damaged.size() - kTailBytes;
    std::uniform_int_distribution<std::size_t> offset(start, start + span - 1);
    for (int flips = 1 + i % 4; flips > 0; --flips) damaged[offset(random)] = static_cast<char>(byteValue(random));
    variants.push_back(std::move(damaged));
  }

  const testsupport::ScratchDir dir;
  const auto path = dir / "damaged.elf";
  int refused = 0;
  int loaded = 0;
  for (const std::vector<char>& bytes : variants) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Simulator simulator;
    try {
      simulator.loadElf(path);
    } catch (const LoadError&) {
      ++refused;
      continue;
    }
    ++loaded;
    simulator.runFor(cyclesFromSeconds(0.001));
  }
  // Both outcomes must have been exercised for the sweep to mean anything.
  EXPECT_GT(refused, 0);
  EXPECT_GT(loaded, 0);
  RecordProperty("refused", refused);
  RecordProperty("loaded", loaded);
}

struct SramSegmentCase {
  const char* name;
  std::uint32_t address;
  std::size_t size;
};

void PrintTo(const SramSegmentCase& c, std::ostream* out) { *out << c.name; }

class CoreSramSegments : public ::testing::TestWithParam<SramSegmentCase> {};

// Bytes the loader places in SRAM arrive up to the segment's last one, wherever it starts,
// and neither the stack painting at load nor a later reset overwrites them.
TEST_P(CoreSramSegments, EveryByteArrivesAndSurvivesReset) {
  const SramSegmentCase& c = GetParam();
  constexpr std::uint8_t kPattern[] = {0x78, 0x56, 0x34, 0x12, 0xF0, 0xE1, 0xD2, 0xC3};
  std::vector<std::uint8_t> bytes(c.size);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = kPattern[i % std::size(kPattern)];
  const testsupport::ScratchDir dir;
  Simulator simulator;
  simulator.loadElf(writeElf(dir / "sram.elf", {idleVectorTable(0x20008000), {c.address, bytes}}));
  auto byteAt = [&](std::uint32_t address) {
    return static_cast<std::uint8_t>(simulator.readWord(address & ~3u) >> ((address & 3u) * 8));
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      EXPECT_EQ(byteAt(c.address + static_cast<std::uint32_t>(i)), bytes[i]) << "byte " << i << " pass " << pass;
    }
    simulator.runFor(kSettle);
    simulator.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreSramSegments,
                         ::testing::Values(SramSegmentCase{"OneWord", 0x20001000, 4},
                                           SramSegmentCase{"FiveBytes", 0x20002000, 5},
                                           SramSegmentCase{"SevenBytes", 0x20002010, 7},
                                           SramSegmentCase{"ThreeBytesUnaligned", 0x20003001, 3},
                                           SramSegmentCase{"AtTheSramBase", 0x20000000, 6},
                                           SramSegmentCase{"UpToTheEndOfSram", 0x20007FF9, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CoreMemory, BitBandAliasesAndSymbolsReachTheRightWords) {
  Simulator simulator;
  simulator.loadElf(programPath("registers"));
  simulator.writeWord(0x20000200, 0x00000008);
  EXPECT_EQ(simulator.readWord(0x22000000 + 0x200 * 32 + 3 * 4), 1u);
  EXPECT_EQ(simulator.readWord(0x22000000 + 0x200 * 32 + 2 * 4), 0u);
  EXPECT_EQ(simulator.readWord(0), 0x20008000u);
  EXPECT_EQ(simulator.readWord(0xE000ED00), 0x410FC241u);  // CPUID
  EXPECT_EQ(simulator.functionAt(symbolOf(simulator, "Irq0Handler") + 2), "Irq0Handler");
  EXPECT_THROW(simulator.readWord(0x30000000), std::out_of_range);
}

// A name of hundreds of characters (a damaged or hostile image's) reaches the reports and the
// waveform's wire names cut short, marked as cut; the image runs as before.
TEST(CoreMemory, NamesFromTheImageAreCutToASaneLength) {
  Simulator simulator;
  simulator.loadElf(programPath("long_names"));
  const std::string prefix = "FaultHandlerWithAGeneratedName";
  const std::string name = simulator.functionAt(simulator.readWord(8) & ~1u);
  EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
  EXPECT_EQ(name.size(), 256u + 3);
  EXPECT_EQ(name.substr(256), "...");
  const RunResult result = simulator.runFor(10'000);
  ASSERT_EQ(result.reason, StopReason::Parked);
  EXPECT_NE(result.message.find("parked in " + name + " ("), std::string::npos) << result.message;
}

TEST(CoreDeterminism, SameImageGivesTheSameBytesAtTheSameCycles) {
  if (!std::filesystem::exists(PENDRAVINE_FIRMWARE_ELF)) GTEST_SKIP() << "no firmware image built";
  using Wire = std::vector<std::pair<std::uint8_t, Cycle>>;
  // A condition makes the core look at every block, so delay loops are not skipped over.
  auto record = [](Cycle first, Cycle second, bool everyBlock) {
    Simulator simulator(SimulatorOptions::recording());
    simulator.loadElf(PENDRAVINE_FIRMWARE_ELF);
    const std::function<bool()> never = [] { return false; };
    for (Cycle part : {first, second}) {
      if (everyBlock) {
        simulator.runUntil(never, part);
      } else {
        simulator.runFor(part);
      }
    }
    Wire wire;
    for (const WireByte& byte : simulator.uart0Wire()) wire.emplace_back(byte.value, byte.endCycle);
    return std::make_tuple(wire, simulator.instructions(), simulator.pinHistory('F', 2).size());
  };
  const auto one = record(cyclesFromSeconds(1.2), cyclesFromSeconds(0.1), false);
  const auto split = record(cyclesFromSeconds(0.3), cyclesFromSeconds(1.0), false);
  const auto everyBlock = record(cyclesFromSeconds(0.3), cyclesFromSeconds(1.0), true);
  ASSERT_GT(std::get<Wire>(one).size(), 100u);
  // Where a run is split moves only its end (to the next block boundary), not the bytes.
  EXPECT_EQ(std::get<Wire>(one), std::get<Wire>(split));
  EXPECT_EQ(split, everyBlock);
}

}  // namespace
}  // namespace sim::test
