// Placeholder until the emulated camera lands.
#include "sdk/gev/emulated.h"

namespace gev::emu {

std::vector<std::shared_ptr<EmulatedCamera>> Devices() {
    return {};
}

} // namespace gev::emu
