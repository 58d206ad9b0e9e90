#include "board_page.h"

#include <stdexcept>

#include "json_text.h"
#include "sim/receive_line.h"
#include "sim/simulator.h"
#include "sim/uart_model.h"

namespace sim::web {
namespace {

constexpr auto kUpdateInterval = std::chrono::milliseconds(33);  // about a page's frame rate
constexpr auto kSpeedWindow = std::chrono::milliseconds(500);
// Behind the wall clock by more than this (a debugger's halt; a shorter starving is made up), pacing starts
// afresh instead of racing to catch up.
constexpr auto kMostLag = std::chrono::milliseconds(250);
constexpr Cycle kPacingStep = kSystemClockHz / 1000;
constexpr std::size_t kMostCommands = 256;
constexpr std::size_t kMostTyped = 4096;
// What the receive line may hold ahead: bytes typed beyond wait on the page's side.
constexpr Cycle kMostLineBacklog = kSystemClockHz;
constexpr std::size_t kMostScreen = 16 * 1024;
constexpr std::size_t kMostUpdateBytes = 64 * 1024;
constexpr std::size_t kMostEdges = 4096;
constexpr std::string_view kEraseDisplay = "\x1b[2J";

// The wires the strip shows besides U0TX, in the page's order: the LED's three colours, the buttons.
constexpr std::array<std::string_view, 5> kSignals = {"PF1", "PF2", "PF3", "SW1", "SW2"};

std::array<PinRef, 5> signalPins() {
  const BoardDescription& board = ekTm4c123gxl();
  return {board.leds[0].pin, board.leds[1].pin, board.leds[2].pin, describe(Button::SW1).pin,
          describe(Button::SW2).pin};
}

std::string_view paceName(Pace pace) {
  switch (pace) {
    case Pace::Real:
      return "1";
    case Pace::Tenfold:
      return "10";
    case Pace::Unpaced:
      return "max";
  }
  return "1";
}

}  // namespace

BoardPage::BoardPage(Simulator& simulator, ReceiveLine& line, PageOptions options)
    : simulator_(simulator),
      line_(line),
      options_(options),
      pins_(signalPins()),
      speedSince_(WallClock::now()),
      server_(options.port, handlers()) {
  for (std::size_t i = 0; i < pins_.size(); ++i) {
    try {
      levels_[i] = simulator.pinLevel(pins_[i].port, pins_[i].pin);
    } catch (const std::out_of_range&) {
      levels_[i] = i >= 3;  // no port F on this variant: dark LEDs, released buttons
    }
  }
  speedFrom_ = lastUpdateCycle_ = simulator.now();
}

BoardPage::~BoardPage() {
  VirtualClock& clock = simulator_.clock();
  if (pacer_) clock.cancel(*pacer_);
  for (const Hold& hold : holds_) {
    if (hold.release) clock.cancel(*hold.release);
  }
}

PageServer::Handlers BoardPage::handlers() {
  return {
      .needsState = [this](PageServer::PageId page) { server_.send(page, state()); },
      .text = [this](PageServer::PageId, std::string_view command) { received(command); },
      .binary =
          [this](PageServer::PageId, std::span<const std::uint8_t> bytes) {
            if (typed_.size() + bytes.size() > kMostTyped) {
              stats_.typedDropped += bytes.size();
              return;
            }
            typed_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          },
  };
}

void BoardPage::onUartTransmit(unsigned uart, const WireByte& byte) {
  if (uart != ekTm4c123gxl().consoleUart) return;
  const char value = static_cast<char>(byte.value);
  screen_.push_back(value);
  if (screen_.ends_with(kEraseDisplay)) screen_ = kEraseDisplay;
  if (screen_.size() > kMostScreen) screen_.erase(0, screen_.size() - kMostScreen / 2);
  if (uart_.size() >= kMostUpdateBytes) {
    resync_ = true;
    return;
  }
  uart_.push_back(value);
  // Back-to-back frames make one stretch of the strip.
  if (!transmitting_.empty() && byte.startCycle <= transmitting_.back().second + (byte.endCycle - byte.startCycle)) {
    transmitting_.back().second = byte.endCycle;
  } else {
    transmitting_.emplace_back(byte.startCycle, byte.endCycle);
  }
}

void BoardPage::onPinChange(const PinEvent& event) {
  for (std::size_t i = 0; i < pins_.size(); ++i) {
    if (pins_[i] != PinRef{event.port, event.pin}) continue;
    levels_[i] = event.high;
    if (edges_.size() >= kMostEdges) {
      resync_ = true;
    } else {
      edges_.push_back({static_cast<int>(i), event.cycle, event.high});
    }
  }
}

// What was sent before the reset stays before it on every page; the terminal starts afresh.
void BoardPage::onBoardReset(Cycle cycle) {
  sendUpdate();
  screen_.clear();
  JsonText message;
  message.field("type", "reset").field("now", cycle);
  server_.broadcast(message.text());
}

void BoardPage::received(std::string_view command) {
  if (commands_.size() >= kMostCommands) return;
  commands_.emplace_back(command);
}

void BoardPage::betweenSlices() {
  server_.poll();
  std::vector<std::string> commands;
  commands.swap(commands_);
  for (const std::string& command : commands) carryOut(command);
  typeWaiting();
  keepPace();
  stats_.mostPages = std::max(stats_.mostPages, server_.pages());
  if (server_.pages() == 0) letGo();
  if (WallClock::now() - lastUpdate_ >= kUpdateInterval) sendUpdate();
}

// With no page left nobody could resume the board or let go of a button held from one.
void BoardPage::letGo() {
  paused_ = false;
  for (const Button button : {Button::SW1, Button::SW2}) {
    if (holds_.at(static_cast<std::size_t>(button)).down) workButton(button, false);
  }
}

void BoardPage::wait(std::chrono::milliseconds most) { server_.serveUntil(WallClock::now() + most); }

void BoardPage::carryOut(std::string_view command) {
  const std::size_t space = command.find(' ');
  const std::string_view verb = command.substr(0, space);
  const std::string_view what = space == std::string_view::npos ? std::string_view{} : command.substr(space + 1);
  if (verb == "down" || verb == "up") {
    if (const auto button = findButton(what)) workButton(*button, verb == "down");
  } else if (verb == "reset") {
    simulator_.resetBoard();
  } else if (verb == "pause" || verb == "resume") {
    paused_ = verb == "pause";
    anchor();
  } else if (verb == "pace") {
    if (what == "1") pace_ = Pace::Real;
    if (what == "10") pace_ = Pace::Tenfold;
    if (what == "max") pace_ = Pace::Unpaced;
    anchor();
  }
  // Anything else is not the page's: ignored, as a board ignores a stray key.
  changed_ = true;
  lastUpdate_ = {};  // the pages see the change at once
}

// Pressed while the mouse is down, but for at least a tap's time: a quick click is a tap.
void BoardPage::workButton(Button button, bool down) {
  Hold& hold = holds_.at(static_cast<std::size_t>(button));
  VirtualClock& clock = simulator_.clock();
  const Cycle now = simulator_.now();
  try {
    if (down) {
      if (hold.down) return;
      hold.down = true;
      hold.downAt = now;
      if (hold.release) {  // still held from a click just before: it stays down
        clock.cancel(*hold.release);
        hold.release.reset();
      } else {
        simulator_.setButton(button, true);
      }
    } else if (hold.down) {
      hold.down = false;
      if (now >= hold.downAt + kTapHold) {
        simulator_.setButton(button, false);
        return;
      }
      hold.release = clock.schedule(hold.downAt + kTapHold, [this, button, &hold] {
        hold.release.reset();
        simulator_.setButton(button, false);
      });
    }
  } catch (const std::out_of_range&) {
    // No buttons' port on this variant: the press goes nowhere, as on such a board.
  }
}

void BoardPage::typeWaiting() {
  if (typed_.empty()) return;
  const Cycle now = simulator_.now();
  const std::optional<Cycle> last = line_.lastDue();
  if (last && *last > now + kMostLineBacklog) return;
  line_.type(typed_, now);
  typed_.clear();
}

bool BoardPage::pacing() const {
  return pace_ != Pace::Unpaced && (server_.pages() > 0 || options_.pacedWithoutPage);
}

void BoardPage::keepPace() {
  if (!pacing() || pacer_) return;
  anchor();
  pace(simulator_.now());
}

// Every millisecond of virtual time waits for its wall-clock moment, serving the pages meanwhile.
void BoardPage::pace(Cycle at) {
  pacer_.reset();
  if (!pacing()) return;
  const double factor = pace_ == Pace::Tenfold ? 10.0 : 1.0;
  const auto target = wallAnchor_ + std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(
                                        secondsFromCycles(at - virtualAnchor_) / factor));
  const WallClock::time_point now = WallClock::now();
  if (now - target > kMostLag) {
    wallAnchor_ = now;
    virtualAnchor_ = at;
  } else if (target > now) {
    server_.serveUntil(target);
  }
  pacer_ = simulator_.clock().schedule(
      at + kPacingStep, [this, next = at + kPacingStep] { pace(next); },
      /*background=*/true);
}

void BoardPage::anchor() {
  wallAnchor_ = WallClock::now();
  virtualAnchor_ = simulator_.now();
}

void BoardPage::sendUpdate() {
  lastUpdate_ = WallClock::now();
  measureSpeed();
  if (resync_) {
    stats_.updatesCoalesced += 1;
    clearUpdate();
    server_.broadcast(state());
    return;
  }
  const bool quiet = uart_.empty() && edges_.empty() && simulator_.now() == lastUpdateCycle_ && !changed_;
  if (server_.pages() > 0 && !quiet) server_.broadcast(update());
  clearUpdate();
}

void BoardPage::measureSpeed() {
  const WallClock::time_point now = WallClock::now();
  const std::chrono::duration<double> elapsed = now - speedSince_;
  if (elapsed < kSpeedWindow) return;
  speed_ = secondsFromCycles(simulator_.now() - speedFrom_) / elapsed.count();
  speedSince_ = now;
  speedFrom_ = simulator_.now();
}

void BoardPage::clearUpdate() {
  uart_.clear();
  transmitting_.clear();
  edges_.clear();
  resync_ = false;
  changed_ = false;
  lastUpdateCycle_ = simulator_.now();
}

std::string BoardPage::state() const {
  JsonText message;
  message.field("type", "state").field("hz", kSystemClockHz).field("now", simulator_.now());
  message.field("speed", speed_).field("pace", paceName(pace_)).field("paused", paused_);
  message.field("pages", server_.pages()).field("screen", screen_);
  message.open("levels");
  for (std::size_t i = 0; i < kSignals.size(); ++i) message.field(kSignals[i], levels_[i]);
  message.close();
  return message.text();
}

std::string BoardPage::update() const {
  JsonText message;
  message.field("type", "update").field("now", simulator_.now()).field("speed", speed_);
  message.field("pace", paceName(pace_)).field("paused", paused_).field("pages", server_.pages());
  message.field("uart", uart_);
  message.openList("tx");
  for (const auto& [start, end] : transmitting_) message.item(start, end);
  message.closeList();
  message.openList("edges");
  for (const Edge& edge : edges_)
    message.item(kSignals.at(static_cast<std::size_t>(edge.signal)), edge.cycle, edge.high);
  message.closeList();
  return message.text();
}

BoardPage::Stats BoardPage::stats() const {
  Stats stats = stats_;
  stats.server = server_.stats();
  return stats;
}

}  // namespace sim::web
