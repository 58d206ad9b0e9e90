// What a profile and a coverage record need of the firmware image beyond its bytes: its
// functions from the symbol table and the source line of each address from the DWARF line
// table, and the device ROM's operations, which have no symbols, by the names the firmware's
// operation list gives their table slots.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sim {
class Simulator;
}

namespace sim::trace {

struct SourceLine {
  unsigned file;
  unsigned line;
};

struct CodeFunction {
  std::string name;
  std::uint32_t address;  // without the Thumb bit
  std::uint32_t size;     // the last without a size of its own runs to the ROM's end
  bool rom = false;
  std::string symbol = {};  // as the symbol table spells it (mangled), as gcc's coverage names it
  // Where the source defines it (its first instruction may come from a later line or an
  // inlined header), as gcc's coverage places a function.
  std::optional<SourceLine> defined = std::nullopt;
};

// One row of the line table: from `address` up to the next row, code of `line` in `file`.
struct LineRow {
  std::uint32_t address;
  unsigned file;  // index into DebugInfo::files()
  unsigned line;
  bool endSequence;  // the row only ends the code before it
};

class DebugInfo {
 public:
  // Throws common::BadInput naming the file and what is wrong: not an ELF, no symbol table.
  // An image without DWARF has functions and no lines.
  static DebugInfo read(const std::filesystem::path& elf);
  // Adds the ROM's operations as the simulator has the ROM mapped (its API table).
  void addRomOperations(const Simulator& simulator);

  const std::vector<CodeFunction>& functions() const { return functions_; }  // by address
  // Index into functions(); none outside every function.
  std::optional<std::size_t> functionAt(std::uint32_t address) const;
  const std::vector<std::string>& files() const { return files_; }
  const std::vector<LineRow>& rows() const { return rows_; }  // by address
  std::optional<SourceLine> lineAt(std::uint32_t address) const;
  // Within a function: a literal pool, not instructions.
  bool isData(std::uint32_t address) const;

 private:
  struct CodeMark {
    std::uint32_t address;
    bool data;
  };
  std::vector<CodeMark> codeMarks_;
  std::vector<CodeFunction> functions_;
  std::vector<std::string> files_;
  std::vector<LineRow> rows_;

  void readSymbols(int fd, const std::filesystem::path& elf);
  void readLines(int fd);
  void sortFunctions();
};

}  // namespace sim::trace
