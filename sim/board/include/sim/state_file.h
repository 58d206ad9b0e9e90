// A board state on disk: the bytes Simulator::saveState() gives, written whole or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "sim/board_state.h"

namespace sim {

// Throws StateError with the system's reason ("cannot write 'x.state': No space left on device").
void writeStateFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& state);
std::vector<std::uint8_t> readStateFile(const std::filesystem::path& path);

}  // namespace sim
