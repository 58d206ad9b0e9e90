// The benches' clock: CPU time of this process, which other work on a shared machine disturbs
// less than wall time does, and the median of interleaved rounds.
#pragma once

#include <algorithm>
#include <ctime>
#include <vector>

namespace bench {

inline double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace bench
