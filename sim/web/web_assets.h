// The board page's files, built into the simulator so that the page needs no network and no
// files beside the binary.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sim::web {

struct Asset {
  std::string_view path;  // as requested: "/", "/board.js"
  std::string_view contentType;
  std::span<const std::uint8_t> bytes;
};

std::span<const Asset> assets();
// nullptr when nothing is served at `path`.
const Asset* findAsset(std::string_view path);

}  // namespace sim::web
