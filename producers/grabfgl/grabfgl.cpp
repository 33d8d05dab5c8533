// grabfgl.cti: Camera Link cameras on the boards of the ordinal-imported board library
// (sdk/grabber/fgl). Every library call goes through the entry point its ordinal resolves to.
//
// The camera's registers are reached over its serial line by Tarsel's Camera Link port; this
// plug-in carries only the image path. Buffers follow the ring model: the whole ring stays in
// `announced` as the library's sub-buffers 0 … n − 1. Images are pulled: HWEventGetData waits in
// the library for the next image, whose number k names sub-buffer (k − 1) mod n. A handed-out
// sub-buffer stays out of the grabber's ring until HWDSQueueBuffer re-queues it.
//
// Stream record: producerHandle holds the grabber, producerSlot2 the memory head; frameCounter
// counts images handed out and lastIndex is the sub-buffer of the last one.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "gentl_codes.h"
#include "grabberstub.h"
#include "hwcommon.h"
#include "hwproducer.h"
#include "sdk/grabber/fgl/fgl.h"

namespace {

constexpr uint32_t kPort = 0; // the camera port of a board
// Board types by the applet family their configurations are made for.
constexpr int kMe4Types[] = {163, 2609, 2624, 2625, 2626, 2628, 2629};
constexpr int kMe5Types[] = {1872, 1873, 1876, 2648, 2650, 29968, 29969, 30016, 30017};
// The configuration name Tarsel hands over holds at most this many characters.
constexpr size_t kMaxConfigName = 255;
// The library waits whole seconds; a shorter wait than this misses images of slow cameras.
constexpr uint32_t kMinWaitSeconds = 2;

// Calls the library's entry point `Ordinal`; one the library lacks fails (null or -1).
template <int Ordinal, typename... Args> auto Call(Args... args) {
    using Fn = typename fgl::Entry<Ordinal>::Fn;
    using Result = std::invoke_result_t<Fn, Args...>;
    const Fn fn = fgl::Resolve<Ordinal>();
    if (!fn) {
        if constexpr (std::is_pointer_v<Result>)
            return Result{};
        else
            return Result{-1};
    }
    return fn(args...);
}

// The grabber and the memory head, which HWEventGetData reads on the popping thread.
fgl::Grabber* StreamGrabber(HwStream* stream) {
    return static_cast<fgl::Grabber*>(hwcommon::LoadSlot(stream->producerHandle));
}

void SetStreamGrabber(HwStream* stream, fgl::Grabber* grabber) {
    hwcommon::StoreSlot(stream->producerHandle, grabber);
}

fgl::MemoryHead* StreamHead(HwStream* stream) {
    return static_cast<fgl::MemoryHead*>(hwcommon::LoadSlot(stream->producerSlot2));
}

void SetStreamHead(HwStream* stream, fgl::MemoryHead* head) {
    hwcommon::StoreSlot(stream->producerSlot2, head);
}

void ResetCounters(HwStream* stream) {
    HwLockGuard guard(stream->counterLock);
    stream->frameCounter = 0;
    stream->lastIndex = 0;
}

int64_t RingSize(HwStream* stream) {
    return static_cast<int64_t>(hwcommon::Count(stream->announced));
}

// The number of boards, which the library reports as decimal text; false when it cannot.
bool BoardCount(int* count) {
    char text[32] = {};
    uint32_t size = sizeof text;
    if (Call<fgl::kOrdBoardInfo>(0, fgl::kQueryBoardCount, text, &size) < 0) return false;
    text[sizeof text - 1] = '\0';
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < 0 || value > INT_MAX) return false;
    *count = static_cast<int>(value);
    return true;
}

// The applet configuration a board of `type` runs, or null for a type no applet is made for.
const char* Applet(int type) {
    if (std::find(std::begin(kMe4Types), std::end(kMe4Types), type) != std::end(kMe4Types))
        return "ME4.mcf";
    if (std::find(std::begin(kMe5Types), std::end(kMe5Types), type) != std::end(kMe5Types))
        return "ME5.mcf";
    return nullptr;
}

// The grabber's file: the configuration name up to its ".mcf" (the whole name without one),
// then the applet's.
std::string GrabberFile(std::string_view configuration, const char* applet) {
    return std::string(configuration.substr(0, configuration.find(".mcf"))) + applet;
}

// Takes every sub-buffer out of the memory head and frees it.
void FreeHead(HwStream* stream, fgl::Grabber* grabber) {
    fgl::MemoryHead* head = StreamHead(stream);
    if (!head) return;
    const int64_t n = RingSize(stream);
    for (int64_t i = 0; i < n; ++i)
        Call<fgl::kOrdRemoveSubBuffer>(grabber, head, i);
    Call<fgl::kOrdFreeMemoryHead>(grabber, head);
    SetStreamHead(stream, nullptr);
}

// The payload size of the first buffer of the ring (0 when there is none).
uint64_t FirstBufferSize(HwStream* stream) {
    HwLockGuard guard(stream->announced.lock);
    const auto* first = stream->announced.sentinel.next;
    if (first == &stream->announced.sentinel || !first->value) return 0;
    return first->value->size;
}

// Parameter 300111 carries a factor in bits 24..27; -1 when it cannot be read.
int64_t PixelFactor(fgl::Grabber* grabber) {
    uint64_t value = 0;
    if (!grabber ||
        Call<fgl::kOrdGetParameter>(grabber, fgl::kParamPixelFormat, &value, kPort) != fgl::kOk)
        return -1;
    return static_cast<int64_t>((value >> 24) & 0xF);
}

} // namespace

HW_GRABBER_STUB_ENTRY_POINTS()

// Every index below the board count names a board of this plug-in; the identifier is not
// examined.
HW_EXPORT int HWEnsureGrabberServer(int index, char* /*text*/) {
    int count = 0;
    if (!BoardCount(&count)) return GC_ERR_INVALID_VALUE;
    return index >= 0 && index < count ? GC_ERR_SUCCESS : GC_ERR_INVALID_PARAMETER;
}

// Opens board `deviceIndex` with the grabber file of its applet family, formed from the
// configuration name.
HW_EXPORT int HWDevOpenDataStream(HwStream* stream, int deviceIndex, const char* configFile,
                                  void* /*deviceHandle*/, void* /*controlHandle*/) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    int count = 0;
    if (!BoardCount(&count)) return GC_ERR_INVALID_VALUE;
    if (deviceIndex < 0 || deviceIndex >= count) return GC_ERR_INVALID_PARAMETER;
    const char* applet = Applet(Call<fgl::kOrdBoardType>(deviceIndex));
    if (!applet) return GC_ERR_INVALID_VALUE;
    if (!configFile) return GC_ERR_NOT_INITIALIZED;
    // Read no further than a name Tarsel can hand over: a longer one is refused, not cut.
    const size_t length = strnlen(configFile, kMaxConfigName + 1);
    if (length > kMaxConfigName) return GC_ERR_INVALID_PARAMETER;
    const std::string file = GrabberFile(std::string_view(configFile, length), applet);
    fgl::Grabber* grabber = Call<fgl::kOrdOpenGrabber>(file.c_str(), deviceIndex);
    if (!grabber) return GC_ERR_NOT_INITIALIZED;
    SetStreamGrabber(stream, grabber);
    return GC_ERR_SUCCESS;
}

// Ring model: buffer i becomes sub-buffer i of a memory head sized by the first buffer (its
// handle: the address of its index member); the window follows the camera's width and height.
HW_EXPORT int HWDSAnnounceBuffer(HwStream* stream, uint64_t pixelFormat, uint64_t width,
                                 uint64_t height) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    fgl::Grabber* grabber = StreamGrabber(stream);
    const int64_t factor = PixelFactor(grabber);
    const int64_t n = RingSize(stream);
    if (n <= 0) return GC_ERR_INVALID_PARAMETER;
    if (!grabber) return GC_ERR_NOT_INITIALIZED;
    FreeHead(stream, grabber); // a ring announced before
    fgl::MemoryHead* head = Call<fgl::kOrdAllocMemoryHead>(grabber, FirstBufferSize(stream), n);
    if (!head) {
        Call<fgl::kOrdFreeGrabber>(grabber);
        SetStreamGrabber(stream, nullptr);
        return GC_ERR_ABORT;
    }
    int result = GC_ERR_SUCCESS;
    hwcommon::RingAnnounce(stream, pixelFormat, width, height,
                           [&](HwBuffer& buffer, int64_t index) {
                               buffer.handle = reinterpret_cast<uintptr_t>(&buffer.index);
                               if (Call<fgl::kOrdAddSubBuffer>(grabber, head, buffer.data, index,
                                                               buffer.size) != fgl::kOk)
                                   result = GC_ERR_INVALID_PARAMETER;
                           });
    Call<fgl::kOrdSetParameter>(grabber, fgl::kParamWidth, width, kPort);
    Call<fgl::kOrdSetParameter>(grabber, fgl::kParamHeight, height, kPort);
    if (factor > 1) {
        // 32-bit arithmetic, as the grabber holds the value.
        const auto w = static_cast<uint32_t>(width);
        const uint32_t alignment = (static_cast<uint32_t>(factor) + w - 1) & (0u - w);
        Call<fgl::kOrdSetParameter>(grabber, fgl::kParamLineAlignment, uint64_t{alignment}, kPort);
    }
    SetStreamHead(stream, head);
    return result;
}

// Not needed by Tarsel; nothing to check, whatever the stream.
HW_EXPORT int HWDSGetBufferInfo(HwStream* /*stream*/) {
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWDSStartAcquisition(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    ResetCounters(stream);
    if (Call<fgl::kOrdStartAcquisition>(StreamGrabber(stream), kPort, fgl::kFramesUnlimited,
                                        fgl::kStartBlocking, StreamHead(stream)) < 0)
        return GC_ERR_NOT_INITIALIZED;
    return GC_ERR_SUCCESS;
}

// Stops the grabber; a wait in HWEventGetData returns.
HW_EXPORT int HWDSStopAcquisition(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    ResetCounters(stream);
    if (fgl::Grabber* grabber = StreamGrabber(stream))
        Call<fgl::kOrdStopAcquisition>(grabber, kPort, fgl::kStopImmediately);
    return GC_ERR_SUCCESS;
}

// Stops, then releases the sub-buffers, the memory head and the grabber. Tarsel makes no pop
// while it closes.
HW_EXPORT int HWDSClose(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    HWDSStopAcquisition(stream);
    fgl::Grabber* grabber = StreamGrabber(stream);
    FreeHead(stream, grabber);
    if (grabber) Call<fgl::kOrdFreeGrabber>(grabber);
    SetStreamGrabber(stream, nullptr);
    return GC_ERR_SUCCESS;
}

// Waits in the library for the next image, for the caller's time-out in whole seconds but at
// least kMinWaitSeconds, and hands out its sub-buffer.
HW_EXPORT int HWEventGetData(HwStream* stream, void* record, size_t* size, uint32_t timeoutMs) {
    if (!stream || !record || !hwcommon::EventRecordSizeOk(size)) return GC_ERR_NOT_INITIALIZED;
    fgl::Grabber* grabber = StreamGrabber(stream);
    if (!grabber) {
        // No grabber to wait in: the time-out still takes its time, so a caller that pops in a
        // loop does not spin. Nothing signals the event.
        if (stream->readyEvent) stream->readyEvent->Wait(timeoutMs);
        return GC_ERR_TIMEOUT;
    }
    const auto seconds = static_cast<int>(std::max(kMinWaitSeconds, timeoutMs / 1000));
    const int64_t image = Call<fgl::kOrdWaitImage>(grabber, fgl::kWaitNextImage, int64_t{0}, kPort,
                                                   seconds, StreamHead(stream));
    const int64_t n = RingSize(stream);
    if (image <= 0 || n <= 0) return GC_ERR_TIMEOUT;
    const int64_t index = (image - 1) % n;
    HwBuffer* buffer = hwcommon::RingFind(stream, index);
    if (!buffer) return GC_ERR_TIMEOUT;
    {
        HwLockGuard guard(stream->counterLock);
        stream->lastIndex = index;
        buffer->frameId = static_cast<uint64_t>(stream->frameCounter++);
    }
    uint64_t timestamp = 0;
    Call<fgl::kOrdGetParameter>(grabber, fgl::kParamTimestamp, &timestamp, kPort);
    buffer->timestamp = timestamp;
    hwcommon::FillEventRecord(record, buffer);
    return GC_ERR_SUCCESS;
}

// Gives sub-buffer `index` back to the grabber's ring. Buffers never announced are ignored.
HW_EXPORT int HWDSQueueBuffer(HwStream* stream, HwBuffer* buffer) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    if (!buffer || buffer->handle == 0) return GC_ERR_SUCCESS;
    const auto index = static_cast<int32_t>(buffer->index);
    if (index < 0 || index >= RingSize(stream)) return GC_ERR_INVALID_PARAMETER;
    Call<fgl::kOrdRequeueSubBuffer>(StreamGrabber(stream), kPort, int64_t{index},
                                    fgl::kRequeueUnblock, StreamHead(stream));
    return GC_ERR_SUCCESS;
}
