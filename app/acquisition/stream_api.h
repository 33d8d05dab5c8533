// stream_api.h - the stream, buffer and image-file functions of the camera library.
//
// Acquisition, the capture panel and the view reach libTarsel.so's streams and its image
// writer only through StreamApi. The methods mirror the exported C functions one to one, so
// the production binding (TarselStreams) only forwards and tests can put a stand-in behind
// the pipeline (a frame source, or a writer that reports a full disk).
#ifndef VYN_ACQUISITION_STREAM_API_H
#define VYN_ACQUISITION_STREAM_API_H

#include <tarsel.h>

#include <cstddef>
#include <cstdint>

namespace vyn {

class StreamApi {
public:
    virtual ~StreamApi() = default;

    virtual HwStream* streamNew(void* callback, void* context, HwDevice* device) = 0;
    virtual int streamRun(HwStream* stream) = 0;
    virtual int streamStop(HwStream* stream) = 0;
    virtual int streamDelete(HwStream* stream) = 0;
    virtual HwBuffer* bufferNew(int size, void* data) = 0;
    virtual HwBuffer* bufferPop(HwStream* stream, uint64_t timeoutMs) = 0;
    virtual int bufferPush(HwStream* stream, HwBuffer* buffer) = 0;
    virtual void* bufferData(HwBuffer* buffer, size_t* size) = 0;
    virtual int getBufferInfo(HwBuffer* buffer, int command, int* type, void* value,
                              size_t* size) = 0;
    virtual int saveImage(void* data, int width, int height, int pixelFormat, const char* path) = 0;
    // The stream's transport counters; -1003 when its plug-in keeps none.
    virtual int streamGetStatistics(HwStream* stream, TarselStreamStatistics* statistics) = 0;

    // An 8-byte buffer information value; `fallback` when the library refuses it.
    uint64_t bufferInfo(HwBuffer* buffer, int command, uint64_t fallback = 0);
};

} // namespace vyn

#endif
