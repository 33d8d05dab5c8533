#include "core/stream/hwbuffer.h"

#include <new>

#include "core/base/copyout.h"
#include "tarsel.h"

namespace tarsel {

HwBuffer* NewBuffer(int size, void* memory) {
    // The size is widened to 64 bits; a negative one would become an enormous capacity.
    if (size < 0) return nullptr;
    auto* buffer = new (std::nothrow) HwBuffer;
    if (!buffer) return nullptr;
    buffer->size = static_cast<uint64_t>(size);
    if (memory) {
        buffer->external = 1;
        buffer->data = memory;
        return buffer;
    }
    buffer->external = 0;
    buffer->data = new (std::nothrow) uint8_t[static_cast<size_t>(size)]();
    if (!buffer->data) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

int BufferInfo(const HwBuffer& buffer, int command, int* type, void* value, size_t* size) {
    int dataType = 0;
    uint64_t word = 0;
    switch (command) {
    case TARSEL_BUFFER_INFO_BASE:
        dataType = INFO_DATATYPE_PTR;
        break;
    case TARSEL_BUFFER_INFO_SIZE:
        dataType = INFO_DATATYPE_SIZET;
        word = buffer.size;
        break;
    case TARSEL_BUFFER_INFO_TIMESTAMP:
        dataType = INFO_DATATYPE_UINT64;
        word = buffer.timestamp;
        break;
    case TARSEL_BUFFER_INFO_WIDTH:
        dataType = INFO_DATATYPE_SIZET;
        word = buffer.width;
        break;
    case TARSEL_BUFFER_INFO_HEIGHT:
        dataType = INFO_DATATYPE_SIZET;
        word = buffer.height;
        break;
    case TARSEL_BUFFER_INFO_FRAME_ID:
        dataType = INFO_DATATYPE_UINT64;
        word = buffer.frameId;
        break;
    case TARSEL_BUFFER_INFO_PIXEL_FORMAT:
        dataType = INFO_DATATYPE_UINT64;
        word = buffer.pixelFormat;
        break;
    default:
        return GC_ERR_NOT_IMPLEMENTED;
    }
    if (type) *type = dataType;
    if (command == TARSEL_BUFFER_INFO_BASE) {
        // A buffer without memory has no payload to copy.
        const size_t n = buffer.data ? static_cast<size_t>(buffer.size) : 0;
        return CopyOut(value, size, buffer.data, n);
    }
    return CopyOut(value, size, &word, sizeof word);
}

} // namespace tarsel
