#include "timeline.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include <unicorn/unicorn.h>

#include "sim/input_log.h"

namespace sim::gdb {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

Point pointOf(const Boundary& boundary) { return {boundary.instructions, boundary.cycle}; }

// While the board replays its past, nobody hears it again: not the observers, not the input log.
class Replaying {
 public:
  explicit Replaying(Simulator& simulator) : simulator_(simulator) { simulator_.setReplaying(true); }
  ~Replaying() {
    simulator_.endProbe();
    simulator_.setReplaying(false);
  }
  Replaying(const Replaying&) = delete;
  Replaying& operator=(const Replaying&) = delete;

 private:
  Simulator& simulator_;
};

}  // namespace

struct Timeline::Op {
  enum class Kind : std::uint8_t {
    Run, RunUntilPc, Step, ExceptionDue,  // the calls that move the board
    Status, AddBreakpoint, RemoveBreakpoint, AddWatch, RemoveWatch, Clear
  };
  Kind kind = Kind::Run;
  Cycle until = 0;            // Run, RunUntilPc: the run's end at the latest
  std::uint32_t address = 0;  // RunUntilPc's stop, a breakpoint's address
  WatchRange watch{};
  DebugStatus status;
  Point end;  // where the board stood after a move
  bool moves() const { return kind <= Kind::ExceptionDue; }
  static Op of(Kind kind, Cycle until = 0, std::uint32_t address = 0) {
    Op op;
    op.kind = kind;
    op.until = until;
    op.address = address;
    return op;
  }
  static Op of(Kind kind, const WatchRange& watch) {
    Op op = of(kind);
    op.watch = watch;
    return op;
  }
  static Op of(const DebugStatus& status) {
    Op op = of(Kind::Status);
    op.status = status;
    return op;
  }
};

struct Timeline::Segment {
  Point start;
  std::vector<std::uint8_t> state;  // the board without flash
  std::shared_ptr<const std::vector<std::uint8_t>> flash;
  Config config;  // the debugger's settings at the start
  std::vector<Op> ops;
  // Inputs from outside that came while the board ran (a byte a pty's client typed): a replay
  // has them come at their cycles again.
  std::vector<Input> arrivals;
};

struct Timeline::Present {
  std::vector<std::uint8_t> state;
  std::shared_ptr<const std::vector<std::uint8_t>> flash;
  Point point;
};

struct Timeline::Scan {
  std::vector<Boundary> seen;
  Point stop;  // where the replay ended
};

// One segment's calls made again on the restored board, up to a point of its past.
class Timeline::Replay {
 public:
  Replay(Simulator& simulator, const Segment& segment) : simulator_(simulator), segment_(segment) {
    simulator_.restoreSnapshot(segment.state, *segment.flash);
    simulator_.clearBreakpointsAndWatchpoints();
    for (const std::uint32_t address : segment.config.breakpoints) simulator_.addBreakpoint(address);
    for (const WatchRange& w : segment.config.watches) simulator_.addWatchpoint(w.kind, w.address, w.length);
    simulator_.setDebugStatus(segment.config.status);
    for (const Input& input : segment.arrivals) {
      arrivals_.push_back(simulator_.clock().schedule(input.at, [this, input] { simulator_.apply(input); },
                                                      /*background=*/true));
    }
  }
  ~Replay() {
    for (const VirtualClock::EventId id : arrivals_) simulator_.clock().cancel(id);
  }
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  Point position() const { return {simulator_.instructions(), simulator_.now()}; }

  // Every call that ends at or before `to` is made whole; a run that goes past it is cut at
  // its first block boundary at or past it (a cut there changes nothing that follows).
  void advance(Point to) {
    while (next_ < segment_.ops.size()) {
      const Op& op = segment_.ops[next_];
      if (!op.moves()) {
        set(op);
        ++next_;
        continue;
      }
      if (position() >= to) return;
      const bool whole = op.end <= to || op.kind == Op::Kind::Step || op.kind == Op::Kind::ExceptionDue;
      make(op, whole ? op.until : std::min(op.until, to.cycle));
      if (!whole && position() < op.end) return;
      ++next_;
    }
  }

  // Exactly at a boundary a probe saw in this segment: its block's start by a cut, then a
  // breakpoint on its instruction for the rest of the way.
  bool land(const Boundary& boundary) {
    const Point target = pointOf(boundary);
    advance({boundary.blockInstructions, boundary.blockCycle});
    if (position() == target) return true;
    const bool added = simulator_.addBreakpoint(boundary.pc);
    while (next_ < segment_.ops.size() && position() < target) {
      const Op& op = segment_.ops[next_];
      if (op.moves()) make(op, op.until);
      else set(op);
      if (!op.moves() || position() >= op.end) ++next_;
    }
    if (added) simulator_.removeBreakpoint(boundary.pc);
    return position() == target;
  }

 private:
  void make(const Op& op, Cycle until) {
    const Cycle now = simulator_.now();
    switch (op.kind) {
      case Op::Kind::Run:
        if (until > now) simulator_.runFor(until - now);
        break;
      case Op::Kind::RunUntilPc:
        if (until > now) simulator_.runUntilPc(op.address, until - now);
        break;
      case Op::Kind::Step: simulator_.step(); break;
      case Op::Kind::ExceptionDue: simulator_.exceptionDue(); break;
      default: break;
    }
  }

  void set(const Op& op) {
    switch (op.kind) {
      case Op::Kind::Status: simulator_.setDebugStatus(op.status); break;
      case Op::Kind::AddBreakpoint: simulator_.addBreakpoint(op.address); break;
      case Op::Kind::RemoveBreakpoint: simulator_.removeBreakpoint(op.address); break;
      case Op::Kind::AddWatch: simulator_.addWatchpoint(op.watch.kind, op.watch.address, op.watch.length); break;
      case Op::Kind::RemoveWatch:
        simulator_.removeWatchpoint(op.watch.kind, op.watch.address, op.watch.length);
        break;
      case Op::Kind::Clear: simulator_.clearBreakpointsAndWatchpoints(); break;
      default: break;
    }
  }

  Simulator& simulator_;
  const Segment& segment_;
  std::size_t next_ = 0;
  std::vector<VirtualClock::EventId> arrivals_;
};

Timeline::Timeline(Simulator& simulator, Cycle reach) : simulator_(simulator), reach_(reach) {
  if (keepsHistory()) simulator_.onOutsideInput([this](const Input& input) { onOutsideInput(input); });
}

Timeline::~Timeline() {
  if (keepsHistory()) simulator_.onOutsideInput(nullptr);
}

Point Timeline::position() const { return {simulator_.instructions(), simulator_.now()}; }

// ---------------------------------------------------------------------------------------------
// The present: every call made and kept

// A call that moves the board: an input from outside that comes meanwhile is one to replay.
template <typename Call>
RunResult Timeline::moving(const Call& call) {
  executing_ = true;
  const RunResult result = call();
  executing_ = false;
  return result;
}

RunResult Timeline::runFor(Cycle budget) {
  if (!keepsHistory()) return simulator_.runFor(budget);
  const Cycle until = simulator_.now() + budget;
  for (;;) {
    beginSegmentIfDue();
    const Cycle part = std::min(until, segments_.back().start.cycle + kInterval);
    const RunResult result =
        moving([&] { return simulator_.runFor(part > simulator_.now() ? part - simulator_.now() : 0); });
    record(Op::of(Op::Kind::Run, part));
    if (result.reason != StopReason::TimeUp || simulator_.now() >= until) return result;
  }
}

RunResult Timeline::runUntilPc(std::uint32_t pc, Cycle limit) {
  if (!keepsHistory()) return simulator_.runUntilPc(pc, limit);
  beginSegmentIfDue();
  const Cycle until = simulator_.now() + limit;
  const RunResult result = moving([&] { return simulator_.runUntilPc(pc, limit); });
  record(Op::of(Op::Kind::RunUntilPc, until, pc & ~1u));
  return result;
}

RunResult Timeline::step() {
  if (!keepsHistory()) return simulator_.step();
  beginSegmentIfDue();
  const RunResult result = moving([&] { return simulator_.step(); });
  record(Op::of(Op::Kind::Step));
  return result;
}

bool Timeline::exceptionDue() {
  if (!keepsHistory()) return simulator_.exceptionDue();
  beginSegmentIfDue();
  const bool due = simulator_.exceptionDue();
  record(Op::of(Op::Kind::ExceptionDue));
  return due;
}

void Timeline::setDebugStatus(const DebugStatus& status) {
  config_.status = status;
  if (inPast()) return;
  simulator_.setDebugStatus(status);
  recordSetting(Op::of(status));
}

bool Timeline::addBreakpoint(std::uint32_t address) {
  address &= ~1u;
  if (inPast()) return config_.breakpoints.insert(address).second;
  if (!simulator_.addBreakpoint(address)) return false;
  config_.breakpoints.insert(address);
  recordSetting(Op::of(Op::Kind::AddBreakpoint, 0, address));
  return true;
}

bool Timeline::removeBreakpoint(std::uint32_t address) {
  address &= ~1u;
  if (inPast()) return config_.breakpoints.erase(address) == 1;
  if (!simulator_.removeBreakpoint(address)) return false;
  config_.breakpoints.erase(address);
  recordSetting(Op::of(Op::Kind::RemoveBreakpoint, 0, address));
  return true;
}

bool Timeline::addWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  const WatchRange range{kind, address, length};
  if (inPast()) return config_.watches.insert(range).second;
  if (!simulator_.addWatchpoint(kind, address, length)) return false;
  config_.watches.insert(range);
  recordSetting(Op::of(Op::Kind::AddWatch, range));
  return true;
}

bool Timeline::removeWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  const WatchRange range{kind, address, length};
  if (inPast()) return config_.watches.erase(range) == 1;
  if (!simulator_.removeWatchpoint(kind, address, length)) return false;
  config_.watches.erase(range);
  recordSetting(Op::of(Op::Kind::RemoveWatch, range));
  return true;
}

void Timeline::clearBreakpointsAndWatchpoints() {
  config_.breakpoints.clear();
  config_.watches.clear();
  if (inPast()) return;
  simulator_.clearBreakpointsAndWatchpoints();
  recordSetting(Op::of(Op::Kind::Clear));
}

// A change to the debugger's settings goes into the past once one is kept, so that a replay
// makes it again at the same point.
void Timeline::recordSetting(const Op& op) {
  if (keepsHistory() && !segments_.empty()) record(op);
}

void Timeline::record(const Op& op) {
  if (segments_.empty()) beginSegment();
  Op& kept = segments_.back().ops.emplace_back(op);
  kept.end = position();
}

void Timeline::beginSegmentIfDue() {
  if (segments_.empty() || inputCame_ || simulator_.now() >= segments_.back().start.cycle + kInterval)
    beginSegment();
}

// Flash is kept once for all the snapshots that saw it unchanged.
void Timeline::beginSegment() {
  inputCame_ = false;
  const std::span<const std::uint8_t> flash = simulator_.flash();
  if (!flash_ || !std::equal(flash.begin(), flash.end(), flash_->begin(), flash_->end()))
    flash_ = std::make_shared<const std::vector<std::uint8_t>>(flash.begin(), flash.end());
  Segment segment{position(), simulator_.saveSnapshot(), flash_, config_, {}, {}};
  segment.state.shrink_to_fit();  // a writer's growth would leave up to twice the bytes
  if (!segments_.empty() && segments_.back().start == segment.start) segments_.pop_back();
  segments_.push_back(std::move(segment));
  trim();
}

void Timeline::trim() {
  std::size_t drop = 0;
  while (drop + 1 < segments_.size() && segments_[drop + 1].start.cycle + reach_ <= simulator_.now()) ++drop;
  segments_.erase(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(drop));
}

// An input makes a new future: a snapshot after it, before the board moves on. In the past,
// the past that followed this point is no longer the board's.
void Timeline::onOutsideInput(const Input& input) {
  if (executing_ && !segments_.empty()) {
    segments_.back().arrivals.push_back(input);
    return;
  }
  if (inPast()) branchHere();
  inputCame_ = true;
}

void Timeline::branchHere() {
  const std::size_t holding = segmentHolding(position());
  segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(holding + 1), segments_.end());
  present_.reset();
  installConfig();
  beginSegment();  // the past segment ends here, whatever it recorded after this point
}

// ---------------------------------------------------------------------------------------------
// The past

void Timeline::leavePresent() {
  if (inPast()) return;
  if (segments_.empty()) beginSegment();
  beginSegmentIfDue();
  present_ = std::make_unique<Present>(Present{simulator_.saveSnapshot(), flash_, position()});
  if (!std::equal(flash_->begin(), flash_->end(), simulator_.flash().begin(), simulator_.flash().end()))
    present_->flash = std::make_shared<const std::vector<std::uint8_t>>(simulator_.flash().begin(),
                                                                        simulator_.flash().end());
}

// The settings made in the past apply from the present on, and the kept calls say so.
void Timeline::returnToPresent() {
  simulator_.restoreSnapshot(present_->state, *present_->flash);
  present_.reset();
  installConfig();
  record(Op::of(Op::Kind::Clear));
  for (const std::uint32_t address : config_.breakpoints) record(Op::of(Op::Kind::AddBreakpoint, 0, address));
  for (const WatchRange& range : config_.watches) record(Op::of(Op::Kind::AddWatch, range));
  record(Op::of(config_.status));
}

void Timeline::installConfig() {
  simulator_.clearBreakpointsAndWatchpoints();
  for (const std::uint32_t address : config_.breakpoints) simulator_.addBreakpoint(address);
  for (const WatchRange& w : config_.watches) simulator_.addWatchpoint(w.kind, w.address, w.length);
  simulator_.setDebugStatus(config_.status);
}

std::size_t Timeline::segmentBefore(Point point) const {
  for (std::size_t i = segments_.size(); i-- > 0;) {
    if (segments_[i].start < point) return i;
  }
  return kNone;
}

std::size_t Timeline::segmentHolding(Point point) const {
  for (std::size_t i = segments_.size(); i-- > 0;) {
    if (segments_[i].start <= point) return i;
  }
  return 0;
}

Point Timeline::segmentEnd(std::size_t index) const {
  if (index + 1 < segments_.size()) return segments_[index + 1].start;
  return present_ ? present_->point : position();
}

Timeline::Scan Timeline::scan(std::size_t index, std::optional<Point> from, Point to, const ProbeRequest& request) {
  const Replaying quiet(simulator_);
  Replay replay(simulator_, segments_[index]);
  Scan result;
  if (from) replay.advance(*from);
  simulator_.probe(request, [&result](const Boundary& boundary) { result.seen.push_back(boundary); });
  replay.advance(to);
  simulator_.endProbe();
  result.stop = replay.position();
  return result;
}

ProbeRequest Timeline::searchRequest() const {
  ProbeRequest request;
  request.instructions.assign(config_.breakpoints.begin(), config_.breakpoints.end());
  request.watches.assign(config_.watches.begin(), config_.watches.end());
  return request;
}

void Timeline::land(std::size_t index, const Boundary& boundary) {
  {
    const Replaying quiet(simulator_);
    Replay replay(simulator_, segments_[index]);
    if (!replay.land(boundary)) {
      std::fprintf(stderr, "history: the replay did not reach cycle %llu again (it stands at %llu)\n",
                   static_cast<unsigned long long>(boundary.cycle), static_cast<unsigned long long>(simulator_.now()));
    }
  }
  simulator_.setDebugStatus(config_.status);
}

void Timeline::landAtStart(std::size_t index) {
  {
    const Replaying quiet(simulator_);
    Replay replay(simulator_, segments_[index]);
  }
  simulator_.setDebugStatus(config_.status);
}

namespace {

HistoryStop stopAt(const Boundary& boundary) {
  if (boundary.watch) return {StopReason::Watchpoint, boundary.watch};
  return {StopReason::Breakpoint, std::nullopt};
}

// The last boundary seen in [from, to), or the first in (after, to].
std::optional<Boundary> lastIn(const std::vector<Boundary>& seen, Point from, Point to) {
  std::optional<Boundary> found;
  for (const Boundary& b : seen) {
    const Point at = pointOf(b);
    if (at >= from && at < to && (!found || at >= pointOf(*found))) found = b;
  }
  return found;
}

std::optional<Boundary> firstIn(const std::vector<Boundary>& seen, Point after, Point to) {
  std::optional<Boundary> found;
  for (const Boundary& b : seen) {
    const Point at = pointOf(b);
    if (at > after && at <= to && (!found || at < pointOf(*found))) found = b;
  }
  return found;
}

// Where to start looking one instruction at a time: the last block that began with at most
// `instructions` retired (a block's start is told before its refill, so its cycle says less).
std::optional<Point> lastBlockStart(const std::vector<Boundary>& seen, Point start, std::uint64_t instructions) {
  std::optional<Point> found;
  for (const Boundary& b : seen) {
    const Point at = pointOf(b);
    if (at >= start && b.instructions <= instructions && (!found || at >= *found)) found = at;
  }
  return found;
}

}  // namespace

// The block before this point is found cheaply, then its instructions one by one.
HistoryStop Timeline::reverseStep() {
  leavePresent();
  const Point here = position();
  const std::size_t index = segmentBefore(here);
  if (index == kNone) return {StopReason::Stepped, std::nullopt, true};
  const Point start = segments_[index].start;
  ProbeRequest blocks;
  blocks.blocks = true;
  const std::optional<Point> from =
      here.instructions == 0 ? std::nullopt
                             : lastBlockStart(scan(index, std::nullopt, here, blocks).seen, start, here.instructions - 1);
  ProbeRequest every;
  every.everyInstruction = true;
  const std::optional<Boundary> target = lastIn(scan(index, from, here, every).seen, start, here);
  if (target) land(index, *target);
  else landAtStart(index);
  return {};
}

HistoryStop Timeline::reverseContinue() {
  leavePresent();
  const Point here = position();
  const ProbeRequest request = searchRequest();
  const bool looking = !request.instructions.empty() || !request.watches.empty();
  for (std::size_t index = segmentBefore(here); looking && index != kNone; index = index == 0 ? kNone : index - 1) {
    const Point end = std::min(here, segmentEnd(index));
    const auto hit = lastIn(scan(index, std::nullopt, end, request).seen, segments_[index].start, end);
    if (hit) {
      land(index, *hit);
      return stopAt(*hit);
    }
  }
  if (!segments_.empty()) landAtStart(0);
  return {StopReason::Stepped, std::nullopt, true};
}

// The next boundary: in the block this point is in, or where the next block starts.
HistoryStop Timeline::forwardStep() {
  const Point here = position();
  const std::size_t index = segmentHolding(here);
  const Point end = segmentEnd(index);
  ProbeRequest blocks;
  blocks.blocks = true;
  // Far enough for any instruction's cycles and an exception entry before the next one.
  constexpr Cycle kNextBoundaryWithin = 256;
  const Point past{here.instructions + 1, here.cycle + kNextBoundaryWithin};
  const std::optional<Point> from =
      lastBlockStart(scan(index, std::nullopt, past, blocks).seen, segments_[index].start, here.instructions);
  ProbeRequest every;
  every.everyInstruction = true;
  const Scan steps = scan(index, from, past, every);
  std::optional<Boundary> next = firstIn(steps.seen, here, end);
  if (!next && steps.stop > here && steps.stop < end)
    next = Boundary{steps.stop.cycle, steps.stop.instructions, 0, past.cycle, past.instructions, std::nullopt};
  if (next) land(index, *next);
  else if (index + 1 < segments_.size()) landAtStart(index + 1);
  else returnToPresent();
  return {};
}

std::optional<HistoryStop> Timeline::forwardContinue() {
  const Point here = position();
  const ProbeRequest request = searchRequest();
  const bool looking = !request.instructions.empty() || !request.watches.empty();
  for (std::size_t index = segmentHolding(here); looking && index < segments_.size(); ++index) {
    const Point end = segmentEnd(index);
    const auto hit = firstIn(scan(index, std::nullopt, end, request).seen, here, end);
    if (hit && pointOf(*hit) < end) {
      land(index, *hit);
      return stopAt(*hit);
    }
  }
  const Point present = present_->point;
  returnToPresent();
  // The present is the last point of the past: a breakpoint there stops the way there.
  const std::uint32_t pc = simulator_.reg(UC_ARM_REG_PC) & ~1u;
  if (present > here && config_.breakpoints.count(pc) != 0) return HistoryStop{StopReason::Breakpoint, std::nullopt};
  return std::nullopt;
}

Timeline::Extent Timeline::extent() const {
  Extent extent;
  extent.snapshots = segments_.size();
  std::set<const std::vector<std::uint8_t>*> flashes;
  for (const Segment& segment : segments_) {
    extent.bytes += segment.state.capacity() + segment.ops.capacity() * sizeof(Op) + sizeof(Segment);
    flashes.insert(segment.flash.get());
  }
  for (const auto* flash : flashes) extent.bytes += flash->capacity();
  if (present_) extent.bytes += present_->state.capacity();
  if (!segments_.empty()) extent.oldest = segments_.front().start.cycle;
  return extent;
}

}  // namespace sim::gdb
