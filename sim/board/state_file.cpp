#include "sim/state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace sim {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string failure(const char* what, const std::filesystem::path& path) {
  return std::string("cannot ") + what + " '" + path.string() + "': " + std::strerror(errno);
}

}  // namespace

// Written beside its place and renamed over it, so a failed write never leaves half a state.
void writeStateFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& state) {
  const std::filesystem::path partial = path.string() + ".partial";
  {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(partial.c_str(), "wb"));
    if (!file) throw StateError(failure("write", path));
    const bool written = std::fwrite(state.data(), 1, state.size(), file.get()) == state.size();
    if (!written || std::fflush(file.get()) != 0) {
      const std::string reason = failure("write", path);
      std::remove(partial.c_str());
      throw StateError(reason);
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    const std::string reason = failure("write", path);
    std::remove(partial.c_str());
    throw StateError(reason);
  }
}

std::vector<std::uint8_t> readStateFile(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw StateError(failure("read", path));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + count);
  if (std::ferror(file.get())) throw StateError(failure("read", path));
  return bytes;
}

}  // namespace sim
