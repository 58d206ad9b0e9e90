#include "sim/itm_front_end.h"

#include <string>

#include "sim/duration.h"
#include "sim/output_file.h"

namespace sim {
namespace {

constexpr int kPorts = 32;
constexpr unsigned kBitsPerByte = 8;

// Each write's bytes in the order a debugger decodes them from the SWO stream: lowest first.
class ItmFrontEnd final : public frontend::FrontEnd, private BoardObserver {
 public:
  ItmFrontEnd(frontend::Run& run, const std::string& path, unsigned port)
      : file_(path, "--itm"), port_(port), subscription_(run.simulator().subscribe(*this)) {
    run.writesTo(file_);
  }

  void slice() override { file_.flush(); }
  std::vector<std::string> stats() const override {
    return {"itm             " + std::to_string(bytes_) + " bytes from stimulus port " + std::to_string(port_)};
  }

 private:
  void onItm(const ItmWrite& write) override {
    if (write.port != port_) return;
    for (unsigned i = 0; i < write.bytes; ++i) file_.put(static_cast<char>(write.value >> (i * kBitsPerByte)));
    bytes_ += write.bytes;
  }

  common::OutputFile file_;
  unsigned port_;
  std::uint64_t bytes_ = 0;
  Subscription subscription_;
};

class ItmKind final : public frontend::FrontEndKind {
 public:
  void declare(frontend::CommandLine& line) override {
    line.text("--itm", file_, "write what the program sends to an ITM stimulus port to this file (- for stdout)");
    line.number("--itm-port", port_, "the stimulus port --itm writes, 0 to 31");
  }
  bool plan(frontend::Plan&) override {
    if (port_ < 0 || port_ >= kPorts)
      throw common::BadInput("--itm-port: " + std::to_string(port_) + " is not a stimulus port (0 to 31)");
    return file_.has_value();
  }
  std::unique_ptr<frontend::FrontEnd> open(frontend::Run& run) override {
    return std::make_unique<ItmFrontEnd>(run, *file_, static_cast<unsigned>(port_));
  }

 private:
  std::optional<std::string> file_;
  int port_ = 0;
};

}  // namespace

std::unique_ptr<frontend::FrontEndKind> itmFrontEnd() { return std::make_unique<ItmKind>(); }

}  // namespace sim
