// A terminal for a full-screen program under test: the program runs on a pseudo-terminal
// (forkpty) and what it draws goes into a libvterm screen that the test reads cell by cell.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/terminal_screen.h"

namespace viewtest {

// Where `needle` first appears on the screen as {row, column}, {-1, -1} when nowhere.
inline std::pair<int, int> findOnScreen(const sim::TerminalScreen& screen, const std::string& needle) {
  for (int r = 0; r < screen.rowCount(); ++r) {
    std::string row;
    for (int c = 0; c < screen.colCount(); ++c) row += screen.cell(r, c).text;
    const auto at = row.find(needle);
    if (at == std::string::npos) continue;
    // One character a cell: count the columns up to the match in characters, not bytes.
    int col = 0;
    for (std::size_t i = 0; i < at; ++i) col += (static_cast<unsigned char>(row[i]) & 0xC0) != 0x80 ? 1 : 0;
    return {r, col};
  }
  return {-1, -1};
}

class ViewTerminal {
 public:
  ViewTerminal(const std::vector<std::string>& argv, int rows, int cols)
      : screen_(makeScreen(rows, cols)) {
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    // Our own hold on the slave keeps it readable after the program exits.
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~ViewTerminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) close(slave_);
    close(master_);
  }
  ViewTerminal(const ViewTerminal&) = delete;
  ViewTerminal& operator=(const ViewTerminal&) = delete;

  // Feeds the screen with what the program draws for `ms` milliseconds.
  void pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[8192];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return;  // the program is gone
      screen_->feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }
  // Pumps until `done` holds or `ms` pass; whether it held.
  bool pumpUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      pump(10);
    }
    return done();
  }
  void type(const std::string& keys) const {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      throw std::runtime_error("cannot type into the pty");
    }
  }
  // SIGINT from outside, as `kill -INT` sends it.
  void interrupt() const { kill(pid_, SIGINT); }
  // As a terminal window does: the new size, and SIGWINCH to the program.
  void resize(int rows, int cols) {
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
    screen_ = makeScreen(rows, cols);
  }
  // Waits for the program to end (pumping what it still draws); its exit status, -1 if killed.
  int wait(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      pump(20);
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        pump(50);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }
  const sim::TerminalScreen& screen() const { return *screen_; }
  // The line settings the program leaves on its terminal.
  termios settings() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  // Text of cells [from, to) of a row, trailing blanks trimmed.
  std::string text(int row, int from, int to) const {
    std::string out;
    for (int c = from; c < to; ++c) out += screen_->cell(row, c).text;
    return out.erase(out.find_last_not_of(' ') + 1);
  }
  std::pair<int, int> find(const std::string& needle) const;

 private:
  static std::unique_ptr<sim::TerminalScreen> makeScreen(int rows, int cols) {
    auto screen = std::make_unique<sim::TerminalScreen>(rows, cols);
    screen->enableAlternateScreen();
    return screen;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::unique_ptr<sim::TerminalScreen> screen_;
};

inline std::pair<int, int> ViewTerminal::find(const std::string& needle) const {
  return findOnScreen(*screen_, needle);
}

}  // namespace viewtest
