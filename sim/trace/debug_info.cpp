#include "sim/debug_info.h"

#include <cxxabi.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "rom_api.h"
#include "sim/duration.h"
#include "sim/rom_image.h"
#include "sim/simulator.h"

namespace sim::trace {
namespace {

constexpr std::uint32_t kThumbBit = 1;
constexpr std::uint32_t kRomEnd = 0x20000000;  // the ROM's window ends where SRAM begins

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

struct ElfCloser {
  void operator()(Elf* elf) const { elf_end(elf); }
};

struct DwarfCloser {
  void operator()(Dwarf* dwarf) const { dwarf_end(dwarf); }
};

struct RomOperationName {
  unsigned group;
  unsigned slot;
  const char* name;
};

#define PENDRAVINE_ROM_NAME(group, slot, result, op, parameters, arguments) {rom::group, slot, #op},
constexpr RomOperationName kRomOperations[] = {PENDRAVINE_ROM_OPERATIONS(PENDRAVINE_ROM_NAME)};
#undef PENDRAVINE_ROM_NAME

// C++ names as a developer writes them.
std::string demangled(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && plain != nullptr ? plain : name;
  std::free(plain);
  return out;
}

// A function's definition in the source: its entry address, file and line.
struct Definition {
  std::uint32_t address;
  std::string file;
  unsigned line;
};

std::string normalPath(const char* source) { return std::filesystem::path(source).lexically_normal().string(); }

int addDefinition(Dwarf_Die* function, void* definitions) {
  Dwarf_Addr entry = 0;
  int line = 0;
  const char* file = dwarf_decl_file(function);
  if (dwarf_entrypc(function, &entry) == 0 && dwarf_decl_line(function, &line) == 0 && file != nullptr && line > 0) {
    static_cast<std::vector<Definition>*>(definitions)
        ->push_back({static_cast<std::uint32_t>(entry) & ~kThumbBit, normalPath(file), static_cast<unsigned>(line)});
  }
  return DWARF_CB_OK;
}

}  // namespace

DebugInfo DebugInfo::read(const std::filesystem::path& elf) {
  const int fd = ::open(elf.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw common::BadInput(elf.string() + ": " + std::strerror(errno));
  const FileCloser closer{fd};
  DebugInfo info;
  info.readSymbols(fd, elf);
  info.readLines(fd);
  return info;
}

void DebugInfo::readSymbols(int fd, const std::filesystem::path& elf) {
  elf_version(EV_CURRENT);
  const std::unique_ptr<Elf, ElfCloser> image(elf_begin(fd, ELF_C_READ, nullptr));
  if (!image || elf_kind(image.get()) != ELF_K_ELF) throw common::BadInput(elf.string() + ": not an ELF file");
  bool symbolTable = false;
  for (Elf_Scn* section = elf_nextscn(image.get(), nullptr); section != nullptr;
       section = elf_nextscn(image.get(), section)) {
    GElf_Shdr header;
    if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_SYMTAB) continue;
    symbolTable = true;
    Elf_Data* data = elf_getdata(section, nullptr);
    const std::size_t count = header.sh_entsize != 0 ? header.sh_size / header.sh_entsize : 0;
    for (std::size_t i = 0; data != nullptr && i < count; ++i) {
      GElf_Sym symbol;
      if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr) continue;
      const int type = GELF_ST_TYPE(symbol.st_info);
      if (type != STT_FUNC && type != STT_NOTYPE) continue;
      const char* name = elf_strptr(image.get(), header.sh_link, symbol.st_name);
      if (name == nullptr || *name == '\0') continue;
      if (GELF_ST_TYPE(symbol.st_info) == STT_NOTYPE) {
        // The mapping symbols mark where data (a literal pool) sits among the instructions.
        if (name[0] == '$' && (name[1] == 'd' || name[1] == 't')) {
          codeMarks_.push_back({static_cast<std::uint32_t>(symbol.st_value), name[1] == 'd'});
        }
        continue;
      }
      functions_.push_back({demangled(name), static_cast<std::uint32_t>(symbol.st_value) & ~kThumbBit,
                            static_cast<std::uint32_t>(symbol.st_size), false, name});
    }
  }
  if (!symbolTable) throw common::BadInput(elf.string() + ": no symbol table (a stripped image)");
  std::sort(codeMarks_.begin(), codeMarks_.end(),
            [](const CodeMark& a, const CodeMark& b) { return a.address < b.address; });
  sortFunctions();
}

// Aliases at one address (a weak default handler under several names) become one function.
void DebugInfo::sortFunctions() {
  std::stable_sort(functions_.begin(), functions_.end(),
                   [](const CodeFunction& a, const CodeFunction& b) { return a.address < b.address; });
  functions_.erase(std::unique(functions_.begin(), functions_.end(),
                               [](const CodeFunction& a, const CodeFunction& b) { return a.address == b.address; }),
                   functions_.end());
  // A label made a function without a size (hand-written code, a ROM operation) runs up to
  // the next function.
  for (std::size_t i = 0; i + 1 < functions_.size(); ++i) {
    if (functions_[i].size == 0) functions_[i].size = functions_[i + 1].address - functions_[i].address;
  }
}

void DebugInfo::readLines(int fd) {
  const std::unique_ptr<Dwarf, DwarfCloser> dwarf(dwarf_begin(fd, DWARF_C_READ));
  if (!dwarf) return;
  std::map<std::string, unsigned> fileIndex;
  const auto indexOf = [&](const std::string& path) {
    const auto [it, added] = fileIndex.emplace(path, static_cast<unsigned>(files_.size()));
    if (added) files_.push_back(path);
    return it->second;
  };
  std::vector<Definition> definitions;
  Dwarf_Off offset = 0, next = 0;
  std::size_t headerSize = 0;
  while (dwarf_nextcu(dwarf.get(), offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die unit;
    Dwarf_Lines* lines = nullptr;
    std::size_t count = 0;
    if (dwarf_offdie(dwarf.get(), offset + headerSize, &unit) == nullptr) {
      offset = next;
      continue;
    }
    dwarf_getfuncs(&unit, addDefinition, &definitions, 0);
    if (dwarf_getsrclines(&unit, &lines, &count) == 0) {
      for (std::size_t i = 0; i < count; ++i) {
        Dwarf_Line* line = dwarf_onesrcline(lines, i);
        Dwarf_Addr address = 0;
        int number = 0;
        bool end = false;
        const char* source = dwarf_linesrc(line, nullptr, nullptr);
        if (dwarf_lineaddr(line, &address) != 0 || dwarf_lineno(line, &number) != 0 || source == nullptr) continue;
        dwarf_lineendsequence(line, &end);
        rows_.push_back(
            {static_cast<std::uint32_t>(address), indexOf(normalPath(source)), static_cast<unsigned>(number), end});
      }
    }
    offset = next;
  }
  // A sequence that starts where another ends takes the address over from the end.
  std::stable_sort(rows_.begin(), rows_.end(), [](const LineRow& a, const LineRow& b) {
    return a.address != b.address ? a.address < b.address : a.endSequence > b.endSequence;
  });
  for (const Definition& definition : definitions) {
    auto it = std::lower_bound(functions_.begin(), functions_.end(), definition.address,
                               [](const CodeFunction& f, std::uint32_t a) { return f.address < a; });
    if (it != functions_.end() && it->address == definition.address && !it->defined)
      it->defined = SourceLine{indexOf(definition.file), definition.line};
  }
}

std::optional<SourceLine> DebugInfo::lineAt(std::uint32_t address) const {
  auto it = std::upper_bound(rows_.begin(), rows_.end(), address,
                             [](std::uint32_t a, const LineRow& row) { return a < row.address; });
  if (it == rows_.begin()) return std::nullopt;
  --it;
  if (it->endSequence || it->line == 0) return std::nullopt;
  return SourceLine{it->file, it->line};
}

std::optional<std::size_t> DebugInfo::functionAt(std::uint32_t address) const {
  auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                             [](std::uint32_t a, const CodeFunction& f) { return a < f.address; });
  if (it == functions_.begin()) return std::nullopt;
  --it;
  const bool inside = it->size == 0 ? address < kRomEnd : address - it->address < it->size;
  if (!inside) return std::nullopt;
  return static_cast<std::size_t>(it - functions_.begin());
}

bool DebugInfo::isData(std::uint32_t address) const {
  auto it = std::upper_bound(codeMarks_.begin(), codeMarks_.end(), address,
                             [](std::uint32_t a, const CodeMark& mark) { return a < mark.address; });
  return it != codeMarks_.begin() && std::prev(it)->data;
}

// A slot the firmware does not use holds its own trap address; the others point into the ROM.
void DebugInfo::addRomOperations(const Simulator& simulator) {
  for (const RomOperationName& operation : kRomOperations) {
    std::uint32_t address = 0;
    try {
      const std::uint32_t groupTable = simulator.readWord(rom_image::kApiTable + 4 * operation.group);
      address = simulator.readWord(groupTable + 4 * operation.slot) & ~kThumbBit;
    } catch (const std::out_of_range&) {
      continue;  // no ROM, or a table that points nowhere
    }
    if (rom_image::isTrapAddress(address) || address < rom_image::kBase || address >= kRomEnd) continue;
    functions_.push_back({operation.name, address, 0, true, operation.name});
  }
  sortFunctions();
}

}  // namespace sim::trace
