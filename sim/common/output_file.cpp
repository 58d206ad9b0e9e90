#include "sim/output_file.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "sim/duration.h"
#include "sim/text.h"

namespace common {

OutputFile::OutputFile(const std::string& path, const std::string& option)
    : label_(path == "-" ? "stdout" : option + " " + quote(path)) {
  if (path == "-") {
    file_ = stdout;
    return;
  }
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) throw BadInput(option + ": cannot write " + quote(path) + ": " + std::strerror(errno));
  owned_ = true;
  bufferIfRegular();
}

// A long run writes hundreds of megabytes (a waveform): in the C library's blocks of a few
// kilobytes, the system calls alone cost a tenth of the run. A pipe or a device keeps them,
// so that whatever reads it as the run goes is not kept waiting.
void OutputFile::bufferIfRegular() {
  constexpr std::size_t kFileBuffer = std::size_t{256} << 10;
  struct stat status {};
  if (fstat(fileno(file_), &status) != 0 || !S_ISREG(status.st_mode)) return;
  fileBuffer_ = std::make_unique<char[]>(kFileBuffer);
  std::setvbuf(file_, fileBuffer_.get(), _IOFBF, kFileBuffer);
}

OutputFile::~OutputFile() {
  if (owned_ && file_ != nullptr) std::fclose(file_);
}

void OutputFile::write(std::string_view bytes) {
  if (error_ || file_ == nullptr || bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail();
}

void OutputFile::put(char byte) { write(std::string_view(&byte, 1)); }

void OutputFile::flush() {
  if (error_ || file_ == nullptr) return;
  if (std::fflush(file_) != 0) fail();
}

void OutputFile::close() {
  flush();
  if (!owned_ || file_ == nullptr) return;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0 && !error_) fail();
}

void OutputFile::fail() {
  error_ = label_ + ": " + std::strerror(errno != 0 ? errno : EIO);
}

OutputFile::Buffer::int_type OutputFile::Buffer::overflow(int_type byte) {
  if (traits_type::eq_int_type(byte, traits_type::eof())) return traits_type::not_eof(byte);
  file_.put(traits_type::to_char_type(byte));
  return byte;
}

std::streamsize OutputFile::Buffer::xsputn(const char* bytes, std::streamsize count) {
  file_.write(std::string_view(bytes, static_cast<std::size_t>(count)));
  return count;
}

}  // namespace common
