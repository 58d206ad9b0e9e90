// The bytes of a snapshot of the board: each part writes its own state in order and reads it back
// in the same order. Values are written in the host's byte order; a state file's header says
// which build wrote it, so it is never read by another.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace sim {

// A snapshot that cannot be read: cut short, or written by something else.
struct StateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// FNV-1a over the bytes: tells two runs' states apart, not a guard against forgery.
inline std::uint64_t digest(std::span<const std::uint8_t> bytes, std::uint64_t hash = 0xcbf29ce484222325ull) {
  for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
  return hash;
}

class StateWriter {
 public:
  template <typename T>
  void put(const T& value) {
    // No padding: its bytes would be whatever the stack held, and two equal states would differ.
    static_assert(std::has_unique_object_representations_v<T>, "write the fields one by one");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T));
  }
  template <typename T>
  void put(const std::optional<T>& value) {
    put<bool>(value.has_value());
    if (value) put(*value);
  }
  void putBytes(std::span<const std::uint8_t> bytes) {
    put<std::uint64_t>(bytes.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  void putString(const std::string& text) {
    putBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

class StateReader {
 public:
  explicit StateReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  template <typename T>
  T get() {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, take(sizeof(T)).data(), sizeof(T));
    return value;
  }
  template <typename T>
  void get(T& value) { value = get<T>(); }
  template <typename T>
  void get(std::optional<T>& value) {
    if (get<bool>()) value = get<T>();
    else value.reset();
  }
  std::span<const std::uint8_t> getBytes() { return take(get<std::uint64_t>()); }
  // Into a buffer of a size fixed by the board (a memory's); another size is a foreign state.
  void getBytesInto(std::span<std::uint8_t> out) {
    const auto bytes = getBytes();
    if (bytes.size() != out.size()) throw StateError("a block of " + std::to_string(bytes.size()) +
                                                     " bytes where the board has " + std::to_string(out.size()));
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  }
  std::string getString() {
    const auto bytes = getBytes();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  bool atEnd() const { return offset_ == bytes_.size(); }
  std::size_t remaining() const { return bytes_.size() - offset_; }

 private:
  std::span<const std::uint8_t> take(std::uint64_t size) {
    if (size > bytes_.size() - offset_) throw StateError("cut short: it ends inside its data");
    const auto part = bytes_.subspan(offset_, size);
    offset_ += size;
    return part;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

}  // namespace sim
