#include "sim/terminal_screen.h"

#include <vterm.h>

#include <cstdint>
#include <stdexcept>

namespace sim {

struct TerminalProps {
  bool cursorVisible = true;
};

namespace {

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Answers to queries (device attributes, cursor reports) would go back to the board; nobody
// reads them here, and discarding them keeps libvterm's output buffer from filling.
void discardOutput(const char*, size_t, void*) {}

int onTermProp(VTermProp prop, VTermValue* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<TerminalProps*>(user)->cursorVisible = value->boolean != 0;
  return 1;
}

const VTermScreenCallbacks kScreenCallbacks{
    nullptr, nullptr, nullptr, onTermProp, nullptr, nullptr, nullptr, nullptr};

ScreenColour colourOf(const VTermColor& colour, bool isDefault) {
  ScreenColour out;
  if (isDefault) return out;
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    out.kind = ScreenColour::Kind::Indexed;
    out.index = colour.indexed.idx;
  } else {
    out.kind = ScreenColour::Kind::Rgb;
    out.red = colour.rgb.red;
    out.green = colour.rgb.green;
    out.blue = colour.rgb.blue;
  }
  return out;
}

}  // namespace

void TerminalScreen::Free::operator()(VTerm* vt) const { vterm_free(vt); }

TerminalScreen::TerminalScreen(int rows, int cols)
    : rows_(rows), cols_(cols), props_(std::make_shared<TerminalProps>()) {
  if (rows <= 0 || cols <= 0) {
    throw std::invalid_argument("TerminalScreen: " + std::to_string(rows) + " x " +
                                std::to_string(cols) + " is not a screen size");
  }
  vt_.reset(vterm_new(rows, cols));
  if (!vt_) throw std::runtime_error("TerminalScreen: libvterm could not allocate a terminal");
  vterm_set_utf8(vt_.get(), 1);
  vterm_output_set_callback(vt_.get(), discardOutput, nullptr);
  screen_ = vterm_obtain_screen(vt_.get());
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, props_.get());
  vterm_screen_reset(screen_, 1);
}

void TerminalScreen::enableAlternateScreen() {
  draw();
  vterm_screen_enable_altscreen(screen_, 1);
}

void TerminalScreen::reset() {
  draw();
  vterm_screen_reset(screen_, 1);
  props_->cursorVisible = true;
}

bool TerminalScreen::cursorVisible() const {
  draw();
  return props_->cursorVisible;
}

void TerminalScreen::checkCell(int r, int c) const {
  if (r < 0 || r >= rows_ || c < 0 || c >= cols_) {
    throw std::out_of_range("TerminalScreen: no cell " + std::to_string(r) + "," + std::to_string(c) +
                            " on a screen of " + std::to_string(rows_) + " x " + std::to_string(cols_));
  }
}

ScreenCell TerminalScreen::cell(int r, int c) const {
  checkCell(r, c);
  draw();
  VTermScreenCell raw{};
  vterm_screen_get_cell(screen_, VTermPos{r, c}, &raw);
  ScreenCell out;
  out.text.clear();
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0; ++i) appendUtf8(out.text, raw.chars[i]);
  if (out.text.empty()) out.text = " ";
  out.width = raw.width > 0 ? raw.width : 1;
  out.foreground = colourOf(raw.fg, VTERM_COLOR_IS_DEFAULT_FG(&raw.fg));
  out.background = colourOf(raw.bg, VTERM_COLOR_IS_DEFAULT_BG(&raw.bg));
  out.bold = raw.attrs.bold != 0;
  out.underline = raw.attrs.underline != 0;
  out.italic = raw.attrs.italic != 0;
  out.blink = raw.attrs.blink != 0;
  out.reverse = raw.attrs.reverse != 0;
  return out;
}

void TerminalScreen::feed(std::string_view bytes) {
  std::size_t i = 0;
  for (; i < bytes.size() && scan_ != Scan::Opaque; ++i) {
    pending_ += bytes[i];
    scan(bytes[i]);
  }
  if (pending_.size() >= kMostPending || i < bytes.size()) draw();
  if (i < bytes.size()) vterm_input_write(vt_.get(), bytes.data() + i, bytes.size() - i);
}

// Text, CR and LF, and CSI sequences of numbers that only move the cursor or erase; with no
// colour, mode or character set ever changed, an erased screen is blank in the default colours.
void TerminalScreen::scan(char byte) {
  const auto c = static_cast<unsigned char>(byte);
  constexpr unsigned char kEscape = 0x1B, kFirstPrintable = 0x20, kDelete = 0x7F;
  switch (scan_) {
    case Scan::Text:
      if (c == kEscape) {
        scan_ = Scan::Escape;
        sequenceAt_ = pending_.size() - 1;
      } else if ((c < kFirstPrintable || c >= kDelete) && c != '\r' && c != '\n') {
        scan_ = Scan::Opaque;
      }
      return;
    case Scan::Escape:
      scan_ = c == '[' ? Scan::Sequence : Scan::Opaque;
      return;
    case Scan::Sequence:
      if ((c >= '0' && c <= '9') || c == ';') return;
      if (std::string_view("ABCDHJK").find(byte) == std::string_view::npos) {
        scan_ = Scan::Opaque;
        return;
      }
      scan_ = Scan::Text;
      endSequence();
      return;
    case Scan::Opaque:
      return;
  }
}

// ESC [ 2 J then ESC [ H: nothing before them shows any more.
void TerminalScreen::endSequence() {
  constexpr std::string_view kErase = "\x1b[2J", kHome = "\x1b[H";
  if (sequenceAt_ == kNone) return;  // begun before the last draw
  const std::string_view sequence = std::string_view(pending_).substr(sequenceAt_);
  if (sequence == kErase) {
    eraseAt_ = sequenceAt_;
  } else if (sequence == kHome && eraseAt_ != kNone && eraseAt_ + kErase.size() == sequenceAt_) {
    pending_.erase(0, eraseAt_);
    eraseAt_ = kNone;
  }
  sequenceAt_ = kNone;
}

void TerminalScreen::draw() const {
  sequenceAt_ = eraseAt_ = kNone;
  if (pending_.empty()) return;
  vterm_input_write(vt_.get(), pending_.data(), pending_.size());
  pending_.clear();
}

std::string TerminalScreen::row(int r) const {
  if (r < 0 || r >= rows_) {
    throw std::out_of_range("TerminalScreen: no row " + std::to_string(r) + " on a screen of " +
                            std::to_string(rows_));
  }
  draw();
  std::string text;
  std::size_t kept = 0;  // length up to the last non-blank cell
  for (int c = 0; c < cols_;) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
    if (cell.chars[0] == 0) {
      text += ' ';  // a cell never written, or erased
    } else {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        appendUtf8(text, cell.chars[i]);
      }
      if (cell.chars[0] != ' ') kept = text.size();
    }
    c += cell.width > 0 ? cell.width : 1;
  }
  text.resize(kept);
  return text;
}

std::vector<std::string> TerminalScreen::rows() const {
  std::vector<std::string> all;
  all.reserve(static_cast<std::size_t>(rows_));
  for (int r = 0; r < rows_; ++r) all.push_back(row(r));
  return all;
}

std::string TerminalScreen::text() const {
  const std::vector<std::string> all = rows();
  std::size_t end = all.size();
  while (end > 0 && all[end - 1].empty()) --end;
  std::string out;
  for (std::size_t r = 0; r < end; ++r) out += all[r] + '\n';
  return out;
}

std::pair<int, int> TerminalScreen::cursor() const {
  draw();
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
  return {pos.row, pos.col};
}

}  // namespace sim
