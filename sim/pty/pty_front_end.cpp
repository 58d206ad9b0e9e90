// --serial pty: UART0 on a pseudo-terminal, typed into and read from between slices.
#include <cstdio>
#include <stdexcept>

#include "sim/duration.h"
#include "sim/front_end.h"
#include "sim/serial_pty.h"
#include "sim/board.h"
#include "sim/uart_model.h"

namespace sim {
namespace {

class PtyFrontEnd final : public frontend::FrontEnd {
 public:
  explicit PtyFrontEnd(frontend::Run& run) : run_(run), pty_(open()), subscription_(run.simulator().subscribe(pty_)) {
    std::fprintf(stderr, "UART0 on %s\n", pty_.path().c_str());
    run.notes().push_back("pty " + pty_.path());
  }

  void slice() override { run_.type(pty_.readTyped(roomOnTheLine())); }

  std::vector<std::string> stats() const override {
    return {"pty             " + std::to_string(pty_.droppedBytes()) +
                " bytes dropped (no client read them before the kernel's buffer filled)",
            "pty             " + std::to_string(pty_.receivedBytes()) + " bytes received, " +
                std::to_string(receiveOverruns()) + " lost to UART0's receive overrun"};
  }

 private:
  // The pty is read no faster than UART0's line carries, with a little ahead for the slice to
  // come: a client that writes faster waits on the kernel's full buffer, as on a real link,
  // and nothing queues here.
  std::size_t roomOnTheLine() const {
    constexpr Cycle kTypeAhead = kSystemClockHz / 50;  // two slices
    const std::size_t carried = run_.line().carries(kTypeAhead);
    return carried > run_.line().waiting() ? carried - run_.line().waiting() : 0;
  }

  std::uint64_t receiveOverruns() const {
    try {
      return run_.simulator().uart(ekTm4c123gxl().consoleUart).receiveOverruns();
    } catch (const std::out_of_range&) {
      return 0;  // no UART0 on this variant
    }
  }

  static SerialPty open() try {
    return SerialPty();
  } catch (const std::runtime_error& error) {
    throw common::BadInput(std::string("--serial pty: ") + error.what());
  }

  frontend::Run& run_;
  SerialPty pty_;
  Subscription subscription_;
};

class PtyKind final : public frontend::FrontEndKind {
 public:
  void declare(frontend::CommandLine& line) override {
    line.choice("--serial", serial_, {"pty"}, "pty: UART0 also on a pseudo-terminal for picocom or screen");
  }
  bool plan(frontend::Plan& plan) override {
    if (serial_ != "pty") return false;
    plan.simulator.paceToWallClock = true;  // a serial program sees the line's own pace
    return true;
  }
  std::unique_ptr<frontend::FrontEnd> open(frontend::Run& run) override { return std::make_unique<PtyFrontEnd>(run); }

 private:
  std::string serial_;
};

}  // namespace

std::unique_ptr<frontend::FrontEndKind> ptyFrontEnd() { return std::make_unique<PtyKind>(); }

}  // namespace sim
