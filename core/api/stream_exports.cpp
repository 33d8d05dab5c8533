// Exported functions of streams and buffers.
//
// Null handles never reach an object: a null stream gives -1002 (as StreamRun's does), a null
// buffer -1006, and the functions that return a handle or pointer give null.
#include "core/stream/hwbuffer.h"
#include "core/stream/hwstream.h"
#include "tarsel.h"

using namespace tarsel;

extern "C" {

TARSEL_API HwStream* StreamNew(void* callback, void* context, HwDevice* device) {
    try {
        return NewStream(device, reinterpret_cast<StreamCallbackFn>(callback), context);
    } catch (...) {
        return nullptr;
    }
}

TARSEL_API int StreamRun(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    try {
        return stream->Run();
    } catch (...) {
        return GC_ERR_ERROR;
    }
}

TARSEL_API int StreamStop(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    try {
        return stream->Stop();
    } catch (...) {
        return GC_ERR_ERROR;
    }
}

TARSEL_API int StreamGetStatistics(HwStream* stream, TarselStreamStatistics* statistics) {
    if (!stream || !statistics) return GC_ERR_NOT_INITIALIZED;
    try {
        auto* base = dynamic_cast<HwStreamBase*>(stream);
        return base ? base->Statistics(statistics) : GC_ERR_NOT_IMPLEMENTED;
    } catch (...) {
        return GC_ERR_ERROR;
    }
}

TARSEL_API HwBuffer* BufferNew(int size, void* data) {
    return NewBuffer(size, data);
}

TARSEL_API HwBuffer* BufferPop(HwStream* stream, uint64_t timeoutMs) {
    if (!stream) return nullptr;
    try {
        return stream->Pop(timeoutMs);
    } catch (...) {
        return nullptr;
    }
}

TARSEL_API int BufferPush(HwStream* stream, HwBuffer* buffer) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    if (!buffer) return GC_ERR_INVALID_HANDLE;
    try {
        stream->Push(buffer);
        return GC_ERR_SUCCESS;
    } catch (...) {
        return GC_ERR_ERROR;
    }
}

TARSEL_API void* BufferData(HwBuffer* buffer, size_t* bufferSize) {
    if (!buffer) {
        if (bufferSize) *bufferSize = 0;
        return nullptr;
    }
    if (bufferSize) *bufferSize = static_cast<size_t>(buffer->size);
    return buffer->data;
}

TARSEL_API int GetBufferInfo(HwBuffer* buffer, int command, int* type, void* value, size_t* size) {
    if (!buffer) return GC_ERR_INVALID_HANDLE;
    return BufferInfo(*buffer, command, type, value, size);
}

} // extern "C"
