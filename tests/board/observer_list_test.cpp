#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "observer_list.h"

namespace sim {
namespace {

// Logs the resets it hears under its name and runs an action when it hears one.
class Probe : public BoardObserver {
 public:
  Probe(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void onBoardReset(Cycle) override {
    log_.push_back(name_);
    if (action) action();
  }
  std::function<void()> action;

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

void announce(ObserverList& list) {
  list.notify([](BoardObserver& o) { o.onBoardReset(0); });
}

TEST(ObserverList, ChangesDuringAnEventTakeEffectAsPromised) {
  std::vector<std::string> log;
  ObserverList list;
  Probe a("a", log), b("b", log), c("c", log), late("late", log);
  list.add(a);
  list.add(b);
  list.add(c);
  a.action = [&] {
    list.remove(b);     // not yet heard: hears nothing
    list.add(late);     // hears from the next event on
    list.remove(a);     // itself
    a.action = nullptr;
  };
  announce(list);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
  log.clear();
  announce(list);
  EXPECT_EQ(log, (std::vector<std::string>{"c", "late"}));
}

TEST(ObserverList, AThrowingObserverLeavesTheListUsable) {
  std::vector<std::string> log;
  ObserverList list;
  Probe a("a", log), b("b", log);
  list.add(a);
  list.add(b);
  a.action = [&] {
    list.remove(b);
    throw std::runtime_error("front end failed");
  };
  EXPECT_THROW(announce(list), std::runtime_error);
  a.action = nullptr;
  log.clear();
  announce(list);
  EXPECT_EQ(log, (std::vector<std::string>{"a"})) << "the removal inside the failed event stands";
  list.remove(a);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace sim
