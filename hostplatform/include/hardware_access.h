// The host bench's side of the firmware's hardware seam: the same functions as on the chip,
// defined in fake_platform.cpp over the recording fakes instead of fixed addresses.
#pragma once

#include "hardware_seam.h"
