// libFuzzer target: the input is an image, an ELF file or (without the ELF magic) raw flash
// bytes from address 0. The board loads it and runs it for a few virtual milliseconds, with a
// button press and a received byte on the way. A clean refusal (LoadError) and any end of the
// run are fine; a crash, a sanitizer report or any other exception is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "sim/simulator.h"

namespace {

constexpr sim::Cycle kRunCycles = sim::kSystemClockHz / 500;  // 2 ms: boot, a tick, an interrupt
constexpr sim::Cycle kPressCycles = 400;
constexpr std::uint8_t kReceivedByte = 'p';

bool isElf(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kMagic[] = {0x7F, 'E', 'L', 'F'};
  return bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
}

// The loader reads a path, so the bytes go to an anonymous in-memory file.
class MemoryFile {
 public:
  explicit MemoryFile(std::span<const std::uint8_t> bytes) : fd_(memfd_create("image", 0)) {
    if (fd_ < 0) std::abort();
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t written = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (written <= 0) std::abort();
      done += static_cast<std::size_t>(written);
    }
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

bool load(sim::Simulator& simulator, std::span<const std::uint8_t> bytes) {
  try {
    if (isElf(bytes)) {
      simulator.loadElf(MemoryFile(bytes).path());
    } else {
      simulator.loadFlash(bytes);
    }
  } catch (const sim::LoadError&) {
    return false;
  }
  return true;
}

// What every run must give, whatever the image did.
void checkResult(const sim::Simulator& simulator, const sim::RunResult& result, sim::Cycle until) {
  const bool stopped = result.reason == sim::StopReason::Parked || result.reason == sim::StopReason::RomTrap;
  if (stopped && result.message.empty()) std::abort();
  if (result.reason == sim::StopReason::Parked && !simulator.parked()) std::abort();
  if (!stopped && simulator.now() < until) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sim::Simulator simulator;
  if (!load(simulator, {data, size})) return 0;
  simulator.pressButton(sim::Button::SW1, kRunCycles / 4, kPressCycles);
  sim::RunResult result = simulator.runFor(kRunCycles / 2);
  checkResult(simulator, result, kRunCycles / 2);
  if (result.reason != sim::StopReason::TimeUp) return 0;
  simulator.sendToUart0(kReceivedByte);
  result = simulator.runFor(kRunCycles / 2);
  checkResult(simulator, result, kRunCycles);
  return 0;
}
