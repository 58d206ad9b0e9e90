// How a front end joins a run of the board. Each comes as a FrontEndKind that the command line
// lists: it declares its options, says in plan() whether the run asks for it and what it needs
// of the run, and open() gives the FrontEnd that takes part. That one hears the board through
// a Subscription it holds (gone with it), works between slices of virtual time, closes once
// the run is over and has lines for --stats. Refusals of what cannot work are
// common::BadInput (exit status 2), thrown by plan() or open().
//
// A new front end: a folder of its own whose library, pendravine_<folder>, has its kind; the
// folder's name in PENDRAVINE_FRONT_ENDS (sim/CMakeLists.txt); one line in the command line's
// list (sim/cli/front_ends.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/output_file.h"
#include "sim/receive_line.h"
#include "sim/simulator.h"

namespace sim::frontend {

// The options a front end adds to the command line, each bound to a field of its own that
// holds the value once the command line is parsed. `needs`: another option's name, without
// which this one is refused.
class CommandLine {
 public:
  virtual ~CommandLine() = default;
  virtual void text(std::string_view name, std::optional<std::string>& value, std::string_view help) = 0;
  // A text that must be one of `allowed`.
  virtual void choice(std::string_view name, std::string& value, std::vector<std::string> allowed,
                      std::string_view help) = 0;
  virtual void number(std::string_view name, int& value, std::string_view help) = 0;
  virtual void port(std::string_view name, std::optional<std::uint16_t>& value, std::string_view help) = 0;
  virtual void flag(std::string_view name, bool& value, std::string_view help, std::string_view needs = {}) = 0;
};

// What the run is, as the kinds plan it in the order listed: each may read what those before
// it claimed and claim more.
struct Plan {
  SimulatorOptions simulator;       // paceToWallClock for a front end a person or a line watches
  std::optional<Cycle> until;       // the run's end; none: until interrupted
  std::string image;                // the ELF's path
  std::string program;              // the program running the board, as the files it writes name it
  bool verdict = false;             // a front end decides the exit status: the run is a test
  bool terminalTaken = false;       // a front end prints to the user's terminal or shares it
  bool fullScreen = false;          // the board view draws on the terminal
  bool keyboard = false;            // the raw keyboard works the board
  // A debugger holds the board where a replayed log ends instead of ending the run there.
  bool holdReplayEnd = false;
  std::optional<Cycle> replayEnd;   // where the replayed log ends, when held there
};

// The run a front end has joined.
class Run {
 public:
  virtual ~Run() = default;
  virtual Simulator& simulator() = 0;
  virtual const Plan& plan() const = 0;
  // UART0's receive line, shared by all that type into it so that their bytes queue in turn.
  virtual ReceiveLine& line() = 0;
  // Typed now, behind whatever waits on the line.
  void type(std::string_view bytes) { line().type(bytes, simulator().now()); }
  void typeKey(std::uint8_t key) { type(std::string_view(reinterpret_cast<const char*>(&key), 1)); }
  // Ends the run at the next block boundary with this exit status (a message goes to stderr);
  // the first verdict stands.
  virtual void finish(int status, std::string message = {}) = 0;
  // For a front end that owns the processor (a debugger holding it): it runs each slice up to
  // the cycle given instead of the run.
  virtual void runWith(std::function<RunResult(Cycle end)> runner) = 0;
  // An output the front end writes to: its first failed write ends the run (exit status 4), and
  // it is closed, checked, after the front ends have closed.
  virtual void writesTo(common::OutputFile& file) = 0;
  // Short notes for the others to show (where the pty is), in the order opened.
  virtual std::vector<std::string>& notes() = 0;
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Between slices of virtual time (about every 10 ms of wall time, 10 ms of virtual time at
  // least) as long as the run goes on.
  virtual void slice() {}
  // True while the front end holds virtual time still (a page has paused the board): the run
  // then runs none, waits in wait() instead and goes on calling every front end's slice().
  virtual bool holdsTime() const { return false; }
  virtual void wait(std::chrono::milliseconds most) { std::this_thread::sleep_for(most); }
  // Once after the run, in the order opened, before the run's report: files finished, the
  // terminal given back.
  virtual void close() {}
  // With --stats, after close: one line each, without its line end.
  virtual std::vector<std::string> stats() const { return {}; }
};

class FrontEndKind {
 public:
  virtual ~FrontEndKind() = default;
  virtual void declare(CommandLine& line) { (void)line; }
  // After parsing, before the image loads: false when the run does not ask for it.
  virtual bool plan(Plan& plan) = 0;
  // Only after plan() said yes, in the order listed.
  virtual std::unique_ptr<FrontEnd> open(Run& run) = 0;
};

}  // namespace sim::frontend
