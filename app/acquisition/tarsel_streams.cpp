#include "acquisition/tarsel_streams.h"

namespace vyn {

HwStream* TarselStreams::streamNew(void* callback, void* context, HwDevice* device) {
    return StreamNew(callback, context, device);
}
int TarselStreams::streamRun(HwStream* stream) {
    return StreamRun(stream);
}
int TarselStreams::streamStop(HwStream* stream) {
    return StreamStop(stream);
}
int TarselStreams::streamDelete(HwStream* stream) {
    return StreamDelete(stream);
}
HwBuffer* TarselStreams::bufferNew(int size, void* data) {
    return BufferNew(size, data);
}
HwBuffer* TarselStreams::bufferPop(HwStream* stream, uint64_t timeoutMs) {
    return BufferPop(stream, timeoutMs);
}
int TarselStreams::bufferPush(HwStream* stream, HwBuffer* buffer) {
    return BufferPush(stream, buffer);
}
void* TarselStreams::bufferData(HwBuffer* buffer, size_t* size) {
    return BufferData(buffer, size);
}
int TarselStreams::getBufferInfo(HwBuffer* buffer, int command, int* type, void* value,
                                 size_t* size) {
    return GetBufferInfo(buffer, command, type, value, size);
}
int TarselStreams::saveImage(void* data, int width, int height, int pixelFormat, const char* path) {
    return SaveImage(data, width, height, pixelFormat, path);
}
int TarselStreams::streamGetStatistics(HwStream* stream, TarselStreamStatistics* statistics) {
    return StreamGetStatistics(stream, statistics);
}

} // namespace vyn
