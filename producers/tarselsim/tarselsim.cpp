// tarselsim.cti: a GenTL producer that shows the simulated cameras (sim::Camera) to any GenTL
// consumer: one system, one interface, TARSELSIM_DEVICES devices with one data stream each.
//
// Handles are values from NewHandle(), looked up in one registry of live objects: an unknown or
// closed handle is rejected, never dereferenced. The registry, the module tree and the device
// list are guarded by Library::mutex; each stream guards its own state (stream.h). No call holds
// the library lock while it talks to a camera or a stream, so a consumer may wait in
// EventGetData on one thread while others read registers, stop or close.
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "faults.h"
#include "gentl.h"
#include "hwthread.h"
#include "info.h"
#include "sim/camera.h"
#include "stream.h"
#include "url.h"

#ifndef TARSELSIM_FILE_NAME
// A build can supply its own TARSELSIM_FILE_NAME. The value is returned for TL_INFO_NAME and is
// also the fallback of LibraryPath() when the loader cannot name the shared object.
#define TARSELSIM_FILE_NAME "tarselsim.cti"
#endif

namespace tarselsim {

void* NewHandle() {
    // Odd-looking, never-reused values: a consumer that dereferences one crashes at once
    // instead of reading stale memory.
    static std::atomic<uintptr_t> next{0x7A5E1000};
    // fetch_add returns the value before the addition, so the first handle is 0x7A5E1000, the next
    // 0x7A5E1010. The atomic step lets several threads ask at once without the library lock and
    // still get different values.
    return reinterpret_cast<void*>(next.fetch_add(0x10));
}

namespace {

constexpr std::string_view kTlId = "TarselSim";
constexpr std::string_view kInterfaceId = "TarselSimIF0";
// DeviceId() appends the device index to this prefix, so the first two devices are TarselSimCam0
// and TarselSimCam1.
constexpr std::string_view kDevicePrefix = "TarselSimCam";
constexpr std::string_view kXmlFileName = "tarselsim.xml";
// The size of Library::cameras as well as the upper clamp of ConfiguredDeviceCount(). The two must
// stay tied, because device indices are used on the array without a further range check.
constexpr int kMaxDevices = 16;
constexpr uint64_t kTimestampFrequency = 1000000000; // frame timestamps are in ns

// The tag of a registry entry. It fixes the real type behind Entry::object, so a new kind needs
// its own case in ResolvePort() and a matching type wherever Find() or Lookup() is called with it.
enum class Kind { System, Interface, Device, Port, Stream, Event };

// One opened device, reachable through two handles: its own and that of its remote port. Apart
// from `stream`, the fields are filled in by IFOpenDevice before the object is registered and not
// changed afterwards, which is why other calls read them without the lock.
struct DeviceObject {
    void* handle = nullptr;
    void* portHandle = nullptr;
    void* parentHandle = nullptr;
    int index = 0;
    std::string id;
    // Not owned: it points into Library::cameras, whose entries stay until the library object is
    // destroyed, so it outlives the device however often that is closed and opened again.
    sim::Camera* camera = nullptr;
    DEVICE_ACCESS_FLAGS access = DEVICE_ACCESS_CONTROL;
    std::shared_ptr<Stream> stream; // the open data stream, under Library::mutex
};

// One opened interface. A fresh object starts with a device count of 0, so after each
// TLOpenInterface no device id is accepted until IFUpdateDeviceList has run.
struct InterfaceObject {
    void* handle = nullptr;
    void* parentHandle = nullptr;
    uint32_t deviceCount = 0; // as of the last IFUpdateDeviceList
    bool listed = false;
    // Holds the devices that are open now. An entry left behind after a close would make
    // IFOpenDevice refuse that index as open already, so DevClose and DetachInterface both remove
    // theirs.
    std::map<int, std::shared_ptr<DeviceObject>> open; // by device index
};

// The single open system. Objects own their children through shared_ptr and know their parent only
// by handle value, so there are no ownership cycles to break when a branch is closed.
struct SystemObject {
    void* handle = nullptr;
    bool listed = false;
    std::shared_ptr<InterfaceObject> iface; // when open
};

// What a handle stands for. A copy of an entry shares ownership of the object, so the object
// outlives its removal from the registry for as long as a call still uses the copy.
struct Entry {
    Kind kind;
    std::shared_ptr<void> object; // Kind::Port holds the device, Kind::Event the stream
};

// The state of the whole producer: the cameras, the handle registry and the root of the module
// tree. Closing removes modules from the registry and the tree but leaves the cameras alone.
struct Library {
    // Created when first listed and kept until the library is unloaded, so that register state
    // survives closing and reopening (declared first: destroyed after every stream has ended).
    std::array<std::unique_ptr<sim::Camera>, kMaxDevices> cameras;

    tarsel::Mutex mutex; // guards everything below (and the module objects' fields)
    bool initialized TARSEL_GUARDED_BY(mutex) = false;
    std::map<void*, Entry> handles TARSEL_GUARDED_BY(mutex);
    std::shared_ptr<SystemObject> system TARSEL_GUARDED_BY(mutex);

    // Covers a consumer that unloads the producer without GCCloseLib. After a GCCloseLib the
    // registry is already empty, so running Shutdown() a second time closes nothing.
    ~Library() { Shutdown(); }

    // Closes every module; the streams end outside the lock.
    void Shutdown() {
        // These references keep the streams alive once the registry and the module tree, which
        // hold the other ones, have been emptied below.
        std::vector<std::shared_ptr<Stream>> streams;
        {
            tarsel::MutexLocker lock(mutex);
            // Cleared in the same locked section as the registry, so a call that starts later
            // fails with GC_ERR_NOT_INITIALIZED instead of complaining about its handle.
            initialized = false;
            // Streams must be collected before the map is cleared. Event entries hold a stream
            // too, but only Kind::Stream entries are taken, so a stream with a registered event is
            // listed once.
            for (auto& [handle, entry] : handles)
                if (entry.kind == Kind::Stream)
                    streams.push_back(std::static_pointer_cast<Stream>(entry.object));
            handles.clear();
            system.reset();
        }
        // Close() joins the acquisition thread and can take a while. With the lock released, calls
        // on other threads can still get through the registry and return their errors meanwhile.
        for (auto& s : streams)
            s->Close();
    }
};

// Constructed when the shared object is loaded, before any entry point can be called.
Library lib;

// ---- calls -------------------------------------------------------------------------------

template <typename Detail, typename Body>
GC_ERROR RunTraced(const char* name, Detail&& detail, Body&& body) noexcept {
    // Declared outside the try block so that the handlers below can still record their failure
    // through it. As the function is noexcept and turns exceptions into error codes, none reaches
    // the C caller.
    Call call(name);
    try {
        // The fault check comes before the body and therefore before any handle or argument check:
        // an injected failure leaves the producer's state and the caller's output parameters as
        // they were. `detail` is passed on as a callable, not as finished text.
        if (faults::Enter(name, detail))
            return call.FailVerbatim(GC_ERR_ERROR, std::string("injected failure of ") + name);
        return body(call);
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so this handler has to stand first; after
        // the general one it would not be reached and the specific error code would be lost.
        return call.Fail(GC_ERR_OUT_OF_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return call.Fail(GC_ERR_ERROR, e.what());
    } catch (...) {
        return call.Fail(GC_ERR_ERROR, "unexpected failure");
    }
}

// RunTraced for calls that have no detail to report; the detail is an empty string. Used directly
// by the few entry points that must work before GCInitLib.
template <typename Body> GC_ERROR Run(const char* name, Body&& body) noexcept {
    return RunTraced(
        name, [] { return std::string(); }, std::forward<Body>(body));
}

// Takes and releases the library lock itself, so it must be called without holding it. The answer
// can be out of date as soon as it is returned.
bool Initialized() {
    tarsel::MutexLocker lock(lib.mutex);
    return lib.initialized;
}

// Run, for the calls that need GCInitLib first.
template <typename Detail, typename Body>
GC_ERROR RunInitTraced(const char* name, Detail&& detail, Body&& body) noexcept {
    // The initialisation check sits inside the traced body, so an injected failure is reported
    // first. The lock is free again when `body` runs, which lets bodies lock it themselves. If the
    // library closes in between, a body that looks up a handle finds the registry empty and
    // reports a bad handle.
    return RunTraced(name, std::forward<Detail>(detail), [&](const Call& call) -> GC_ERROR {
        if (!Initialized()) return call.Fail(GC_ERR_NOT_INITIALIZED, "GCInitLib was not called");
        return body(call);
    });
}

// RunInitTraced without a detail text, the usual wrapper of the entry points below.
template <typename Body> GC_ERROR RunInit(const char* name, Body&& body) noexcept {
    return RunInitTraced(
        name, [] { return std::string(); }, std::forward<Body>(body));
}

std::string HandleText(const void* handle) {
    // Room for the longest 64-bit result: two characters of prefix, sixteen hex digits and the
    // terminator make 19.
    char text[32];
    std::snprintf(text, sizeof text, "%p", handle);
    return text;
}

// Formats with a prefix and capital digits, for error messages: 256 becomes 0x100 and 43981
// becomes 0xABCD. The cast matches the argument to %llX on platforms where uint64_t is a different
// type.
std::string AddressText(uint64_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(address));
    return text;
}

// The common failure for a handle that is missing from the registry or has another kind. Callers
// don't tell the two apart, and the handle is only printed as a number.
GC_ERROR BadHandle(const Call& call, const char* what, const void* handle) {
    return call.Fail(GC_ERR_INVALID_HANDLE,
                     std::string("unknown or closed ") + what + " handle " + HandleText(handle));
}

// Looks a handle up without expecting a kind, for calls that accept several, such as the port and
// event calls. The entry is returned by value: its shared_ptr keeps the object alive after the
// lock is released, even if another thread closes the module at that moment.
std::optional<Entry> Lookup(void* handle) {
    tarsel::MutexLocker lock(lib.mutex);
    auto it = lib.handles.find(handle);
    if (it == lib.handles.end()) return std::nullopt;
    return it->second;
}

// The object of a live handle of `kind`, for callers that hold the library lock; null otherwise.
template <typename T> std::shared_ptr<T> Find(void* handle, Kind kind) TARSEL_REQUIRES(lib.mutex) {
    auto it = lib.handles.find(handle);
    // The kind is compared before the cast because static_pointer_cast checks nothing. T has to
    // fit the kind: DeviceObject for both Device and Port, Stream for both Stream and Event.
    if (it == lib.handles.end() || it->second.kind != kind) return nullptr;
    return std::static_pointer_cast<T>(it->second.object);
}

// Find() for callers that don't hold the lock. The result keeps the object alive but not
// registered: another thread may close the module straight afterwards, and the object's own
// methods then have to deal with that.
template <typename T> std::shared_ptr<T> Lookup(void* handle, Kind kind) {
    tarsel::MutexLocker lock(lib.mutex);
    return Find<T>(handle, kind);
}

// Removes every handle that refers to `object` (a stream's own and its event's).
void ForgetObject(const void* object) TARSEL_REQUIRES(lib.mutex) {
    auto& handles = lib.handles;
    // Walks the whole registry, since entries are keyed by handle and not by object; erase()
    // returns the following iterator, so the loop survives removals. The caller must hold its own
    // reference, as the erased entries may have been the last ones.
    for (auto it = handles.begin(); it != handles.end();)
        it = it->second.object.get() == object ? handles.erase(it) : std::next(it);
}

// Unregisters a device and its stream; the stream is returned for closing outside the lock.
std::shared_ptr<Stream> DetachDevice(DeviceObject& device) TARSEL_REQUIRES(lib.mutex) {
    // Both handles of the device go, so reads through a port handle obtained earlier are refused
    // from now on. The device's entry in the interface's `open` map is not touched here; the
    // caller removes it.
    lib.handles.erase(device.handle);
    lib.handles.erase(device.portHandle);
    // Moving empties device.stream and leaves the local as the owner, which keeps the stream alive
    // while ForgetObject() drops its registry entries and until the caller has closed it.
    auto stream = std::move(device.stream);
    if (stream) ForgetObject(stream.get());
    return stream;
}

// Unregisters an interface with its devices and streams, and appends the streams to `streams` for
// CloseAll(). The system's pointer to the interface stays set, so the caller has to reset it.
void DetachInterface(InterfaceObject& iface, std::vector<std::shared_ptr<Stream>>& streams)
    TARSEL_REQUIRES(lib.mutex) {
    lib.handles.erase(iface.handle);
    for (auto& [index, device] : iface.open)
        if (auto s = DetachDevice(*device)) streams.push_back(std::move(s));
    // Cleared after the loop, not during it: these references keep the devices alive while
    // DetachDevice() works on them.
    iface.open.clear();
}

// Call this only after releasing the library lock. By then the handles are gone from the registry,
// so no new call can find these streams while they shut down.
void CloseAll(std::vector<std::shared_ptr<Stream>>& streams) {
    for (auto& s : streams)
        s->Close();
}

// ---- identities ----------------------------------------------------------------------------

std::string LibraryPath() {
    Dl_info info{};
    // dladdr maps the address of one of our own functions to the file it was loaded from, which
    // works wherever the consumer found the library. If it fails, the bare file name is returned.
    if (dladdr(reinterpret_cast<void*>(&GCInitLib), &info) && info.dli_fname) return info.dli_fname;
    return TARSELSIM_FILE_NAME;
}

// Shared by GCGetInfo and TLGetInfo, so the answers are the same with and without an open system.
// An empty result means an unknown command, which PutOrUnknown() turns into an error.
std::optional<InfoValue> SystemInfo(TL_INFO_CMD cmd) {
    switch (cmd) {
    case TL_INFO_ID:
    case TL_INFO_MODEL:
        return Text(kTlId);
    case TL_INFO_VENDOR:
        return Text("Tarsel");
    case TL_INFO_VERSION:
        return Text("1.0");
    case TL_INFO_TLTYPE:
        return Text(TLTypeCustomName);
    case TL_INFO_NAME:
        return Text(TARSELSIM_FILE_NAME);
    case TL_INFO_PATHNAME:
        return Text(LibraryPath());
    case TL_INFO_DISPLAYNAME:
        return Text("Tarsel simulated cameras");
    case TL_INFO_CHAR_ENCODING:
        return Int32(TL_CHAR_ENCODING_ASCII);
    case TL_INFO_GENTL_VER_MAJOR:
        return UInt32(1);
    case TL_INFO_GENTL_VER_MINOR:
        return UInt32(6);
    default:
        return std::nullopt;
    }
}

std::optional<InfoValue> InterfaceInfo(INTERFACE_INFO_CMD cmd) {
    switch (cmd) {
    case INTERFACE_INFO_ID:
        return Text(kInterfaceId);
    case INTERFACE_INFO_DISPLAYNAME:
        return Text("Tarsel simulated interface");
    case INTERFACE_INFO_TLTYPE:
        return Text(TLTypeCustomName);
    default:
        return std::nullopt;
    }
}

std::string DeviceId(int index) {
    return std::string(kDevicePrefix) + std::to_string(index);
}

// The index of a listed device id, or -1.
int DeviceIndex(const InterfaceObject& iface, const char* id) TARSEL_REQUIRES(lib.mutex) {
    for (uint32_t j = 0; j < iface.deviceCount; ++j)
        if (DeviceId(static_cast<int>(j)) == id) return static_cast<int>(j);
    return -1;
}

std::optional<InfoValue> DeviceInfo(int index, sim::Camera& camera,
                                    DEVICE_ACCESS_STATUS accessStatus, DEVICE_INFO_CMD cmd) {
    // These four answers don't depend on the camera's identity, so they are given before the
    // camera is asked for it.
    if (cmd == DEVICE_INFO_ID) return Text(DeviceId(index));
    if (cmd == DEVICE_INFO_TLTYPE) return Text(TLTypeCustomName);
    if (cmd == DEVICE_INFO_ACCESS_STATUS) return Int32(accessStatus);
    if (cmd == DEVICE_INFO_TIMESTAMP_FREQUENCY) return UInt64(kTimestampFrequency);
    // Talks to the camera, so callers must have released the library lock. Taking one copy of the
    // identity lets the display name be put together from values that belong to the same snapshot.
    const sim::Identity identity = camera.GetIdentity();
    switch (cmd) {
    case DEVICE_INFO_VENDOR:
        return Text(identity.vendor);
    case DEVICE_INFO_MODEL:
        return Text(identity.model);
    case DEVICE_INFO_DISPLAYNAME:
        return Text(identity.vendor + " " + identity.model + " (" + identity.serial + ")");
    case DEVICE_INFO_USER_DEFINED_NAME:
        return Text(identity.userName);
    case DEVICE_INFO_SERIAL_NUMBER:
        return Text(identity.serial);
    case DEVICE_INFO_VERSION:
        return Text(identity.version);
    default:
        return std::nullopt;
    }
}

// Control and exclusive access are both reported as open for reading and writing. A device that
// isn't open doesn't come here; IFGetDeviceInfo reports it as available for reading and writing.
DEVICE_ACCESS_STATUS OpenStatus(DEVICE_ACCESS_FLAGS access) {
    return access == DEVICE_ACCESS_READONLY ? DEVICE_ACCESS_STATUS_OPEN_READONLY
                                            : DEVICE_ACCESS_STATUS_OPEN_READWRITE;
}

GC_ERROR PutOrUnknown(const Call& call, const char* what, int32_t cmd,
                      const std::optional<InfoValue>& value, INFO_DATATYPE* piType, void* pBuffer,
                      size_t* piSize) {
    // An empty value stands for a command the module doesn't know and becomes
    // GC_ERR_NOT_IMPLEMENTED. It is checked first because the value is dereferenced below.
    if (!value)
        return call.Fail(GC_ERR_NOT_IMPLEMENTED, std::string("unknown ") + what +
                                                     " information command " + std::to_string(cmd));
    return PutInfo(call, std::string(what) + " information " + std::to_string(cmd), *value, piType,
                   pBuffer, piSize);
}

// The number of devices to show: TARSELSIM_DEVICES, decimal, default 1, clamped to 0..16.
uint32_t ConfiguredDeviceCount() {
    const char* text = std::getenv("TARSELSIM_DEVICES");
    // An unset and an empty variable mean the same: one device.
    if (!text || !*text) return 1;
    long long value = 0;
    const char* end = text + std::char_traits<char>::length(text);
    auto [rest, error] = std::from_chars(text, end, value);
    // A number too large for long long still has a clear meaning, so it is clamped by its sign: a
    // huge positive one gives 16 and a huge negative one 0.
    if (error == std::errc::result_out_of_range) return *text == '-' ? 0 : kMaxDevices;
    // The text must be a number from start to end. 4x, +4 and a leading space are rejected and
    // fall back to one device, because from_chars skips no spaces and accepts no plus sign.
    if (error != std::errc() || rest != end) return 1;
    // Clamped before narrowing, so 40 gives 16 and -3 gives 0; a cast of -3 to uint32_t would have
    // given a huge count.
    return static_cast<uint32_t>(std::clamp<long long>(value, 0, kMaxDevices));
}

// ---- the description -----------------------------------------------------------------------

std::string DescriptionUrl() {
    // A URL supplied by the fault settings replaces the real one, both here and in the pieces that
    // UrlInfo() takes from it. Otherwise the URL is a local one, naming the file, its register
    // address and its size.
    if (auto url = faults::Url()) return *url;
    return FormatLocalUrl(
        {std::string(kXmlFileName), sim::kXmlFileAddress, sim::Camera::Description().size()});
}

// A numeric attribute of the description's root element (0 when absent).
int32_t DescriptionAttribute(std::string_view name) {
    const std::string_view xml = sim::Camera::Description();
    const std::string pattern = std::string(name) + "=\"";
    // Tries each occurrence in document order and uses the first whose name stands alone. The
    // search covers the whole text, so it relies on the root element coming before any other
    // element with such an attribute.
    for (size_t at = xml.find(pattern); at != std::string_view::npos;
         at = xml.find(pattern, at + 1)) {
        // Rejects a match that is only the tail of a longer name. Looking for MajorVersion also
        // finds the end of SchemaMajorVersion, where the character before the match is a letter
        // and not white space.
        if (at == 0 || !std::isspace(static_cast<unsigned char>(xml[at - 1]))) continue;
        int32_t value = 0;
        const char* first = xml.data() + at + pattern.size();
        // Parsing stops at the first character that isn't a digit, normally the closing quote, so
        // a value written as 12 in quotes gives 12. Text that is no number leaves the 0 set above.
        std::from_chars(first, xml.data() + xml.size(), value);
        return value;
    }
    return 0;
}

std::optional<InfoValue> UrlInfo(URL_INFO_CMD cmd) {
    const std::string url = DescriptionUrl();
    // Address, size and file name exist only for a local URL. For another kind those commands
    // break out of the switch and end as an empty value.
    const auto local = ParseLocalUrl(url);
    switch (cmd) {
    case URL_INFO_URL:
        return Text(url);
    case URL_INFO_SCHEMA_VER_MAJOR:
        // The five version numbers are read from the built-in description, whichever URL is in
        // force.
        return Int32(DescriptionAttribute("SchemaMajorVersion"));
    case URL_INFO_SCHEMA_VER_MINOR:
        return Int32(DescriptionAttribute("SchemaMinorVersion"));
    case URL_INFO_FILE_VER_MAJOR:
        return Int32(DescriptionAttribute("MajorVersion"));
    case URL_INFO_FILE_VER_MINOR:
        return Int32(DescriptionAttribute("MinorVersion"));
    case URL_INFO_FILE_VER_SUBMINOR:
        return Int32(DescriptionAttribute("SubMinorVersion"));
    case URL_INFO_FILE_REGISTER_ADDRESS:
        if (local) return UInt64(local->address);
        break;
    case URL_INFO_FILE_SIZE:
        if (local) return UInt64(local->size);
        break;
    case URL_INFO_FILENAME:
        if (local) return Text(local->fileName);
        break;
    case URL_INFO_SCHEME:
        if (local) return Int32(URL_SCHEME_LOCAL);
        // rfind with position 0 tests only the start of the string, so this is a prefix check that
        // doesn't search the rest of the URL. It is case sensitive.
        if (url.rfind("http:", 0) == 0) return Int32(URL_SCHEME_HTTP);
        if (url.rfind("file:", 0) == 0) return Int32(URL_SCHEME_FILE);
        break;
    default:
        break;
    }
    return std::nullopt;
}

// Separates the two reasons for an empty UrlInfo() result: a command outside this range is not
// implemented, one inside it is merely not available for the current URL. The test relies on the
// enumerators between the two limits being contiguous.
bool KnownUrlCommand(URL_INFO_CMD cmd) {
    return cmd >= URL_INFO_URL && cmd <= URL_INFO_FILENAME;
}

// ---- ports ---------------------------------------------------------------------------------

// What a port handle refers to: the remote device, or a module of this producer (whose own
// register space is not implemented).
struct PortTarget {
    Kind kind;
    // Null for the other kinds. Check `kind` before using it.
    std::shared_ptr<DeviceObject> device; // Kind::Port
    std::string moduleId;
};

// Accepts the handles of all modules, not just remote ports, so that callers can tell a module
// without registers from a bad handle. The returned device reference keeps the device alive during
// the register access that follows.
std::optional<PortTarget> ResolvePort(void* handle) {
    auto entry = Lookup(handle);
    if (!entry) return std::nullopt;
    switch (entry->kind) {
    case Kind::Port:
        return PortTarget{Kind::Port, std::static_pointer_cast<DeviceObject>(entry->object), {}};
    case Kind::System:
        return PortTarget{Kind::System, nullptr, std::string(kTlId)};
    case Kind::Interface:
        return PortTarget{Kind::Interface, nullptr, std::string(kInterfaceId)};
    case Kind::Device:
        // The id is copied out here, so the target of a local module needs no reference to the
        // device object.
        return PortTarget{Kind::Device, nullptr,
                          std::static_pointer_cast<DeviceObject>(entry->object)->id};
    case Kind::Stream:
        return PortTarget{Kind::Stream, nullptr, kStreamId};
    // An event handle is valid elsewhere but is no port, so it ends as an empty result and is
    // reported like an unknown handle.
    case Kind::Event:
        break;
    }
    return std::nullopt;
}

const char* ModuleName(Kind kind) {
    switch (kind) {
    case Kind::System:
        return "TLSystem";
    case Kind::Interface:
        return "TLInterface";
    case Kind::Device:
        return "TLDevice";
    case Kind::Stream:
        return "TLDataStream";
    // In practice this is Kind::Port, the remote device: ResolvePort() never yields an event.
    default:
        return "Device";
    }
}

// The error for reads and writes on a valid module handle. It is kept apart from BadHandle() so
// that a consumer who passed, say, the device handle is told to use the one from DevGetPort.
GC_ERROR NoRegisters(const Call& call, Kind kind) {
    return call.Fail(GC_ERR_NOT_AVAILABLE, std::string("the ") + ModuleName(kind) +
                                               " module has no register space; only the "
                                               "remote device port (DevGetPort) has one");
}

const char* StatusText(sim::MemStatus status) {
    switch (status) {
    case sim::MemStatus::Ok:
        return "ok";
    case sim::MemStatus::InvalidAddress:
        return "invalid address";
    case sim::MemStatus::InvalidParameter:
        return "value out of range";
    case sim::MemStatus::WriteProtect:
        return "write protected";
    case sim::MemStatus::AccessDenied:
        return "access denied";
    case sim::MemStatus::Busy:
        return "device busy";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about missing cases can point at a newly added status.
    return "unknown status";
}

GC_ERROR MemoryError(const Call& call, const char* verb, uint64_t address, size_t size,
                     sim::MemStatus status) {
    // Only an invalid address has a code of its own; the other refusals share GC_ERR_IO and differ
    // in the text. A denied read of 4 bytes at 256 reads: the device refused to read 4 bytes at
    // 0x100 (access denied).
    const GC_ERROR code =
        status == sim::MemStatus::InvalidAddress ? GC_ERR_INVALID_ADDRESS : GC_ERR_IO;
    return call.Fail(code, std::string("the device refused to ") + verb + " " +
                               std::to_string(size) + " bytes at " + AddressText(address) + " (" +
                               StatusText(status) + ")");
}

GC_ERROR ReadDevice(const Call& call, DeviceObject& device, uint64_t address, void* buffer,
                    size_t* size) {
    // `size` is both input and output: the room in the buffer on entry, the bytes read on return.
    // Both pointers are required even when the size is 0.
    if (!buffer || !size)
        return call.Fail(GC_ERR_INVALID_PARAMETER, "the buffer or size pointer is null");
    // Kept separately because *size is overwritten below, while the error text and the short-read
    // result still need the requested number.
    const size_t asked = *size;
    std::span<uint8_t> out(static_cast<uint8_t*>(buffer), asked);
    // The fault module gets the first chance to serve the read. Only if it returns false is the
    // camera asked, so a mapped address needs no register behind it.
    if (!faults::ReadMappedDescription(address, out)) {
        const auto status = device.camera->Read(address, out);
        if (status != sim::MemStatus::Ok) {
            *size = 0;
            return MemoryError(call, "read", address, asked, status);
        }
    }
    // A simulated short read still reports success and only lowers the count, so 4 requested bytes
    // come back as 3. The test for more than 0 keeps the unsigned subtraction from wrapping to a
    // huge size.
    if (asked > 0 && faults::ShortRead(address)) *size = asked - 1;
    return GC_ERR_SUCCESS;
}

GC_ERROR WriteDevice(const Call& call, DeviceObject& device, uint64_t address, const void* buffer,
                     size_t* size) {
    if (!buffer || !size)
        return call.Fail(GC_ERR_INVALID_PARAMETER, "the buffer or size pointer is null");
    const size_t asked = *size;
    // The camera gets the whole range in one call. On success *size keeps the requested number; on
    // a refusal it is set to 0, so there is no partial count.
    const auto status = device.camera->Write(
        address, std::span<const uint8_t>(static_cast<const uint8_t*>(buffer), asked));
    if (status != sim::MemStatus::Ok) {
        *size = 0;
        return MemoryError(call, "write", address, asked, status);
    }
    return GC_ERR_SUCCESS;
}

// The detail text for the fault check: the address in hex without prefix, then the size in
// decimal, so 4 bytes at 256 give 100 4. It can run before the arguments are validated, hence a
// null size is shown as 0 instead of being dereferenced.
std::string PortAccessDetail(uint64_t address, const size_t* size) {
    char text[64];
    std::snprintf(text, sizeof text, "%llX %zu", static_cast<unsigned long long>(address),
                  size ? *size : size_t{0});
    return text;
}

std::optional<InfoValue> PortInfo(const PortTarget& port, PORT_INFO_CMD cmd) {
    const bool remote = port.kind == Kind::Port;
    // This first switch answers what needs no camera: fixed properties, and access flags that
    // follow from `remote`. Reading and writing are reported as possible exactly for the port kind
    // that GCReadPort and GCWritePort accept.
    switch (cmd) {
    case PORT_INFO_ID:
        return Text(remote ? port.device->id : port.moduleId);
    case PORT_INFO_TLTYPE:
        return Text(TLTypeCustomName);
    case PORT_INFO_MODULE:
    case PORT_INFO_PORTNAME:
        return Text(ModuleName(port.kind));
    case PORT_INFO_LITTLE_ENDIAN:
        return Bool8(true);
    case PORT_INFO_BIG_ENDIAN:
        return Bool8(false);
    case PORT_INFO_ACCESS_READ:
    case PORT_INFO_ACCESS_WRITE:
        return Bool8(remote);
    case PORT_INFO_ACCESS_NA:
        return Bool8(!remote);
    case PORT_INFO_ACCESS_NI:
        return Bool8(false);
    default:
        break;
    }
    // Has to return before the identity is fetched below, because port.device is null for the
    // local modules. They share the producer's own vendor, model and version.
    if (!remote) {
        switch (cmd) {
        case PORT_INFO_VENDOR:
            return Text("Tarsel");
        case PORT_INFO_MODEL:
            return Text(kTlId);
        case PORT_INFO_VERSION:
            return Text("1.0");
        default:
            return std::nullopt;
        }
    }
    const sim::Identity identity = port.device->camera->GetIdentity();
    switch (cmd) {
    case PORT_INFO_VENDOR:
        return Text(identity.vendor);
    case PORT_INFO_MODEL:
        return Text(identity.model);
    case PORT_INFO_VERSION:
        return Text(identity.version);
    default:
        return std::nullopt;
    }
}

// ---- module lookups with their messages ----------------------------------------------------

std::shared_ptr<SystemObject> FindSystem(void* h) {
    return Lookup<SystemObject>(h, Kind::System);
}
std::shared_ptr<InterfaceObject> FindInterface(void* h) {
    return Lookup<InterfaceObject>(h, Kind::Interface);
}
std::shared_ptr<DeviceObject> FindDevice(void* h) {
    return Lookup<DeviceObject>(h, Kind::Device);
}
std::shared_ptr<Stream> FindStream(void* h) {
    return Lookup<Stream>(h, Kind::Stream);
}
// An event has no object of its own: its registry entry holds the stream, so the event calls work
// directly on the stream that was the event source.
std::shared_ptr<Stream> FindEvent(void* h) {
    return Lookup<Stream>(h, Kind::Event);
}

} // namespace
} // namespace tarselsim

using namespace tarselsim;

// ---- library ---------------------------------------------------------------------------------

GC_ERROR GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    // Uses Run and not RunInit, so the library can be queried before GCInitLib. GCGetLastError
    // does the same, which lets a consumer read why an initialisation failed.
    return Run("GCGetInfo", [&](const Call& call) -> GC_ERROR {
        return PutOrUnknown(call, "library", iInfoCmd, SystemInfo(iInfoCmd), piType, pBuffer,
                            piSize);
    });
}

GC_ERROR GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) {
    return Run("GCGetLastError", [&](const Call&) -> GC_ERROR {
        // Reports without recording: asking for the text must not replace it.
        if (!piSize) return GC_ERR_INVALID_PARAMETER;
        const LastError& error = ThreadLastError();
        // Written before the buffer is examined, so the caller gets the code from a size query and
        // from a call with too small a buffer as well.
        if (piErrorCode) *piErrorCode = error.code;
        // Sizes include the terminator: a text of 13 characters needs 14 bytes. A null text
        // pointer asks for that size; a buffer that is too small gets the size and no partial
        // text.
        const size_t needed = error.text.size() + 1;
        if (!sErrText) {
            *piSize = needed;
            return GC_ERR_SUCCESS;
        }
        if (*piSize < needed) {
            *piSize = needed;
            return GC_ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(sErrText, error.text.c_str(), needed);
        *piSize = needed;
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR GCInitLib(void) {
    // Done before Run() because Run() consults the faults on entry, so a fault aimed at GCInitLib
    // itself is already in place. A repeated call while initialised doesn't load them again.
    if (!Initialized()) faults::Load();
    return Run("GCInitLib", [&](const Call& call) -> GC_ERROR {
        tarsel::MutexLocker lock(lib.mutex);
        // Initialisation is not counted: a second call fails, and a single GCCloseLib ends the
        // library for all its users in the process.
        if (lib.initialized)
            return call.Fail(GC_ERR_RESOURCE_IN_USE, "the library is initialised already");
        lib.initialized = true;
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR GCCloseLib(void) {
    return RunInit("GCCloseLib", [&](const Call&) -> GC_ERROR {
        // Called without the lock, which Shutdown() takes itself. The cameras stay, so register
        // values written before are still there after the next GCInitLib.
        lib.Shutdown();
        return GC_ERR_SUCCESS;
    });
}

// ---- system ----------------------------------------------------------------------------------

GC_ERROR TLOpen(TL_HANDLE* phTL) {
    return RunInit("TLOpen", [&](const Call& call) -> GC_ERROR {
        if (!phTL) return call.Fail(GC_ERR_INVALID_PARAMETER, "the handle pointer is null");
        tarsel::MutexLocker lock(lib.mutex);
        // Checked and set under one lock, so of two threads opening at the same time exactly one
        // succeeds. TLClose clears the pointer and makes another TLOpen possible.
        if (lib.system) return call.Fail(GC_ERR_RESOURCE_IN_USE, "the system is open already");
        auto system = std::make_shared<SystemObject>();
        system->handle = NewHandle();
        lib.handles[system->handle] = {Kind::System, system};
        lib.system = system;
        *phTL = system->handle;
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR TLClose(TL_HANDLE hTL) {
    return RunInit("TLClose", [&](const Call& call) -> GC_ERROR {
        // The vector is declared outside the locked block so that the streams survive it. Closing
        // a system takes its interface, devices, streams and events with it, and a consumer need
        // not close those first.
        std::vector<std::shared_ptr<Stream>> streams;
        {
            tarsel::MutexLocker lock(lib.mutex);
            auto system = Find<SystemObject>(hTL, Kind::System);
            if (!system) return BadHandle(call, "system", hTL);
            // The interface is detached while the system still refers to it; the reset that
            // follows drops that reference. In the opposite order there would be no way left to
            // reach the open devices.
            if (system->iface) DetachInterface(*system->iface, streams);
            system->iface.reset();
            lib.handles.erase(hTL);
            lib.system.reset();
        }
        CloseAll(streams);
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                   size_t* piSize) {
    return RunInit("TLGetInfo", [&](const Call& call) -> GC_ERROR {
        if (!FindSystem(hTL)) return BadHandle(call, "system", hTL);
        return PutOrUnknown(call, "system", iInfoCmd, SystemInfo(iInfoCmd), piType, pBuffer,
                            piSize);
    });
}

GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces) {
    return RunInit("TLGetNumInterfaces", [&](const Call& call) -> GC_ERROR {
        if (!FindSystem(hTL)) return BadHandle(call, "system", hTL);
        if (!piNumIfaces) return call.Fail(GC_ERR_INVALID_PARAMETER, "the count pointer is null");
        *piNumIfaces = 1;
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize) {
    return RunInit("TLGetInterfaceID", [&](const Call& call) -> GC_ERROR {
        if (!FindSystem(hTL)) return BadHandle(call, "system", hTL);
        if (iIndex != 0)
            return call.Fail(GC_ERR_INVALID_INDEX,
                             "interface index " + std::to_string(iIndex) + " of 1");
        // The function has no type parameter, so a null type pointer is passed on; the id is text
        // by definition.
        return PutInfo(call, "the interface id", Text(kInterfaceId), nullptr, sID, piSize);
    });
}

GC_ERROR TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                            INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return RunInit("TLGetInterfaceInfo", [&](const Call& call) -> GC_ERROR {
        if (!FindSystem(hTL)) return BadHandle(call, "system", hTL);
        if (!sIfaceID) return call.Fail(GC_ERR_INVALID_PARAMETER, "the interface id is null");
        // kInterfaceId is a string_view, so this compares the characters and not the pointers. The
        // null check above must come first, as building a view from a null pointer is undefined.
        if (sIfaceID != kInterfaceId)
            return call.Fail(GC_ERR_INVALID_ID,
                             std::string("unknown interface id '") + sIfaceID + "'");
        return PutOrUnknown(call, "interface", iInfoCmd, InterfaceInfo(iInfoCmd), piType, pBuffer,
                            piSize);
    });
}

GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface) {
    return RunInit("TLOpenInterface", [&](const Call& call) -> GC_ERROR {
        if (!sIfaceID || !phIface)
            return call.Fail(GC_ERR_INVALID_PARAMETER, "the id or handle pointer is null");
        tarsel::MutexLocker lock(lib.mutex);
        auto system = Find<SystemObject>(hTL, Kind::System);
        if (!system) return BadHandle(call, "system", hTL);
        if (sIfaceID != kInterfaceId)
            return call.Fail(GC_ERR_INVALID_ID,
                             std::string("unknown interface id '") + sIfaceID + "'");
        if (system->iface)
            return call.Fail(GC_ERR_RESOURCE_IN_USE, "the interface is open already");
        auto iface = std::make_shared<InterfaceObject>();
        iface->handle = NewHandle();
        iface->parentHandle = system->handle;
        lib.handles[iface->handle] = {Kind::Interface, iface};
        system->iface = iface;
        *phIface = iface->handle;
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t) {
    return RunInit("TLUpdateInterfaceList", [&](const Call& call) -> GC_ERROR {
        tarsel::MutexLocker lock(lib.mutex);
        auto system = Find<SystemObject>(hTL, Kind::System);
        if (!system) return BadHandle(call, "system", hTL);
        // The one interface never changes, so the list counts as changed only on the first update
        // after TLOpen. The flag lives in the system object, and a reopened system reports a
        // change again. The timeout is unnamed because there is nothing to wait for.
        if (pbChanged) *pbChanged = system->listed ? 0 : 1;
        system->listed = true;
        return GC_ERR_SUCCESS;
    });
}

// ---- interface -------------------------------------------------------------------------------

GC_ERROR IFClose(IF_HANDLE hIface) {
    return RunInit("IFClose", [&](const Call& call) -> GC_ERROR {
        std::vector<std::shared_ptr<Stream>> streams;
        {
            tarsel::MutexLocker lock(lib.mutex);
            auto iface = Find<InterfaceObject>(hIface, Kind::Interface);
            if (!iface) return BadHandle(call, "interface", hIface);
            DetachInterface(*iface, streams);
            // Clearing the system's reference is what allows TLOpenInterface to open the interface
            // again. The local `iface` keeps the object alive until the end of the block.
            if (lib.system && lib.system->iface == iface) lib.system->iface.reset();
        }
        CloseAll(streams);
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                   void* pBuffer, size_t* piSize) {
    return RunInit("IFGetInfo", [&](const Call& call) -> GC_ERROR {
        if (!FindInterface(hIface)) return BadHandle(call, "interface", hIface);
        return PutOrUnknown(call, "interface", iInfoCmd, InterfaceInfo(iInfoCmd), piType, pBuffer,
                            piSize);
    });
}

GC_ERROR IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t) {
    return RunInit("IFUpdateDeviceList", [&](const Call& call) -> GC_ERROR {
        // The environment is read at each update, so a changed TARSELSIM_DEVICES shows up at the
        // next call. It needs no lock and is done before taking it.
        const uint32_t count = ConfiguredDeviceCount();
        tarsel::MutexLocker lock(lib.mutex);
        auto iface = Find<InterfaceObject>(hIface, Kind::Interface);
        if (!iface) return BadHandle(call, "interface", hIface);
        // Creates only the cameras that don't exist yet and removes none. If the count falls from
        // 3 to 1, cameras 1 and 2 stay, and devices already open on them keep a valid pointer
        // while their ids are no longer listed.
        for (uint32_t j = 0; j < count; ++j)
            if (!lib.cameras[j]) lib.cameras[j] = std::make_unique<sim::Camera>(j);
        // Compared before the new count is stored. The first update with one device goes from 0 to
        // 1 and reports a change; repeating it reports none.
        if (pbChanged) *pbChanged = iface->deviceCount != count ? 1 : 0;
        iface->deviceCount = count;
        iface->listed = true;
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices) {
    return RunInit("IFGetNumDevices", [&](const Call& call) -> GC_ERROR {
        auto iface = FindInterface(hIface);
        if (!iface) return BadHandle(call, "interface", hIface);
        if (!piNumDevices) return call.Fail(GC_ERR_INVALID_PARAMETER, "the count pointer is null");
        // FindInterface() has released the lock by now, so it is taken again for the count, which
        // IFUpdateDeviceList may be writing on another thread.
        tarsel::MutexLocker lock(lib.mutex);
        *piNumDevices = iface->deviceCount;
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize) {
    return RunInit("IFGetDeviceID", [&](const Call& call) -> GC_ERROR {
        auto iface = FindInterface(hIface);
        if (!iface) return BadHandle(call, "interface", hIface);
        // The count is copied out so that the error text and PutInfo() run without the lock, and
        // so that the test and the message use the same number.
        uint32_t count;
        {
            tarsel::MutexLocker lock(lib.mutex);
            count = iface->deviceCount;
        }
        if (iIndex >= count)
            return call.Fail(GC_ERR_INVALID_INDEX, "device index " + std::to_string(iIndex) +
                                                       " of " + std::to_string(count) +
                                                       " (IFUpdateDeviceList lists them)");
        return PutInfo(call, "the device id", Text(DeviceId(static_cast<int>(iIndex))), nullptr,
                       sIDeviceID, piSize);
    });
}

GC_ERROR IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                         INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return RunInit("IFGetDeviceInfo", [&](const Call& call) -> GC_ERROR {
        if (!sDeviceID) return call.Fail(GC_ERR_INVALID_PARAMETER, "the device id is null");
        int index;
        sim::Camera* camera;
        // The status of a device that nobody has opened; it is replaced below if the interface has
        // the device open. The query itself doesn't open anything.
        DEVICE_ACCESS_STATUS status = DEVICE_ACCESS_STATUS_READWRITE;
        {
            tarsel::MutexLocker lock(lib.mutex);
            auto found = Find<InterfaceObject>(hIface, Kind::Interface);
            if (!found) return BadHandle(call, "interface", hIface);
            auto& iface = *found;
            index = DeviceIndex(iface, sDeviceID);
            if (index < 0)
                return call.Fail(GC_ERR_INVALID_ID,
                                 std::string("unknown device id '") + sDeviceID + "'");
            // The raw pointer may be used after the lock is released, because cameras are not
            // destroyed before the library object is.
            camera = lib.cameras[index].get();
            if (auto open = iface.open.find(index); open != iface.open.end())
                status = OpenStatus(open->second->access);
        }
        return PutOrUnknown(call, "device", iInfoCmd, DeviceInfo(index, *camera, status, iInfoCmd),
                            piType, pBuffer, piSize);
    });
}

GC_ERROR IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                      DEV_HANDLE* phDevice) {
    return RunInit("IFOpenDevice", [&](const Call& call) -> GC_ERROR {
        if (!sDeviceID || !phDevice)
            return call.Fail(GC_ERR_INVALID_PARAMETER, "the id or handle pointer is null");
        tarsel::MutexLocker lock(lib.mutex);
        auto iface = Find<InterfaceObject>(hIface, Kind::Interface);
        if (!iface) return BadHandle(call, "interface", hIface);
        const int index = DeviceIndex(*iface, sDeviceID);
        if (index < 0)
            return call.Fail(GC_ERR_INVALID_ID,
                             std::string("unknown device id '") + sDeviceID + "'");
        if (iOpenFlag != DEVICE_ACCESS_READONLY && iOpenFlag != DEVICE_ACCESS_CONTROL &&
            iOpenFlag != DEVICE_ACCESS_EXCLUSIVE)
            return call.Fail(GC_ERR_INVALID_PARAMETER, "unsupported access flags " +
                                                           std::to_string(iOpenFlag) +
                                                           " (READONLY, CONTROL or EXCLUSIVE)");
        // A device can be open once, whatever the flags: a second request is refused even if both
        // ask for read-only access.
        if (iface->open.count(index))
            return call.Fail(GC_ERR_ACCESS_DENIED,
                             std::string("the device '") + sDeviceID + "' is open already");
        auto device = std::make_shared<DeviceObject>();
        device->handle = NewHandle();
        // The port handle is made together with the device and lives as long as it does, so
        // DevGetPort only hands it out and repeated calls return the same value.
        device->portHandle = NewHandle();
        device->parentHandle = iface->handle;
        device->index = index;
        device->id = sDeviceID;
        device->camera = lib.cameras[index].get();
        device->access = iOpenFlag;
        lib.handles[device->handle] = {Kind::Device, device};
        lib.handles[device->portHandle] = {Kind::Port, device};
        // Registered and entered in the `open` map under the same lock as the check above, so
        // another thread sees the device either completely or not at all.
        iface->open[index] = device;
        *phDevice = device->handle;
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem) {
    return RunInit("IFGetParentTL", [&](const Call& call) -> GC_ERROR {
        auto iface = FindInterface(hIface);
        if (!iface) return BadHandle(call, "interface", hIface);
        if (!phSystem) return call.Fail(GC_ERR_INVALID_PARAMETER, "the handle pointer is null");
        *phSystem = iface->parentHandle;
        return GC_ERR_SUCCESS;
    });
}

// ---- device ----------------------------------------------------------------------------------

GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice) {
    return RunInit("DevGetPort", [&](const Call& call) -> GC_ERROR {
        auto device = FindDevice(hDevice);
        if (!device) return BadHandle(call, "device", hDevice);
        if (!phRemoteDevice)
            return call.Fail(GC_ERR_INVALID_PARAMETER, "the handle pointer is null");
        *phRemoteDevice = device->portHandle;
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams) {
    return RunInit("DevGetNumDataStreams", [&](const Call& call) -> GC_ERROR {
        if (!FindDevice(hDevice)) return BadHandle(call, "device", hDevice);
        if (!piNumDataStreams)
            return call.Fail(GC_ERR_INVALID_PARAMETER, "the count pointer is null");
        *piNumDataStreams = 1;
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID,
                            size_t* piSize) {
    return RunInit("DevGetDataStreamID", [&](const Call& call) -> GC_ERROR {
        if (!FindDevice(hDevice)) return BadHandle(call, "device", hDevice);
        if (iIndex != 0)
            return call.Fail(GC_ERR_INVALID_INDEX,
                             "data stream index " + std::to_string(iIndex) + " of 1");
        return PutInfo(call, "the data stream id", Text(kStreamId), nullptr, sDataStreamID, piSize);
    });
}

GC_ERROR DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream) {
    return RunInit("DevOpenDataStream", [&](const Call& call) -> GC_ERROR {
        if (!sDataStreamID || !phDataStream)
            return call.Fail(GC_ERR_INVALID_PARAMETER, "the id or handle pointer is null");
        tarsel::MutexLocker lock(lib.mutex);
        auto device = Find<DeviceObject>(hDevice, Kind::Device);
        if (!device) return BadHandle(call, "device", hDevice);
        // kStreamId is a plain character pointer, so one side has to become a string_view;
        // otherwise the addresses would be compared and a correct id in the consumer's own memory
        // refused.
        if (std::string_view(sDataStreamID) != kStreamId)
            return call.Fail(GC_ERR_INVALID_ID,
                             std::string("unknown data stream id '") + sDataStreamID + "'");
        if (device->stream)
            return call.Fail(GC_ERR_RESOURCE_IN_USE, "the data stream is open already");
        // The stream gets the device's handle value, not a reference to the device. DSClose uses
        // that value to find the device again.
        auto stream = std::make_shared<Stream>(*device->camera, NewHandle(), device->handle);
        lib.handles[stream->Handle()] = {Kind::Stream, stream};
        device->stream = stream;
        *phDataStream = stream->Handle();
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                    void* pBuffer, size_t* piSize) {
    return RunInit("DevGetInfo", [&](const Call& call) -> GC_ERROR {
        auto device = FindDevice(hDevice);
        if (!device) return BadHandle(call, "device", hDevice);
        // The access status comes from this open device, so here it is one of the two open states.
        return PutOrUnknown(
            call, "device", iInfoCmd,
            DeviceInfo(device->index, *device->camera, OpenStatus(device->access), iInfoCmd),
            piType, pBuffer, piSize);
    });
}

GC_ERROR DevClose(DEV_HANDLE hDevice) {
    return RunInit("DevClose", [&](const Call& call) -> GC_ERROR {
        std::shared_ptr<Stream> stream;
        {
            tarsel::MutexLocker lock(lib.mutex);
            auto device = Find<DeviceObject>(hDevice, Kind::Device);
            if (!device) return BadHandle(call, "device", hDevice);
            // Detaches first, while the local `device` keeps the object alive; its index and
            // parent handle are still needed for the next step.
            stream = DetachDevice(*device);
            // Without this removal a later IFOpenDevice would report the device as open already.
            // The parent is looked up by handle because the device holds no pointer to it.
            if (auto parent = Find<InterfaceObject>(device->parentHandle, Kind::Interface))
                parent->open.erase(device->index);
        }
        if (stream) stream->Close();
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface) {
    return RunInit("DevGetParentIF", [&](const Call& call) -> GC_ERROR {
        auto device = FindDevice(hDevice);
        if (!device) return BadHandle(call, "device", hDevice);
        if (!phIface) return call.Fail(GC_ERR_INVALID_PARAMETER, "the handle pointer is null");
        *phIface = device->parentHandle;
        return GC_ERR_SUCCESS;
    });
}

// ---- ports -----------------------------------------------------------------------------------

GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) {
    return RunInitTraced(
        "GCReadPort", [&] { return PortAccessDetail(iAddress, piSize); },
        [&](const Call& call) -> GC_ERROR {
            auto port = ResolvePort(hPort);
            if (!port) return BadHandle(call, "port", hPort);
            // A valid module handle without registers gets its own error here, before the device
            // pointer, which is null for such a target, is used.
            if (port->kind != Kind::Port) return NoRegisters(call, port->kind);
            return ReadDevice(call, *port->device, iAddress, pBuffer, piSize);
        });
}

GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    return RunInitTraced(
        "GCWritePort", [&] { return PortAccessDetail(iAddress, piSize); },
        [&](const Call& call) -> GC_ERROR {
            auto port = ResolvePort(hPort);
            if (!port) return BadHandle(call, "port", hPort);
            if (port->kind != Kind::Port) return NoRegisters(call, port->kind);
            return WriteDevice(call, *port->device, iAddress, pBuffer, piSize);
        });
}

namespace {

// Runs `access` (ReadDevice or WriteDevice) over the entries in order; a failed entry stops the
// walk and *piNumEntries tells how many went through.
template <class Access>
GC_ERROR Stacked(const char* name, PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                 size_t* piNumEntries, Access access) {
    // Template parameter `access` takes both functions although one has a const buffer: the
    // entry's plain pointer converts to either. The port is resolved once, and its device
    // reference holds for the whole walk.
    return RunInit(name, [&](const Call& call) -> GC_ERROR {
        auto port = ResolvePort(hPort);
        if (!port) return BadHandle(call, "port", hPort);
        if (port->kind != Kind::Port) return NoRegisters(call, port->kind);
        if (!pEntries || !piNumEntries)
            return call.Fail(GC_ERR_INVALID_PARAMETER, "the entry or count pointer is null");
        const size_t count = *piNumEntries;
        for (size_t i = 0; i < count; ++i) {
            // A copy, because the access function writes its result through the pointer; the
            // consumer's entry keeps the size it was given.
            size_t size = pEntries[i].Size;
            const GC_ERROR status =
                access(call, *port->device, pEntries[i].Address, pEntries[i].pBuffer, &size);
            // If the third of five entries is refused, i is 2 and so is the reported count. The
            // first two have taken effect and are not undone. When all succeed, the count keeps
            // its original value.
            if (status != GC_ERR_SUCCESS) {
                *piNumEntries = i;
                return status;
            }
        }
        return GC_ERR_SUCCESS;
    });
}

} // namespace

GC_ERROR GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                           size_t* piNumEntries) {
    return Stacked("GCReadPortStacked", hPort, pEntries, piNumEntries, ReadDevice);
}

GC_ERROR GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                            size_t* piNumEntries) {
    return Stacked("GCWritePortStacked", hPort, pEntries, piNumEntries, WriteDevice);
}

GC_ERROR GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                       void* pBuffer, size_t* piSize) {
    return RunInit("GCGetPortInfo", [&](const Call& call) -> GC_ERROR {
        auto port = ResolvePort(hPort);
        if (!port) return BadHandle(call, "port", hPort);
        return PutOrUnknown(call, "port", iInfoCmd, PortInfo(*port, iInfoCmd), piType, pBuffer,
                            piSize);
    });
}

GC_ERROR GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs) {
    return RunInit("GCGetNumPortURLs", [&](const Call& call) -> GC_ERROR {
        auto port = ResolvePort(hPort);
        if (!port) return BadHandle(call, "port", hPort);
        if (!piNumURLs) return call.Fail(GC_ERR_INVALID_PARAMETER, "the count pointer is null");
        *piNumURLs = port->kind == Kind::Port ? 1 : 0;
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                          INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return RunInit("GCGetPortURLInfo", [&](const Call& call) -> GC_ERROR {
        auto port = ResolvePort(hPort);
        if (!port) return BadHandle(call, "port", hPort);
        const uint32_t urls = port->kind == Kind::Port ? 1 : 0;
        if (iURLIndex >= urls)
            return call.Fail(GC_ERR_INVALID_INDEX, "URL index " + std::to_string(iURLIndex) +
                                                       " of " + std::to_string(urls));
        // The order of the checks decides the error code: first the index, then whether the
        // command exists, and last whether this URL has the requested value.
        if (!KnownUrlCommand(iInfoCmd))
            return call.Fail(GC_ERR_NOT_IMPLEMENTED,
                             "unknown URL information command " + std::to_string(iInfoCmd));
        auto value = UrlInfo(iInfoCmd);
        if (!value)
            return call.Fail(GC_ERR_NOT_AVAILABLE, "URL information " + std::to_string(iInfoCmd) +
                                                       " is not available for this URL");
        return PutInfo(call, "URL information " + std::to_string(iInfoCmd), *value, piType, pBuffer,
                       piSize);
    });
}

GC_ERROR GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize) {
    return RunInit("GCGetPortURL", [&](const Call& call) -> GC_ERROR {
        auto port = ResolvePort(hPort);
        if (!port) return BadHandle(call, "port", hPort);
        if (port->kind != Kind::Port)
            return call.Fail(GC_ERR_NOT_AVAILABLE, std::string("the ") + ModuleName(port->kind) +
                                                       " module has no description");
        return PutInfo(call, "the URL", Text(DescriptionUrl()), nullptr, sURL, piSize);
    });
}

// ---- events ----------------------------------------------------------------------------------

GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    return RunInit("GCRegisterEvent", [&](const Call& call) -> GC_ERROR {
        auto entry = Lookup(hEventSrc);
        // Ports and events can't be event sources and count as bad handles. Systems, interfaces
        // and devices are proper sources that offer no event here, so they fall to the next check
        // and get GC_ERR_NOT_IMPLEMENTED.
        if (!entry || entry->kind == Kind::Event || entry->kind == Kind::Port)
            return BadHandle(call, "event source", hEventSrc);
        if (entry->kind != Kind::Stream || iEventID != EVENT_NEW_BUFFER)
            return call.Fail(GC_ERR_NOT_IMPLEMENTED,
                             "only EVENT_NEW_BUFFER of a data stream is supported (event type " +
                                 std::to_string(iEventID) + ")");
        if (!phEvent) return call.Fail(GC_ERR_INVALID_PARAMETER, "the handle pointer is null");
        auto stream = std::static_pointer_cast<Stream>(entry->object);
        // Made before RegisterEvent(), because the stream stores the handle. If the stream
        // refuses, the value is simply not used; handles are plain numbers and need no release.
        void* handle = NewHandle();
        if (GC_ERROR status = stream->RegisterEvent(call, handle)) return status;
        {
            tarsel::MutexLocker lock(lib.mutex);
            // The entry refers to the stream itself, so ForgetObject() removes the event's handle
            // together with the stream's own when the stream is closed.
            lib.handles[handle] = {Kind::Event, stream};
        }
        *phEvent = handle;
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) {
    return RunInit("GCUnregisterEvent", [&](const Call& call) -> GC_ERROR {
        auto entry = Lookup(hEventSrc);
        if (!entry || entry->kind == Kind::Event || entry->kind == Kind::Port)
            return BadHandle(call, "event source", hEventSrc);
        if (entry->kind != Kind::Stream || iEventID != EVENT_NEW_BUFFER)
            return call.Fail(GC_ERR_NOT_IMPLEMENTED,
                             "only EVENT_NEW_BUFFER of a data stream is supported (event type " +
                                 std::to_string(iEventID) + ")");
        // The stream forgets the event first and returns its handle, which is then removed from
        // the registry. The library lock is taken only after the stream call has returned.
        void* handle = std::static_pointer_cast<Stream>(entry->object)->UnregisterEvent();
        if (!handle) return call.Fail(GC_ERR_INVALID_ID, "EVENT_NEW_BUFFER is not registered");
        tarsel::MutexLocker lock(lib.mutex);
        lib.handles.erase(handle);
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout) {
    return RunInit("EventGetData", [&](const Call& call) -> GC_ERROR {
        auto stream = FindEvent(hEvent);
        if (!stream) return BadHandle(call, "event", hEvent);
        // May wait up to the timeout, without the library lock. The local reference keeps the
        // stream in existence during the wait, even if another thread closes it, and Close() wakes
        // the waiter.
        return stream->EventData(call, hEvent, pBuffer, piSize, iTimeout);
    });
}

GC_ERROR EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                          EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer,
                          size_t* piOutSize) {
    return RunInit("EventGetDataInfo", [&](const Call& call) -> GC_ERROR {
        if (!FindEvent(hEvent)) return BadHandle(call, "event", hEvent);
        if (!pInBuffer) return call.Fail(GC_ERR_INVALID_PARAMETER, "the event data is null");
        // A larger buffer is accepted and only its leading bytes are used; a smaller one would be
        // read past its end by the copy below.
        if (iInSize < sizeof(EVENT_NEW_BUFFER_DATA))
            return call.Fail(GC_ERR_INVALID_PARAMETER,
                             "the event data has " + std::to_string(iInSize) + " bytes, " +
                                 std::to_string(sizeof(EVENT_NEW_BUFFER_DATA)) + " expected");
        EVENT_NEW_BUFFER_DATA data;
        // Copied into a local structure because the consumer's bytes needn't be aligned for it.
        // The answers come from these bytes alone; the event handle was only checked for validity.
        std::memcpy(&data, pInBuffer, sizeof data);
        switch (iInfoCmd) {
        case EVENT_DATA_ID:
            return PutInfo(call, "the buffer handle", Pointer(data.BufferHandle), piType,
                           pOutBuffer, piOutSize);
        case EVENT_DATA_VALUE:
            return PutInfo(call, "the user pointer", Pointer(data.pUserPointer), piType, pOutBuffer,
                           piOutSize);
        case EVENT_DATA_NUMID:
            return call.Fail(GC_ERR_NOT_AVAILABLE, "new-buffer events carry no numeric id");
        default:
            return call.Fail(GC_ERR_NOT_IMPLEMENTED,
                             "unknown event data command " + std::to_string(iInfoCmd));
        }
    });
}

GC_ERROR EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                      void* pBuffer, size_t* piSize) {
    return RunInit("EventGetInfo", [&](const Call& call) -> GC_ERROR {
        auto stream = FindEvent(hEvent);
        if (!stream) return BadHandle(call, "event", hEvent);
        return stream->EventInfo(call, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR EventFlush(EVENT_HANDLE hEvent) {
    return RunInit("EventFlush", [&](const Call& call) -> GC_ERROR {
        auto stream = FindEvent(hEvent);
        if (!stream) return BadHandle(call, "event", hEvent);
        return stream->EventFlush(call);
    });
}

GC_ERROR EventKill(EVENT_HANDLE hEvent) {
    return RunInit("EventKill", [&](const Call& call) -> GC_ERROR {
        auto stream = FindEvent(hEvent);
        if (!stream) return BadHandle(call, "event", hEvent);
        return stream->EventKill(call);
    });
}

// ---- data streams ----------------------------------------------------------------------------

GC_ERROR DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                          BUFFER_HANDLE* phBuffer) {
    return RunInit("DSAnnounceBuffer", [&](const Call& call) -> GC_ERROR {
        auto stream = FindStream(hDataStream);
        if (!stream) return BadHandle(call, "data stream", hDataStream);
        // With `owned` false the memory remains the consumer's and must stay valid until the
        // buffer is revoked or the stream is closed.
        return stream->Announce(call, pBuffer, iSize, pPrivate, false, phBuffer);
    });
}

GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate,
                                  BUFFER_HANDLE* phBuffer) {
    return RunInit("DSAllocAndAnnounceBuffer", [&](const Call& call) -> GC_ERROR {
        auto stream = FindStream(hDataStream);
        if (!stream) return BadHandle(call, "data stream", hDataStream);
        // A null base together with `owned` true tells the stream to allocate the memory itself;
        // it is freed by the stream and not by the consumer.
        return stream->Announce(call, nullptr, iSize, pPrivate, true, phBuffer);
    });
}

GC_ERROR DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) {
    return RunInitTraced(
        "DSFlushQueue", [&] { return std::to_string(iOperation); },
        [&](const Call& call) -> GC_ERROR {
            auto stream = FindStream(hDataStream);
            if (!stream) return BadHandle(call, "data stream", hDataStream);
            return stream->Flush(call, iOperation);
        });
}

GC_ERROR DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags,
                            uint64_t iNumToAcquire) {
    return RunInit("DSStartAcquisition", [&](const Call& call) -> GC_ERROR {
        auto stream = FindStream(hDataStream);
        if (!stream) return BadHandle(call, "data stream", hDataStream);
        // Flags, count and stream state are not checked here but in the stream, under its own
        // locks. The same holds for the other data stream calls that pass their arguments through.
        return stream->Start(call, iStartFlags, iNumToAcquire);
    });
}

GC_ERROR DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) {
    return RunInit("DSStopAcquisition", [&](const Call& call) -> GC_ERROR {
        auto stream = FindStream(hDataStream);
        if (!stream) return BadHandle(call, "data stream", hDataStream);
        return stream->Stop(call, iStopFlags);
    });
}

GC_ERROR DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                   void* pBuffer, size_t* piSize) {
    return RunInit("DSGetInfo", [&](const Call& call) -> GC_ERROR {
        auto stream = FindStream(hDataStream);
        if (!stream) return BadHandle(call, "data stream", hDataStream);
        return stream->Info(call, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
    return RunInit("DSGetBufferID", [&](const Call& call) -> GC_ERROR {
        auto stream = FindStream(hDataStream);
        if (!stream) return BadHandle(call, "data stream", hDataStream);
        return stream->BufferId(call, iIndex, phBuffer);
    });
}

GC_ERROR DSClose(DS_HANDLE hDataStream) {
    return RunInit("DSClose", [&](const Call& call) -> GC_ERROR {
        std::shared_ptr<Stream> stream;
        {
            tarsel::MutexLocker lock(lib.mutex);
            stream = Find<Stream>(hDataStream, Kind::Stream);
            if (!stream) return BadHandle(call, "data stream", hDataStream);
            // Removes the stream's handle and that of a registered event in one go. The local
            // `stream` is what keeps the object alive from here to Close().
            ForgetObject(stream.get());
            auto device = Find<DeviceObject>(stream->ParentHandle(), Kind::Device);
            // Clearing the device's reference lets DevOpenDataStream open a new stream. The
            // comparison makes sure that only the stream being closed is dropped.
            if (device && device->stream == stream) device->stream.reset();
        }
        // Outside the lock, since it joins the acquisition thread. When it returns, the stream no
        // longer touches the consumer's buffers, so the consumer may free them after DSClose.
        stream->Close();
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer,
                        void** pPrivate) {
    return RunInit("DSRevokeBuffer", [&](const Call& call) -> GC_ERROR {
        auto stream = FindStream(hDataStream);
        if (!stream) return BadHandle(call, "data stream", hDataStream);
        return stream->Revoke(call, hBuffer, pBuffer, pPrivate);
    });
}

GC_ERROR DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
    return RunInit("DSQueueBuffer", [&](const Call& call) -> GC_ERROR {
        auto stream = FindStream(hDataStream);
        if (!stream) return BadHandle(call, "data stream", hDataStream);
        return stream->Queue(call, hBuffer);
    });
}

GC_ERROR DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                         INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return RunInit("DSGetBufferInfo", [&](const Call& call) -> GC_ERROR {
        auto stream = FindStream(hDataStream);
        if (!stream) return BadHandle(call, "data stream", hDataStream);
        return stream->BufferInfo(call, hBuffer, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice) {
    return RunInit("DSGetParentDev", [&](const Call& call) -> GC_ERROR {
        auto stream = FindStream(hDataStream);
        if (!stream) return BadHandle(call, "data stream", hDataStream);
        if (!phDevice) return call.Fail(GC_ERR_INVALID_PARAMETER, "the handle pointer is null");
        *phDevice = stream->ParentHandle();
        return GC_ERR_SUCCESS;
    });
}

// Chunks and multi-part buffers: the simulated camera sends plain single images.
GC_ERROR DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA*,
                              size_t*) {
    return RunInit("DSGetBufferChunkData", [&](const Call& call) -> GC_ERROR {
        auto stream = FindStream(hDataStream);
        if (!stream) return BadHandle(call, "data stream", hDataStream);
        // The buffer handle is checked first, so that a foreign or revoked handle is reported as
        // such and not hidden behind the general refusal. The output parameters are unnamed
        // because nothing is written to them.
        if (GC_ERROR status = stream->CheckBuffer(call, hBuffer)) return status;
        return call.Fail(GC_ERR_NOT_AVAILABLE, "the frames carry no chunk data");
    });
}

GC_ERROR DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t*) {
    return RunInit("DSGetNumBufferParts", [&](const Call& call) -> GC_ERROR {
        auto stream = FindStream(hDataStream);
        if (!stream) return BadHandle(call, "data stream", hDataStream);
        // As with chunk data, a valid buffer is required before the refusal; the part count is
        // left unwritten instead of being set to 0 or 1.
        if (GC_ERROR status = stream->CheckBuffer(call, hBuffer)) return status;
        return call.Fail(GC_ERR_NOT_AVAILABLE, "the buffers are single images, not multi-part");
    });
}

GC_ERROR DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t,
                             BUFFER_PART_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return RunInit("DSGetBufferPartInfo", [&](const Call& call) -> GC_ERROR {
        auto stream = FindStream(hDataStream);
        if (!stream) return BadHandle(call, "data stream", hDataStream);
        if (GC_ERROR status = stream->CheckBuffer(call, hBuffer)) return status;
        return call.Fail(GC_ERR_NOT_AVAILABLE, "the buffers are single images, not multi-part");
    });
}
