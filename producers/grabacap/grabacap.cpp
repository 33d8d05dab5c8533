// grabacap.cti: Camera Link images through a frame grabber of the board SDK (sdk/grabber/acap).
//
// The camera's registers go over its serial line (the Camera Link port of Tarsel); this plug-in
// carries only images. Buffers follow the ring model: the whole ring stays in `announced`, its
// payloads are the board's ring slots 1 ... n, and the board's frame-end event names the slot it
// has filled. A popped buffer is the most recently filled one; the board writes it again one
// ring cycle later, whether or not the caller has pushed it back.
//
// Stream record: producerSlot1 the channel number (always 1), producerHandle the board handle,
// lastIndex the index of the last filled buffer, frameCounter the board's frame count.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "grabberstub.h"
#include "hwcommon.h"
#include "hwproducer.h"
#include "platform/debug.h"
#include "sdk/grabber/acap/acap.h"

namespace {

constexpr int kChannel = 1;
// The events asked for; only frame end is acted on.
constexpr uint32_t kEvents = acap::kEventFrameStart | acap::kEventFrameEnd;

acap::Board BoardOf(const HwStream* stream) {
    return stream->producerHandle;
}
int ChannelOf(const HwStream* stream) {
    return static_cast<int>(reinterpret_cast<intptr_t>(stream->producerSlot1));
}

// Runs on the board's frame thread. Buffer number b is ring slot b, that is index b - 1; the
// board reports the last slot as 0.
void FrameEvent(acap::Board board, int channel, uint32_t event, uint64_t frameCount,
                int32_t bufferNumber, void* context) {
    auto* stream = static_cast<HwStream*>(context);
    if (event != acap::kEventFrameEnd || !hwcommon::Running(stream)) return;
    int64_t index = int64_t{bufferNumber} - 1;
    if (bufferNumber == 0) {
        uint64_t ring = 0;
        if (!acap::GetInfo(board, channel, acap::kInfoRingSize, &ring) || ring == 0) return;
        index = static_cast<int64_t>(ring) - 1;
    }
    {
        HwLockGuard guard(stream->counterLock);
        stream->frameCounter = static_cast<int64_t>(frameCount);
        stream->lastIndex = index;
    }
    if (stream->readyEvent) stream->readyEvent->Set();
}

void PrintLastError(int channel) {
    acap::ErrorInfo error;
    acap::GetLastError(&error);
    std::printf("%s(%s)\nChannel=%d\nCommon=%08x\nBoard=%08x\nExtend=%08x\n", error.function,
                error.text, channel, error.common, error.board, error.extend);
    std::fflush(stdout);
}

} // namespace

HW_GRABBER_STUB_ENTRY_POINTS()

// Board `index` serves the identifier when its channel 1 opens; the identifier is not examined.
HW_EXPORT int HWEnsureGrabberServer(int index, char* /*text*/) {
    acap::BoardInfo info;
    if (!acap::GetBoardInfo(&info) || info.count <= 0) return GC_ERR_NOT_INITIALIZED;
    if (index < 0 || index >= info.count) return GC_ERR_NOT_INITIALIZED;
    acap::Board board = acap::OpenBoard(info.boards[index].name, index, kChannel);
    if (!board) return GC_ERR_NOT_INITIALIZED;
    acap::CloseBoard(board);
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWDevOpenDataStream(HwStream* stream, int deviceIndex, const char* configFile,
                                  void* /*deviceHandle*/, void* /*controlHandle*/) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    acap::BoardInfo info;
    acap::GetBoardInfo(&info);
    stream->producerSlot1 = reinterpret_cast<void*>(static_cast<intptr_t>(kChannel));
    const char* name =
        deviceIndex >= 0 && deviceIndex < info.count ? info.boards[deviceIndex].name : nullptr;
    acap::Board board = acap::OpenBoard(name, deviceIndex, kChannel);
    if (!board) {
        acap::ErrorInfo error;
        acap::GetLastError(&error);
        platform::DebugPrintf("grabacap: board %d: %s\n", deviceIndex, error.text);
        return GC_ERR_NOT_INITIALIZED;
    }
    stream->producerHandle = board;
    // A board without a usable configuration stays open (HWDSClose closes it) but never
    // grabs: its parameters cannot be applied.
    if (!acap::SelectConfigFile(board, kChannel, configFile ? configFile : "")) {
        acap::ErrorInfo error;
        acap::GetLastError(&error);
        platform::DebugPrintf("grabacap: %s\n", error.text);
        return GC_ERR_RESOURCE_IN_USE;
    }
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWDSStopAcquisition(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    // Unregistered even when the stop fails: the callback must not outlive the stream.
    const bool stopped = acap::StopGrab(BoardOf(stream), ChannelOf(stream));
    const bool unregistered = acap::UnregisterEvent(BoardOf(stream), ChannelOf(stream));
    return stopped && unregistered ? GC_ERR_SUCCESS : GC_ERR_INVALID_PARAMETER;
}

HW_EXPORT int HWDSClose(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    if (acap::Board board = BoardOf(stream)) {
        HWDSStopAcquisition(stream);
        acap::SetInfo(board, ChannelOf(stream), acap::kInfoBufferAddress, 0, 0);
        acap::CloseBoard(board);
    }
    stream->producerHandle = nullptr;
    stream->producerSlot1 = nullptr;
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWDSAnnounceBuffer(HwStream* stream, uint64_t pixelFormat, uint64_t width,
                                 uint64_t height) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    const auto n = static_cast<int64_t>(hwcommon::Count(stream->announced));
    if (n <= 0) return GC_ERR_INVALID_PARAMETER;
    acap::Board board = BoardOf(stream);
    const int channel = ChannelOf(stream);
    if (!acap::SetInfo(board, channel, acap::kInfoRingSize, static_cast<uint64_t>(n)))
        return GC_ERR_INVALID_PARAMETER;

    // The board writes width x height pixels of its configuration's depth into every slot: a
    // payload smaller than that would be overrun, so it is refused.
    uint64_t bits = 8;
    acap::GetInfo(board, channel, acap::kInfoBitsPerPixel, &bits);
    const uint64_t needed = width * height * ((bits + 7) / 8);
    std::vector<HwBuffer*> ring;
    bool fits = true;
    hwcommon::RingAnnounce(stream, pixelFormat, width, height, [&](HwBuffer& buffer, int64_t) {
        buffer.handle = reinterpret_cast<uintptr_t>(&buffer.index);
        ring.push_back(&buffer);
        if (!buffer.data || buffer.size < needed) fits = false;
    });
    if (!fits) {
        platform::DebugPrintf("grabacap: the buffers hold fewer than the %llu bytes of a frame.\n",
                              static_cast<unsigned long long>(needed));
        return GC_ERR_INVALID_PARAMETER;
    }
    bool ok = acap::SetInfo(board, channel, acap::kInfoWidth, width) &&
              acap::SetInfo(board, channel, acap::kInfoHeight, height) &&
              acap::SetInfo(board, channel, acap::kInfoOffsetY, 0) &&
              acap::SetInfo(board, channel, acap::kInfoOffsetX, 0) &&
              acap::SetInfo(board, channel, acap::kInfoBufferWidth, width) &&
              acap::SetInfo(board, channel, acap::kInfoBufferHeight, height);
    for (size_t i = 0; ok && i < ring.size(); ++i)
        ok = acap::SetInfo(board, channel, acap::kInfoBufferAddress,
                           reinterpret_cast<uintptr_t>(ring[i]->data), static_cast<int>(i + 1));
    if (!ok || !acap::ApplyParameters(board, channel)) {
        acap::ErrorInfo error;
        acap::GetLastError(&error);
        platform::DebugPrintf("grabacap: %s: %s\n", error.function, error.text);
        return GC_ERR_INVALID_PARAMETER;
    }
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWDSGetBufferInfo(HwStream* stream) {
    return stream ? GC_ERR_SUCCESS : GC_ERR_NOT_INITIALIZED;
}

HW_EXPORT int HWDSStartAcquisition(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    acap::Board board = BoardOf(stream);
    const int channel = ChannelOf(stream);
    if (!acap::RegisterEvent(board, channel, kEvents, FrameEvent, stream) ||
        !acap::StartGrab(board, channel, 0)) {
        PrintLastError(channel);
        return GC_ERR_INVALID_PARAMETER;
    }
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWEventGetData(HwStream* stream, void* record, size_t* size, uint32_t timeoutMs) {
    if (!stream || !record || !hwcommon::EventRecordSizeOk(size)) return GC_ERR_NOT_INITIALIZED;
    if (!stream->readyEvent || !stream->readyEvent->Wait(timeoutMs)) return GC_ERR_TIMEOUT;
    int64_t index = 0, frames = 0;
    {
        // One read of both, so that the frame id belongs to the buffer handed out.
        HwLockGuard guard(stream->counterLock);
        index = stream->lastIndex;
        frames = stream->frameCounter;
    }
    HwBuffer* buffer = hwcommon::RingFind(stream, index);
    if (!buffer) return GC_ERR_TIMEOUT;
    hwcommon::FillEventRecord(record, buffer);
    buffer->frameId = static_cast<uint64_t>(frames);
    buffer->timestamp = 0;
    return GC_ERR_SUCCESS;
}

// The board cycles through the ring by itself: a push only checks the buffer.
HW_EXPORT int HWDSQueueBuffer(HwStream* stream, HwBuffer* buffer) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    if (!buffer || buffer->handle == 0) return GC_ERR_SUCCESS;
    return static_cast<int32_t>(buffer->index) < 0 ? GC_ERR_INVALID_PARAMETER : GC_ERR_SUCCESS;
}
