// What a person sees on the board's serial terminal: UART0's bytes, fed as they arrive, drawn
// by a real terminal emulator (libvterm) onto a grid of rows × columns.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace sim {

class TerminalScreen {
 public:
  static constexpr int kDefaultRows = 24;
  static constexpr int kDefaultCols = 80;

  explicit TerminalScreen(int rows = kDefaultRows, int cols = kDefaultCols);

  // Raw bytes as the terminal receives them: text, CR, LF and escape sequences.
  void feed(std::string_view bytes);

  int rowCount() const { return rows_; }
  int colCount() const { return cols_; }
  // Row `r` (0 at the top) as UTF-8, trailing blanks trimmed; throws std::out_of_range.
  std::string row(int r) const;
  // Every row, top to bottom, each trimmed; rowCount() entries.
  std::vector<std::string> rows() const;
  // The rows down to the last non-blank one, each ending in '\n'; empty for a blank screen.
  std::string text() const;
  // {row, column}, both from 0.
  std::pair<int, int> cursor() const;

 private:
  struct Free {
    void operator()(VTerm* vt) const;
  };
  std::unique_ptr<VTerm, Free> vt_;
  VTermScreen* screen_ = nullptr;  // owned by vt_
  int rows_;
  int cols_;
};

}  // namespace sim
