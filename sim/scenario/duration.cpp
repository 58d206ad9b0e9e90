#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "sim/scenario.h"

namespace sim::scenario {
namespace {

constexpr Cycle kLargest = std::numeric_limits<Cycle>::max();

std::optional<Cycle> cyclesPerUnit(std::string_view unit) {
  if (unit == "s") return kSystemClockHz;
  if (unit == "ms") return kSystemClockHz / 1000;
  if (unit == "us") return kSystemClockHz / 1'000'000;
  if (unit == "c") return 1;
  return std::nullopt;
}

bool isDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

[[noreturn]] void badDuration(std::string_view text) {
  throw DurationError("bad duration '" + std::string(text) + "' (use e.g. 10s, 500ms, 250us or 16000000c)");
}

[[noreturn]] void tooLarge(std::string_view text) {
  throw DurationError("duration too large: '" + std::string(text) + "' (the clock counts up to " +
                      std::to_string(kLargest / kSystemClockHz) + " s, " + std::to_string(kLargest) + "c)");
}

}  // namespace

Cycle parseDuration(std::string_view text) {
  const std::size_t unitAt = text.find_first_not_of("0123456789.");
  if (unitAt == std::string_view::npos) badDuration(text);
  const auto perUnit = cyclesPerUnit(text.substr(unitAt));
  const std::string_view number = text.substr(0, unitAt);
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : number.substr(point + 1);
  if (!perUnit || !isDigits(whole) || (point != std::string_view::npos && !isDigits(fraction))) badDuration(text);
  // Whole cycles only: a fraction of one cannot be scheduled.
  if (*perUnit == 1 && !fraction.empty()) badDuration(text);

  Cycle units = 0;
  for (const char digit : whole) {
    if (__builtin_mul_overflow(units, Cycle{10}, &units)) tooLarge(text);
    if (__builtin_add_overflow(units, static_cast<Cycle>(digit - '0'), &units)) tooLarge(text);
  }
  Cycle cycles = 0;
  if (__builtin_mul_overflow(units, *perUnit, &cycles)) tooLarge(text);
  // The fraction is worth less than one unit, well inside a double's exact range.
  double share = 0;
  double weight = 0.1;
  for (const char digit : fraction) {
    share += (digit - '0') * weight;
    weight /= 10;
  }
  const auto fractionCycles = static_cast<Cycle>(std::llround(share * static_cast<double>(*perUnit)));
  if (__builtin_add_overflow(cycles, fractionCycles, &cycles)) tooLarge(text);
  return cycles;
}

}  // namespace sim::scenario
