// grabmil.cti: Camera Link cameras behind Matrox boards, over the imaging library's entry points
// bound by ordinal (sdk/grabber/mil).
//
// The library grabs into images of its own, in ring order; a processing hook on the board's
// frame thread records which image was modified, and HWEventGetData copies that image into the
// caller's buffer whose identifier slot holds it. The caller's buffers are thus only copy
// targets: the ring the board cycles through is the array of library images.
//
// Stream record: producerSlot0 the application context, producerSlot1 the system,
// producerSlot2 the ring (the array of image identifiers, slot i for buffer i), producerHandle a
// cell holding the digitizer identifier. A buffer's handle is the address of its slot.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "grabberstub.h"
#include "hwcommon.h"
#include "hwproducer.h"
#include "sdk/grabber/mil/mil.h"

namespace {

using mil::Id;

// HWEnsureGrabberServer's context: allocated with mode 0x8000000, its control 0x40000000 off.
constexpr int64_t kProbeContextMode = 0x8000000;
constexpr int64_t kProbeContextControl = 0x40000000;
// Every digitizer gets control 4016 = 2.
constexpr int64_t kDigitizerSetupControl = 4016;
constexpr int64_t kDigitizerSetupValue = 2;
// Before processing starts, the default application's control 0x20001 is set to 0.
constexpr int64_t kApplicationStartControl = 0x20001;
// Attribute of the images the digitizer grabs into.
constexpr int64_t kImageAttribute = 28;
// Configuration names are handed over as wide text of at most this many characters.
constexpr size_t kMaxConfigurationChars = 259;
// What an identifier must contain to name a channel of any board.
constexpr const char* kVendorMark = "Matrox";

// The library's entry points. On Windows, Ordinal() is GetProcAddress on "MIL.dll" with the
// ordinal as the name; nothing else changes.
void* Ordinal(int ordinal) {
    return mil::ResolveOrdinal(ordinal);
}

struct Calls {
    mil::AllocApplicationFn allocApplication;
    mil::ControlFn contextControl;
    mil::InquireFn applicationInquire;
    mil::AllocSystemFn allocSystem;
    mil::SystemReadFn systemBoardType;
    mil::SystemReadFn systemSerialPorts;
    mil::SystemReadFn systemComPort;
    mil::SystemReadFn systemDigitizers;
    mil::AllocDigitizerFn allocDigitizer;
    mil::ControlFn digitizerControl;
    mil::AllocImageFn allocImage;
    mil::InquireFn digitizerInquire;
    mil::ClearImageFn clearImage;
    mil::CopyImageFn copyImage;
    mil::ControlFn applicationControl;
    mil::ProcessFn digitizerProcess;
    mil::HookInformationFn hookInformation;
    mil::FreeFn freeImage;
    mil::FreeFn freeDigitizer;
    mil::FreeFn freeSystem;
    mil::FreeFn freeApplication;
};

template <typename Fn> bool Bind(Fn* slot, int ordinal) {
    *slot = reinterpret_cast<Fn>(Ordinal(ordinal));
    return *slot != nullptr;
}

// The table, or null when the library lacks an entry point.
const Calls* Library() {
    static const std::optional<Calls> calls = []() -> std::optional<Calls> {
        Calls c{};
        const bool complete =
            Bind(&c.allocApplication, mil::kAllocApplication) &&
            Bind(&c.contextControl, mil::kContextControl) &&
            Bind(&c.applicationInquire, mil::kApplicationInquire) &&
            Bind(&c.allocSystem, mil::kAllocSystem) &&
            Bind(&c.systemBoardType, mil::kSystemBoardType) &&
            Bind(&c.systemSerialPorts, mil::kSystemSerialPorts) &&
            Bind(&c.systemComPort, mil::kSystemComPort) &&
            Bind(&c.systemDigitizers, mil::kSystemDigitizers) &&
            Bind(&c.allocDigitizer, mil::kAllocDigitizer) &&
            Bind(&c.digitizerControl, mil::kDigitizerControl) &&
            Bind(&c.allocImage, mil::kAllocImage) &&
            Bind(&c.digitizerInquire, mil::kDigitizerInquire) &&
            Bind(&c.clearImage, mil::kClearImage) && Bind(&c.copyImage, mil::kCopyImage) &&
            Bind(&c.applicationControl, mil::kApplicationControl) &&
            Bind(&c.digitizerProcess, mil::kDigitizerProcess) &&
            Bind(&c.hookInformation, mil::kHookInformation) &&
            Bind(&c.freeImage, mil::kFreeImage) && Bind(&c.freeDigitizer, mil::kFreeDigitizer) &&
            Bind(&c.freeSystem, mil::kFreeSystem) &&
            Bind(&c.freeApplication, mil::kFreeApplication);
        if (!complete) return std::nullopt;
        return c;
    }();
    return calls ? &*calls : nullptr;
}

// --- the stream record's members ------------------------------------------------------------

using hwcommon::LoadSlot;
using hwcommon::StoreSlot;

Id SlotId(void* const& slot) {
    return static_cast<Id>(reinterpret_cast<intptr_t>(LoadSlot(slot)));
}

void SetSlotId(void*& slot, Id id) {
    StoreSlot(slot, reinterpret_cast<void*>(static_cast<intptr_t>(id)));
}

Id* DigitizerCell(HwStream* stream) {
    return static_cast<Id*>(LoadSlot(stream->producerHandle));
}

// The image identifiers, slot i for ring element i. Sized once; the slots never move, since
// the buffers' handles point at them.
struct ImageRing {
    explicit ImageRing(size_t n) : ids(n, mil::kNone) {}
    std::vector<Id> ids;

    // The ring index of a buffer handle that points at one of the slots.
    std::optional<size_t> SlotOf(uintptr_t handle) const {
        const auto first = reinterpret_cast<uintptr_t>(ids.data());
        if (handle < first || (handle - first) % sizeof(Id) != 0) return std::nullopt;
        const size_t slot = (handle - first) / sizeof(Id);
        if (slot >= ids.size()) return std::nullopt;
        return slot;
    }
};

ImageRing* Ring(HwStream* stream) {
    return static_cast<ImageRing*>(LoadSlot(stream->producerSlot2));
}

// The ring buffer whose slot holds image `id`, or null.
HwBuffer* FindImageBuffer(HwStream* stream, const ImageRing& ring, Id id) {
    if (id == mil::kNone) return nullptr;
    HwLockGuard guard(stream->announced.lock);
    for (auto* node = stream->announced.sentinel.next; node != &stream->announced.sentinel;
         node = node->next) {
        HwBuffer* buffer = node->value;
        if (!buffer) continue;
        const std::optional<size_t> slot = ring.SlotOf(buffer->handle);
        if (slot && ring.ids[*slot] == id) return buffer;
    }
    return nullptr;
}

// Every list buffer whose handle points into `ring` forgets it.
void ForgetHandles(HwDList<HwBuffer*>& list, const ImageRing& ring) {
    HwLockGuard guard(list.lock);
    for (auto* node = list.sentinel.next; node != &list.sentinel; node = node->next)
        if (node->value && ring.SlotOf(node->value->handle)) {
            node->value->handle = 0;
            node->value->index = 0;
        }
}

// --- processing -----------------------------------------------------------------------------

// The processing hook, on the board's frame thread, with the stream as its pointer.
int64_t ModifiedHook(int64_t hookType, Id event, void* user) {
    auto* stream = static_cast<HwStream*>(user);
    if (hookType != mil::kHookModifiedBuffer || !hwcommon::Running(stream)) return 0;
    const Calls* calls = Library();
    Id modified = mil::kNone;
    calls->hookInformation(event, mil::kHookModifiedBufferId, &modified);
    hwcommon::CountFrame(stream, modified);
    if (stream->readyEvent) stream->readyEvent->Set();
    return 0;
}

int64_t StopProcessing(const Calls& calls, HwStream* stream) {
    const Id* digitizer = DigitizerCell(stream);
    if (!digitizer) return mil::kFailed;
    const ImageRing* ring = Ring(stream);
    return calls.digitizerProcess(*digitizer, ring ? ring->ids.data() : nullptr,
                                  ring ? static_cast<int64_t>(ring->ids.size()) : 0,
                                  mil::kProcessStop, mil::kDefault, nullptr, nullptr);
}

// Stops the processing and frees every image of the ring.
void ReleaseRing(const Calls& calls, HwStream* stream) {
    ImageRing* ring = Ring(stream);
    if (!ring) return;
    StopProcessing(calls, stream);
    ForgetHandles(stream->announced, *ring);
    ForgetHandles(stream->queued, *ring);
    for (Id& id : ring->ids)
        if (id != mil::kNone) {
            calls.freeImage(id);
            id = mil::kNone;
        }
    StoreSlot(stream->producerSlot2, nullptr);
    delete ring;
}

// --- identifiers ----------------------------------------------------------------------------

// Whether `identifier` contains `port` ("Port#COM3") as a whole port number: "Port#COM31" is
// another port.
bool NamesPort(const char* identifier, const std::string& port) {
    if (port.empty()) return false;
    for (const char* at = std::strstr(identifier, port.c_str()); at;
         at = std::strstr(at + 1, port.c_str())) {
        const char next = at[port.size()];
        if (next < '0' || next > '9') return true;
    }
    return false;
}

// The text by which an identifier names the system's serial port: empty without one.
std::string PortText(const Calls& calls, Id system) {
    if (calls.systemSerialPorts(system) <= 0) return {};
    const int64_t com = calls.systemComPort(system);
    if (com <= 0) return {};
    char text[32];
    std::snprintf(text, sizeof text, "Port#COM%lld", static_cast<long long>(com));
    return text;
}

// The configuration name as wide text: decoded from UTF-8, at most kMaxConfigurationChars
// characters. Nothing for a name that is not UTF-8 or too long.
std::optional<std::wstring> WideName(const char* name) {
    std::wstring out;
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    while (*p) {
        uint32_t c = *p++;
        int follow = 0;
        if (c >= 0xF0 && c < 0xF8) {
            c &= 0x07;
            follow = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            follow = 2;
        } else if (c >= 0xC2 && c < 0xE0) {
            c &= 0x1F;
            follow = 1;
        } else if (c >= 0x80) {
            return std::nullopt;
        }
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        for (int i = 0; i < follow; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (*p & 0x3F);
        }
        if (c < least[follow] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return std::nullopt;
        if (out.size() == kMaxConfigurationChars) return std::nullopt;
        out += static_cast<wchar_t>(c);
    }
    return out;
}

} // namespace

HW_GRABBER_STUB_ENTRY_POINTS()

// The identifier names a channel of a board when it contains the board's "Port#COM<n>" or the
// vendor's mark; the match numbered `index` (in system, then digitizer order) answers 0.
HW_EXPORT int HWEnsureGrabberServer(int index, char* text) {
    const Calls* calls = Library();
    if (!calls) return GC_ERR_NOT_IMPLEMENTED;
    if (!text) return GC_ERR_NOT_INITIALIZED;
    const Id context = calls->allocApplication(kProbeContextMode);
    if (context == mil::kNone) return GC_ERR_NOT_IMPLEMENTED;
    calls->contextControl(context, kProbeContextControl, 0);
    int64_t systems = 0;
    calls->applicationInquire(context, mil::kInstalledSystems, &systems);
    const bool vendor = std::strstr(text, kVendorMark) != nullptr;
    bool anySystem = false;
    bool found = false;
    int matches = 0;
    for (int64_t j = 0; j < systems && !found; ++j) {
        char descriptor[mil::kTextSize] = {};
        if (calls->applicationInquire(context, mil::kSystemDescriptor + j, descriptor) < 0)
            continue;
        const Id system = calls->allocSystem(context, descriptor, index, mil::kDefault);
        if (system == mil::kNone) continue;
        anySystem = true;
        calls->systemBoardType(system);
        const std::string port = PortText(*calls, system);
        const int64_t digitizers = calls->systemDigitizers(system);
        for (int64_t d = 0; d < digitizers && !found; ++d)
            if (vendor || NamesPort(text, port)) found = matches++ == index;
        calls->freeSystem(system);
    }
    calls->freeApplication(context);
    if (found) return GC_ERR_SUCCESS;
    return anySystem ? GC_ERR_NOT_INITIALIZED : GC_ERR_NOT_IMPLEMENTED;
}

// The default system's digitizer `deviceIndex`, acquiring as the configuration file says.
HW_EXPORT int HWDevOpenDataStream(HwStream* stream, int deviceIndex, const char* configFile,
                                  void* /*deviceHandle*/, void* /*controlHandle*/) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    const Calls* calls = Library();
    if (!calls) return GC_ERR_NOT_IMPLEMENTED;
    // A stream opened twice lets go of the first set of objects.
    if (LoadSlot(stream->producerSlot0)) HWDSClose(stream);
    const Id application = calls->allocApplication(mil::kDefault);
    if (application == mil::kNone) return GC_ERR_NOT_IMPLEMENTED;
    SetSlotId(stream->producerSlot0, application);
    const Id system =
        calls->allocSystem(application, mil::kDefaultDescriptor, mil::kDefault, mil::kDefault);
    if (system == mil::kNone) return GC_ERR_NOT_IMPLEMENTED;
    SetSlotId(stream->producerSlot1, system);
    const std::optional<std::wstring> name = WideName(configFile ? configFile : "");
    if (!name) return GC_ERR_NOT_INITIALIZED;
    const Id digitizer = calls->allocDigitizer(system, deviceIndex, name->c_str(), mil::kDefault);
    if (digitizer == mil::kNone) return GC_ERR_NOT_INITIALIZED;
    StoreSlot(stream->producerHandle, new Id(digitizer));
    calls->digitizerControl(digitizer, kDigitizerSetupControl, kDigitizerSetupValue);
    return GC_ERR_SUCCESS;
}

// Allocates one library image per buffer, of the announced geometry with the bytes per pixel
// that the first buffer's size gives. Every buffer must hold such an image, since the image is
// copied into it whole.
HW_EXPORT int HWDSAnnounceBuffer(HwStream* stream, uint64_t pixelFormat, uint64_t width,
                                 uint64_t height) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    const auto n = static_cast<int64_t>(hwcommon::Count(stream->announced));
    if (n < 1) return GC_ERR_INVALID_PARAMETER;
    const Calls* calls = Library();
    const Id* digitizer = DigitizerCell(stream);
    const Id system = SlotId(stream->producerSlot1);
    if (!calls || !digitizer || system == mil::kNone) return GC_ERR_NOT_INITIALIZED;
    if (width == 0 || height == 0) return GC_ERR_INVALID_PARAMETER;

    uint64_t firstSize = 0;
    {
        HwLockGuard guard(stream->announced.lock);
        if (HwBuffer* first = stream->announced.front()) firstSize = first->size;
    }
    const uint64_t bytesPerPixel = firstSize / height / width;
    const int64_t bands = calls->digitizerInquire(*digitizer, mil::kDigitizerBands, nullptr);
    if (bands < 1) return GC_ERR_INVALID_PARAMETER;
    const uint64_t imageBytes = uint64_t(bands) * width * height * bytesPerPixel;
    {
        HwLockGuard guard(stream->announced.lock);
        for (auto* node = stream->announced.sentinel.next; node != &stream->announced.sentinel;
             node = node->next)
            if (node->value && (!node->value->data || node->value->size < imageBytes))
                return GC_ERR_INVALID_PARAMETER;
    }

    ReleaseRing(*calls, stream);
    auto* ring = new ImageRing(static_cast<size_t>(n));
    bool allocated = true;
    hwcommon::RingAnnounce(stream, pixelFormat, width, height, [&](HwBuffer& buffer, int64_t i) {
        if (i >= n) {
            allocated = false;
            return;
        }
        const Id image = calls->allocImage(
            system, bands, static_cast<int64_t>(width), static_cast<int64_t>(height),
            static_cast<int64_t>(8 * bytesPerPixel), kImageAttribute);
        if (image == mil::kNone) {
            allocated = false;
            return;
        }
        calls->clearImage(image, 0);
        ring->ids[i] = image;
        buffer.handle = reinterpret_cast<uintptr_t>(&ring->ids[i]);
    });
    // Kept on failure too: the handles point into it until the stream closes.
    StoreSlot(stream->producerSlot2, ring);
    return allocated ? GC_ERR_SUCCESS : GC_ERR_OUT_OF_MEMORY;
}

HW_EXPORT int HWDSGetBufferInfo(HwStream* stream) {
    return stream ? GC_ERR_SUCCESS : GC_ERR_NOT_INITIALIZED;
}

HW_EXPORT int HWDSStartAcquisition(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    const Calls* calls = Library();
    const Id* digitizer = DigitizerCell(stream);
    if (!calls || !digitizer) return GC_ERR_NOT_INITIALIZED;
    const ImageRing* ring = Ring(stream);
    if (!ring) return GC_ERR_INVALID_PARAMETER;
    calls->applicationControl(mil::kDefault, kApplicationStartControl, 0);
    if (calls->digitizerProcess(*digitizer, ring->ids.data(),
                                static_cast<int64_t>(ring->ids.size()), mil::kProcessStart,
                                mil::kDefault, ModifiedHook, stream) != mil::kOk)
        return GC_ERR_INVALID_PARAMETER;
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWDSStopAcquisition(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    const Calls* calls = Library();
    if (!calls || !DigitizerCell(stream)) return GC_ERR_NOT_INITIALIZED;
    return StopProcessing(*calls, stream) == mil::kOk ? GC_ERR_SUCCESS : GC_ERR_INVALID_PARAMETER;
}

// Waits for a completion, then copies the image the hook last reported into the buffer whose
// slot holds it.
HW_EXPORT int HWEventGetData(HwStream* stream, void* record, size_t* size, uint32_t timeoutMs) {
    if (!stream || !record || !hwcommon::EventRecordSizeOk(size)) return GC_ERR_NOT_INITIALIZED;
    if (!stream->readyEvent || !stream->readyEvent->Wait(timeoutMs)) return GC_ERR_TIMEOUT;
    const Calls* calls = Library();
    const ImageRing* ring = Ring(stream);
    if (!calls || !ring) return GC_ERR_TIMEOUT;
    Id modified = mil::kNone;
    uint64_t frames = 0;
    {
        HwLockGuard guard(stream->counterLock);
        modified = stream->lastIndex;
        frames = static_cast<uint64_t>(stream->frameCounter);
    }
    HwBuffer* buffer = FindImageBuffer(stream, *ring, modified);
    if (!buffer) return GC_ERR_TIMEOUT;
    if (calls->copyImage(modified, buffer->data) != mil::kOk) return GC_ERR_INVALID_PARAMETER;
    hwcommon::FillEventRecord(record, buffer);
    buffer->frameId = frames;
    buffer->timestamp = 0;
    return GC_ERR_SUCCESS;
}

// The library cycles through its ring by itself: nothing to give back.
HW_EXPORT int HWDSQueueBuffer(HwStream* stream, HwBuffer* buffer) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    if (!buffer || buffer->handle == 0) return GC_ERR_SUCCESS;
    if (static_cast<int32_t>(buffer->index) < 0) return GC_ERR_INVALID_PARAMETER;
    return GC_ERR_SUCCESS;
}

// Stops, frees every image, the digitizer and its cell, the system and the application.
HW_EXPORT int HWDSClose(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    const Calls* calls = Library();
    if (!calls) return GC_ERR_SUCCESS;
    ReleaseRing(*calls, stream);
    if (Id* digitizer = DigitizerCell(stream)) {
        calls->freeDigitizer(*digitizer);
        StoreSlot(stream->producerHandle, nullptr);
        delete digitizer;
    }
    if (const Id system = SlotId(stream->producerSlot1); system != mil::kNone) {
        calls->freeSystem(system);
        SetSlotId(stream->producerSlot1, mil::kNone);
    }
    if (const Id application = SlotId(stream->producerSlot0); application != mil::kNone) {
        calls->freeApplication(application);
        SetSlotId(stream->producerSlot0, mil::kNone);
    }
    return GC_ERR_SUCCESS;
}
