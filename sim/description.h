// The camera's GenICam description (sim/camera.xml), embedded into the library at build time.
#pragma once

#include <string_view>

namespace sim {

std::string_view CameraDescription();

} // namespace sim
