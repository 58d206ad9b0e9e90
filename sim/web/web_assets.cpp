#include "web_assets.h"

#include <algorithm>

namespace sim::web {

const Asset* findAsset(std::string_view path) {
  const auto all = assets();
  const auto found = std::find_if(all.begin(), all.end(), [path](const Asset& asset) { return asset.path == path; });
  return found == all.end() ? nullptr : &*found;
}

}  // namespace sim::web
