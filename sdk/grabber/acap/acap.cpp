#include "sdk/grabber/acap/acap.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "hwthread.h"
#include "sdk/grabber/board.h"

namespace acap {

namespace {

constexpr uint64_t kMaxDimension = 65535;

thread_local ErrorInfo tLastError;
// Set while this thread runs an event callback: closing the board from there would have the
// frame thread wait for itself.
thread_local bool tInCallback = false;

bool Fail(const char* function, uint32_t common, uint64_t extend, const std::string& text,
          uint32_t board = 0) {
    tLastError.common = common;
    tLastError.board = board;
    tLastError.extend = static_cast<uint32_t>(extend);
    std::snprintf(tLastError.function, sizeof tLastError.function, "%s", function);
    std::snprintf(tLastError.text, sizeof tLastError.text, "%s", text.c_str());
    return false;
}

// Information numbers kept as plain values; the others have rules of their own.
bool IsStoredNumber(int32_t number) {
    switch (number) {
    case kInfoWidth:
    case kInfoHeight:
    case kInfoOffsetX:
    case kInfoOffsetY:
    case kInfoBufferWidth:
    case kInfoBufferHeight:
        return true;
    default:
        return false;
    }
}

struct Registration {
    uint32_t events = 0;
    EventCallback callback = nullptr;
    void* context = nullptr;
};

// One open board channel.
struct Channel {
    Channel(uintptr_t id_, int number_, std::unique_ptr<grabber::Acquisition> engine_)
        : id(id_), number(number_), engine(std::move(engine_)) {}

    // Reports `event` to the registration, outside the lock. False when nobody wants it.
    bool Dispatch(uint32_t event, uint64_t frameCount, int32_t bufferNumber) {
        Registration r;
        {
            tarsel::MutexLocker lock(mutex);
            r = registration;
        }
        if (!r.callback || !(r.events & event)) return false;
        const bool outer = tInCallback;
        tInCallback = true;
        r.callback(reinterpret_cast<Board>(id), number, event, frameCount, bufferNumber, r.context);
        tInCallback = outer;
        return true;
    }

    // The engine numbers ring elements from 0; the board reports slot e + 1, the last slot as 0.
    void Completed(const grabber::Completion& done) {
        size_t ring = 0;
        {
            tarsel::MutexLocker lock(mutex);
            ring = appliedRing;
        }
        if (ring == 0 || done.element < 0) return;
        const auto bufferNumber =
            static_cast<int32_t>((static_cast<size_t>(done.element) + 1) % ring);
        Dispatch(kEventFrameEnd, done.imageNumber, bufferNumber);
    }

    const uintptr_t id;
    const int number; // the channel it was opened on
    tarsel::Mutex mutex;
    bool configured TARSEL_GUARDED_BY(mutex) = false;
    uint32_t bitsPerPixel TARSEL_GUARDED_BY(mutex) = 0;
    std::map<int32_t, uint64_t> info TARSEL_GUARDED_BY(mutex);
    std::vector<uint64_t> slots TARSEL_GUARDED_BY(mutex); // slot s at s - 1
    size_t appliedRing TARSEL_GUARDED_BY(mutex) = 0;      // the ring the board fills
    Registration registration TARSEL_GUARDED_BY(mutex);
    // Last, so that it stops (and its frame thread, which uses the members above, ends) first.
    const std::unique_ptr<grabber::Acquisition> engine;
};

// The open channels by handle value. Handles are never reused, so a stale one is refused. Never
// held together with a channel's lock.
tarsel::Mutex gLock;
std::map<uintptr_t, std::shared_ptr<Channel>> gOpen TARSEL_GUARDED_BY(gLock);
uintptr_t gNextId TARSEL_GUARDED_BY(gLock) = 1;
std::vector<uint64_t> gSlotsAtClose TARSEL_GUARDED_BY(gLock);

std::atomic<uint32_t> gFailNext{0}; // one bit per testing::Call

bool TakeInjectedFailure(testing::Call call) {
    const uint32_t bit = 1u << static_cast<uint32_t>(call);
    return (gFailNext.fetch_and(~bit) & bit) != 0;
}

std::shared_ptr<Channel> Find(Board board) {
    tarsel::MutexLocker lock(gLock);
    const auto it = gOpen.find(reinterpret_cast<uintptr_t>(board));
    return it == gOpen.end() ? nullptr : it->second;
}

// The channel behind `board`, which must have been opened on `channel`; null with the last error
// set otherwise.
std::shared_ptr<Channel> Lookup(const char* function, Board board, int channel) {
    auto c = Find(board);
    if (!c) {
        Fail(function, kErrInvalidHandle, reinterpret_cast<uintptr_t>(board),
             "the board handle is not open");
        return nullptr;
    }
    if (channel != c->number) {
        Fail(function, kErrInvalidChannel, static_cast<uint32_t>(channel),
             "the board was opened on channel " + std::to_string(c->number));
        return nullptr;
    }
    return c;
}

} // namespace

bool GetBoardInfo(BoardInfo* info) {
    if (!info) return Fail("GetBoardInfo", kErrInvalidValue, 0, "no record to fill");
    const auto boards = grabber::Boards(grabber::Vendor::Acap);
    *info = BoardInfo{};
    info->count = static_cast<int>(std::min<size_t>(boards.size(), kMaxBoards));
    for (int j = 0; j < info->count; ++j) {
        std::snprintf(info->boards[j].name, kMaxBoardName, "%s", boards[j].name.c_str());
        info->boards[j].index = j;
        info->boards[j].channels = static_cast<int>(boards[j].channels);
    }
    return true;
}

Board OpenBoard(const char* name, int index, int channel) {
    constexpr const char* kFn = "OpenBoard";
    const auto boards = grabber::Boards(grabber::Vendor::Acap);
    if (index < 0 || index >= static_cast<int>(std::min<size_t>(boards.size(), kMaxBoards))) {
        Fail(kFn, kErrNoBoard, static_cast<uint32_t>(index), "no board " + std::to_string(index));
        return nullptr;
    }
    const grabber::BoardInfo& info = boards[index];
    if (name && info.name.substr(0, kMaxBoardName - 1) != name) {
        Fail(kFn, kErrNoBoard, static_cast<uint32_t>(index),
             "board " + std::to_string(index) + " is not named \"" + name + "\"");
        return nullptr;
    }
    if (channel < 1 || static_cast<uint32_t>(channel) > info.channels) {
        Fail(kFn, kErrInvalidChannel, static_cast<uint32_t>(channel),
             "board " + std::to_string(index) + " has " + std::to_string(info.channels) +
                 " channel(s)");
        return nullptr;
    }
    auto engine = grabber::Acquisition::Open(grabber::Vendor::Acap, static_cast<uint32_t>(index),
                                             static_cast<uint32_t>(channel - 1));
    if (!engine) {
        Fail(kFn, kErrNoBoard, static_cast<uint32_t>(index), "the board cannot be opened");
        return nullptr;
    }
    std::shared_ptr<Channel> c;
    {
        tarsel::MutexLocker lock(gLock);
        c = std::make_shared<Channel>(gNextId++, channel, std::move(engine));
        gOpen[c->id] = c;
    }
    // The channel outlives its engine's frame thread (see Channel::engine).
    c->engine->SetCompletion(
        [raw = c.get()](const grabber::Completion& done) { raw->Completed(done); });
    return reinterpret_cast<Board>(c->id);
}

bool CloseBoard(Board board) {
    constexpr const char* kFn = "CloseBoard";
    if (tInCallback) return Fail(kFn, kErrBusy, 0, "not from inside an event callback");
    std::shared_ptr<Channel> c;
    {
        tarsel::MutexLocker lock(gLock);
        const auto it = gOpen.find(reinterpret_cast<uintptr_t>(board));
        if (it == gOpen.end())
            return Fail(kFn, kErrInvalidHandle, reinterpret_cast<uintptr_t>(board),
                        "the board handle is not open");
        c = std::move(it->second);
        gOpen.erase(it);
    }
    // Waits for the frame thread, so that this thread drops the channel's last reference.
    c->engine->Stop();
    std::vector<uint64_t> slots;
    {
        tarsel::MutexLocker lock(c->mutex);
        slots = c->slots;
    }
    tarsel::MutexLocker lock(gLock);
    gSlotsAtClose = std::move(slots);
    return true;
}

bool SelectConfigFile(Board board, int channel, const char* path) {
    constexpr const char* kFn = "SelectConfigFile";
    auto c = Lookup(kFn, board, channel);
    if (!c) return false;
    if (TakeInjectedFailure(testing::Call::SelectConfigFile))
        return Fail(kFn, kErrBoard, 0, "the board refused the configuration", kBoardRefused);
    if (!path) return Fail(kFn, kErrConfigFile, 0, "no configuration file named");
    if (c->engine->Running()) return Fail(kFn, kErrBusy, 0, "the channel is grabbing");
    std::string error;
    if (!c->engine->LoadConfig(path, &error)) return Fail(kFn, kErrConfigFile, 0, error);
    const grabber::Geometry g = c->engine->GetGeometry();
    tarsel::MutexLocker lock(c->mutex);
    c->configured = true;
    c->bitsPerPixel = g.bitsPerPixel;
    c->info[kInfoWidth] = c->info[kInfoBufferWidth] = g.width;
    c->info[kInfoHeight] = c->info[kInfoBufferHeight] = g.height;
    c->info[kInfoOffsetX] = c->info[kInfoOffsetY] = 0;
    return true;
}

bool SetInfo(Board board, int channel, int32_t number, uint64_t value, int slot) {
    constexpr const char* kFn = "SetInfo";
    auto c = Lookup(kFn, board, channel);
    if (!c) return false;
    tarsel::MutexLocker lock(c->mutex);
    switch (number) {
    case kInfoRingSize:
        if (value > static_cast<uint64_t>(kMaxRingSize))
            return Fail(kFn, kErrInvalidValue, value,
                        "a ring holds at most " + std::to_string(kMaxRingSize) + " buffers");
        c->slots.assign(value, 0);
        return true;
    case kInfoBufferAddress:
        if (slot == 0) {
            if (value != 0) return Fail(kFn, kErrInvalidValue, 0, "slot 0 can only be cleared");
            std::fill(c->slots.begin(), c->slots.end(), 0);
            return true;
        }
        if (slot < 0 || static_cast<size_t>(slot) > c->slots.size())
            return Fail(kFn, kErrInvalidValue, static_cast<uint32_t>(slot),
                        "no ring slot " + std::to_string(slot));
        c->slots[slot - 1] = value;
        return true;
    case kInfoBitsPerPixel:
        return Fail(kFn, kErrInvalidNumber, static_cast<uint32_t>(number), "read only");
    default:
        if (!IsStoredNumber(number))
            return Fail(kFn, kErrInvalidNumber, static_cast<uint32_t>(number),
                        "unknown information number " + std::to_string(number));
        c->info[number] = value;
        return true;
    }
}

bool GetInfo(Board board, int channel, int32_t number, uint64_t* value, int slot) {
    constexpr const char* kFn = "GetInfo";
    auto c = Lookup(kFn, board, channel);
    if (!c) return false;
    if (!value) return Fail(kFn, kErrInvalidValue, 0, "no value to fill");
    tarsel::MutexLocker lock(c->mutex);
    switch (number) {
    case kInfoRingSize:
        *value = c->slots.size();
        return true;
    case kInfoBufferAddress:
        if (slot < 1 || static_cast<size_t>(slot) > c->slots.size())
            return Fail(kFn, kErrInvalidValue, static_cast<uint32_t>(slot),
                        "no ring slot " + std::to_string(slot));
        *value = c->slots[slot - 1];
        return true;
    case kInfoBitsPerPixel:
        *value = c->bitsPerPixel;
        return true;
    default:
        if (!IsStoredNumber(number))
            return Fail(kFn, kErrInvalidNumber, static_cast<uint32_t>(number),
                        "unknown information number " + std::to_string(number));
        const auto it = c->info.find(number);
        *value = it == c->info.end() ? 0 : it->second;
        return true;
    }
}

bool ApplyParameters(Board board, int channel) {
    constexpr const char* kFn = "ApplyParameters";
    auto c = Lookup(kFn, board, channel);
    if (!c) return false;
    if (TakeInjectedFailure(testing::Call::ApplyParameters))
        return Fail(kFn, kErrBoard, 0, "the board refused the parameters", kBoardRefused);
    if (c->engine->Running()) return Fail(kFn, kErrBusy, 0, "the channel is grabbing");
    tarsel::MutexLocker lock(c->mutex);
    if (!c->configured) return Fail(kFn, kErrNotReady, 0, "no configuration file selected");
    const uint64_t width = c->info[kInfoWidth];
    const uint64_t height = c->info[kInfoHeight];
    if (width == 0 || width > kMaxDimension)
        return Fail(kFn, kErrInvalidValue, kInfoWidth, "width out of range");
    if (height == 0 || height > kMaxDimension)
        return Fail(kFn, kErrInvalidValue, kInfoHeight, "height out of range");
    if (c->slots.empty()) return Fail(kFn, kErrNotReady, kInfoRingSize, "the ring has no slots");
    for (size_t s = 0; s < c->slots.size(); ++s)
        if (c->slots[s] == 0)
            return Fail(kFn, kErrNotReady, s + 1,
                        "ring slot " + std::to_string(s + 1) + " has no buffer");
    c->engine->SetWindow(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    const uint64_t bytes = c->engine->WindowBytes();
    std::vector<grabber::RingElement> ring;
    ring.reserve(c->slots.size());
    for (uint64_t address : c->slots)
        ring.push_back({reinterpret_cast<void*>(static_cast<uintptr_t>(address)), bytes});
    if (!c->engine->SetRing(std::move(ring)))
        return Fail(kFn, kErrBusy, 0, "the channel is grabbing");
    c->appliedRing = c->slots.size();
    return true;
}

bool RegisterEvent(Board board, int channel, uint32_t events, EventCallback callback,
                   void* context) {
    constexpr const char* kFn = "RegisterEvent";
    auto c = Lookup(kFn, board, channel);
    if (!c) return false;
    if (TakeInjectedFailure(testing::Call::RegisterEvent))
        return Fail(kFn, kErrBoard, events, "the board refused the event", kBoardRefused);
    if (!callback || events == 0)
        return Fail(kFn, kErrInvalidValue, events, "no callback or no events");
    tarsel::MutexLocker lock(c->mutex);
    c->registration = {events, callback, context};
    return true;
}

bool UnregisterEvent(Board board, int channel) {
    auto c = Lookup("UnregisterEvent", board, channel);
    if (!c) return false;
    tarsel::MutexLocker lock(c->mutex);
    c->registration = {};
    return true;
}

bool StartGrab(Board board, int channel, uint64_t frames) {
    constexpr const char* kFn = "StartGrab";
    auto c = Lookup(kFn, board, channel);
    if (!c) return false;
    if (TakeInjectedFailure(testing::Call::StartGrab))
        return Fail(kFn, kErrBoard, 0, "the board refused to start", kBoardRefused);
    if (c->engine->Running()) return Fail(kFn, kErrBusy, 0, "the channel is grabbing");
    {
        tarsel::MutexLocker lock(c->mutex);
        if (c->appliedRing == 0)
            return Fail(kFn, kErrNotReady, 0, "the parameters have not been applied");
    }
    if (!c->engine->Board().cable)
        return Fail(kFn, kErrBoard, 0, "no camera on the board's cable", kBoardRefused);
    if (!c->engine->Start(grabber::RingMode::Overwrite, frames))
        return Fail(kFn, kErrBoard, 0, "the board did not start", kBoardRefused);
    return true;
}

bool StopGrab(Board board, int channel) {
    constexpr const char* kFn = "StopGrab";
    auto c = Lookup(kFn, board, channel);
    if (!c) return false;
    if (TakeInjectedFailure(testing::Call::StopGrab))
        return Fail(kFn, kErrBoard, 0, "the board refused to stop", kBoardRefused);
    c->engine->Stop();
    return true;
}

void GetLastError(ErrorInfo* info) {
    if (info) *info = tLastError;
}

namespace testing {

void FailNext(Call call) {
    gFailNext.fetch_or(1u << static_cast<uint32_t>(call));
}

int OpenBoards() {
    tarsel::MutexLocker lock(gLock);
    return static_cast<int>(gOpen.size());
}

std::vector<uint64_t> SlotsAtLastClose() {
    tarsel::MutexLocker lock(gLock);
    return gSlotsAtClose;
}

bool InjectEvent(Board board, int channel, uint32_t event, uint64_t frameCount,
                 int32_t bufferNumber) {
    auto c = Find(board);
    if (!c || c->number != channel) return false;
    return c->Dispatch(event, frameCount, bufferNumber);
}

} // namespace testing

} // namespace acap
