// Stream test plug-in in the ring model, like a frame grabber: the announced buffers form a ring
// registered once; the SDK-like frame thread writes the elements in ring order on its own,
// records the completed element in lastIndex and signals readyEvent; HWEventGetData finds the
// buffer of that index. Buffers are not re-armed, so a slow caller sees the ring wrap.
#include <string>
#include <vector>

#include "testcam.h"

namespace {

struct Element {
    void* data;
    uint64_t size;
};

struct RingStream {
    testcam::Config config;
    testcam::FrameThread frames;
    std::vector<Element> ring; // written at announce, before the frame thread starts
    uint64_t next = 0;         // frame thread only
};

RingStream* state(HwStream* stream) {
    return static_cast<RingStream*>(stream->producerHandle);
}

void completeOne(HwStream* stream, RingStream* r) {
    if (!hwcommon::Running(stream) || r->ring.empty()) return;
    const uint64_t frame = r->next++;
    const size_t index = static_cast<size_t>(frame % r->ring.size());
    testcam::Fill(r->config, r->ring[index].data, r->ring[index].size, frame + 1);
    hwcommon::CountFrame(stream, static_cast<int64_t>(index));
    if (stream->readyEvent) stream->readyEvent->Set();
}

} // namespace

HW_EXPORT int HWDevOpenDataStream(HwStream* stream, int deviceIndex, const char* configFile,
                                  void* deviceHandle, void* controlHandle) {
    if (!stream) return -1002;
    testcam::Record("open index=" + std::to_string(deviceIndex) + " config=" +
                    (configFile ? configFile : "(null)") + " device=" + testcam::Hex(deviceHandle) +
                    " control=" + testcam::Hex(controlHandle));
    auto* r = new RingStream;
    r->config = testcam::ReadConfig();
    stream->producerHandle = r;
    return 0;
}

HW_EXPORT int HWDSAnnounceBuffer(HwStream* stream, uint64_t pixelFormat, uint64_t width,
                                 uint64_t height) {
    if (!stream) return -1002;
    RingStream* r = state(stream);
    if (!r) return -1002;
    pixelFormat = testcam::AnnouncedFormat(r->config, pixelFormat);
    std::vector<Element> ring;
    int status = hwcommon::RingAnnounce(stream, pixelFormat, width, height,
                                        [&ring](HwBuffer& buffer, int64_t) {
                                            ring.push_back({buffer.data, buffer.size});
                                        });
    if (status == 0) r->ring = std::move(ring);
    testcam::RecordAnnounce(pixelFormat, width, height, status);
    return status;
}

HW_EXPORT int HWDSStartAcquisition(HwStream* stream) {
    if (!stream) return -1002;
    RingStream* r = state(stream);
    if (!r) return -1002;
    testcam::Record("start");
    if (r->config.startStatus) return r->config.startStatus;
    if (!r->frames.Started())
        r->frames.Start(r->config.periodUs, [stream, r] { completeOne(stream, r); });
    return 0;
}

HW_EXPORT int HWDSStopAcquisition(HwStream* stream) {
    if (!stream) return -1002;
    if (RingStream* r = state(stream)) r->frames.Stop();
    return 0;
}

HW_EXPORT int HWDSClose(HwStream* stream) {
    if (!stream) return -1002;
    testcam::Record("close");
    RingStream* r = state(stream);
    if (!r) return 0;
    r->frames.Stop();
    stream->producerHandle = nullptr;
    delete r;
    return 0;
}

HW_EXPORT int HWEventGetData(HwStream* stream, void* record, size_t* size, uint32_t timeoutMs) {
    if (!stream || !record || !hwcommon::EventRecordSizeOk(size)) return -1002;
    if (!stream->readyEvent || !stream->readyEvent->Wait(timeoutMs)) return -1011;
    HwBuffer* buffer = hwcommon::RingFind(stream, hwcommon::LastIndex(stream));
    if (!buffer) return -1009;
    buffer->frameId = static_cast<uint64_t>(hwcommon::FrameCounter(stream));
    buffer->timestamp = testcam::NowNs();
    hwcommon::FillEventRecord(record, buffer);
    return 0;
}

// The ring cycles by itself: a push only validates the buffer.
HW_EXPORT int HWDSQueueBuffer(HwStream* stream, HwBuffer* buffer) {
    if (!stream) return -1002;
    if (!buffer || buffer->handle == 0) return 0;
    if (static_cast<int32_t>(buffer->index) < 0 ||
        static_cast<uint64_t>(static_cast<int32_t>(buffer->index)) >=
            hwcommon::Count(stream->announced))
        return -1009;
    return 0;
}
