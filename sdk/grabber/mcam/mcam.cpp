// The grabmcam board driver over the board engine.
//
// Two kinds of lock: gLock guards the object table and every object's parameters, and is held
// only for short table work, never across an engine call or a callback; each channel's control
// lock serialises what changes the channel's engine side (binding to a board, loading a file,
// starting, stopping, deletion) and is taken before gLock, never after it. The frame thread
// takes gLock alone, so a stop (which waits for the frame thread) under a control lock cannot
// deadlock with it.
#include "sdk/grabber/mcam/mcam.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "hwthread.h"
#include "sdk/grabber/board.h"
#include "sdk/grabber/mcam/mcam_testing.h"

namespace {

using Value = std::variant<int64_t, std::string, const void*>;
enum class Type { Int = 0, Text = 1, Pointer = 2 }; // the order of Value's alternatives
// Only Kind::Channel objects are built as the derived Channel, so a static_cast to Channel is
// valid exactly when the kind says Channel. Kind::Board has no Object at all.
enum class Kind { Configuration, Board, Channel, Surface };

constexpr grabber::Vendor kVendor = grabber::Vendor::MultiCam;
// Fixed handles end at MCAM_BOARD_BASE + MCAM_MAX_BOARDS - 1 = 0x1FF, so created handles starting
// here cannot be mistaken for the configuration or a board.
constexpr MCAM_HANDLE kFirstCreated = 0x10000;
constexpr int64_t kMaxWindow = 65535;

// One accepted parameter of a kind of object. A number that is in no table and is not a cluster
// slot is refused as MCAM_ERR_BAD_PARAMETER.
struct ParamEntry {
    uint32_t id;
    Type type;
    bool writable;
};

constexpr ParamEntry kConfigurationParams[] = {
    {MCAM_CONFIG_BOARD_COUNT, Type::Int, false},
    {MCAM_CONFIG_C4000, Type::Int, true},
    {MCAM_CONFIG_LOG_FILE, Type::Text, true},
};
constexpr ParamEntry kBoardParams[] = {{MCAM_BOARD_NAME, Type::Text, false}};
// The 4096 cluster slots are not listed here; FindParam recognises them by range.
constexpr ParamEntry kChannelParams[] = {
    {MCAM_CHANNEL_BOARD, Type::Int, true},        {MCAM_CHANNEL_AA8000, Type::Text, true},
    {MCAM_CHANNEL_CONFIG_FILE, Type::Text, true}, {MCAM_CHANNEL_353C000, Type::Int, true},
    {MCAM_CHANNEL_60001, Type::Int, true},        {MCAM_CHANNEL_60007, Type::Int, true},
    {MCAM_CHANNEL_60008, Type::Int, true},        {MCAM_CHANNEL_6000C, Type::Int, true},
    {MCAM_CHANNEL_HEIGHT, Type::Int, true},       {MCAM_CHANNEL_WIDTH, Type::Int, true},
    {MCAM_CHANNEL_STATE, Type::Int, true},        {MCAM_CHANNEL_CLUSTER_INDEX, Type::Int, true},
};
constexpr ParamEntry kSurfaceParams[] = {
    {MCAM_SURFACE_ADDRESS, Type::Pointer, true},
    {MCAM_SURFACE_PITCH, Type::Int, true},
    {MCAM_SURFACE_SIZE, Type::Int, true},
    {MCAM_SURFACE_TIMESTAMP, Type::Int, false},
};

// Slots occupy 0x30000 to 0x30FFF, so 0x30005 is slot 5. No number in kChannelParams may fall in
// that range, because FindParam tests it before the table.
bool IsClusterSlot(uint32_t param) {
    return param >= MCAM_CHANNEL_CLUSTER_SLOT &&
           param < MCAM_CHANNEL_CLUSTER_SLOT + MCAM_CHANNEL_CLUSTER_SLOTS;
}

template <size_t N> std::optional<ParamEntry> Lookup(const ParamEntry (&table)[N], uint32_t param) {
    for (const ParamEntry& entry : table)
        if (entry.id == param) return entry;
    return std::nullopt;
}

std::optional<ParamEntry> FindParam(Kind kind, uint32_t param) {
    switch (kind) {
    case Kind::Configuration:
        return Lookup(kConfigurationParams, param);
    case Kind::Board:
        return Lookup(kBoardParams, param);
    case Kind::Channel:
        if (IsClusterSlot(param)) return ParamEntry{param, Type::Int, true};
        return Lookup(kChannelParams, param);
    case Kind::Surface:
        return Lookup(kSurfaceParams, param);
    }
    return std::nullopt;
}

tarsel::Mutex gLock;

// State common to created objects and the configuration object. The kind is fixed at construction,
// so it may be read without gLock.
struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    const Kind kind;
    // Holds only what was written or what the driver itself set. A missing entry means "never
    // set"; GetValue and the callers of IntParam choose what that reads as.
    std::map<uint32_t, Value> params TARSEL_GUARDED_BY(gLock);
    // Successful caller writes in order, repeated ones included. Values the driver sets itself,
    // such as the cluster index, go straight to params and do not appear here.
    std::vector<mcam::testing::Write> writes TARSEL_GUARDED_BY(gLock);
};

struct Channel : Object {
    Channel() : Object(Kind::Channel) {}
    MCAM_CALLBACK callback TARSEL_GUARDED_BY(gLock) = nullptr;
    void* context TARSEL_GUARDED_BY(gLock) = nullptr;
    // The surfaces of the ring the engine fills, by element; set before each start.
    std::vector<MCAM_HANDLE> ring TARSEL_GUARDED_BY(gLock);

    // Held for the whole of an operation on the engine side, so that a check such as "not active"
    // still holds when the operation acts on it.
    tarsel::Mutex control;
    std::unique_ptr<grabber::Acquisition> acquisition TARSEL_GUARDED_BY(control);
    // The board that acquisition was opened for, or -1 while none is open. After Retire it may
    // keep its old number, which no longer matters because deleted is set.
    int64_t boundBoard TARSEL_GUARDED_BY(control) = -1;
    // A call can look the channel up, then wait on control while another thread deletes it. This
    // flag makes that call fail instead of opening the board again for a channel that has left the
    // table.
    bool deleted TARSEL_GUARDED_BY(control) = false;
};

int gDriverReferences TARSEL_GUARDED_BY(gLock) = 0;
std::unordered_map<MCAM_HANDLE, std::shared_ptr<Object>> gObjects TARSEL_GUARDED_BY(gLock);
MCAM_HANDLE gNextHandle TARSEL_GUARDED_BY(gLock) = kFirstCreated;
// Kept for the life of the process; its parameters go back to none when the driver closes.
Object gConfiguration(Kind::Configuration);

// Capped because board handles cover only MCAM_MAX_BOARDS numbers; an engine board beyond that
// could not be named.
size_t BoardCount() {
    return std::min<size_t>(grabber::Boards(kVendor).size(), MCAM_MAX_BOARDS);
}

// The object behind a handle (board objects have no storage: null with Kind::Board).
struct Target {
    Kind kind = Kind::Configuration;
    Object* object = nullptr;
    std::shared_ptr<Object> owner; // keeps a created object alive outside the lock
    uint32_t board = 0;
};

// Turns a handle into a Target, testing the fixed handles before the table. Only table objects get
// an owner, since the configuration object is never destroyed and boards have no object.
MCAM_STATUS Resolve(MCAM_HANDLE handle, Target* target) TARSEL_REQUIRES(gLock) {
    if (gDriverReferences == 0) return MCAM_ERR_NO_DRIVER;
    if (handle == MCAM_CONFIGURATION) {
        *target = {Kind::Configuration, &gConfiguration, nullptr, 0};
        return MCAM_OK;
    }
    if (handle >= MCAM_BOARD_BASE && handle < MCAM_BOARD_BASE + MCAM_MAX_BOARDS) {
        // With two boards, 0x101 is board 1 and resolves, while 0x102 is board 2 and is refused as
        // a bad handle.
        const uint32_t board = handle - MCAM_BOARD_BASE;
        if (board >= BoardCount()) return MCAM_ERR_BAD_HANDLE;
        *target = {Kind::Board, nullptr, nullptr, board};
        return MCAM_OK;
    }
    const auto found = gObjects.find(handle);
    if (found == gObjects.end()) return MCAM_ERR_BAD_HANDLE;
    *target = {found->second->kind, found->second.get(), found->second, 0};
    return MCAM_OK;
}

// Resolves and checks that `param` exists with this type, and may be written when `writing`.
MCAM_STATUS Prepare(MCAM_HANDLE handle, uint32_t param, Type type, bool writing, Target* target)
    TARSEL_REQUIRES(gLock) {
    const MCAM_STATUS status = Resolve(handle, target);
    if (status != MCAM_OK) return status;
    // The order of these checks decides the status a caller sees: writing MCAM_BOARD_NAME as an
    // integer gives MCAM_ERR_BAD_TYPE, and writing it as text gives MCAM_ERR_READ_ONLY.
    const std::optional<ParamEntry> entry = FindParam(target->kind, param);
    if (!entry) return MCAM_ERR_BAD_PARAMETER;
    // The std::get calls in SetValue and in the MCAM_Get functions depend on this match; with
    // another alternative in the Value they would throw.
    if (entry->type != type) return MCAM_ERR_BAD_TYPE;
    if (writing && !entry->writable) return MCAM_ERR_READ_ONLY;
    return MCAM_OK;
}

// Logs a write without storing it. State changes use it directly, because Start and Stop maintain
// the stored state themselves.
void Record(Object& object, uint32_t param, const Value& value) TARSEL_REQUIRES(gLock) {
    mcam::testing::Write& write = object.writes.emplace_back();
    write.param = param;
    write.value = value;
}

void Store(Object& object, uint32_t param, Value value) TARSEL_REQUIRES(gLock) {
    // Must come before the move below, which would leave the log an emptied text.
    Record(object, param, value);
    object.params[param] = std::move(value);
}

// Gives `absent` both for a parameter never set and for one that does not hold an integer.
int64_t IntParam(const Object& object, uint32_t param, int64_t absent) TARSEL_REQUIRES(gLock) {
    const auto found = object.params.find(param);
    if (found == object.params.end()) return absent;
    const auto* value = std::get_if<int64_t>(&found->second);
    return value ? *value : absent;
}

// Looks up a created object and checks its kind, which makes the callers' casts to Channel valid.
// Handle 0 is never given out, so an empty cluster slot comes back as null.
std::shared_ptr<Object> Created(MCAM_HANDLE handle, Kind kind) TARSEL_REQUIRES(gLock) {
    const auto found = gObjects.find(handle);
    if (found == gObjects.end() || found->second->kind != kind) return nullptr;
    return found->second;
}

// --- channels ----------------------------------------------------------------------------------

bool Active(Channel& channel) TARSEL_EXCLUDES(gLock) {
    // The stored state changes only in Start and Stop, both under the channel's control lock. The
    // answer therefore stays true only for a caller that holds that lock.
    tarsel::MutexLocker guard(gLock);
    return IntParam(channel, MCAM_CHANNEL_STATE, MCAM_STATE_IDLE) == MCAM_STATE_ACTIVE;
}

// The engine side of the channel for the board its parameter names, opened on first need.
grabber::Acquisition* Bound(Channel& channel) TARSEL_REQUIRES(channel.control) {
    int64_t board = 0;
    {
        tarsel::MutexLocker guard(gLock);
        board = IntParam(channel, MCAM_CHANNEL_BOARD, 0);
    }
    if (channel.acquisition && channel.boundBoard == board) return channel.acquisition.get();
    channel.acquisition.reset();
    channel.acquisition = grabber::Acquisition::Open(kVendor, static_cast<uint32_t>(board));
    // A failed open leaves -1 and no acquisition, so the next call tries to open the board again.
    channel.boundBoard = channel.acquisition ? board : -1;
    return channel.acquisition.get();
}

// Reports one filled ring element to the caller. It receives a handle and looks the channel up for
// each frame, so a channel already removed from the table is noticed here; the shared_ptr keeps it
// alive while its fields are read.
void OnCompletion(MCAM_HANDLE handle, const grabber::Completion& completion) {
    MCAM_SIGNAL_INFO info{nullptr, handle, MCAM_SIGNAL_SURFACE_FILLED, 0};
    MCAM_CALLBACK callback = nullptr;
    {
        tarsel::MutexLocker guard(gLock);
        const std::shared_ptr<Object> object = Created(handle, Kind::Channel);
        if (!object) return; // deleted while its last frame was under way
        auto& channel = static_cast<Channel&>(*object);
        // An element that the current ring does not contain is dropped without a callback: with
        // two surfaces, only 0 and 1 pass.
        if (completion.element < 0 ||
            static_cast<size_t>(completion.element) >= channel.ring.size())
            return;
        info.surface = channel.ring[static_cast<size_t>(completion.element)];
        // Element i of the ring is always slot i, because Start takes slots from 0 without gaps,
        // so the element number is also the cluster index.
        channel.params[MCAM_CHANNEL_CLUSTER_INDEX] = int64_t{completion.element};
        if (const std::shared_ptr<Object> surface = Created(info.surface, Kind::Surface))
            surface->params[MCAM_SURFACE_TIMESTAMP] = static_cast<int64_t>(completion.timestampNs);
        // Callback and context are copied together under gLock and used after it is released, so
        // the callback can itself call into the driver.
        callback = channel.callback;
        info.context = channel.context;
    }
    if (callback) callback(&info);
}

MCAM_STATUS Stop(Channel& channel) TARSEL_REQUIRES(channel.control) {
    // Done before gLock is taken: stopping waits for the frame thread, which may itself be waiting
    // for gLock in OnCompletion.
    if (channel.acquisition) channel.acquisition->Stop();
    tarsel::MutexLocker guard(gLock);
    if (IntParam(channel, MCAM_CHANNEL_STATE, MCAM_STATE_IDLE) != MCAM_STATE_IDLE)
        channel.params[MCAM_CHANNEL_STATE] = int64_t{MCAM_STATE_IDLE};
    return MCAM_OK;
}

// Starts the engine over the surfaces of slots 0, 1, ... up to the first empty slot.
MCAM_STATUS Start(MCAM_HANDLE handle, Channel& channel) TARSEL_REQUIRES(channel.control) {
    // Collected locally first, so a start refused during the checks leaves channel.ring as it was.
    std::vector<MCAM_HANDLE> ring;
    std::vector<grabber::RingElement> elements;
    int64_t width = 0;
    int64_t height = 0;
    {
        tarsel::MutexLocker guard(gLock);
        // Starting an active channel succeeds and leaves the running acquisition alone.
        if (IntParam(channel, MCAM_CHANNEL_STATE, MCAM_STATE_IDLE) == MCAM_STATE_ACTIVE)
            return MCAM_OK;
        // With surfaces in slots 0, 1 and 3 the ring has two elements and slot 3 is ignored.
        for (uint32_t slot = 0; slot < MCAM_CHANNEL_CLUSTER_SLOTS; ++slot) {
            const auto surfaceHandle =
                static_cast<MCAM_HANDLE>(IntParam(channel, MCAM_CHANNEL_CLUSTER_SLOT + slot, 0));
            const std::shared_ptr<Object> surface = Created(surfaceHandle, Kind::Surface);
            // A slot also counts as empty when the surface it names has been deleted, since the
            // handle is no longer in the table.
            if (!surface) break;
            const auto address = surface->params.find(MCAM_SURFACE_ADDRESS);
            const int64_t size = IntParam(*surface, MCAM_SURFACE_SIZE, 0);
            // A surface that exists but lacks an address or a positive size fails the whole start;
            // it does not merely end the ring.
            if (address == surface->params.end() || size <= 0) return MCAM_ERR_START;
            void* data = const_cast<void*>(std::get<const void*>(address->second));
            if (!data) return MCAM_ERR_START;
            ring.push_back(surfaceHandle);
            elements.push_back({data, static_cast<uint64_t>(size)});
        }
        width = IntParam(channel, MCAM_CHANNEL_WIDTH, 0);
        height = IntParam(channel, MCAM_CHANNEL_HEIGHT, 0);
    }
    if (ring.empty()) return MCAM_ERR_START;
    // gLock has been released by now, as Bound takes it to read the board number.
    grabber::Acquisition* acquisition = Bound(channel);
    if (!acquisition) return MCAM_ERR_NO_BOARD;
    if (!acquisition->SetRing(std::move(elements))) return MCAM_ERR_START;
    // A width or height of 0 keeps what the configuration file set.
    if (width || height) {
        // The geometry fills in whichever dimension is 0: width 640 and height 0 give a window 640
        // wide with the height the board already has.
        const grabber::Geometry geometry = acquisition->GetGeometry();
        acquisition->SetWindow(width ? static_cast<uint32_t>(width) : geometry.width,
                               height ? static_cast<uint32_t>(height) : geometry.height);
    }
    // The completion captures the handle by value and not the channel, which is what lets
    // OnCompletion detect a deletion.
    acquisition->SetCompletion(
        [handle](const grabber::Completion& completion) { OnCompletion(handle, completion); });
    {
        // The ring must be in place before the engine starts, because a frame can complete at once
        // and OnCompletion drops elements it cannot find in the ring.
        tarsel::MutexLocker guard(gLock);
        channel.ring = std::move(ring);
    }
    // On failure the state is not touched, so the channel stays idle.
    if (!acquisition->Start(grabber::RingMode::Overwrite)) return MCAM_ERR_START;
    tarsel::MutexLocker guard(gLock);
    // The first frames may arrive before this line. They are still reported, since OnCompletion
    // does not look at the state.
    channel.params[MCAM_CHANNEL_STATE] = int64_t{MCAM_STATE_ACTIVE};
    return MCAM_OK;
}

// An integer write to a channel: the parameters that act on the board, then the stored ones.
MCAM_STATUS SetChannelInt(MCAM_HANDLE handle, Channel& channel, uint32_t param, int64_t value) {
    // Held to the end of the function, so the channel cannot become active between a busy check
    // and the store.
    tarsel::MutexLocker control(channel.control);
    if (channel.deleted) return MCAM_ERR_BAD_HANDLE;
    MCAM_STATUS status = MCAM_OK;
    if (param == MCAM_CHANNEL_STATE) {
        if (value == MCAM_STATE_IDLE)
            status = Stop(channel);
        else if (value == MCAM_STATE_ACTIVE)
            status = Start(handle, channel);
        else
            return MCAM_ERR_BAD_VALUE;
        if (status != MCAM_OK) return status;
        // Only recorded, as Start or Stop has already set the state. A refused or failed change
        // has returned above and leaves no record.
        tarsel::MutexLocker guard(gLock);
        Record(channel, param, value);
        return MCAM_OK;
    }
    if (param == MCAM_CHANNEL_BOARD) {
        // The negative test comes first; the cast would otherwise turn -1 into a huge number.
        if (value < 0 || static_cast<uint64_t>(value) >= BoardCount()) return MCAM_ERR_NO_BOARD;
        if (Active(channel)) return MCAM_ERR_BUSY;
        // Choosing another board closes the present one now; the new one is opened later by Bound,
        // when a file is loaded or the channel starts. Writing the same board again keeps the
        // acquisition.
        if (value != channel.boundBoard) {
            channel.acquisition.reset();
            channel.boundBoard = -1;
        }
    } else if (IsClusterSlot(param)) {
        if (Active(channel)) return MCAM_ERR_BUSY;
        // This guard ends with the branch, before gLock is taken again for the store.
        tarsel::MutexLocker guard(gLock);
        // 0 clears the slot; any other value has to name a live surface.
        if (value != 0 && !Created(static_cast<MCAM_HANDLE>(value), Kind::Surface))
            return MCAM_ERR_BAD_VALUE;
    } else if (param == MCAM_CHANNEL_WIDTH || param == MCAM_CHANNEL_HEIGHT) {
        // 0 and 65535 are accepted, 65536 is not. The value is only stored here and reaches the
        // board at the next Start.
        if (value < 0 || value > kMaxWindow) return MCAM_ERR_BAD_VALUE;
        if (Active(channel)) return MCAM_ERR_BUSY;
    } else if (param == MCAM_CHANNEL_CLUSTER_INDEX) {
        if (value < 0 || value >= MCAM_CHANNEL_CLUSTER_SLOTS) return MCAM_ERR_BAD_VALUE;
    }
    tarsel::MutexLocker guard(gLock);
    Store(channel, param, value);
    return MCAM_OK;
}

// Writing the configuration file loads it into the channel's board; a file that fails to load
// leaves the parameter and the board as they were.
MCAM_STATUS SetChannelText(Channel& channel, uint32_t param, const char* text) {
    tarsel::MutexLocker control(channel.control);
    if (channel.deleted) return MCAM_ERR_BAD_HANDLE;
    if (param == MCAM_CHANNEL_CONFIG_FILE) {
        if (Active(channel)) return MCAM_ERR_BUSY;
        // The file goes into the board named at this moment, so a caller has to choose the board
        // before writing the file name.
        grabber::Acquisition* acquisition = Bound(channel);
        if (!acquisition) return MCAM_ERR_NO_BOARD;
        std::string error;
        if (!acquisition->LoadConfig(text, &error)) return MCAM_ERR_CONFIG_FILE;
    }
    tarsel::MutexLocker guard(gLock);
    Store(channel, param, std::string(text));
    return MCAM_OK;
}

// Ends a channel's engine side for good; callbacks have returned when this returns.
void Retire(Channel& channel) {
    tarsel::MutexLocker control(channel.control);
    channel.deleted = true;
    // Done without gLock, because a last frame may still need that lock in OnCompletion before the
    // engine side can finish.
    channel.acquisition.reset();
}

// --- common write paths -------------------------------------------------------------------------

MCAM_STATUS SetValue(MCAM_HANDLE handle, uint32_t param, Type type, Value value) {
    Target target;
    {
        tarsel::MutexLocker guard(gLock);
        const MCAM_STATUS status = Prepare(handle, param, type, true, &target);
        if (status != MCAM_OK) return status;
        // Past this test the object pointer is never null: the one board parameter is read-only,
        // so Prepare has already refused a write to it.
        if (target.kind != Kind::Channel) {
            if (target.kind == Kind::Surface &&
                (param == MCAM_SURFACE_PITCH || param == MCAM_SURFACE_SIZE) &&
                std::get<int64_t>(value) < 0)
                return MCAM_ERR_BAD_VALUE;
            Store(*target.object, param, std::move(value));
            return MCAM_OK;
        }
    }
    // The owner in target keeps the channel's memory valid here even if another thread deletes it
    // meanwhile; the deleted flag then turns the write into MCAM_ERR_BAD_HANDLE.
    auto& channel = static_cast<Channel&>(*target.owner);
    if (type == Type::Int) return SetChannelInt(handle, channel, param, std::get<int64_t>(value));
    if (type == Type::Text)
        return SetChannelText(channel, param, std::get<std::string>(value).c_str());
    return MCAM_ERR_BAD_TYPE; // channels have no pointer parameters
}

// Answers from the first source that applies: live engine data, then the stored value, then a
// creation default, and otherwise MCAM_ERR_NOT_SET.
MCAM_STATUS GetValue(MCAM_HANDLE handle, uint32_t param, Type type, Value* value) {
    Target target;
    tarsel::MutexLocker guard(gLock);
    const MCAM_STATUS status = Prepare(handle, param, type, false, &target);
    if (status != MCAM_OK) return status;
    if (target.kind == Kind::Configuration && param == MCAM_CONFIG_BOARD_COUNT) {
        *value = static_cast<int64_t>(BoardCount());
        return MCAM_OK;
    }
    if (target.kind == Kind::Board) {
        const std::vector<grabber::BoardInfo> boards = grabber::Boards(kVendor);
        // The list is fetched anew after Resolve counted it, so the index is checked against this
        // copy.
        if (target.board >= boards.size()) return MCAM_ERR_BAD_HANDLE;
        *value = boards[target.board].name;
        return MCAM_OK;
    }
    const auto found = target.object->params.find(param);
    if (found != target.object->params.end()) {
        *value = found->second;
        return MCAM_OK;
    }
    // Parameters with a value from creation on.
    if (target.kind == Kind::Channel) {
        // A new channel thus reads board 0 and empty slots, while its width, height and other
        // stored parameters give MCAM_ERR_NOT_SET until written.
        if (param == MCAM_CHANNEL_BOARD || param == MCAM_CHANNEL_CLUSTER_INDEX ||
            IsClusterSlot(param)) {
            *value = int64_t{0};
            return MCAM_OK;
        }
        if (param == MCAM_CHANNEL_STATE) {
            *value = int64_t{MCAM_STATE_IDLE};
            return MCAM_OK;
        }
    }
    if (target.kind == Kind::Surface && param == MCAM_SURFACE_TIMESTAMP) {
        *value = int64_t{0};
        return MCAM_OK;
    }
    return MCAM_ERR_NOT_SET;
}

} // namespace

extern "C" {

MCAM_STATUS MCAM_OpenDriver(void) {
    tarsel::MutexLocker guard(gLock);
    ++gDriverReferences;
    return MCAM_OK;
}

MCAM_STATUS MCAM_CloseDriver(void) {
    // Declared outside the locked block so that the objects are retired and destroyed after gLock
    // is released.
    std::unordered_map<MCAM_HANDLE, std::shared_ptr<Object>> left;
    {
        tarsel::MutexLocker guard(gLock);
        if (gDriverReferences == 0) return MCAM_ERR_NO_DRIVER;
        if (--gDriverReferences > 0) return MCAM_OK;
        // Emptying the table first makes the old handles stop resolving before any channel is
        // retired. gNextHandle is not reset, so a handle kept from before does not soon name a new
        // object.
        left.swap(gObjects);
        gConfiguration.params.clear();
        gConfiguration.writes.clear();
    }
    for (auto& [handle, object] : left)
        if (object->kind == Kind::Channel) Retire(static_cast<Channel&>(*object));
    return MCAM_OK;
}

MCAM_STATUS MCAM_Create(uint32_t objectClass, MCAM_HANDLE* object) {
    if (!object) return MCAM_ERR_NULL_ARGUMENT;
    std::shared_ptr<Object> created;
    if (objectClass == MCAM_CLASS_CHANNEL)
        created = std::make_shared<Channel>();
    else if (objectClass == MCAM_CLASS_SURFACE)
        created = std::make_shared<Object>(Kind::Surface);
    else
        return MCAM_ERR_BAD_CLASS;
    tarsel::MutexLocker guard(gLock);
    if (gDriverReferences == 0) return MCAM_ERR_NO_DRIVER;
    // Steps over handles still in use. After 0xFFFFFFFF the counter wraps to 0, and the loop then
    // climbs back to kFirstCreated before handing anything out.
    while (gNextHandle < kFirstCreated || gObjects.count(gNextHandle))
        ++gNextHandle;
    *object = gNextHandle++;
    gObjects.emplace(*object, std::move(created));
    return MCAM_OK;
}

MCAM_STATUS MCAM_Delete(MCAM_HANDLE object) {
    std::shared_ptr<Object> removed;
    {
        tarsel::MutexLocker guard(gLock);
        if (gDriverReferences == 0) return MCAM_ERR_NO_DRIVER;
        // The configuration and board handles are never in this table, so trying to delete them
        // gives MCAM_ERR_BAD_HANDLE.
        const auto found = gObjects.find(object);
        if (found == gObjects.end()) return MCAM_ERR_BAD_HANDLE;
        // Taking the reference out lets Retire run without gLock and keeps the channel alive until
        // it returns.
        removed = std::move(found->second);
        gObjects.erase(found);
    }
    if (removed->kind == Kind::Channel) Retire(static_cast<Channel&>(*removed));
    return MCAM_OK;
}

MCAM_STATUS MCAM_SetInt(MCAM_HANDLE object, uint32_t param, int64_t value) {
    return SetValue(object, param, Type::Int, value);
}

MCAM_STATUS MCAM_GetInt(MCAM_HANDLE object, uint32_t param, int64_t* value) {
    if (!value) return MCAM_ERR_NULL_ARGUMENT;
    Value read;
    const MCAM_STATUS status = GetValue(object, param, Type::Int, &read);
    // The caller's variable changes only on success.
    if (status == MCAM_OK) *value = std::get<int64_t>(read);
    return status;
}

MCAM_STATUS MCAM_SetText(MCAM_HANDLE object, uint32_t param, const char* text) {
    if (!text) return MCAM_ERR_NULL_ARGUMENT;
    return SetValue(object, param, Type::Text, std::string(text));
}

MCAM_STATUS MCAM_GetText(MCAM_HANDLE object, uint32_t param, char* text, uint32_t size) {
    if (!text || size == 0) return MCAM_ERR_NULL_ARGUMENT;
    Value read;
    const MCAM_STATUS status = GetValue(object, param, Type::Text, &read);
    if (status != MCAM_OK) return status;
    const std::string& value = std::get<std::string>(read);
    // A buffer of 4 takes "abc" and the NUL from "abcdef". Truncation still returns MCAM_OK, so
    // the status does not reveal it.
    const size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(text, value.data(), n);
    text[n] = '\0';
    return MCAM_OK;
}

// A null pointer is accepted and stored; for a surface address it is Start that refuses it.
MCAM_STATUS MCAM_SetPointer(MCAM_HANDLE object, uint32_t param, void* pointer) {
    return SetValue(object, param, Type::Pointer, static_cast<const void*>(pointer));
}

MCAM_STATUS MCAM_GetPointer(MCAM_HANDLE object, uint32_t param, void** pointer) {
    if (!pointer) return MCAM_ERR_NULL_ARGUMENT;
    Value read;
    const MCAM_STATUS status = GetValue(object, param, Type::Pointer, &read);
    if (status == MCAM_OK) *pointer = const_cast<void*>(std::get<const void*>(read));
    return status;
}

// The lookup and the change hold gLock separately, because the control lock has to be taken
// between them. A deletion in that gap is caught by the deleted flag.
MCAM_STATUS MCAM_SetCallback(MCAM_HANDLE channel, MCAM_CALLBACK callback, void* context) {
    std::shared_ptr<Object> object;
    {
        tarsel::MutexLocker guard(gLock);
        if (gDriverReferences == 0) return MCAM_ERR_NO_DRIVER;
        object = Created(channel, Kind::Channel);
        if (!object) return MCAM_ERR_BAD_HANDLE;
    }
    auto& target = static_cast<Channel&>(*object);
    tarsel::MutexLocker control(target.control);
    if (target.deleted) return MCAM_ERR_BAD_HANDLE;
    if (Active(target)) return MCAM_ERR_BUSY;
    tarsel::MutexLocker guard(gLock);
    target.callback = callback;
    target.context = context;
    return MCAM_OK;
}

} // extern "C"

namespace mcam::testing {

// Returns a copy, so later writes do not alter it. It works with the driver closed, and gives an
// empty list for board handles and unknown ones.
std::vector<Write> Writes(MCAM_HANDLE object) {
    tarsel::MutexLocker guard(gLock);
    if (object == MCAM_CONFIGURATION) return gConfiguration.writes;
    const auto found = gObjects.find(object);
    return found == gObjects.end() ? std::vector<Write>{} : found->second->writes;
}

// Counts what is in the table; the configuration object and the boards are not included. After the
// last close the table is empty.
Live Count() {
    tarsel::MutexLocker guard(gLock);
    Live live;
    live.driverReferences = gDriverReferences;
    for (const auto& [handle, object] : gObjects) {
        if (object->kind == Kind::Channel) ++live.channels;
        if (object->kind == Kind::Surface) ++live.surfaces;
    }
    return live;
}

// Delivers a signal on the calling thread, with no frame involved. Signals other than
// MCAM_SIGNAL_SURFACE_FILLED stop the channel first, so the callback finds it idle.
bool RaiseSignal(MCAM_HANDLE channel, int32_t signal) {
    std::shared_ptr<Object> object;
    {
        tarsel::MutexLocker guard(gLock);
        object = Created(channel, Kind::Channel);
        if (!object) return false;
    }
    auto& target = static_cast<Channel&>(*object);
    if (signal != MCAM_SIGNAL_SURFACE_FILLED) {
        // Released before the callback runs, so the callback may change this channel, for example
        // by starting it again.
        tarsel::MutexLocker control(target.control);
        if (target.deleted) return false;
        Stop(target);
    }
    MCAM_SIGNAL_INFO info{nullptr, channel, signal, 0};
    MCAM_CALLBACK callback = nullptr;
    {
        tarsel::MutexLocker guard(gLock);
        callback = target.callback;
        info.context = target.context;
    }
    // False here means nobody was told; a failure signal has already stopped the channel by then.
    if (!callback) return false;
    callback(&info);
    return true;
}

} // namespace mcam::testing
