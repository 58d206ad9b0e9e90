// The board's past, for reverse execution: the run is a function of its state and of what it
// was told, so the past is kept as snapshots a fixed span of virtual time apart (and one after
// every input from outside) with the calls that moved the board on from each. A point of the
// past is had again by restoring the snapshot before it and making those calls again up to it;
// a search runs them with a probe that sees without stopping. Going back leaves the board there
// ("in the past"); going forward again follows the same past until it reaches the present and
// runs on from there. An input from outside while in the past drops the past that came after
// that point: the board's future starts again from it.
//
// The GDB server's target makes every call that moves the board through this, so that what it
// did is what a replay does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "sim/probe.h"
#include "sim/simulator.h"

namespace sim::gdb {

// Where the processor stands between instructions: both counts only grow, and one of them
// grows with every instruction or exception entry, so the pair orders the points of a run.
struct Point {
  std::uint64_t instructions = 0;
  Cycle cycle = 0;
  auto operator<=>(const Point&) const = default;
};

// How a move through the past ended.
struct HistoryStop {
  StopReason reason = StopReason::Stepped;  // Stepped, Breakpoint or Watchpoint
  std::optional<WatchHit> watch;
  bool atBeginning = false;  // nothing further back is kept
};

class Timeline {
 public:
  // One snapshot every kInterval of virtual time: a move back replays at most this much.
  static constexpr Cycle kInterval = kSystemClockHz / 10;

  // `reach`: how far back the past is kept (0: not at all; every call then goes straight on).
  Timeline(Simulator& simulator, Cycle reach);
  ~Timeline();
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  bool keepsHistory() const { return reach_ > 0; }
  bool inPast() const { return present_ != nullptr; }

  // The calls that move the board, made at the present and kept.
  RunResult runFor(Cycle budget);
  RunResult runUntilPc(std::uint32_t pc, Cycle limit);
  RunResult step();
  bool exceptionDue();
  // The debugger's settings: kept, and in the present given to the board as well.
  void setDebugStatus(const DebugStatus& status);
  bool addBreakpoint(std::uint32_t address);
  bool removeBreakpoint(std::uint32_t address);
  bool addWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length);
  bool removeWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length);
  void clearBreakpointsAndWatchpoints();

  // Moves through the past (back from the present too). forwardContinue returns nullopt when
  // it reached the present with no breakpoint or watch on the way: the board is there, live.
  HistoryStop reverseStep();
  HistoryStop reverseContinue();
  HistoryStop forwardStep();
  std::optional<HistoryStop> forwardContinue();

  // What the kept past holds, for the bench and `monitor history`.
  struct Extent {
    std::size_t snapshots = 0;
    std::size_t bytes = 0;
    Cycle oldest = 0;
  };
  Extent extent() const;

  struct Segment;
  struct Op;

 private:
  class Replay;
  struct Config {
    std::set<std::uint32_t> breakpoints;
    std::set<WatchRange> watches;
    DebugStatus status;
  };
  struct Present;

  Point position() const;
  void record(const Op& op);
  void recordSetting(const Op& op);
  Op& lastOp();
  void beginSegmentIfDue();
  void beginSegment();
  void trim();
  void onOutsideInput(const Input& input);
  template <typename Call>
  RunResult moving(const Call& call);
  void leavePresent();
  void branchHere();
  void returnToPresent();
  void installConfig();
  std::size_t segmentBefore(Point point) const;
  std::size_t segmentHolding(Point point) const;
  Point segmentEnd(std::size_t index) const;
  struct Scan;
  Scan scan(std::size_t index, std::optional<Point> from, Point to, const ProbeRequest& request);
  ProbeRequest searchRequest() const;
  void land(std::size_t index, const Boundary& boundary);
  void landAtStart(std::size_t index);

  Simulator& simulator_;
  Cycle reach_;
  Config config_;  // the debugger's, whether in the past or not
  std::vector<Segment> segments_;
  std::shared_ptr<const std::vector<std::uint8_t>> flash_;  // the last flash a snapshot saw
  std::unique_ptr<Present> present_;  // set while in the past
  bool inputCame_ = false;
  bool executing_ = false;
};

}  // namespace sim::gdb
