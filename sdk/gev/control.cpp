// Placeholder until the control channel lands.
#include "sdk/gev/device.h"

namespace gev {

GEV_STATUS Control::Open(const Endpoint&, uint32_t, GEV_MESSAGE_FN, std::unique_ptr<Control>*) {
    return GEV_STATUS_NOT_IMPLEMENTED;
}

} // namespace gev
