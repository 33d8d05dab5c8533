/*
 * Implements a frame grabber library's calls over the virtual board engine, keeping its objects in
 * one registry where each is named by a number. A caller fetches functions by ordinal, allocates
 * an application, a system under it, then a digitizer and images on that system, and starts
 * processing with a list of images. Each frame goes from the engine into staging memory and from
 * there into an image, after which the hook gets an event id it can query. The registry lock
 * covers lookups and small changes. Each digitizer has its own lock for starting and stopping,
 * taken before the registry lock and never while holding it.
 */
#include "sdk/grabber/mil/mil.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "hwthread.h"
#include "sdk/grabber/board.h"

namespace mil {

namespace {

using grabber::Vendor;

// An image larger than this is refused rather than attempted.
constexpr uint64_t kMaxImageBytes = uint64_t{1} << 30;

using Controls = std::map<int64_t, int64_t>;

// The registry of live objects. Held only for lookups and small updates: never across a board
// call, since a processing hook asks the registry from the frame thread.
tarsel::Mutex gLock;

// Controls are plain numbers stored by the control call and read back by the inquiry; nothing here
// acts on them.
struct Application {
    int64_t mode = 0;
    Controls controls TARSEL_GUARDED_BY(gLock);
};

// A snapshot of one board's details, taken at allocation and not changed afterwards, so it can be
// read without the registry lock once found.
struct System {
    // Kept as the caller passed it, so it may be kDefault. It is an id and not a pointer: freeing
    // the application leaves the system registered.
    Id application = kNone;
    uint32_t board = 0;
    std::string name;
    uint32_t type = 0;
    uint32_t channels = 0;
    // Zero means the board has no serial port.
    uint32_t comPort = 0;
};

// Image memory. The caller copies out of it while the frame thread copies a new image in.
struct Memory {
    // The vector fills itself with zeros, so a new image reads as zero until it is cleared or
    // grabbed into. The size does not change after this.
    explicit Memory(uint64_t size) : bytes(size) {}
    tarsel::Mutex lock;
    std::vector<uint8_t> bytes TARSEL_GUARDED_BY(lock);
};

struct Image {
    Id system = kNone;
    int64_t bands = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t bits = 0;
    int64_t attribute = 0;
    uint64_t bytes = 0;
    // Shared with the processing that grabs into it, so the bytes outlive the image's registry
    // entry while a grab still uses them.
    std::shared_ptr<Memory> memory;
};

// A digitizer's running processing. The board writes each frame into a staging element of its
// own, which only the frame thread touches; the completion then copies it into the image under
// the image's lock, so a caller copying the image out never sees a half-written frame.
struct Processing {
    struct Element {
        Id image = kNone;
        // Keeps the image's bytes alive if the caller frees the image during processing; later
        // frames are then copied into memory that the id no longer reaches.
        std::shared_ptr<Memory> memory;
        // Sized like the image's memory before the ring is handed to the engine. The engine holds
        // a raw pointer into it, so it must not be resized while the ring is in use.
        std::vector<uint8_t> staging;
    };
    std::vector<Element> ring; // fixed once the processing starts
    HookFn hook = nullptr;
    void* user = nullptr;
    Id event = kNone; // what the hook is given to ask about the modified image
    tarsel::Mutex lock;
    // Written by the frame thread after each copy and read by HookInformation; kNone until the
    // first frame completes.
    Id modified TARSEL_GUARDED_BY(lock) = kNone;
};

// Owns the engine's acquisition and, while grabbing, the processing. Digitizers stay registered
// when their system is freed, since they hold the system's id and their own copy of the board
// number.
struct Digitizer {
    Id system = kNone;
    uint32_t board = 0;
    uint32_t channel = 0;
    std::string configuration;
    std::unique_ptr<grabber::Acquisition> acquisition; // set at allocation, never replaced
    Controls controls TARSEL_GUARDED_BY(gLock);
    // Serialises starting and stopping; never taken by the frame thread.
    tarsel::Mutex processLock;
    // Null means idle, which is what starting, stopping and describing a digitizer test for.
    std::shared_ptr<Processing> processing TARSEL_GUARDED_BY(processLock);
};

using Object =
    std::variant<std::shared_ptr<Application>, std::shared_ptr<System>, std::shared_ptr<Digitizer>,
                 std::shared_ptr<Image>, std::shared_ptr<Processing>>;

// All kinds share one id space, and the running processings are in it too, because the event id
// given to a hook is looked up here like any other object.
std::map<Id, Object> gObjects TARSEL_GUARDED_BY(gLock);
Id gNextId TARSEL_GUARDED_BY(gLock) = 1;
// What kDefault stands for in application calls; kNone when no application is left.
Id gLatestApplication TARSEL_GUARDED_BY(gLock) = kNone;

// Ids count up from 1, so kNone is never handed out, and kDefault is skipped because an object
// with that id would be mistaken for the default argument. Ids are not reused after a free, so a
// stale one finds nothing.
Id Register(Object object) TARSEL_REQUIRES(gLock) {
    Id id = gNextId++;
    if (id == kDefault) id = gNextId++;
    gObjects.emplace(id, std::move(object));
    return id;
}

// Finds an object by id and by kind. An id of another kind gives null just as an unknown one does,
// so passing an image's id to a digitizer call fails instead of misreading the object.
template <typename T> std::shared_ptr<T> FindLocked(Id id) TARSEL_REQUIRES(gLock) {
    const auto found = gObjects.find(id);
    if (found == gObjects.end()) return nullptr;
    const auto* object = std::get_if<std::shared_ptr<T>>(&found->second);
    return object ? *object : nullptr;
}

// The returned pointer shares ownership, so the object stays alive for the caller after the lock
// is released, even if another thread frees its id meanwhile.
template <typename T> std::shared_ptr<T> Find(Id id) {
    tarsel::MutexLocker guard(gLock);
    return FindLocked<T>(id);
}

// Takes an object of kind T out of the registry; null when `id` names none.
template <typename T> std::shared_ptr<T> Take(Id id) TARSEL_REQUIRES(gLock) {
    auto object = FindLocked<T>(id);
    if (object) gObjects.erase(id);
    return object;
}

// With no application allocated, kDefault turns into kNone, which is never registered, and the
// lookup gives null.
std::shared_ptr<Application> FindApplicationLocked(Id id) TARSEL_REQUIRES(gLock) {
    return FindLocked<Application>(id == kDefault ? gLatestApplication : id);
}

// The UTF-8 form of a wide (code point) text; nothing for a code point UTF-8 cannot carry.
std::optional<std::string> Utf8(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) {
        // Going through the unsigned type of the same width keeps a 16-bit signed wchar_t from
        // being sign-extended into a huge code point.
        const auto c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(*text));
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: U+00E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Surrogates are not characters of their own and have no UTF-8 form. Where wchar_t has
            // 16 bits this also refuses text with surrogate pairs, as pairs are not joined here.
            if (c >= 0xD800 && c < 0xE000) return std::nullopt;
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            // Four bytes carry 3, 6, 6 and 6 bits: U+1F600 becomes F0 9F 98 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Gives a number both ways, as the return value and through `result` when there is one. It writes
// eight bytes, so the caller's variable must be that wide; memcpy puts no demand on its alignment.
int64_t Answer(int64_t value, void* result) {
    if (result) std::memcpy(result, &value, sizeof value);
    return value;
}

// --- applications ---------------------------------------------------------------------------

Id AllocApplication(int64_t mode) {
    auto application = std::make_shared<Application>();
    application->mode = mode;
    tarsel::MutexLocker guard(gLock);
    gLatestApplication = Register(std::move(application));
    return gLatestApplication;
}

// Accepts any control number and value, and a later write replaces an earlier one. Two ordinals
// lead here.
int64_t SetApplicationControl(Id application, int64_t control, int64_t value) {
    tarsel::MutexLocker guard(gLock);
    const auto found = FindApplicationLocked(application);
    if (!found) return kFailed;
    found->controls[control] = value;
    return kOk;
}

int64_t ApplicationInquire(Id application, int64_t inquiry, void* result) {
    // The board list is asked outside the registry lock.
    const std::vector<grabber::BoardInfo> boards = grabber::Boards(Vendor::Mil);
    tarsel::MutexLocker guard(gLock);
    const auto found = FindApplicationLocked(application);
    if (!found) return kFailed;
    // The fixed inquiries are answered before the stored controls, so a control set under one of
    // their numbers does not read back.
    if (inquiry == kInstalledSystems) return Answer(static_cast<int64_t>(boards.size()), result);
    // The descriptor range is as long as the board list: with two boards 22000 and 22001 are
    // descriptors, while 22002 is looked up as a control.
    if (inquiry >= kSystemDescriptor &&
        inquiry < kSystemDescriptor + static_cast<int64_t>(boards.size())) {
        if (!result) return kFailed;
        const std::string& name = boards[inquiry - kSystemDescriptor].name;
        // A name is cut to 255 characters to leave room for the terminating zero. The length
        // returned leaves that zero out.
        const size_t length = std::min(name.size(), kTextSize - 1);
        std::memcpy(result, name.data(), length);
        static_cast<char*>(result)[length] = '\0';
        return static_cast<int64_t>(length);
    }
    const auto control = found->controls.find(inquiry);
    if (control == found->controls.end()) return kFailed;
    return Answer(control->second, result);
}

int64_t FreeApplication(Id application) {
    tarsel::MutexLocker guard(gLock);
    if (!Take<Application>(application)) return kFailed;
    if (application == gLatestApplication) {
        gLatestApplication = kNone;
        // The map is ordered by id and ids only grow, so the last application met is the newest
        // one left. With applications 1, 4 and 6, freeing 6 makes 4 the default.
        for (const auto& [id, object] : gObjects)
            if (std::holds_alternative<std::shared_ptr<Application>>(object))
                gLatestApplication = id;
    }
    return kOk;
}

// --- systems --------------------------------------------------------------------------------

// kDefaultDescriptor names system `device` of all (the first for kDefault); another descriptor
// names the device-th system that carries it.
Id AllocSystem(Id application, const char* descriptor, int64_t device, int64_t /*initFlag*/) {
    if (!descriptor) return kNone;
    const int64_t wanted = device == kDefault ? 0 : device;
    if (wanted < 0) return kNone;
    // Copied before the registry lock is taken, because the board list is a call into the engine.
    const std::vector<grabber::BoardInfo> boards = grabber::Boards(Vendor::Mil);
    std::optional<uint32_t> board;
    if (std::string_view(descriptor) == kDefaultDescriptor) {
        if (wanted < static_cast<int64_t>(boards.size())) board = static_cast<uint32_t>(wanted);
    } else {
        int64_t seen = 0;
        for (uint32_t b = 0; b < boards.size() && !board; ++b)
            if (boards[b].name == descriptor && seen++ == wanted) board = b;
    }
    if (!board) return kNone;
    // Refers into the local board list, so the details are copied into the system before the
    // function returns.
    const grabber::BoardInfo& info = boards[*board];
    auto system = std::make_shared<System>(
        System{application, *board, info.name, info.type, info.channels, info.comPort});
    tarsel::MutexLocker guard(gLock);
    // Checked under the same lock as the registration, so the application cannot be freed between
    // the two.
    if (!FindApplicationLocked(application)) return kNone;
    return Register(std::move(system));
}

// Shared lookup for the read-only system calls: an unknown id gives kFailed, otherwise `read`
// picks the value with the registry lock already released.
template <typename Read> int64_t ReadSystem(Id system, Read read) {
    const auto found = Find<System>(system);
    return found ? read(*found) : kFailed;
}

int64_t SystemBoardType(Id system) {
    return ReadSystem(system, [](const System& s) { return int64_t{s.type}; });
}

// Reports one port or none, going by the COM number: 3 gives one port here and 3 from
// SystemComPort, while 0 gives no port here and kFailed there.
int64_t SystemSerialPorts(Id system) {
    return ReadSystem(system, [](const System& s) { return int64_t{s.comPort ? 1 : 0}; });
}

int64_t SystemComPort(Id system) {
    return ReadSystem(system, [](const System& s) { return s.comPort ? s.comPort : kFailed; });
}

int64_t SystemDigitizers(Id system) {
    return ReadSystem(system, [](const System& s) { return int64_t{s.channels}; });
}

// Removes only the system itself; digitizers and images allocated on it must be freed by their own
// calls.
int64_t FreeSystem(Id system) {
    tarsel::MutexLocker guard(gLock);
    return Take<System>(system) ? kOk : kFailed;
}

// --- digitizers -----------------------------------------------------------------------------

// Channel `device` of the system's board, acquiring as the configuration file says.
Id AllocDigitizer(Id system, int64_t device, const wchar_t* configuration, int64_t /*initFlag*/) {
    const auto owner = Find<System>(system);
    const int64_t channel = device == kDefault ? 0 : device;
    // The range check comes before the narrowing to uint32_t below, which would otherwise turn a
    // negative or very large device number into some other channel.
    if (!owner || !configuration || channel < 0 || channel >= int64_t{owner->channels})
        return kNone;
    const std::optional<std::string> path = Utf8(configuration);
    if (!path) return kNone;
    auto digitizer = std::make_shared<Digitizer>();
    digitizer->system = system;
    digitizer->board = owner->board;
    digitizer->channel = static_cast<uint32_t>(channel);
    digitizer->configuration = *path;
    digitizer->acquisition =
        grabber::Acquisition::Open(Vendor::Mil, owner->board, static_cast<uint32_t>(channel));
    std::string error;
    // The digitizer is registered only after its channel is open and its configuration loaded. On
    // failure the local pointer is the sole owner, so returning also releases the acquisition.
    if (!digitizer->acquisition || !digitizer->acquisition->LoadConfig(*path, &error)) return kNone;
    tarsel::MutexLocker guard(gLock);
    return Register(std::move(digitizer));
}

// Stores the value for DigitizerInquire to read back; it is not passed on to the acquisition.
int64_t DigitizerControl(Id digitizer, int64_t control, int64_t value) {
    tarsel::MutexLocker guard(gLock);
    const auto found = FindLocked<Digitizer>(digitizer);
    if (!found) return kFailed;
    found->controls[control] = value;
    return kOk;
}

int64_t DigitizerInquire(Id digitizer, int64_t inquiry, void* result) {
    tarsel::MutexLocker guard(gLock);
    const auto found = FindLocked<Digitizer>(digitizer);
    if (!found) return kFailed;
    // The boards acquire one band.
    if (inquiry == kDigitizerBands) return Answer(1, result);
    const auto control = found->controls.find(inquiry);
    if (control == found->controls.end()) return kFailed;
    return Answer(control->second, result);
}

// Stops the digitizer's processing, if any; returns after the last hook call.
void StopProcessing(Digitizer& digitizer) TARSEL_REQUIRES(digitizer.processLock) {
    if (!digitizer.processing) return;
    // The order matters. The frame thread has to end first, and the registry lock must not be held
    // here, since a hook still running may be waiting for it in HookInformation. Only then can the
    // completion and the event go.
    digitizer.acquisition->Stop();
    digitizer.acquisition->SetCompletion({});
    {
        tarsel::MutexLocker guard(gLock);
        // The digitizer still holds a reference, so the staging buffers are not released under the
        // registry lock but by the reset below.
        Take<Processing>(digitizer.processing->event);
    }
    digitizer.processing.reset();
}

// Builds the ring from the images, hands it to the engine, registers the event and starts
// grabbing. A digitizer that is already processing is refused, so it must be stopped before it
// gets another list of images.
int64_t StartProcessing(Digitizer& digitizer, const Id* images, int64_t count, HookFn hook,
                        void* user) TARSEL_REQUIRES(digitizer.processLock) {
    if (digitizer.processing || !images || count < 1) return kFailed;
    auto processing = std::make_shared<Processing>();
    processing->hook = hook;
    processing->user = user;
    std::shared_ptr<Image> first;
    {
        tarsel::MutexLocker guard(gLock);
        // Every id is resolved under one lock before anything reaches the engine, so one bad id
        // fails the call with nothing to undo. An image may be listed twice; each entry then gets
        // its own staging buffer for the same memory.
        for (int64_t i = 0; i < count; ++i) {
            const auto image = FindLocked<Image>(images[i]);
            if (!image) return kFailed;
            if (!first) first = image;
            processing->ring.push_back({images[i], image->memory, {}});
        }
    }
    std::vector<grabber::RingElement> ring;
    try {
        for (auto& element : processing->ring) {
            tarsel::MutexLocker guard(element.memory->lock);
            element.staging.resize(element.memory->bytes.size());
        }
    } catch (const std::bad_alloc&) {
        return kFailed;
    }
    // Pointers are taken only after every staging buffer has its final size.
    for (auto& element : processing->ring)
        ring.push_back({element.staging.data(), element.staging.size()});
    grabber::Acquisition& acquisition = *digitizer.acquisition;
    if (!acquisition.SetRing(std::move(ring))) return kFailed;
    // The first image sets the window for the whole ring. The last argument is bytes per pixel
    // over all bands: 3 bands of 8 bits give 3, and 1 band of 16 bits gives 2.
    acquisition.SetWindow(static_cast<uint32_t>(first->width), static_cast<uint32_t>(first->height),
                          static_cast<uint32_t>(first->bands * first->bits / 8));
    // The board holds the processing until its completion is replaced, after the last call.
    acquisition.SetCompletion([processing](const grabber::Completion& done) {
        // Guards the index into the ring against a completion that names no element of it.
        if (done.element < 0 || static_cast<size_t>(done.element) >= processing->ring.size())
            return;
        Processing::Element& element = processing->ring[done.element];
        {
            tarsel::MutexLocker guard(element.memory->lock);
            // The smallest of the three sizes bounds the copy on both sides: a 1000-byte frame for
            // an 800-byte image copies 800 bytes, and a 500-byte frame leaves the image's last 300
            // as they were.
            const size_t bytes = std::min({static_cast<size_t>(done.bytes), element.staging.size(),
                                           element.memory->bytes.size()});
            std::memcpy(element.memory->bytes.data(), element.staging.data(), bytes);
        }
        {
            tarsel::MutexLocker guard(processing->lock);
            processing->modified = element.image;
        }
        // Called with no lock held, so the hook can ask HookInformation for the image and copy it
        // out with CopyImage, both of which take these locks.
        if (processing->hook)
            processing->hook(kHookModifiedBuffer, processing->event, processing->user);
    });
    {
        tarsel::MutexLocker guard(gLock);
        // Must come before Start: the first frame can complete at once, and its hook needs an
        // event id that is set and already registered. The frame thread reads the id without a
        // lock because it does not change after this.
        processing->event = Register(processing);
    }
    if (!acquisition.Start(grabber::RingMode::Overwrite)) {
        // Undoes the steps above in reverse, dropping the engine's reference to the processing and
        // then its event.
        acquisition.SetCompletion({});
        tarsel::MutexLocker guard(gLock);
        Take<Processing>(processing->event);
        return kFailed;
    }
    digitizer.processing = std::move(processing);
    return kOk;
}

int64_t DigitizerProcess(Id digitizer, const Id* images, int64_t count, int64_t operation,
                         int64_t /*mode*/, HookFn hook, void* user) {
    const auto found = Find<Digitizer>(digitizer);
    if (!found) return kFailed;
    // Held through the whole start or stop, so two threads cannot both find the digitizer idle and
    // start it twice. Stopping an idle digitizer succeeds and does nothing.
    tarsel::MutexLocker guard(found->processLock);
    switch (operation) {
    case kProcessStart:
        return StartProcessing(*found, images, count, hook, user);
    case kProcessStop:
        StopProcessing(*found);
        return kOk;
    default:
        return kFailed;
    }
}

// Tells a hook which image was just filled. The event is known only while the processing is
// registered, so asking after a stop gives kFailed. `result` receives a whole Id, eight bytes.
int64_t HookInformation(Id event, int64_t information, void* result) {
    const auto processing = Find<Processing>(event);
    if (!processing || information != kHookModifiedBufferId || !result) return kFailed;
    Id modified = kNone;
    {
        tarsel::MutexLocker guard(processing->lock);
        modified = processing->modified;
    }
    std::memcpy(result, &modified, sizeof modified);
    return kOk;
}

int64_t FreeDigitizer(Id digitizer) {
    std::shared_ptr<Digitizer> found;
    {
        tarsel::MutexLocker guard(gLock);
        // Taken out of the registry first, so later calls no longer find the digitizer while it is
        // being stopped.
        found = Take<Digitizer>(digitizer);
    }
    if (!found) return kFailed;
    // `found` is declared before this guard and so is destroyed after it; the lock is released
    // before the digitizer that contains it can go away.
    tarsel::MutexLocker guard(found->processLock);
    StopProcessing(*found);
    return kOk;
}

// --- images ---------------------------------------------------------------------------------

Id AllocImage(Id system, int64_t bands, int64_t width, int64_t height, int64_t bits,
              int64_t attribute) {
    // Bits are per band and must be whole bytes, so 8, 16 and 24 pass while 10 and 12 are refused.
    if (bands < 1 || bands > 4 || width < 1 || height < 1 || bits < 8 || bits > 64 || bits % 8)
        return kNone;
    if (width > int64_t{kMaxImageBytes} || height > int64_t{kMaxImageBytes}) return kNone;
    const uint64_t bytes =
        uint64_t(bands) * uint64_t(width) * uint64_t(height) * uint64_t(bits / 8);
    if (bytes > kMaxImageBytes) return kNone;
    if (!Find<System>(system)) return kNone;
    auto image = std::make_shared<Image>();
    *image = Image{system, bands, width, height, bits, attribute, bytes, nullptr};
    try {
        image->memory = std::make_shared<Memory>(bytes);
    } catch (const std::bad_alloc&) {
        return kNone;
    }
    tarsel::MutexLocker guard(gLock);
    return Register(std::move(image));
}

// Every pixel of every band becomes `value`, stored in the pixel's width (little-endian).
int64_t ClearImage(Id image, double value) {
    const auto found = Find<Image>(image);
    if (!found) return kFailed;
    // The fraction is dropped, and a negative value keeps its two's complement pattern, so -1 sets
    // every byte to FF.
    const auto pixel = static_cast<uint64_t>(static_cast<int64_t>(value));
    const auto width = static_cast<size_t>(found->bits / 8);
    tarsel::MutexLocker guard(found->memory->lock);
    std::vector<uint8_t>& bytes = found->memory->bytes;
    // The lowest byte goes first: 258 is 0x0102, so a 16-bit pixel becomes 02 01. Bands need no
    // separate handling, as all of them get the same value.
    for (size_t at = 0; at + width <= bytes.size(); at += width)
        for (size_t b = 0; b < width; ++b)
            bytes[at + b] = static_cast<uint8_t>(b < 8 ? pixel >> (8 * b) : 0);
    return kOk;
}

// Copies the whole image; the destination holds at least its bytes.
int64_t CopyImage(Id image, void* destination) {
    const auto found = Find<Image>(image);
    if (!found || !destination) return kFailed;
    // Keeps the frame thread from copying a new frame in halfway through, so the caller gets one
    // consistent image.
    tarsel::MutexLocker guard(found->memory->lock);
    std::memcpy(destination, found->memory->bytes.data(), found->memory->bytes.size());
    return kOk;
}

// Drops the registry's reference only; a running processing holds the bytes until it stops.
int64_t FreeImage(Id image) {
    tarsel::MutexLocker guard(gLock);
    return Take<Image>(image) ? kOk : kFailed;
}

} // namespace

// Each static_cast checks the function against the type that callers cast back to, so changing a
// signature on one side alone stops the build instead of corrupting a call. Both control ordinals
// of an application share one function.
void* ResolveOrdinal(int ordinal) {
    switch (ordinal) {
    case kAllocApplication:
        return reinterpret_cast<void*>(static_cast<AllocApplicationFn>(AllocApplication));
    case kContextControl:
    case kApplicationControl:
        return reinterpret_cast<void*>(static_cast<ControlFn>(SetApplicationControl));
    case kApplicationInquire:
        return reinterpret_cast<void*>(static_cast<InquireFn>(ApplicationInquire));
    case kAllocSystem:
        return reinterpret_cast<void*>(static_cast<AllocSystemFn>(AllocSystem));
    case kSystemBoardType:
        return reinterpret_cast<void*>(static_cast<SystemReadFn>(SystemBoardType));
    case kSystemSerialPorts:
        return reinterpret_cast<void*>(static_cast<SystemReadFn>(SystemSerialPorts));
    case kSystemComPort:
        return reinterpret_cast<void*>(static_cast<SystemReadFn>(SystemComPort));
    case kSystemDigitizers:
        return reinterpret_cast<void*>(static_cast<SystemReadFn>(SystemDigitizers));
    case kAllocDigitizer:
        return reinterpret_cast<void*>(static_cast<AllocDigitizerFn>(AllocDigitizer));
    case kDigitizerControl:
        return reinterpret_cast<void*>(static_cast<ControlFn>(DigitizerControl));
    case kAllocImage:
        return reinterpret_cast<void*>(static_cast<AllocImageFn>(AllocImage));
    case kDigitizerInquire:
        return reinterpret_cast<void*>(static_cast<InquireFn>(DigitizerInquire));
    case kClearImage:
        return reinterpret_cast<void*>(static_cast<ClearImageFn>(ClearImage));
    case kCopyImage:
        return reinterpret_cast<void*>(static_cast<CopyImageFn>(CopyImage));
    case kDigitizerProcess:
        return reinterpret_cast<void*>(static_cast<ProcessFn>(DigitizerProcess));
    case kHookInformation:
        return reinterpret_cast<void*>(static_cast<HookInformationFn>(HookInformation));
    case kFreeImage:
        return reinterpret_cast<void*>(static_cast<FreeFn>(FreeImage));
    case kFreeDigitizer:
        return reinterpret_cast<void*>(static_cast<FreeFn>(FreeDigitizer));
    case kFreeSystem:
        return reinterpret_cast<void*>(static_cast<FreeFn>(FreeSystem));
    case kFreeApplication:
        return reinterpret_cast<void*>(static_cast<FreeFn>(FreeApplication));
    default:
        return nullptr;
    }
}

namespace testing {

// Running processings are in the registry too but are not counted, since they are not objects the
// caller allocates or frees.
LiveCount Live() {
    LiveCount count;
    tarsel::MutexLocker guard(gLock);
    for (const auto& entry : gObjects) {
        const Object& object = entry.second;
        if (std::holds_alternative<std::shared_ptr<Application>>(object)) ++count.applications;
        if (std::holds_alternative<std::shared_ptr<System>>(object)) ++count.systems;
        if (std::holds_alternative<std::shared_ptr<Digitizer>>(object)) ++count.digitizers;
        if (std::holds_alternative<std::shared_ptr<Image>>(object)) ++count.images;
    }
    return count;
}

std::optional<ImageDescription> DescribeImage(Id image) {
    const auto found = Find<Image>(image);
    if (!found) return std::nullopt;
    return ImageDescription{found->system, found->bands,     found->width, found->height,
                            found->bits,   found->attribute, found->bytes};
}

std::optional<DigitizerDescription> DescribeDigitizer(Id digitizer) {
    const auto found = Find<Digitizer>(digitizer);
    if (!found) return std::nullopt;
    const grabber::Geometry geometry = found->acquisition->GetGeometry();
    // Waits for a start or stop in progress, so the processing flag is not read halfway through
    // one.
    tarsel::MutexLocker guard(found->processLock);
    return DigitizerDescription{found->board,   found->channel,  found->configuration,
                                geometry.width, geometry.height, found->processing != nullptr};
}

} // namespace testing

} // namespace mil
