// Durations as the command line and scenario files write them: "10s", "500ms", "250us",
// "16000000c", with an optional decimal fraction; and a button's bounce, which is one.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/virtual_clock.h"

namespace common {

// Input the command line refuses before anything runs (exit status 2).
struct BadInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Longer spans would overflow the cycle counter once a start time or a hold is added.
inline constexpr sim::Cycle kLongestDuration = (sim::Cycle{1} << 63) - 1;

// Rounded to the nearest cycle; throws BadInput ("bad duration ..." or "duration too large").
sim::Cycle parseDuration(std::string_view text);
// How long a contact bounces: "off" for clean edges, or a duration of at most a second.
sim::Cycle parseBounce(std::string_view text);
// In the largest unit that holds it whole ("150ms", "2s", "1389c"), as parseDuration reads it.
std::string formatDuration(sim::Cycle cycles);

// What `parse` refuses (BadInput), refused in the name of the option it came from:
// "--until: bad duration ...".
template <typename Parse>
auto forOption(const std::string& option, const Parse& parse) {
  try {
    return parse();
  } catch (const BadInput& error) {
    throw BadInput(option + ": " + error.what());
  }
}

}  // namespace common
