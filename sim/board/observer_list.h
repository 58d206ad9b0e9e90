// The board's subscribers. An observer may add or remove observers (itself included) from
// inside a callback: removal takes effect at once, additions see the next event.
#pragma once

#include <algorithm>
#include <vector>

#include "sim/board_observer.h"

namespace sim {

class ObserverList {
 public:
  void add(BoardObserver& observer) {
    if (std::find(observers_.begin(), observers_.end(), &observer) == observers_.end())
      observers_.push_back(&observer);
  }
  void remove(BoardObserver& observer) {
    const auto it = std::find(observers_.begin(), observers_.end(), &observer);
    if (it == observers_.end()) return;
    if (depth_ > 0) {
      *it = nullptr;  // compacted once the outermost dispatch is over
    } else {
      observers_.erase(it);
    }
  }
  bool empty() const { return observers_.empty(); }
  // Muted, nobody hears anything (the board replays a past it already told).
  void mute(bool muted) { muted_ = muted; }

  template <typename Call>
  void notify(const Call& call) {
    if (muted_) return;
    const Dispatch dispatch(*this);
    const std::size_t count = observers_.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (observers_[i] != nullptr) call(*observers_[i]);
    }
  }

 private:
  // Holds removals back while callbacks run, also when one of them throws.
  struct Dispatch {
    explicit Dispatch(ObserverList& list) : list(list) { ++list.depth_; }
    ~Dispatch() {
      if (--list.depth_ == 0) std::erase(list.observers_, nullptr);
    }
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;
    ObserverList& list;
  };

  std::vector<BoardObserver*> observers_;
  int depth_ = 0;
  bool muted_ = false;
};

}  // namespace sim
