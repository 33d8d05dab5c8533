#include "acquisition/stream_api.h"

namespace vyn {

uint64_t StreamApi::bufferInfo(HwBuffer* buffer, int command, uint64_t fallback) {
    int type = 0;
    uint64_t value = 0;
    size_t size = sizeof value;
    return getBufferInfo(buffer, command, &type, &value, &size) == 0 ? value : fallback;
}

} // namespace vyn
