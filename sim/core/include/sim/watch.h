// A watchpoint's kind and what it caught: the core reports them, the GDB server's protocol side
// takes them as they are, so the two cannot disagree on which access is which.
#pragma once

#include <cstdint>

namespace sim {

enum class WatchKind { Write, Read, Access };
struct WatchHit {
  WatchKind kind;
  std::uint32_t address;  // the first watched byte the access touched
};

}  // namespace sim
