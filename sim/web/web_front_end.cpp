// --web PORT: the board page as the command line's front end. The page paces virtual time
// itself (1x, 10x, unpaced, paused), so the run's own pacing is left off.
#include <cstdio>
#include <stdexcept>

#include "board_page.h"
#include "sim/duration.h"
#include "sim/front_end.h"
#include "sim/simulator.h"

namespace sim::web {
namespace {

class WebFrontEnd final : public frontend::FrontEnd {
 public:
  WebFrontEnd(frontend::Run& run, PageOptions options)
      : page_(open(run, options)), subscription_(run.simulator().subscribe(page_)) {
    std::fprintf(stderr, "board page on http://127.0.0.1:%u/\n", page_.port());
  }

  void slice() override { page_.betweenSlices(); }
  bool holdsTime() const override { return page_.paused(); }
  void wait(std::chrono::milliseconds most) override { page_.wait(most); }

  std::vector<std::string> stats() const override {
    const BoardPage::Stats stats = page_.stats();
    const ServerStats& server = stats.server;
    const auto count = [](std::uint64_t n) { return std::to_string(n); };
    return {"web             " + count(server.pagesOpened) + " pages (" + count(stats.mostPages) + " at once), " +
                count(server.messagesSent) + " messages (" + count(server.bytesSent) + " bytes) sent, " +
                count(server.messagesDropped) + " (" + count(server.bytesDropped) +
                " bytes) dropped for pages behind",
            "web             " + count(server.requestsServed) + " requests served, " + count(server.requestsRefused) +
                " refused; " + count(stats.updatesCoalesced) + " updates too large sent as the whole board, " +
                count(stats.typedDropped) + " typed bytes dropped"};
  }

 private:
  static BoardPage open(frontend::Run& run, PageOptions options) try {
    return BoardPage(run.simulator(), run.line(), options);
  } catch (const std::runtime_error& error) {
    throw common::BadInput(std::string("--web: ") + error.what());
  }

  BoardPage page_;
  Subscription subscription_;
};

class WebKind final : public frontend::FrontEndKind {
 public:
  void declare(frontend::CommandLine& line) override {
    line.port("--web", port_, "serve the board page on http://127.0.0.1:PORT/ (0: any free port)");
  }
  bool plan(frontend::Plan& plan) override {
    if (!port_) return false;
    // Someone will open the page: a run that checks nothing keeps to the wall clock from the
    // start, as one that asked for it does; a test runs unpaced until a page opens.
    pacedAlone_ = plan.simulator.paceToWallClock || !plan.verdict;
    plan.simulator.paceToWallClock = false;
    return true;
  }
  std::unique_ptr<frontend::FrontEnd> open(frontend::Run& run) override {
    return std::make_unique<WebFrontEnd>(run, PageOptions{*port_, pacedAlone_});
  }

 private:
  std::optional<std::uint16_t> port_;
  bool pacedAlone_ = false;
};

}  // namespace

std::unique_ptr<frontend::FrontEndKind> webFrontEnd() { return std::make_unique<WebKind>(); }

}  // namespace sim::web
