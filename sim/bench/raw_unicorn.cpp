// The engine alone: a flat flash image run on a bare Unicorn Cortex-M4 with no hooks but the
// one that ends the run at the image's breakpoint (and, if asked, an empty block hook), for the
// speed bench to set the simulator's own cost against. SRAM is placed as the simulator places
// it, unless asked to follow flash as the engine would put it. Prints the wall and CPU time of
// the run alone.
#include <unicorn/unicorn.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>
#include "cpu_time.h"
#include "engine_ram.h"
#include "memory_map.h"

namespace {

using bench::cpuSeconds;

using sim::memory::kFlashBase;
using sim::memory::kFlashSize;
using sim::memory::kSramBase;
using sim::memory::kSramSize;

void check(uc_err result, const char* what) {
  if (result != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(result));
}

std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
                                    bytes.at(at + 3) << 24);
}

void stopAtBreakpoint(uc_engine* engine, std::uint32_t, void*) { uc_emu_stop(engine); }

// What any simulator with a block hook pays at the least: the engine's call of it.
void emptyBlockHook(uc_engine*, std::uint64_t, std::uint32_t, void*) {}

struct Options {
  bool blockHook = false;
  bool sramAfterFlash = false;
};

struct Times {
  double wall, cpu;
};

Times run(const std::vector<std::uint8_t>& image, const Options& options) {
  uc_engine* engine = nullptr;
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &engine), "uc_open");
  const auto close = [engine] { uc_close(engine); };
  try {
    check(uc_ctl_set_cpu_model(engine, UC_CPU_ARM_CORTEX_M4), "cpu model");
    check(uc_mem_map(engine, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC), "map flash");
    check(options.sramAfterFlash
              ? uc_mem_map(engine, kSramBase, kSramSize, UC_PROT_ALL)
              : sim::engine_ram::mapDataRam(engine, kSramBase, kSramSize, nullptr, kFlashSize,
                                            sim::memory::kScratchBase),
          "map SRAM");
    check(uc_mem_write(engine, kFlashBase, image.data(), image.size()), "load");
    std::uint32_t sp = wordAt(image, 0);
    check(uc_reg_write(engine, UC_ARM_REG_SP, &sp), "SP");
    uc_hook hook;
    check(uc_hook_add(engine, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(stopAtBreakpoint), nullptr, 1, 0), "hook");
    if (options.blockHook)
      check(uc_hook_add(engine, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(emptyBlockHook), nullptr, 1, 0),
            "block hook");
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    check(uc_emu_start(engine, wordAt(image, 4) | 1u, 0xFFFFFFFE, 0, 0), "run");
    const double cpu = cpuSeconds() - cpuStart;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    close();
    return {wall.count(), cpu};
  } catch (...) {
    close();
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Wall and CPU time of a flat Cortex-M4 image on a bare Unicorn engine, up to its bkpt"};
  std::string file;
  Options options;
  app.add_option("image", file, "flash image, raw bytes from address 0")->required()->check(CLI::ExistingFile);
  app.add_flag("--empty-block-hook", options.blockHook,
               "an empty block hook on every block, the floor of a simulator's");
  app.add_flag("--sram-after-flash", options.sramAfterFlash,
               "SRAM where the engine would put it, sharing flash's code tables");
  CLI11_PARSE(app, argc, argv);
  try {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (image.size() < 8 || image.size() > kFlashSize) throw std::runtime_error(file + ": not a flash image");
    const Times times = run(image, options);
    std::printf("wall time       %.6f s\ncpu time        %.6f s\n", times.wall, times.cpu);
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 2;
  }
  return 0;
}
