// tarsel_streams.h - StreamApi over the functions exported by libTarsel.so.
#ifndef VYN_ACQUISITION_TARSEL_STREAMS_H
#define VYN_ACQUISITION_TARSEL_STREAMS_H

#include "acquisition/stream_api.h"

namespace vyn {

class TarselStreams final : public StreamApi {
public:
    HwStream* streamNew(void* callback, void* context, HwDevice* device) override;
    int streamRun(HwStream* stream) override;
    int streamStop(HwStream* stream) override;
    int streamDelete(HwStream* stream) override;
    HwBuffer* bufferNew(int size, void* data) override;
    HwBuffer* bufferPop(HwStream* stream, uint64_t timeoutMs) override;
    int bufferPush(HwStream* stream, HwBuffer* buffer) override;
    void* bufferData(HwBuffer* buffer, size_t* size) override;
    int getBufferInfo(HwBuffer* buffer, int command, int* type, void* value, size_t* size) override;
    int saveImage(void* data, int width, int height, int pixelFormat, const char* path) override;
    int streamGetStatistics(HwStream* stream, TarselStreamStatistics* statistics) override;
};

} // namespace vyn

#endif
