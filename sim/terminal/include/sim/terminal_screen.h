// What a person sees on the board's serial terminal: UART0's bytes, fed as they arrive, drawn
// by a real terminal emulator (libvterm) onto a grid of rows × columns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace sim {

struct ScreenColour {
  enum class Kind : std::uint8_t { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  std::uint8_t index = 0;  // palette entry 0..255 (0-7 the basic colours, 8-15 bright)
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const ScreenColour&) const = default;
};

struct ScreenCell {
  std::string text;  // UTF-8; " " for a blank cell
  int width = 1;     // 2 for a wide character, whose right half is not a cell of its own
  ScreenColour foreground, background;
  bool bold = false, underline = false, italic = false, blink = false, reverse = false;
};

class TerminalScreen {
 public:
  static constexpr int kDefaultRows = 24;
  static constexpr int kDefaultCols = 80;

  explicit TerminalScreen(int rows = kDefaultRows, int cols = kDefaultCols);

  // Raw bytes as the terminal receives them: text, CR, LF and escape sequences. They are drawn
  // when the screen is next looked at, from the last erase of the whole screen with the
  // cursor homed after it while nothing but text, CR, LF and cursor or erase sequences came:
  // what such an erase wipes need not be drawn at all.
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
  // Whether the program on the line has hidden the cursor (ESC [ ? 25 l).
  bool cursorVisible() const;
  // One cell with its colours and attributes; throws std::out_of_range.
  ScreenCell cell(int row, int col) const;
  // As xterm does: a full-screen program draws on a screen of its own (ESC [ ? 1049 h) and,
  // leaving, gives back the one it found.
  void enableAlternateScreen();
  // A terminal switched off and on: blank, cursor home, modes and colours back to their defaults.
  void reset();

 private:
  struct Free {
    void operator()(VTerm* vt) const;
  };
  std::unique_ptr<VTerm, Free> vt_;
  VTermScreen* screen_ = nullptr;  // owned by vt_
  int rows_;
  int cols_;
  std::shared_ptr<struct TerminalProps> props_;  // libvterm reports to it; stays put when moved

  // What the bytes so far leave undrawn; Opaque after anything but plain text and cursor or
  // erase sequences, whose effect on what an erase leaves is not followed, so from then on
  // every byte is drawn as it comes.
  enum class Scan : std::uint8_t { Text, Escape, Sequence, Opaque };
  static constexpr std::size_t kNone = ~std::size_t{0};
  static constexpr std::size_t kMostPending = 1 << 16;
  mutable std::string pending_;
  mutable std::size_t sequenceAt_ = kNone;  // where in pending_ the sequence being read began
  mutable std::size_t eraseAt_ = kNone;     // where in pending_ the last whole-screen erase began
  Scan scan_ = Scan::Text;

  void scan(char byte);
  void endSequence();
  void draw() const;
  void checkCell(int row, int col) const;
};

}  // namespace sim
