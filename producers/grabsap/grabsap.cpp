// grabsap.cti: Camera Link images through a frame grabber of the acquisition-server SDK.
//
// The camera's registers go over its serial line (the Camera Link port of Tarsel); this plug-in
// carries only images. Buffers follow the ring model: the whole ring stays in `announced`, one
// buffer object spans the caller's payloads, and a transfer fills them in turn on the SDK's
// thread. A popped buffer is the transfer's most recent one; the grabber writes it again one
// ring cycle later, whether or not the caller has pushed it back.
//
// Stream record: producerSlot0 the acquisition, producerSlot2 the buffer object,
// producerHandle the transfer.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grabberstub.h"
#include "hwcommon.h"
#include "hwproducer.h"
#include "platform/debug.h"
#include "sdk/grabber/sap/sap.h"

namespace {

constexpr const char* kDefaultServer = "Xtium-CL_MX4_1";
// How long a stop waits for the transfer to end before it aborts it.
constexpr int kStopWaitMs = 500;

sap::Acquisition* AcquisitionOf(HwStream* stream) {
    return static_cast<sap::Acquisition*>(stream->producerSlot0);
}
sap::Buffer* BufferOf(HwStream* stream) {
    return static_cast<sap::Buffer*>(stream->producerSlot2);
}
sap::Transfer* TransferOf(HwStream* stream) {
    return static_cast<sap::Transfer*>(stream->producerHandle);
}

// Runs on the SDK's thread after every frame.
void TransferDone(void* context) {
    auto* stream = static_cast<HwStream*>(context);
    if (hwcommon::Running(stream)) hwcommon::CompleteFrame(stream);
}

void StopTransfer(sap::Transfer* transfer) {
    if (!transfer) return;
    transfer->Freeze();
    if (!transfer->Wait(kStopWaitMs)) transfer->Abort();
}

// Destroys and deletes the transfer and the buffer object of the stream.
void ReleaseTransfer(HwStream* stream) {
    if (sap::Transfer* transfer = TransferOf(stream)) {
        transfer->Destroy();
        delete transfer;
        stream->producerHandle = nullptr;
    }
    if (sap::Buffer* buffer = BufferOf(stream)) {
        buffer->Destroy();
        delete buffer;
        stream->producerSlot2 = nullptr;
    }
}

} // namespace

HW_GRABBER_STUB_ENTRY_POINTS()

// `index` counts the DALSA port identifiers from 0; the board behind identifier n is server
// n + 1 (server 0 is the host's own).
HW_EXPORT int HWEnsureGrabberServer(int index, char* text) {
    const int count = sap::GetServerCount();
    if (count <= 1 || !text) return GC_ERR_INVALID_VALUE;
    const int server = index + 1;
    if (server < 1 || server > count || sap::GetResourceCount(server, sap::kResourceAcq) < 1)
        return GC_ERR_INVALID_VALUE;
    char name[sap::kMaxServerName + 1] = {};
    if (!sap::GetServerName(server, name, sizeof name) || !*name) return GC_ERR_INVALID_VALUE;
    return std::strstr(text, name) ? GC_ERR_SUCCESS : GC_ERR_INVALID_VALUE;
}

HW_EXPORT int HWDevOpenDataStream(HwStream* stream, int deviceIndex, const char* configFile,
                                  void* /*deviceHandle*/, void* /*controlHandle*/) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    char server[sap::kMaxServerName + 1] = {};
    std::strncpy(server, kDefaultServer, sap::kMaxServerName);
    sap::GetServerName(deviceIndex, server, sizeof server);
    const int resources = sap::GetResourceCount(deviceIndex, sap::kResourceAcq);
    stream->producerSlot2 = nullptr;
    stream->producerHandle = nullptr;
    stream->producerSlot1 = nullptr;
    const sap::Location location(server, 0);
    if (resources < 1) return GC_ERR_SUCCESS; // nothing to acquire from: the stream times out
    const char* file = configFile ? configFile : "";
    auto* acquisition = AcquisitionOf(stream);
    if (acquisition) {
        acquisition->SetConfigFile(file);
    } else {
        acquisition = new sap::Acquisition(location, file);
    }
    if (!acquisition->Created() && !acquisition->Create()) {
        platform::DebugPrintf("grabsap: no acquisition on %s: %s\n", server,
                              acquisition->LastError().c_str());
        delete acquisition;
        stream->producerSlot0 = nullptr;
        return GC_ERR_NOT_IMPLEMENTED;
    }
    stream->producerSlot0 = acquisition;
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWDSClose(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    StopTransfer(TransferOf(stream));
    sap::Acquisition* acquisition = AcquisitionOf(stream);
    if (acquisition) acquisition->UnregisterCallback();
    ReleaseTransfer(stream);
    // The core gives every run a new stream record, so an acquisition kept here would never be
    // used again: it is released with the rest.
    if (acquisition) {
        acquisition->Destroy();
        delete acquisition;
        stream->producerSlot0 = nullptr;
    }
    stream->producerSlot1 = nullptr;
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWDSAnnounceBuffer(HwStream* stream, uint64_t pixelFormat, uint64_t width,
                                 uint64_t height) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    const auto n = static_cast<int64_t>(hwcommon::Count(stream->announced));
    if (n <= 0) return GC_ERR_INVALID_PARAMETER;
    {
        HwLockGuard guard(stream->counterLock);
        stream->frameCounter = 0;
    }
    ReleaseTransfer(stream);
    sap::Acquisition* acquisition = AcquisitionOf(stream);
    if (!acquisition) return GC_ERR_NOT_INITIALIZED;
    int32_t label = 0, format = 0, pixelsPerClock = 1;
    acquisition->GetParameter(sap::kPrmLabel, &label);
    acquisition->GetParameter(sap::kPrmOutputFormat, &format);
    acquisition->SetParameter(sap::kPrmCropLeft, 0);
    acquisition->SetParameter(sap::kPrmCropTop, 0);
    acquisition->SetParameter(sap::kPrmCropWidth, static_cast<int32_t>(width));
    acquisition->SetParameter(sap::kPrmCropHeight, static_cast<int32_t>(height));
    acquisition->GetParameter(sap::kPrmPixelsPerClock, &pixelsPerClock);
    if (pixelsPerClock > 0)
        acquisition->SetParameter(sap::kPrmHorizontalActive,
                                  static_cast<int32_t>(width / pixelsPerClock));

    // The buffer object writes width x height pixels of the format into every payload: a
    // payload smaller than that would be overrun, so it is refused.
    const uint64_t needed = width * height * static_cast<uint64_t>(sap::BytesPerPixel(format));
    std::vector<void*> addresses;
    bool fits = true;
    hwcommon::RingAnnounce(stream, pixelFormat, width, height, [&](HwBuffer& buffer, int64_t) {
        buffer.handle = reinterpret_cast<uintptr_t>(&buffer.index);
        addresses.push_back(buffer.data);
        if (!buffer.data || buffer.size < needed) fits = false;
    });
    if (!fits) {
        platform::DebugPrintf("grabsap: the buffers hold fewer than the %llu bytes of a frame.\n",
                              static_cast<unsigned long long>(needed));
        return GC_ERR_INVALID_PARAMETER;
    }
    auto buffer = std::make_unique<sap::Buffer>(
        static_cast<int>(addresses.size()), addresses.data(), static_cast<int>(width),
        static_cast<int>(height), format, sap::kBufferScatterGather);
    if (!buffer->Create()) {
        HWDSClose(stream);
        return GC_ERR_OUT_OF_MEMORY;
    }
    stream->producerSlot2 = buffer.release();
    auto transfer =
        std::make_unique<sap::Transfer>(acquisition, BufferOf(stream), TransferDone, stream);
    if (!transfer->Create()) {
        HWDSClose(stream);
        return GC_ERR_OUT_OF_MEMORY;
    }
    stream->producerHandle = transfer.release();
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWDSGetBufferInfo(HwStream* stream) {
    return stream ? GC_ERR_SUCCESS : GC_ERR_NOT_INITIALIZED;
}

HW_EXPORT int HWDSStartAcquisition(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    if (sap::Transfer* transfer = TransferOf(stream)) transfer->Grab();
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWDSStopAcquisition(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    StopTransfer(TransferOf(stream));
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWEventGetData(HwStream* stream, void* record, size_t* size, uint32_t timeoutMs) {
    if (!stream || !record || !hwcommon::EventRecordSizeOk(size)) return GC_ERR_NOT_INITIALIZED;
    if (!stream->readyEvent || !stream->readyEvent->Wait(timeoutMs)) return GC_ERR_TIMEOUT;
    sap::Buffer* ring = BufferOf(stream);
    if (!ring) return GC_ERR_TIMEOUT;
    HwBuffer* buffer = hwcommon::RingFind(stream, ring->GetIndex());
    if (!buffer) return GC_ERR_TIMEOUT;
    hwcommon::FillEventRecord(record, buffer);
    buffer->frameId = static_cast<uint64_t>(hwcommon::FrameCounter(stream));
    buffer->timestamp = 0;
    return GC_ERR_SUCCESS;
}

// The transfer cycles through the ring by itself: a push only checks the buffer.
HW_EXPORT int HWDSQueueBuffer(HwStream* stream, HwBuffer* buffer) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    if (!buffer || buffer->handle == 0) return GC_ERR_SUCCESS;
    return static_cast<int32_t>(buffer->index) < 0 ? GC_ERR_INVALID_PARAMETER : GC_ERR_SUCCESS;
}
