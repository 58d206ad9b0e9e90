// --coverage FILE: an lcov tracefile of the image's own code as the run reached it.
#pragma once

#include <memory>

#include "sim/front_end.h"

namespace sim {

std::unique_ptr<frontend::FrontEndKind> coverageFrontEnd();

}  // namespace sim
