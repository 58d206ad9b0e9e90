// --itm FILE: what the program writes to an ITM stimulus port, as its bytes.
#pragma once

#include <memory>

#include "sim/front_end.h"

namespace sim {

std::unique_ptr<frontend::FrontEndKind> itmFrontEnd();

}  // namespace sim
