// The board library of grabfgl.cti over the virtual board engine (sdk/grabber/board.h).
//
// A Grabber owns one engine acquisition on channel 0 of its board; a MemoryHead is the list of
// ring elements the caller added. The engine runs its ring in blocking mode: a filled element
// stays out until it is re-queued, so an image handed out is not overwritten while held.
#include "sdk/grabber/fgl/fgl.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "hwthread.h"
#include "sdk/grabber/board.h"

namespace fgl {

// Sub-buffers of a head, in ring order. Changed only while its acquisition does not run; the
// grabber's lock guards them.
struct MemoryHead {
    uint64_t subBufferSize = 0;
    // The length is fixed by AllocMemoryHead. A null data pointer marks a slot without memory, and
    // one such slot keeps the ring from starting.
    std::vector<grabber::RingElement> elements;
};

// The acquisition pointer does not change after construction, so calls reach the engine without
// the lock. The lock covers only the bookkeeping below it and is released before the engine is
// called, which keeps the two locks from nesting.
struct Grabber {
    explicit Grabber(std::unique_ptr<grabber::Acquisition> engine)
        : acquisition(std::move(engine)) {}

    const std::unique_ptr<grabber::Acquisition> acquisition;
    tarsel::Mutex lock; // guards everything below, and the sub-buffers of every head
    uint32_t width TARSEL_GUARDED_BY(lock) = 0;
    uint32_t height TARSEL_GUARDED_BY(lock) = 0;
    // Parameters the engine has no use for, kept so that they read back as written.
    std::map<int, uint64_t> kept TARSEL_GUARDED_BY(lock) = {{kParamLineAlignment, 0},
                                                            {kParamPixelFormat, 0}};
    const MemoryHead* active TARSEL_GUARDED_BY(lock) = nullptr; // the head last started
    uint64_t handedOut TARSEL_GUARDED_BY(lock) = 0;     // number of the last image WaitImage gave
    uint64_t lastTimestamp TARSEL_GUARDED_BY(lock) = 0; // and its time stamp
};

namespace {

constexpr int64_t kMaxSubBuffers = 65536;
constexpr uint64_t kMaxWindow = 65535; // the largest width or height a configuration sets

// Runs `change` on the sub-buffers of `head` unless they are the ring of a running acquisition
// of `g` (kErrBusy). The engine is asked first: its lock is never taken under the grabber's.
template <typename Change> int ChangeHead(Grabber* g, const MemoryHead* head, Change change) {
    const bool running = g->acquisition->Running();
    tarsel::MutexLocker guard(g->lock);
    if (running && g->active == head) return kErrBusy;
    change();
    return kOk;
}

// Needs no lock, because the number of elements stays as allocated. The sign is tested before the
// cast, which would turn -1 into a huge index.
bool ValidIndex(const MemoryHead* head, int64_t index) {
    return index >= 0 && static_cast<uint64_t>(index) < head->elements.size();
}

// A caller can pass a null text first to learn the length, then call again with a buffer. With 12
// boards the answer "12" needs 3 bytes, terminator included.
int BoardInfo(int /*board*/, int query, char* text, uint32_t* size) noexcept {
    if (!size || query != kQueryBoardCount) return kErrBadArgument;
    try {
        const std::string answer = std::to_string(grabber::Boards(grabber::Vendor::Fglib).size());
        const auto needed = static_cast<uint32_t>(answer.size() + 1);
        if (!text || *size < needed) {
            *size = needed;
            return kErrBufferTooSmall;
        }
        std::memcpy(text, answer.c_str(), needed);
        *size = needed;
        return kOk;
    } catch (...) {
        // Exceptions end here, since one leaving a noexcept function would terminate the process.
        return kErrBadArgument;
    }
}

int BoardType(int board) noexcept {
    try {
        const std::vector<grabber::BoardInfo> boards = grabber::Boards(grabber::Vendor::Fglib);
        if (board < 0 || static_cast<size_t>(board) >= boards.size()) return kErrNoBoard;
        return static_cast<int>(boards[board].type);
    } catch (...) {
        return kErrNoBoard;
    }
}

// The configuration is loaded before the geometry is read, because the window starts out as the
// configured size. On any failure the unique_ptr lets the engine go and the result is null; on
// success the caller owns the grabber until FreeGrabber.
Grabber* OpenGrabber(const char* configuration, int board) noexcept {
    if (!configuration || !*configuration || board < 0) return nullptr;
    try {
        auto engine =
            grabber::Acquisition::Open(grabber::Vendor::Fglib, static_cast<uint32_t>(board), 0);
        if (!engine) return nullptr;
        std::string error;
        if (!engine->LoadConfig(configuration, &error)) return nullptr;
        const grabber::Geometry geometry = engine->GetGeometry();
        auto g = std::make_unique<Grabber>(std::move(engine));
        {
            tarsel::MutexLocker guard(g->lock);
            g->width = geometry.width;
            g->height = geometry.height;
        }
        return g.release();
    } catch (...) {
        return nullptr;
    }
}

// Memory heads are not owned by the grabber and stay allocated. FreeMemoryHead needs a live
// grabber, so the heads have to be freed first.
int FreeGrabber(Grabber* g) noexcept {
    if (!g) return kErrNullHandle;
    delete g; // the acquisition stops first
    return kOk;
}

MemoryHead* AllocMemoryHead(Grabber* g, uint64_t subBufferSize, int64_t count) noexcept {
    if (!g || subBufferSize == 0 || count < 1 || count > kMaxSubBuffers) return nullptr;
    try {
        auto head = std::make_unique<MemoryHead>();
        head->subBufferSize = subBufferSize;
        // The slots start out empty, as RemoveSubBuffer leaves them; AddSubBuffer has to fill them
        // all before a start succeeds.
        head->elements.resize(static_cast<size_t>(count));
        return head.release();
    } catch (...) {
        return nullptr;
    }
}

int FreeMemoryHead(Grabber* g, MemoryHead* head) noexcept {
    if (!g || !head) return kErrNullHandle;
    const bool running = g->acquisition->Running();
    {
        tarsel::MutexLocker guard(g->lock);
        if (g->active == head) {
            if (running) return kErrBusy;
            // Forgotten before the delete, or a later head allocated at the same address would
            // pass for the active one.
            g->active = nullptr;
        }
    }
    delete head;
    return kOk;
}

int AddSubBuffer(Grabber* g, MemoryHead* head, void* data, int64_t index, uint64_t size) noexcept {
    if (!g || !head) return kErrNullHandle;
    if (!data || size == 0 || !ValidIndex(head, index)) return kErrBadArgument;
    return ChangeHead(g, head, [&] {
        // With a head of 800-byte sub-buffers, a size of 1000 is recorded as 800. Adding to an
        // occupied slot replaces its entry.
        head->elements[static_cast<size_t>(index)] = {data, std::min(size, head->subBufferSize)};
    });
}

// The slot is emptied, not erased, so the other sub-buffers keep their indices. The head cannot be
// started until the slot is filled again.
int RemoveSubBuffer(Grabber* g, MemoryHead* head, int64_t index) noexcept {
    if (!g || !head) return kErrNullHandle;
    if (!ValidIndex(head, index)) return kErrBadArgument;
    return ChangeHead(g, head, [&] { head->elements[static_cast<size_t>(index)] = {}; });
}

int StartAcquisition(Grabber* g, uint32_t port, int64_t frames, int mode,
                     MemoryHead* head) noexcept {
    if (!g || !head) return kErrNullHandle;
    if (port != 0 || mode != kStartBlocking || (frames != kFramesUnlimited && frames < 1))
        return kErrBadArgument;
    try {
        if (g->acquisition->Running()) return kErrBusy;
        std::vector<grabber::RingElement> ring;
        {
            tarsel::MutexLocker guard(g->lock);
            const bool complete =
                std::all_of(head->elements.begin(), head->elements.end(),
                            [](const grabber::RingElement& e) { return e.data != nullptr; });
            if (!complete) return kErrStartFailed;
            ring = head->elements;
            // The head is marked before the engine starts, so a WaitImage that arrives as soon as
            // it runs recognises it. The engine works on the copy in ring, which lets the lock go
            // before SetRing and Start.
            g->active = head;
            // With 0 as the last number handed out, the first WaitImage asks for what follows 0,
            // which is image 1.
            g->handedOut = 0;
            g->lastTimestamp = 0;
        }
        // Unlimited is -1 for the caller and 0 for the engine; a plain cast would make -1 a huge
        // count.
        const uint64_t limit = frames == kFramesUnlimited ? 0 : static_cast<uint64_t>(frames);
        if (g->acquisition->SetRing(std::move(ring)) &&
            g->acquisition->Start(grabber::RingMode::Blocking, limit))
            return kOk;
    } catch (...) {
    }
    // Reached when SetRing or Start reports failure or something throws. Clearing the mark makes
    // later waits and re-queues on this head return kErrNotRunning.
    tarsel::MutexLocker guard(g->lock);
    g->active = nullptr;
    return kErrStartFailed;
}

// The head stays marked as active and the image count is kept, so WaitImage and RequeueSubBuffer
// still pass their head check after a stop. The next StartAcquisition resets both.
int StopAcquisition(Grabber* g, uint32_t port, uint32_t mode) noexcept {
    if (!g) return kErrNullHandle;
    if (port != 0 || mode != kStopImmediately) return kErrBadArgument;
    g->acquisition->Stop();
    return kOk;
}

int RequeueSubBuffer(Grabber* g, uint32_t port, int64_t index, int mode,
                     MemoryHead* head) noexcept {
    if (!g || !head) return kErrNullHandle;
    if (port != 0 || mode != kRequeueUnblock || !ValidIndex(head, index)) return kErrBadArgument;
    {
        tarsel::MutexLocker guard(g->lock);
        if (g->active != head) return kErrNotRunning;
    }
    // The narrowing loses nothing, since a valid index lies below kMaxSubBuffers.
    return g->acquisition->Release(static_cast<int32_t>(index)) ? kOk : kErrBadArgument;
}

int64_t WaitImage(Grabber* g, int command, int64_t image, uint32_t port, int timeoutSeconds,
                  MemoryHead* head) noexcept {
    if (!g || !head) return kErrNullHandle;
    if (command != kWaitNextImage || image != 0 || port != 0 || timeoutSeconds < 0)
        return kErrBadArgument;
    uint64_t after = 0;
    {
        tarsel::MutexLocker guard(g->lock);
        if (g->active != head) return kErrNotRunning;
        after = g->handedOut;
    }
    // The grabber's lock is not held during the wait, so other threads can still stop, re-queue or
    // read parameters.
    const auto got = g->acquisition->WaitImage(after, std::chrono::seconds(timeoutSeconds));
    // An empty result does not say why the wait ended; asking the engine afterwards tells a
    // timeout from a stopped acquisition.
    if (!got) return g->acquisition->Running() ? kErrTimeout : kErrNotRunning;
    tarsel::MutexLocker guard(g->lock);
    // Moved on only by an image received, so after a timeout the next call asks for the same image
    // again.
    g->handedOut = got->imageNumber;
    g->lastTimestamp = got->timestampNs;
    return static_cast<int64_t>(got->imageNumber);
}

int SetParameter(Grabber* g, int parameter, uint64_t value, uint32_t port) noexcept {
    if (!g) return kErrNullHandle;
    if (port != 0) return kErrBadArgument;
    if (parameter == kParamWidth || parameter == kParamHeight) {
        // Checked before the cast to 32 bits, which would cut 4294967297 down to 1.
        if (value > kMaxWindow) return kErrBadArgument;
        uint32_t width = 0;
        uint32_t height = 0;
        {
            tarsel::MutexLocker guard(g->lock);
            (parameter == kParamWidth ? g->width : g->height) = static_cast<uint32_t>(value);
            // SetWindow takes both sides at once, so the side just set is sent with the stored
            // value of the other, both read under the same lock.
            width = g->width;
            height = g->height;
        }
        g->acquisition->SetWindow(width, height);
        return kOk;
    }
    if (parameter == kParamTimestamp) return kErrBadArgument; // read only
    tarsel::MutexLocker guard(g->lock);
    auto it = g->kept.find(parameter);
    // The map never gains keys after construction, so an unknown number is refused rather than
    // stored.
    if (it == g->kept.end()) return kErrNoParameter;
    it->second = value;
    return kOk;
}

int GetParameter(Grabber* g, int parameter, uint64_t* value, uint32_t port) noexcept {
    if (!g) return kErrNullHandle;
    if (!value || port != 0) return kErrBadArgument;
    tarsel::MutexLocker guard(g->lock);
    switch (parameter) {
    case kParamWidth:
        *value = g->width;
        return kOk;
    case kParamHeight:
        *value = g->height;
        return kOk;
    // Reads 0 from a start until WaitImage hands out the first image of that run.
    case kParamTimestamp:
        *value = g->lastTimestamp;
        return kOk;
    default:
        break;
    }
    auto it = g->kept.find(parameter);
    if (it == g->kept.end()) return kErrNoParameter;
    *value = it->second;
    return kOk;
}

// The library's own entry points by ordinal.
struct Export {
    int ordinal;
    Proc entry;
};

// Naming Fn explicitly in the table makes the compiler check each function against the signature
// callers cast back to. Without it the reinterpret_cast would accept a mismatch silently.
template <typename Fn> Proc AsProc(Fn fn) {
    return reinterpret_cast<Proc>(fn);
}

const std::array<Export, 14> kExports = {{
    {kOrdOpenGrabber, AsProc<OpenGrabberFn>(OpenGrabber)},
    {kOrdFreeGrabber, AsProc<FreeGrabberFn>(FreeGrabber)},
    {kOrdAllocMemoryHead, AsProc<AllocMemoryHeadFn>(AllocMemoryHead)},
    {kOrdFreeMemoryHead, AsProc<FreeMemoryHeadFn>(FreeMemoryHead)},
    {kOrdAddSubBuffer, AsProc<AddSubBufferFn>(AddSubBuffer)},
    {kOrdRemoveSubBuffer, AsProc<RemoveSubBufferFn>(RemoveSubBuffer)},
    {kOrdStartAcquisition, AsProc<StartAcquisitionFn>(StartAcquisition)},
    {kOrdStopAcquisition, AsProc<StopAcquisitionFn>(StopAcquisition)},
    {kOrdRequeueSubBuffer, AsProc<RequeueSubBufferFn>(RequeueSubBuffer)},
    {kOrdWaitImage, AsProc<WaitImageFn>(WaitImage)},
    {kOrdSetParameter, AsProc<SetParameterFn>(SetParameter)},
    {kOrdGetParameter, AsProc<GetParameterFn>(GetParameter)},
    {kOrdBoardType, AsProc<BoardTypeFn>(BoardType)},
    {kOrdBoardInfo, AsProc<BoardInfoFn>(BoardInfo)},
}};

// What tests put in place of an export (null: the export itself), slot by slot of kExports.
std::array<std::atomic<Proc>, kExports.size()> gReplaced{};

// The slot of `ordinal` in kExports, or -1.
int Slot(int ordinal) {
    for (size_t i = 0; i < kExports.size(); ++i)
        if (kExports[i].ordinal == ordinal) return static_cast<int>(i);
    return -1;
}

} // namespace

// The replacement is looked up on each call, so a pointer resolved earlier keeps leading to the
// old function. The acquire load pairs with the release stores in the testing functions.
Proc ResolveOrdinal(int ordinal) {
    const int slot = Slot(ordinal);
    if (slot < 0) return nullptr;
    Proc replaced = gReplaced[slot].load(std::memory_order_acquire);
    return replaced ? replaced : kExports[slot].entry;
}

namespace testing {

Proc ReplaceOrdinal(int ordinal, Proc entry) {
    const int slot = Slot(ordinal);
    if (slot < 0) return nullptr;
    // Swapping in one step hands back exactly the entry displaced. If the slot was empty, the
    // library's own entry is returned, so the caller has something to forward to.
    Proc previous = gReplaced[slot].exchange(entry, std::memory_order_acq_rel);
    return previous ? previous : kExports[slot].entry;
}

void RestoreOrdinals() {
    for (auto& replaced : gReplaced)
        replaced.store(nullptr, std::memory_order_release);
}

} // namespace testing

} // namespace fgl
