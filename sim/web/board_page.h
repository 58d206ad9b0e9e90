// The board in a browser: the simulator serves a page (the board drawn in SVG, UART0's terminal,
// a strip of the wires) to any number of pages on 127.0.0.1 at once, all showing the same
// board. It hears the board as any front end does and works it as a person at the desk would:
// button presses, reset, keys typed on the terminal, and the pace of virtual time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "page_server.h"
#include "sim/board.h"
#include "sim/board_observer.h"
#include "sim/virtual_clock.h"

namespace sim {

class ReceiveLine;
class Simulator;

namespace frontend {
class FrontEndKind;
}

namespace web {

// How fast virtual time runs while it is paced: 1x and 10x the wall clock, or as fast as it goes.
enum class Pace { Real, Tenfold, Unpaced };

struct PageOptions {
  std::uint16_t port = 0;  // 0: a free one
  // Paced even while no page is open (the run was asked for in real time); otherwise virtual
  // time runs unpaced until a page opens.
  bool pacedWithoutPage = false;
};

class BoardPage final : public BoardObserver {
 public:
  struct Stats {
    ServerStats server;
    std::uint64_t typedDropped = 0;      // bytes typed faster than the receive line takes them
    std::uint64_t updatesCoalesced = 0;  // pin edges or UART bytes too many for one update
    std::size_t mostPages = 0;           // open at once
  };

  // Listens at once and types what the pages type on `line`; throws std::runtime_error when the
  // port cannot be had. Subscribe it to `simulator` for the run.
  BoardPage(Simulator& simulator, ReceiveLine& line, PageOptions options);
  ~BoardPage() override;
  BoardPage(const BoardPage&) = delete;
  BoardPage& operator=(const BoardPage&) = delete;

  std::uint16_t port() const { return server_.port(); }

  void onUartTransmit(unsigned uart, const WireByte& byte) override;
  void onPinChange(const PinEvent& event) override;
  void onBoardReset(Cycle cycle) override;

  // Between slices of the run: carries out what the pages asked and sends them what changed.
  void betweenSlices();
  // While a page holds the board paused the run must not go on; wait() serves the pages
  // meanwhile, for `most`.
  bool paused() const { return paused_; }
  void wait(std::chrono::milliseconds most);

  Stats stats() const;

 private:
  using WallClock = std::chrono::steady_clock;
  struct Edge {
    int signal;
    Cycle cycle;
    bool high;
  };
  struct Hold {  // a button as the mouse works it
    bool down = false;
    Cycle downAt = 0;
    std::optional<VirtualClock::EventId> release;  // a click let go within a tap's time
  };

  Simulator& simulator_;
  ReceiveLine& line_;
  PageOptions options_;
  std::array<PinRef, 5> pins_;         // of the signals the strip shows besides U0TX
  std::vector<std::string> commands_;  // as the pages sent them, carried out between slices
  std::string typed_;
  std::string screen_;  // UART0 since its last erase: what a page that opens now is shown
  std::string uart_;    // UART0 bytes since the last update, and below what else it carries
  std::vector<std::pair<Cycle, Cycle>> transmitting_;
  std::vector<Edge> edges_;
  bool resync_ = false;   // an update overflowed: every page gets the whole state instead
  bool changed_ = false;  // a page changed the pace or paused the board since the last update
  std::array<bool, 5> levels_{};
  std::array<Hold, 2> holds_{};
  Pace pace_ = Pace::Real;
  bool paused_ = false;
  std::optional<VirtualClock::EventId> pacer_;
  WallClock::time_point wallAnchor_;
  Cycle virtualAnchor_ = 0;
  WallClock::time_point lastUpdate_{};
  Cycle lastUpdateCycle_ = 0;
  WallClock::time_point speedSince_;
  Cycle speedFrom_ = 0;
  double speed_ = 0;
  Stats stats_;
  PageServer server_;  // last: its handlers use everything above

  PageServer::Handlers handlers();
  void received(std::string_view command);
  void carryOut(std::string_view command);
  void workButton(Button button, bool down);
  void letGo();
  void typeWaiting();
  bool pacing() const;
  void keepPace();
  void pace(Cycle at);
  void anchor();
  void sendUpdate();
  void measureSpeed();
  std::string state() const;
  std::string update() const;
  void clearUpdate();
};

// --web PORT, for the command line's list of front ends.
std::unique_ptr<frontend::FrontEndKind> webFrontEnd();

}  // namespace web
}  // namespace sim
