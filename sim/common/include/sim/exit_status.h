// What pendravine-sim's exit status tells a script.
#pragma once

namespace common {

inline constexpr int kExitOk = 0;          // ran to the end; every expectation met
inline constexpr int kExitFailed = 1;      // an expectation failed
inline constexpr int kExitBadInput = 2;    // refused before anything ran
inline constexpr int kExitStopped = 3;     // parked, trapped, stalled, or stopped by --strict
inline constexpr int kExitOutputLost = 4;  // an output file could not be written: what it holds is not the run's
inline constexpr int kExitTimeout = 42;    // --timeout ran out (the usual convention)
inline constexpr int kExitInterrupted = 130;  // Ctrl-C before the checks decided (128 + SIGINT)

}  // namespace common
