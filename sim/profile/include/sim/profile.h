// --profile FILE: where the run's cycles went, by function, line, call and handler.
#pragma once

#include <memory>

#include "sim/front_end.h"

namespace sim {

std::unique_ptr<frontend::FrontEndKind> profileFrontEnd();

}  // namespace sim
