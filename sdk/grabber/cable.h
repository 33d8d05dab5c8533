// The engine's own cables (internal to the engine).
#pragma once

#include "sdk/grabber/board.h"

namespace grabber {

// The simulated camera behind serial index `serialIndex` of clsersim.so.
std::shared_ptr<Cable> SimulatedCameraCable(uint32_t serialIndex);

} // namespace grabber
