// Minimal ARM executables written byte by byte: program headers and segment bytes only, for
// the layouts a linker script would not produce.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sim::test {

struct ElfSegment {
  std::uint32_t address;  // where the loader places the bytes (p_paddr)
  std::vector<std::uint8_t> bytes;
  std::uint32_t memorySize = 0;  // 0: as many as bytes; more leaves the rest to the start-up
  std::uint32_t runAddress = ~0u;  // p_vaddr; ~0u: the load address
  std::uint32_t claimedFileSize = 0;  // p_filesz when not 0: may claim bytes the file lacks
};

inline std::vector<std::uint8_t> littleEndianWords(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t word : words) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return bytes;
}

// A vector table whose reset handler at 0x08 branches to itself.
inline ElfSegment idleVectorTable(std::uint32_t initialSp) {
  constexpr std::uint32_t kBranchToSelf = 0xE7FE;
  return {0, littleEndianWords({initialSp, 0x09, kBranchToSelf})};
}

// Writes the executable to `path` and returns it.
inline std::filesystem::path writeElf(const std::filesystem::path& path, const std::vector<ElfSegment>& segments) {
  Elf32_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS32;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = EM_ARM;
  header.e_version = EV_CURRENT;
  header.e_entry = 0x09;
  header.e_phoff = sizeof(Elf32_Ehdr);
  header.e_ehsize = sizeof(Elf32_Ehdr);
  header.e_phentsize = sizeof(Elf32_Phdr);
  header.e_phnum = static_cast<Elf32_Half>(segments.size());

  std::vector<Elf32_Phdr> programHeaders;
  std::uint32_t offset = sizeof(Elf32_Ehdr) + static_cast<std::uint32_t>(segments.size() * sizeof(Elf32_Phdr));
  for (const ElfSegment& segment : segments) {
    Elf32_Phdr program{};
    program.p_type = PT_LOAD;
    program.p_offset = offset;
    program.p_paddr = segment.address;
    program.p_vaddr = segment.runAddress == ~0u ? segment.address : segment.runAddress;
    const auto size = static_cast<std::uint32_t>(segment.bytes.size());
    program.p_filesz = segment.claimedFileSize != 0 ? segment.claimedFileSize : size;
    program.p_memsz = segment.memorySize != 0 ? segment.memorySize : program.p_filesz;
    program.p_flags = PF_R | PF_W | PF_X;
    program.p_align = 4;
    programHeaders.push_back(program);
    offset += size;
  }

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(programHeaders.data()),
            static_cast<std::streamsize>(programHeaders.size() * sizeof(Elf32_Phdr)));
  for (const ElfSegment& segment : segments) {
    out.write(reinterpret_cast<const char*>(segment.bytes.data()), static_cast<std::streamsize>(segment.bytes.size()));
  }
  return path;
}

}  // namespace sim::test
