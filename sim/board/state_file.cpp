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

void writeWhole(const std::filesystem::path& written, const std::filesystem::path& named,
                const std::vector<std::uint8_t>& state) {
  std::FILE* file = std::fopen(written.c_str(), "wb");
  if (file == nullptr) throw StateError(failure("write", named));
  const bool whole = std::fwrite(state.data(), 1, state.size(), file) == state.size() && std::fflush(file) == 0;
  const std::string reason = whole ? "" : failure("write", named);
  if (std::fclose(file) != 0 && whole) throw StateError(failure("write", named));
  if (!whole) throw StateError(reason);
}

}  // namespace

// A regular file (or none yet) is written beside its place and renamed over it, so a failed
// write never leaves half a state; through a link, the file it leads to is. A device or a pipe
// is written as it stands: a rename would put a file in its place.
void writeStateFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& state) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    writeWhole(path, path, state);
    return;
  }
  std::filesystem::path place = std::filesystem::exists(status) ? std::filesystem::canonical(path, error) : path;
  if (place.empty()) place = path;
  const std::filesystem::path partial = place.string() + ".partial";
  try {
    writeWhole(partial, path, state);
  } catch (const StateError&) {
    std::remove(partial.c_str());
    throw;
  }
  if (std::rename(partial.c_str(), place.c_str()) != 0) {
    const std::string reason = failure("write", path);
    std::remove(partial.c_str());
    throw StateError(reason);
  }
}

// A state is about 300 KB; what goes on far past that (a device such as /dev/zero, a pipe that
// never ends) is not one, and is refused before it fills memory.
constexpr std::size_t kLongestStateFile = std::size_t{16} << 20;

std::vector<std::uint8_t> readStateFile(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw StateError(failure("read", path));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    if (bytes.size() + count > kLongestStateFile) {
      throw StateError("more than 16 MiB, not a board state");
    }
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  if (std::ferror(file.get())) throw StateError(failure("read", path));
  return bytes;
}

}  // namespace sim
