// Stream test plug-in in the queue model: free buffers wait in the stream's queued list; the
// SDK-like frame thread takes the oldest, writes a frame into its memory, keeps it as filled and
// signals readyEvent; HWEventGetData hands filled buffers out oldest first.
#include <deque>
#include <string>

#include "testcam.h"
#ifdef TESTCAM_STATISTICS
#include "tarsel.h"
#endif

namespace {

struct QueueStream {
    testcam::Config config;
    testcam::FrameThread frames;
    std::mutex mutex; // guards filled and frameNumber
    std::deque<HwBuffer*> filled;
    uint64_t frameNumber = 0;
};

QueueStream* state(HwStream* stream) {
    return static_cast<QueueStream*>(stream->producerHandle);
}

void completeOne(HwStream* stream, QueueStream* q) {
    if (!hwcommon::Running(stream)) return;
    {
        std::lock_guard<std::mutex> guard(q->mutex);
        if (q->config.frames && q->frameNumber >= q->config.frames) return; // fallen silent
    }
    HwBuffer* buffer = hwcommon::RemoveFirst(stream->queued);
    if (!buffer) return; // no free buffer: the frame is lost
    uint64_t frame;
    {
        std::lock_guard<std::mutex> guard(q->mutex);
        frame = ++q->frameNumber;
    }
    testcam::Fill(q->config, buffer->data, buffer->size, frame);
    buffer->frameId = frame;
    buffer->timestamp = testcam::NowNs();
    {
        std::lock_guard<std::mutex> guard(q->mutex);
        q->filled.push_back(buffer);
    }
    hwcommon::CountFrame(stream, buffer->index);
    if (stream->readyEvent) stream->readyEvent->Set();
}

} // namespace

HW_EXPORT int HWDevOpenDataStream(HwStream* stream, int deviceIndex, const char* configFile,
                                  void* deviceHandle, void* controlHandle) {
    if (!stream) return -1002;
    testcam::Record("open index=" + std::to_string(deviceIndex) + " config=" +
                    (configFile ? configFile : "(null)") + " device=" + testcam::Hex(deviceHandle) +
                    " control=" + testcam::Hex(controlHandle));
    auto* q = new QueueStream;
    q->config = testcam::ReadConfig();
    stream->producerHandle = q;
    return 0;
}

HW_EXPORT int HWDSAnnounceBuffer(HwStream* stream, uint64_t pixelFormat, uint64_t width,
                                 uint64_t height) {
    if (!stream) return -1002;
    if (QueueStream* q = state(stream))
        pixelFormat = testcam::AnnouncedFormat(q->config, pixelFormat);
    int status = hwcommon::QueueAnnounce(stream, pixelFormat, width, height);
    testcam::RecordAnnounce(pixelFormat, width, height, status);
    return status;
}

HW_EXPORT int HWDSStartAcquisition(HwStream* stream) {
    if (!stream) return -1002;
    QueueStream* q = state(stream);
    if (!q) return -1002;
    testcam::Record("start");
    if (q->config.startStatus) return q->config.startStatus;
    if (!q->frames.Started())
        q->frames.Start(q->config.periodUs, [stream, q] { completeOne(stream, q); });
    return 0;
}

HW_EXPORT int HWDSStopAcquisition(HwStream* stream) {
    if (!stream) return -1002;
    if (QueueStream* q = state(stream)) q->frames.Stop();
    return 0;
}

// Stops the frame thread and gives the filled buffers back to the stream's lists, where the
// core's stop finds and destroys them.
HW_EXPORT int HWDSClose(HwStream* stream) {
    if (!stream) return -1002;
    testcam::Record("close");
    QueueStream* q = state(stream);
    if (!q) return 0;
    q->frames.Stop();
    for (HwBuffer* buffer : q->filled)
        hwcommon::Append(stream->announced, buffer);
    stream->producerHandle = nullptr;
    delete q;
    return 0;
}

HW_EXPORT int HWEventGetData(HwStream* stream, void* record, size_t* size, uint32_t timeoutMs) {
    if (!stream || !record || !hwcommon::EventRecordSizeOk(size)) return -1002;
    QueueStream* q = state(stream);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (q) {
        {
            std::lock_guard<std::mutex> guard(q->mutex);
            if (!q->filled.empty()) {
                HwBuffer* buffer = q->filled.front();
                q->filled.pop_front();
                hwcommon::FillEventRecord(record, buffer);
                return 0;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || !stream->readyEvent) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        stream->readyEvent->Wait(static_cast<uint64_t>(left));
    }
    return -1011;
}

HW_EXPORT int HWDSQueueBuffer(HwStream* stream, HwBuffer* buffer) {
    return hwcommon::QueueBuffer(stream, buffer);
}

#ifdef TESTCAM_STATISTICS
HW_EXPORT int HWDSGetStatistics(HwStream* stream, TarselStreamStatistics* statistics) {
    if (!stream || !statistics) return -1002;
    *statistics = {static_cast<uint64_t>(hwcommon::FrameCounter(stream)), 1, 2, 3, 4, 5, 6};
    return 0;
}
#endif
