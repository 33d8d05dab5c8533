// Placeholder until the stream receiver lands.
#include "sdk/gev/device.h"

namespace gev {

GEV_STATUS Stream::Open(Control&, uint32_t, uint16_t, uint32_t, std::unique_ptr<Stream>*) {
    return GEV_STATUS_NOT_IMPLEMENTED;
}

} // namespace gev
