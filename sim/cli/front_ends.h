// The front ends pendravine-sim offers, in the order they declare their options, plan, open,
// work each slice and close.
#pragma once

#include "options.h"

namespace cli {

FrontEndKinds frontEndKinds(const Options& options);

}  // namespace cli
