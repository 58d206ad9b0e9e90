#include "sim/input_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/state_file.h"

namespace sim {
namespace {

constexpr char kMagic[8] = {'P', 'D', 'V', 'I', 'N', 'P', 'U', 'T'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint8_t kEndRecord = 0xFF;

void putInput(StateWriter& out, const Input& input) {
  out.put(static_cast<std::uint8_t>(input.kind));
  out.put(input.at);
  switch (input.kind) {
    case InputKind::Button:
      out.put(input.button);
      out.put(input.pressed);
      out.put(input.bounceMax);
      break;
    case InputKind::UartByte:
    case InputKind::Memory:
      out.put(input.address);
      out.putBytes(input.bytes);
      break;
    case InputKind::Register:
      out.put(input.reg);
      out.put(input.value);
      break;
    case InputKind::BoardReset: break;
  }
}

Input getInput(StateReader& in, std::uint8_t kind) {
  Input input;
  if (kind < static_cast<std::uint8_t>(InputKind::Button) || kind > static_cast<std::uint8_t>(InputKind::Register))
    throw StateError("damaged: an input of unknown kind " + std::to_string(kind));
  input.kind = static_cast<InputKind>(kind);
  in.get(input.at);
  switch (input.kind) {
    case InputKind::Button:
      in.get(input.button);
      in.get(input.pressed);
      in.get(input.bounceMax);
      break;
    case InputKind::UartByte:
    case InputKind::Memory: {
      in.get(input.address);
      const auto bytes = in.getBytes();
      input.bytes.assign(bytes.begin(), bytes.end());
      break;
    }
    case InputKind::Register:
      in.get(input.reg);
      in.get(input.value);
      break;
    case InputKind::BoardReset: break;
  }
  return input;
}

}  // namespace

void writeInput(StateWriter& out, const Input& input) { putInput(out, input); }
Input readInput(StateReader& in) { return getInput(in, in.get<std::uint8_t>()); }

struct InputRecorder::File {
  explicit File(std::FILE* file) : handle(file) {}
  ~File() { std::fclose(handle); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  std::FILE* handle;
};

InputRecorder::InputRecorder(const std::filesystem::path& path, std::uint64_t image,
                             const std::vector<std::uint8_t>& options)
    : digest_(digest({})), path_(path) {
  std::FILE* handle = std::fopen(path.c_str(), "wb");
  if (handle == nullptr) throw StateError("cannot write '" + path.string() + "': " + std::strerror(errno));
  file_ = std::make_unique<File>(handle);
  StateWriter header;
  for (const char c : kMagic) header.put(c);
  header.put(kVersion);
  header.put(image);
  header.putBytes(options);
  write(header.bytes());
  digest_ = digest({});  // of the records alone: the header's fields are each checked for what they say
}

InputRecorder::~InputRecorder() = default;

void InputRecorder::write(const std::vector<std::uint8_t>& bytes) {
  digest_ = digest(bytes, digest_);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_->handle) != bytes.size() || std::fflush(file_->handle) != 0)
    failed_ = true;
}

void InputRecorder::record(const Input& input) {
  StateWriter out;
  putInput(out, input);
  write(out.bytes());
  ++count_;
}

void InputRecorder::finish(Cycle end) {
  StateWriter out;
  out.put(kEndRecord);
  out.put(end);
  out.put(count_);
  out.put(digest_);
  write(out.bytes());
  if (failed_ || std::ferror(file_->handle)) throw StateError("cannot write '" + path_.string() + "' whole");
}

InputLog readInputLog(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = readStateFile(path);
  StateReader in(bytes);
  InputLog log;
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    throw StateError("not an input log (no PDVINPUT at its start)");
  for (std::size_t i = 0; i < sizeof kMagic; ++i) in.get<char>();
  if (const auto version = in.get<std::uint32_t>(); version != kVersion)
    throw StateError("version " + std::to_string(version) + "; this simulator reads version " +
                     std::to_string(kVersion));
  in.get(log.image);
  const auto options = in.getBytes();
  log.options.assign(options.begin(), options.end());
  const std::size_t headerEnd = bytes.size() - in.remaining();
  std::size_t recordStart = headerEnd;
  for (;;) {
    const auto kind = in.get<std::uint8_t>();
    if (kind == kEndRecord) break;
    log.inputs.push_back(getInput(in, kind));
    recordStart = bytes.size() - in.remaining();
  }
  in.get(log.end);
  const auto count = in.get<std::uint64_t>();
  const auto expected = in.get<std::uint64_t>();
  if (count != log.inputs.size() || expected != digest({bytes.data() + headerEnd, recordStart - headerEnd}) || !in.atEnd())
    throw StateError("damaged: its digest does not match");
  return log;
}

}  // namespace sim
