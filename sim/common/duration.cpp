#include "sim/duration.h"

#include "sim/text.h"

#include <array>
#include <cstdint>

namespace common {
namespace {

struct Unit {
  std::string_view suffix;
  sim::Cycle cycles;
};
// Longer suffixes first, so that "ms" is not taken for "s".
constexpr std::array kUnits = {Unit{"ms", sim::kSystemClockHz / 1000}, Unit{"us", sim::kSystemClockHz / 1000000},
                               Unit{"s", sim::kSystemClockHz}, Unit{"c", 1}};

// Beyond this a "bounce" is a button being pressed again and again.
constexpr sim::Cycle kLongestBounce = sim::kSystemClockHz;

// Fraction digits beyond this are below a cycle at every unit.
constexpr std::size_t kFractionDigits = 12;

__extension__ typedef unsigned __int128 Wide;  // room for a digit more than a Cycle holds

[[noreturn]] void bad(std::string_view text) {
  throw BadInput("bad duration " + quote(text) + " (use e.g. 10s, 500ms, 250us or 16000000c)");
}

[[noreturn]] void tooLarge(std::string_view text) {
  const auto seconds = static_cast<unsigned long long>(kLongestDuration / sim::kSystemClockHz);
  throw BadInput("duration too large: " + quote(text) + " (the clock counts at most " + std::to_string(seconds) +
                 "s, 2^63 cycles)");
}

bool allDigits(std::string_view digits) {
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

sim::Cycle parseDuration(std::string_view text) {
  const Unit* unit = nullptr;
  for (const Unit& candidate : kUnits) {
    if (text.size() > candidate.suffix.size() && text.ends_with(candidate.suffix)) {
      unit = &candidate;
      break;
    }
  }
  if (unit == nullptr) bad(text);
  const std::string_view number = text.substr(0, text.size() - unit->suffix.size());
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : number.substr(point + 1);
  if (!allDigits(whole) || (point != std::string_view::npos && !allDigits(fraction))) bad(text);

  Wide cycles = 0;
  for (char digit : whole) {
    cycles = cycles * 10 + static_cast<unsigned>(digit - '0');
    if (cycles * unit->cycles > kLongestDuration) tooLarge(text);
  }
  cycles *= unit->cycles;
  Wide numerator = 0, denominator = 1;
  for (std::size_t i = 0; i < fraction.size() && i < kFractionDigits; ++i) {
    numerator = numerator * 10 + static_cast<unsigned>(fraction[i] - '0');
    denominator *= 10;
  }
  cycles += (numerator * unit->cycles + denominator / 2) / denominator;
  if (cycles > kLongestDuration) tooLarge(text);
  return static_cast<sim::Cycle>(cycles);
}

std::string formatDuration(sim::Cycle cycles) {
  if (cycles == 0) return "0s";
  const Unit* largest = &kUnits.back();
  for (const Unit& unit : kUnits) {
    if (cycles % unit.cycles == 0 && unit.cycles > largest->cycles) largest = &unit;
  }
  return std::to_string(cycles / largest->cycles) + std::string(largest->suffix);
}

sim::Cycle parseBounce(std::string_view text) {
  if (text == "off") return 0;
  const sim::Cycle bounce = parseDuration(text);
  if (bounce > kLongestBounce) throw BadInput(quote(text) + " is longer than a contact bounces (at most 1s)");
  return bounce;
}

}  // namespace common
