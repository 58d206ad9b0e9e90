// A file the run writes what it produces to (UART0's bytes, a waveform, a screen). Every
// write, the flushes and the close are checked, and the first failure is kept with the file's
// name and the system's reason: a run whose output was lost must not end as a success.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace common {

class OutputFile {
 public:
  // `path` "-" is stdout. `option` is what named the file ("--vcd"); messages give both.
  // Throws BadInput when the file cannot be opened.
  OutputFile(const std::string& path, const std::string& option);
  // Closes without a check: call close() first to learn whether everything was written.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view bytes);
  void put(char byte);
  // For writers that speak to a stream; what goes through it is checked the same way.
  std::ostream& stream() { return stream_; }
  void flush();
  // Flushes and closes (stdout is flushed and left open for what follows it).
  void close();

  // "--vcd 'board.vcd': reason" (or "stdout: reason") of the first failure, once there is one; later writes are dropped.
  const std::optional<std::string>& error() const { return error_; }
  const std::string& label() const { return label_; }

 private:
  class Buffer final : public std::streambuf {
   public:
    explicit Buffer(OutputFile& file) : file_(file) {}

   protected:
    int_type overflow(int_type byte) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;

   private:
    OutputFile& file_;
  };

  std::string label_;
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  Buffer buffer_{*this};
  std::ostream stream_{&buffer_};
  std::optional<std::string> error_;
  std::unique_ptr<char[]> fileBuffer_;  // the C library's buffer for a regular file, freed after the close

  void bufferIfRegular();
  void fail();
};

}  // namespace common
