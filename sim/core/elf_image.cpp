#include "elf_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "memory_map.h"
#include "sim/processor.h"

namespace sim {
namespace {

// Longer than any name a compiler gives (long mangled C++ names included): a damaged image's
// name of megabytes would otherwise flood every message and waveform that names it.
constexpr std::size_t kLongestName = 256;

std::string shortened(std::string_view name) {
  if (name.size() <= kLongestName) return std::string(name);
  return std::string(name.substr(0, kLongestName)) + "...";
}

}  // namespace

class ElfReader {
 public:
  explicit ElfReader(const std::filesystem::path& file) : file_(file) {}

  ElfImage read() {
    open();
    checkHeader();
    readSegments();
    readSymbols();
    checkVectorTable();
    return std::move(image_);
  }

  ~ElfReader() {
    if (elf_ != nullptr) elf_end(elf_);
    if (fd_ >= 0) ::close(fd_);
  }
  ElfReader(const ElfReader&) = delete;
  ElfReader& operator=(const ElfReader&) = delete;

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw LoadError(file_.string() + ": " + what);
  }

  void open() {
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) fail("no such file");
    if (std::filesystem::is_directory(file_, error)) fail("is a directory, not an ELF file");
    fd_ = ::open(file_.c_str(), O_RDONLY);
    if (fd_ < 0) fail(std::string("cannot open: ") + std::strerror(errno));
    if (elf_version(EV_CURRENT) == EV_NONE) fail("libelf is out of date");
    struct stat status {};
    if (::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
      elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
    } else {
      readWhole();  // a pipe or a terminal: libelf needs to seek
      elf_ = elf_memory(contents_.data(), contents_.size());
    }
    if (elf_ == nullptr || elf_kind(elf_) != ELF_K_ELF) fail("not an ELF file");
  }

  void readWhole() {
    constexpr std::size_t kChunk = 64 * 1024;
    constexpr std::size_t kLargestImage = 64 * 1024 * 1024;
    for (;;) {
      const std::size_t used = contents_.size();
      contents_.resize(used + kChunk);
      const ssize_t got = ::read(fd_, contents_.data() + used, kChunk);
      if (got < 0 && errno == EINTR) {
        contents_.resize(used);
        continue;
      }
      if (got < 0) fail(std::string("cannot read: ") + std::strerror(errno));
      contents_.resize(used + static_cast<std::size_t>(got));
      if (got == 0) return;
      if (contents_.size() > kLargestImage) fail("larger than 64 MiB, not a firmware image");
    }
  }

  void checkHeader() {
    GElf_Ehdr header;
    if (gelf_getehdr(elf_, &header) == nullptr) fail("unreadable ELF header");
    if (header.e_ident[EI_CLASS] != ELFCLASS32) fail("not a 32-bit ELF (an ARM Cortex-M image is)");
    if (header.e_ident[EI_DATA] != ELFDATA2LSB) fail("not a little-endian ELF");
    if (header.e_machine != EM_ARM) {
      fail("not an ARM ELF (machine " + std::to_string(header.e_machine) + ")");
    }
  }

  void readSegments() {
    std::size_t count = 0;
    if (elf_getphdrnum(elf_, &count) != 0) fail("unreadable program headers");
    for (std::size_t i = 0; i < count; ++i) {
      GElf_Phdr header;
      if (gelf_getphdr(elf_, static_cast<int>(i), &header) == nullptr) fail("unreadable program header");
      if (header.p_type != PT_LOAD) continue;
      noteUse(header);
      if (header.p_filesz != 0) addSegment(header);
    }
    if (image_.segments_.empty()) fail("no loadable segments");
  }

  void noteUse(const GElf_Phdr& header) {
    const bool reservation = header.p_filesz == 0;
    const std::uint64_t runAddress = static_cast<std::uint32_t>(header.p_vaddr);
    const std::uint64_t loadAddress = static_cast<std::uint32_t>(header.p_paddr);
    if (header.p_memsz != 0) image_.uses_.push_back({runAddress, runAddress + header.p_memsz, reservation});
    if (!reservation) image_.uses_.push_back({loadAddress, loadAddress + header.p_filesz, false});
  }

  void addSegment(const GElf_Phdr& header) {
    const auto address = static_cast<std::uint32_t>(header.p_paddr);
    if (!memory::fitsLoadable(address, header.p_filesz)) fail(misplaced(address, header.p_filesz));
    std::size_t fileSize = 0;
    const char* raw = elf_rawfile(elf_, &fileSize);
    if (raw == nullptr || header.p_offset + header.p_filesz > fileSize) fail("truncated segment");
    const auto* begin = reinterpret_cast<const std::uint8_t*>(raw) + header.p_offset;
    image_.segments_.push_back({address, {begin, begin + header.p_filesz}});
  }

  static std::string misplaced(std::uint32_t address, std::uint64_t size) {
    const std::string segment = "segment at " + memory::hex(address);
    const std::uint64_t flashEnd = memory::kFlashBase + std::uint64_t{memory::kFlashSize};
    const std::uint64_t sramEnd = memory::kSramBase + std::uint64_t{memory::kSramSize};
    const std::uint64_t end = address + size;
    const auto tooMany = [&](const char* memory, std::uint64_t limit) {
      return segment + " (" + std::to_string(size) + " bytes) does not fit in " + memory + ": " +
             std::to_string(end - limit) + " bytes too many";
    };
    if (address < flashEnd) return tooMany("flash", flashEnd);
    if (memory::inSram(address)) return tooMany("SRAM", sramEnd);
    return segment + " lies outside flash and SRAM";
  }

  void readSymbols() {
    Elf_Scn* section = nullptr;
    while ((section = elf_nextscn(elf_, section)) != nullptr) {
      GElf_Shdr header;
      if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_SYMTAB) continue;
      Elf_Data* data = elf_getdata(section, nullptr);
      const std::size_t count = header.sh_entsize == 0 ? 0 : header.sh_size / header.sh_entsize;
      for (std::size_t i = 0; data != nullptr && i < count; ++i) {
        GElf_Sym symbol;
        if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr) continue;
        addSymbol(symbol, elf_strptr(elf_, header.sh_link, symbol.st_name));
      }
    }
  }

  void addSymbol(const GElf_Sym& symbol, const char* raw) {
    if (raw == nullptr || *raw == '\0' || raw[0] == '$') return;  // mapping symbols
    const std::string name = shortened(raw);
    const int type = GELF_ST_TYPE(symbol.st_info);
    if (type == STT_FUNC) {
      const auto address = static_cast<std::uint32_t>(symbol.st_value) & ~std::uint32_t{1};
      const auto size = static_cast<std::uint32_t>(symbol.st_size);
      image_.functions_[address] = {name, size};
      image_.byName_.emplace(name, ImageSymbol{address, size, true});
    } else if (type == STT_OBJECT || type == STT_NOTYPE) {
      image_.byName_.emplace(
          name, ImageSymbol{static_cast<std::uint32_t>(symbol.st_value), static_cast<std::uint32_t>(symbol.st_size), false});
    }
  }

  void checkVectorTable() {
    for (const LoadSegment& segment : image_.segments_) {
      if (segment.address != memory::kFlashBase || segment.bytes.size() < 8) continue;
      std::uint32_t words[2];
      std::memcpy(words, segment.bytes.data(), sizeof words);
      if (words[0] != 0 || words[1] != 0) return;
    }
    fail("nothing at the vector table (no initial stack pointer and reset vector at address 0)");
  }

  std::filesystem::path file_;
  int fd_ = -1;
  std::vector<char> contents_;  // what elf_memory reads, for input that is not a regular file
  Elf* elf_ = nullptr;
  ElfImage image_;
};

ElfImage ElfImage::read(const std::filesystem::path& file) { return ElfReader(file).read(); }

std::uint32_t ElfImage::stackBase(std::uint32_t initialSp) const {
  std::uint64_t base = memory::kSramBase;
  for (const MemoryUse& use : uses_) {
    if (use.begin >= initialSp) continue;
    // A reservation reaching the initial SP is the stack's own room.
    if (use.reservation && use.end >= initialSp) continue;
    base = std::max(base, std::min<std::uint64_t>(use.end, initialSp));
  }
  // Linker scripts that reserve the stack mark its start.
  if (const auto start = symbol("__stack_start"); start && *start < initialSp) base = std::max<std::uint64_t>(base, *start);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(base, initialSp));
}

std::optional<std::uint32_t> ElfImage::symbol(std::string_view name) const {
  const auto found = findSymbol(name);
  return found ? std::optional(found->address) : std::nullopt;
}

std::optional<ImageSymbol> ElfImage::findSymbol(std::string_view name) const {
  const auto found = byName_.find(name);
  if (found == byName_.end()) return std::nullopt;
  return found->second;
}

std::string ElfImage::functionAt(std::uint32_t address) const {
  auto after = functions_.upper_bound(address);
  if (after == functions_.begin()) return {};
  const auto& [start, function] = *std::prev(after);
  // Hand-written code often has no size: it then runs up to the next function.
  const std::uint64_t end = function.size != 0 ? start + std::uint64_t{function.size}
                            : after != functions_.end() ? after->first
                                                         : start + std::uint64_t{2};
  return address < end ? function.name : std::string{};
}

}  // namespace sim
