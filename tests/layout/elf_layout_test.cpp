// The built firmware image as the processor and the flash programmer see it: the vector table at
// address 0, the initial values in the load image, the SRAM map, and the shipped button object.
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t kSramBase = 0x20000000;
constexpr std::uint32_t kStackTop = 0x20000100;
constexpr std::uint32_t kBitBandSramEnd = 0x20100000;
constexpr std::uint32_t kStackBytes = 256;
constexpr std::size_t kVectorSlots = 155;
constexpr std::uint32_t kThumb = 1;

struct Section {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::uint32_t type = 0;
};

struct Symbol {
  std::uint64_t value = 0;
  std::uint64_t size = 0;
  unsigned type = 0;
};

struct Segment {
  std::uint64_t physicalAddress = 0;
  std::uint64_t fileOffset = 0;
  std::uint64_t fileSize = 0;
};

class FileDescriptor {
 public:
  explicit FileDescriptor(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {
    if (fd_ < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  }
  ~FileDescriptor() { ::close(fd_); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Everything the tests need from one ELF file, read once and then held as plain values.
class ElfFile {
 public:
  explicit ElfFile(const std::string& path) : path_(path) {
    if (elf_version(EV_CURRENT) == EV_NONE) fail("libelf is unusable");
    FileDescriptor fd(path);
    std::unique_ptr<Elf, decltype(&elf_end)> elf(elf_begin(fd.get(), ELF_C_READ, nullptr),
                                                 &elf_end);
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) fail("not an ELF file");
    GElf_Ehdr header;
    if (!gelf_getehdr(elf.get(), &header)) fail("no ELF header");
    type_ = header.e_type;
    machine_ = header.e_machine;
    elfClass_ = gelf_getclass(elf.get());
    readSections(elf.get());
    readSegments(elf.get(), fd.get());
  }

  unsigned type() const { return type_; }
  unsigned machine() const { return machine_; }
  int elfClass() const { return elfClass_; }

  std::optional<Section> section(const std::string& name) const {
    const auto found = sections_.find(name);
    if (found == sections_.end()) return std::nullopt;
    return found->second;
  }

  Symbol symbol(const std::string& name) const {
    const auto count = symbols_.count(name);
    if (count != 1) fail(name + " is defined " + std::to_string(count) + " times, not once");
    return symbols_.find(name)->second;
  }

  // A module-level variable under its plain name, or as C++ names one of internal linkage.
  Symbol variable(const std::string& name) const {
    const std::string internal = "_ZL" + std::to_string(name.size()) + name;
    return symbol(symbols_.count(name) != 0 ? name : internal);
  }

  const std::multimap<std::string, Symbol>& symbols() const { return symbols_; }

  // A word as the flash programmer writes it: from the loadable segment at that address.
  std::uint32_t flashWord(std::uint64_t address) const {
    for (const auto& segment : segments_) {
      if (address >= segment.physicalAddress &&
          address + 4 <= segment.physicalAddress + segment.fileSize) {
        const auto offset = segment.fileOffset + (address - segment.physicalAddress);
        std::uint32_t word = 0;
        std::memcpy(&word, contents_.data() + offset, sizeof word);
        return word;  // both the target and the host are little-endian
      }
    }
    fail("no load image holds address " + std::to_string(address));
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error(path_ + ": " + why);
  }

  void readSections(Elf* elf) {
    std::size_t namesIndex = 0;
    if (elf_getshdrstrndx(elf, &namesIndex) != 0) fail("no section name table");
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
      GElf_Shdr header;
      if (!gelf_getshdr(scn, &header)) fail("unreadable section header");
      const char* name = elf_strptr(elf, namesIndex, header.sh_name);
      sections_[name ? name : ""] = {header.sh_addr, header.sh_size, header.sh_type};
      if (header.sh_type == SHT_SYMTAB) readSymbols(elf, scn, header);
    }
  }

  void readSymbols(Elf* elf, Elf_Scn* scn, const GElf_Shdr& header) {
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data) fail("unreadable symbol table");
    const auto count = header.sh_size / header.sh_entsize;
    for (std::size_t i = 0; i < count; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) fail("unreadable symbol");
      const char* name = elf_strptr(elf, header.sh_link, sym.st_name);
      const unsigned type = GELF_ST_TYPE(sym.st_info);
      if (!name || !*name || type == STT_FILE || type == STT_SECTION) continue;
      symbols_.emplace(name, Symbol{sym.st_value, sym.st_size, type});
    }
  }

  void readSegments(Elf* elf, int fd) {
    std::size_t count = 0;
    if (elf_getphdrnum(elf, &count) != 0) fail("no program headers");
    for (std::size_t i = 0; i < count; ++i) {
      GElf_Phdr header;
      if (!gelf_getphdr(elf, static_cast<int>(i), &header)) fail("unreadable program header");
      if (header.p_type == PT_LOAD && header.p_filesz > 0) {
        segments_.push_back({header.p_paddr, header.p_offset, header.p_filesz});
      }
    }
    const off_t length = ::lseek(fd, 0, SEEK_END);
    contents_.resize(static_cast<std::size_t>(length));
    if (::pread(fd, contents_.data(), contents_.size(), 0) != length) fail("short read");
  }

  std::string path_;
  unsigned type_ = 0;
  unsigned machine_ = 0;
  int elfClass_ = ELFCLASSNONE;
  std::map<std::string, Section> sections_;
  std::multimap<std::string, Symbol> symbols_;
  std::vector<Segment> segments_;
  std::vector<unsigned char> contents_;
};

class FirmwareImage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      image_ = std::make_unique<ElfFile>(PENDRAVINE_FIRMWARE_ELF);
    } catch (const std::exception& error) {
      loadError_ = error.what();
    }
  }
  static void TearDownTestSuite() { image_.reset(); }
  void SetUp() override { ASSERT_TRUE(image_) << loadError_; }

  static const ElfFile& image() { return *image_; }
  static std::uint32_t vector(std::size_t slot) {
    return image().flashWord(image().section(".intvecs")->address + 4 * slot);
  }
  static std::uint32_t handler(const std::string& name) {
    return static_cast<std::uint32_t>(image().symbol(name).value) | kThumb;
  }
  static Section requireSection(const std::string& name) {
    const auto found = image().section(name);
    if (!found) throw std::runtime_error("the image has no " + name + " section");
    return *found;
  }

  static inline std::unique_ptr<ElfFile> image_;
  static inline std::string loadError_;
};

TEST_F(FirmwareImage, VectorTableFillsFlashFromAddressZero) {
  const Section table = requireSection(".intvecs");
  EXPECT_EQ(table.address, 0u);
  EXPECT_EQ(table.size, kVectorSlots * 4);
  EXPECT_EQ(image().symbol("g_pfnVectors").value, 0u);
}

TEST_F(FirmwareImage, VectorSlotsHoldTheirHandlers) {
  const std::vector<std::pair<std::size_t, std::uint32_t>> expected = {
      {0, kStackTop},
      {1, handler("ResetISR")},
      {2, handler("NmiSR")},
      {3, handler("FaultISR")},
      {4, handler("IntDefaultHandler")},
      {7, 0},
      {13, 0},
      {15, handler("IntDefaultHandler")},
      {35, handler("Timer0IntHandler")},
      {36, handler("IntDefaultHandler")},
      {37, handler("Timer1IntHandler")},
      {58, 0},
      {107, 0},
      {131, 0},
      {154, handler("IntDefaultHandler")},
  };
  for (const auto& [slot, word] : expected) {
    EXPECT_EQ(vector(slot), word) << "slot " << slot;
  }
}

TEST_F(FirmwareImage, EveryOtherSlotIsTheDefaultHandlerOrReserved) {
  const std::uint32_t fallback = handler("IntDefaultHandler");
  std::size_t defaults = 0;
  std::size_t reserved = 0;
  for (std::size_t slot = 1; slot < kVectorSlots; ++slot) {
    const std::uint32_t word = vector(slot);
    defaults += word == fallback;
    reserved += word == 0;
    if (word != 0) {
      EXPECT_EQ(word & kThumb, kThumb) << "slot " << slot << " is not Thumb code";
    }
  }
  EXPECT_EQ(defaults, 113u);
  EXPECT_EQ(reserved, 36u);
}

TEST_F(FirmwareImage, ParkingHandlersAreDistinctCode) {
  const auto nmi = image().symbol("NmiSR").value;
  const auto fault = image().symbol("FaultISR").value;
  const auto fallback = image().symbol("IntDefaultHandler").value;
  EXPECT_NE(nmi, fault);
  EXPECT_NE(nmi, fallback);
  EXPECT_NE(fault, fallback);
}

TEST_F(FirmwareImage, HoldsNoStaticConstructorsOrDestructors) {
  for (const char* name : {".init_array", ".preinit_array", ".ctors", ".fini_array", ".dtors"}) {
    const auto found = image().section(name);
    EXPECT_TRUE(!found || found->size == 0) << name << " holds " << found->size << " bytes";
  }
}

// The variables' starting values must come from flash, where the start-up copies them from.
TEST_F(FirmwareImage, InitialValuesAreInTheLoadImage) {
  const Section data = requireSection(".data");
  const Section bss = requireSection(".bss");
  const auto loadAddressOf = [&](const Symbol& symbol) {
    const auto dataLoad = image().symbol("__data_load").value;
    return dataLoad + (symbol.value - data.address);
  };
  const auto inSection = [](const Symbol& symbol, const Section& section) {
    return symbol.value >= section.address && symbol.value < section.address + section.size;
  };
  for (const char* counter : {"cOne", "cTwo"}) {
    const Symbol symbol = image().symbol(counter);
    ASSERT_TRUE(inSection(symbol, data)) << counter;
    EXPECT_EQ(image().flashWord(loadAddressOf(symbol)), 4000u) << counter;
  }
  const Symbol states = image().variable("g_ui8ButtonStates");
  ASSERT_TRUE(inSection(states, data));
  EXPECT_EQ(image().flashWord(loadAddressOf(states) & ~3u) >> (8 * (states.value & 3)) & 0xFF,
            0x11u);
  EXPECT_TRUE(inSection(image().symbol("g_ui32Flags"), bss));
  EXPECT_LT(image().symbol("__data_load").value, kSramBase) << "initial values outside flash";
}

TEST_F(FirmwareImage, SramHoldsStackThenDataThenBss) {
  const Section stack = requireSection(".stack");
  const Section data = requireSection(".data");
  const Section bss = requireSection(".bss");
  EXPECT_EQ(stack.address, kSramBase);
  EXPECT_EQ(stack.size, kStackBytes);
  EXPECT_EQ(stack.type, static_cast<std::uint32_t>(SHT_NOBITS)) << "the stack takes no flash";
  EXPECT_EQ(data.address, kStackTop);
  EXPECT_EQ(bss.address, (data.address + data.size + 3) & ~std::uint64_t{3});
  EXPECT_EQ(bss.address % 4, 0u);
}

TEST_F(FirmwareImage, EveryVariableIsInTheBitBandRegion) {
  std::size_t variables = 0;
  for (const auto& [name, symbol] : image().symbols()) {
    if (symbol.type != STT_OBJECT || symbol.value < kSramBase) continue;
    ++variables;
    EXPECT_LE(symbol.value + symbol.size, kBitBandSramEnd) << name;
  }
  EXPECT_GT(variables, 0u) << "no SRAM variable found in the symbol table";
}

TEST(ButtonsObject, IsAnArmRelocatable) {
  const ElfFile object(PENDRAVINE_BUTTONS_OBJECT);
  EXPECT_EQ(object.type(), static_cast<unsigned>(ET_REL));
  EXPECT_EQ(object.machine(), static_cast<unsigned>(EM_ARM));
  EXPECT_EQ(object.elfClass(), ELFCLASS32);
  EXPECT_EQ(object.symbol("ButtonsPoll").type, static_cast<unsigned>(STT_FUNC));
}

}  // namespace
