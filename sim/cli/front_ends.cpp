#include "front_ends.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "chip/tm4c123_registers.h"
#include "sim/duration.h"
#include "sim/exit_status.h"
#include "sim/text.h"

namespace cli {

using common::BadInput;
using common::kExitOk;
using common::report;

namespace {

constexpr const char* kTool = "pendravine-sim";
namespace vector = tm4c123::vector;

// The handlers the vector table names, in table order, each once: a slot points at the start
// of a function (its symbol's address, Thumb bit aside). Slots before NMI's are the initial
// stack pointer and the reset entry.
std::vector<std::string> vectorHandlers(const sim::Simulator& simulator) {
  std::vector<std::string> names;
  for (std::uint32_t slot = vector::NMI; slot < vector::COUNT; ++slot) {
    const std::uint32_t target = simulator.readWord(slot * 4) & ~1U;
    const std::string name = simulator.functionAt(target);
    if (name.empty() || (simulator.symbol(name).value_or(0) & ~1U) != target) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

}  // namespace

FrontEnds::FrontEnds(Session& session) : session_(session) {
  try {
    openLine();
    if (session.options().serial == "pty") openPty();
    if (session.options().vcd) openVcd();
    if (session.plan().boardView) openView();
    if (session.plan().interactive) openKeyboard();
    if (session.plan().checked) openChecks();
    if (session.options().gdbPort) openDebugger();
  } catch (...) {
    // The destructor does not run for a constructor that throws: nothing may stay subscribed.
    unsubscribe();
    throw;
  }
}

FrontEnds::~FrontEnds() { unsubscribe(); }

void FrontEnds::unsubscribe() {
  sim::Simulator& simulator = session_.simulator();
  if (view_) simulator.removeObserver(*view_);
  if (vcd_) simulator.removeObserver(*vcd_);
  if (pty_) simulator.removeObserver(*pty_);
  simulator.removeObserver(line_);
}

void FrontEnds::openLine() {
  sim::Simulator& simulator = session_.simulator();
  simulator.addObserver(line_);
  line_.deliverOn(simulator.clock(), [&simulator](std::uint8_t byte) {
    try {
      simulator.sendToUart0(byte);
    } catch (const std::out_of_range&) {
      // No UART0 on this variant: what is typed goes nowhere, as on such a board.
    }
  });
  session_.everySlice([this, &simulator] {
    if (pty_) line_.type(pty_->readTyped(), simulator.now());
  });
}

void FrontEnds::typeKey(std::uint8_t key) {
  line_.type(std::string_view(reinterpret_cast<const char*>(&key), 1), session_.simulator().now());
}

void FrontEnds::openKeyboard() {
  keyboard_.emplace();
  session_.everySlice([this] {
    if (!handleKeys(session_.simulator(), [this](std::uint8_t key) { typeKey(key); })) session_.finish(kExitOk);
  });
}

void FrontEnds::openPty() {
  try {
    pty_.emplace();
  } catch (const std::runtime_error& error) {
    throw BadInput(std::string("--serial pty: ") + error.what());
  }
  std::fprintf(stderr, "UART0 on %s\n", pty_->path().c_str());
  session_.simulator().addObserver(*pty_);
  if (!session_.options().stats) return;
  session_.atEnd([this] {
    std::fprintf(stderr, "pty             %llu bytes dropped (no client read them before the kernel's buffer filled)\n",
                 static_cast<unsigned long long>(pty_->droppedBytes()));
  });
}

void FrontEnds::openVcd() {
  sim::Simulator& simulator = session_.simulator();
  vcdFile_.emplace(*session_.options().vcd, "--vcd");
  session_.writesTo(*vcdFile_);
  vcd_.emplace(vcdFile_->stream(), sim::VcdWriter::Setup{session_.options().elf, kTool, vectorHandlers(simulator),
                                                          [&simulator](char port, unsigned pin) { return simulator.pinLevel(port, pin); }});
  simulator.addObserver(*vcd_);
  session_.atEnd([this, &simulator] { vcd_->finish(simulator.now()); });
}

void FrontEnds::openView() {
  try {
    view_.emplace(pty_ ? "pty " + pty_->path() : std::string{});
  } catch (const std::runtime_error& error) {
    throw BadInput(error.what());
  }
  sim::Simulator& simulator = session_.simulator();
  simulator.addObserver(*view_);
  session_.everySlice([this, &simulator] {
    if (!view_->handleKeys(simulator, [this](std::uint8_t key) { typeKey(key); })) session_.finish(kExitOk);
    view_->refresh(simulator.now());
  });
  session_.atEnd([this] { closeView(); });
}

void FrontEnds::closeView() {
  const sim::BoardView::Stats stats = view_->stats();
  session_.simulator().removeObserver(*view_);
  view_.reset();
  if (!session_.options().stats) return;
  const double drawing = stats.drawing.count();
  std::fprintf(stderr, "board view      %llu frames, %.3f s drawing them (%.2f ms a frame)\n",
               static_cast<unsigned long long>(stats.frames), drawing,
               stats.frames > 0 ? 1e3 * drawing / static_cast<double>(stats.frames) : 0.0);
}

void FrontEnds::openChecks() {
  const Plan& plan = session_.plan();
  checks_.emplace(session_.simulator(), plan.checks, &line_);
  if (plan.scenario) {
    try {
      checks_->check(*plan.scenario);
    } catch (const sim::scenario::ScenarioError& error) {
      throw BadInput(error.what());
    }
  }
  const auto decide = [this, &plan] {
    checks_->poll();
    if (const auto& outcome = checks_->outcome()) {
      session_.finish(sim::scenario::exitStatus(outcome->verdict, plan.timeoutExitCode), outcome->message);
    }
  };
  checks_->start(plan.scenario ? &*plan.scenario : nullptr);
  decide();
  session_.everySlice(decide);
  // Parked, trapped or interrupted: the session says why, this says where the scenario was.
  session_.atEnd([this] {
    if (checks_->outcome()) return;
    if (const auto note = checks_->unfinished()) report(*note);
  });
}

void FrontEnds::openDebugger() {
  const Options& options = session_.options();
  try {
    debugger_.emplace(session_.simulator(), sim::gdb::ServerOptions{*options.gdbPort, options.gdbWait});
  } catch (const std::runtime_error& error) {
    throw BadInput(std::string("--gdb: ") + error.what());
  }
  std::fprintf(stderr, "gdb server listening on 127.0.0.1:%u%s\n", debugger_->port(),
               options.gdbWait ? " (the processor waits at reset for gdb)" : "");
  session_.runWith([this](sim::Cycle end) {
    sim::Simulator& simulator = session_.simulator();
    if (!debugger_->runSlice(end - simulator.now())) session_.finish(kExitOk, "gdb killed the run");
    if (const auto status = debugger_->exitedAlone()) session_.finish(*status);
    return sim::RunResult{sim::StopReason::TimeUp, simulator.now(), {}};
  });
}

}  // namespace cli
