// clsersim.so: the standard Camera Link serial functions over pseudo-terminals, with a simulated
// GenCP camera at the far end of each line.
//
// Ports exist only when TARSEL_SIMULATE names "cl" (five per camera: one behind each grabber
// vendor's port); the list is fixed at the library's first use. The camera end is served on
// demand, inside the calls that read or write the line, so the library runs no thread.
//
// Test settings, read at every clSerialInit and applied to that port's camera:
//   CLSERSIM_BAUDRATES    what clGetSupportedBaudRates reports (hex with 0x, or decimal)
//   CLSERSIM_RESPONSE_MS  the camera's "Maximum Device Response Time" (default 200)
//   CLSERSIM_MODEL        the camera's model name
//   CLSERSIM_XML          a description file the camera serves in place of its own
//   CLSERSIM_SILENT       serial indices (comma-separated) or "all": no camera on the line
//   CLSERSIM_REFUSE_BAUD  set: the camera refuses every baud rate but 9600
#pragma GCC visibility push(default)
#include "sdk/clserial/clserial.h"
#include "sdk/clserial/sim/clsersim.h"
#pragma GCC visibility pop

#include "platform/debug.h"
#include "sdk/clserial/sim/gencp_device.h"
#include "sdk/clserial/sim/pty.h"
#include "sim/simulate.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "hwthread.h"

namespace clsersim {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kManufacturer = "Tarsel simulated serial";
constexpr const char* kPortNames[] = {
    "DALSA board %u serial 0",  "EURESYS board %u port A", "Silicon Software board %u port 0",
    "AVALDATA board %u port 0", "Matrox board %u port 0",
};
// How long a waiting call sleeps at most before it looks again whether its line was closed.
constexpr auto kPollSlice = 50ms;
// How long clGetNumBytesAvail lets a reply the camera just sent cross the line.
constexpr int kReplyCrossingMs = 20;

// ---- settings ----------------------------------------------------------------------------

struct OpenSettings {
    uint32_t supportedRates = kAllBaudRates;
    bool silent = false;
    CameraSettings camera;
};

// A whole number, "0x"-prefixed hexadecimal or decimal.
std::optional<uint64_t> ParseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<uint64_t> NumberSetting(const char* name, uint64_t max) {
    const char* text = std::getenv(name);
    if (!text) return std::nullopt;
    std::optional<uint64_t> value = ParseNumber(text);
    if (!value || *value > max) {
        platform::DebugPrintf("clsersim: %s=\"%s\" is not a number up to %llu, ignored.\n", name,
                              text, static_cast<unsigned long long>(max));
        return std::nullopt;
    }
    return value;
}

bool ListsPort(const char* list, uint32_t index) {
    std::string_view rest = list;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (item == "all") return true;
        if (std::optional<uint64_t> n = ParseNumber(item); n && *n == index) return true;
    }
    return false;
}

// The file's text, or empty (the camera keeps its own description) when it cannot be served.
std::string ReadDescription(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    if (!file || text.str().empty() || text.str().size() > sim::kFileAreaSize) {
        platform::DebugPrintf("clsersim: CLSERSIM_XML \"%s\" cannot be served (missing, empty or "
                              "larger than %llu bytes); the camera keeps its own description.\n",
                              path, static_cast<unsigned long long>(sim::kFileAreaSize));
        return {};
    }
    return text.str();
}

OpenSettings ReadSettings(uint32_t index) {
    OpenSettings s;
    if (auto rates = NumberSetting("CLSERSIM_BAUDRATES", UINT32_MAX))
        s.supportedRates = static_cast<uint32_t>(*rates);
    if (auto ms = NumberSetting("CLSERSIM_RESPONSE_MS", UINT32_MAX))
        s.camera.responseTimeMs = static_cast<uint32_t>(*ms);
    if (const char* model = std::getenv("CLSERSIM_MODEL")) s.camera.model = model;
    if (const char* path = std::getenv("CLSERSIM_XML"))
        s.camera.description = ReadDescription(path);
    if (const char* silent = std::getenv("CLSERSIM_SILENT")) s.silent = ListsPort(silent, index);
    s.camera.refuseBaudChange = std::getenv("CLSERSIM_REFUSE_BAUD") != nullptr;
    return s;
}

// ---- ports and lines ---------------------------------------------------------------------

struct Port;

// One open session of a port. Its fields are guarded by the port's mutex; the descriptors stay
// valid while any call holds the line, so a close from another thread never pulls them away.
struct Line {
    Port* port = nullptr;
    std::unique_ptr<Pty> pty;
    uint32_t supportedRates = kAllBaudRates;
    uint32_t hostRate = CL_BAUDRATE_9600; // what clSetBaudRate set on the terminal
    bool closed = false;
    // Bytes the host wrote that the camera has not taken yet, with the rate each went out at.
    struct Run {
        size_t count;
        uint32_t rate;
    };
    std::deque<Run> inFlight;
    std::vector<uint8_t> toHost; // replies the line could not take yet
};

struct Port {
    Port(uint32_t i, std::string id) : index(i), identifier(std::move(id)) {}
    const uint32_t index;
    const std::string identifier;
    // Guards what follows and the state of this port's lines. The camera's own lock is taken
    // under it (the camera never calls back), nothing else.
    tarsel::Mutex mutex;
    std::unique_ptr<GenCpDevice> device TARSEL_GUARDED_BY(mutex); // from the first open on
    Line* open TARSEL_GUARDED_BY(mutex) = nullptr;
    bool silent TARSEL_GUARDED_BY(mutex) = false;
    uint32_t lastReadTimeoutMs TARSEL_GUARDED_BY(mutex) = 0;
};

class Library {
public:
    static Library& Get() {
        static Library library;
        return library;
    }

    uint32_t PortCount() const { return static_cast<uint32_t>(ports_.size()); }
    Port* FindPort(uint32_t index) { return index < ports_.size() ? ports_[index].get() : nullptr; }

    void* Register(std::shared_ptr<Line> line) {
        tarsel::MutexLocker lock(mutex_);
        // Handles count up and are never reused, so a stale one is always recognised.
        nextHandle_ += 0x10;
        lines_.emplace(nextHandle_, std::move(line));
        return reinterpret_cast<void*>(nextHandle_);
    }
    std::shared_ptr<Line> Find(void* ref) {
        tarsel::MutexLocker lock(mutex_);
        auto it = lines_.find(reinterpret_cast<uintptr_t>(ref));
        return it == lines_.end() ? nullptr : it->second;
    }
    std::shared_ptr<Line> Remove(void* ref) {
        tarsel::MutexLocker lock(mutex_);
        auto it = lines_.find(reinterpret_cast<uintptr_t>(ref));
        if (it == lines_.end()) return nullptr;
        std::shared_ptr<Line> line = std::move(it->second);
        lines_.erase(it);
        return line;
    }

private:
    Library() {
        const uint32_t cameras = static_cast<uint32_t>(sim::SimulatedDeviceCount("cl"));
        for (uint32_t vendor = 0; vendor < std::size(kPortNames); ++vendor)
            for (uint32_t board = 0; board < cameras; ++board) {
                char id[64];
                std::snprintf(id, sizeof id, kPortNames[vendor], board);
                const uint32_t index = vendor * cameras + board;
                ports_.push_back(std::make_unique<Port>(index, id));
            }
    }

    std::vector<std::unique_ptr<Port>> ports_; // fixed at construction
    tarsel::Mutex mutex_;                      // guards the handles
    std::map<uintptr_t, std::shared_ptr<Line>> lines_ TARSEL_GUARDED_BY(mutex_);
    uintptr_t nextHandle_ TARSEL_GUARDED_BY(mutex_) = 0x5100;
};

void SendToHost(Line& line) {
    while (!line.toHost.empty()) {
        const ssize_t n = write(line.pty->CameraFd(), line.toHost.data(), line.toHost.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the line is full: the rest goes out at the next call
        line.toHost.erase(line.toHost.begin(), line.toHost.begin() + n);
    }
}

// Lets the camera take what has reached its end and answer. Returns the bytes it answered.
size_t Serve(Port& port, Line& line) TARSEL_REQUIRES(port.mutex) {
    SendToHost(line);
    std::vector<uint8_t> replies;
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = read(line.pty->CameraFd(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::span<const uint8_t> rest(chunk, static_cast<size_t>(n));
        while (!rest.empty()) {
            size_t take = rest.size();
            uint32_t rate = line.hostRate;
            if (!line.inFlight.empty()) {
                Line::Run& run = line.inFlight.front();
                take = std::min(take, run.count);
                rate = run.rate;
                if ((run.count -= take) == 0) line.inFlight.pop_front();
            }
            // A camera listening at another rate than the host sent at sees only noise.
            if (!port.silent)
                port.device->Receive(rest.first(take), rate == port.device->BaudRate(), replies);
            rest = rest.subspan(take);
        }
    }
    line.toHost.insert(line.toHost.end(), replies.begin(), replies.end());
    SendToHost(line);
    return replies.size();
}

// Waits at most `limit` for bytes at either end of the line.
void WaitForTraffic(const Line& line, Clock::duration limit, short hostEvents = POLLIN) {
    pollfd fds[2] = {{line.pty->HostFd(), hostEvents, 0}, {line.pty->CameraFd(), POLLIN, 0}};
    const auto ms =
        std::chrono::ceil<std::chrono::milliseconds>(std::min(limit, Clock::duration(kPollSlice)));
    poll(fds, 2, static_cast<int>(std::max<int64_t>(ms.count(), 0)));
}

// Moves *bufferSize bytes on the line: `step` moves what it can and returns the count done so
// far (nothing once the line is closed); between steps the call waits for traffic, until every
// byte has moved, the line is closed or the time-out has passed (CL_ERR_TIMEOUT, *bufferSize
// what moved).
template <typename Step>
CLINT32 Transfer(Line& line, CLUINT32* bufferSize, CLUINT32 timeoutMs, short hostEvents,
                 Step&& step) {
    const size_t wanted = *bufferSize;
    size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::optional<size_t> moved = step(done, wanted);
        if (!moved) break;
        done = *moved;
        if (done == wanted) {
            *bufferSize = static_cast<CLUINT32>(done);
            return CL_ERR_NO_ERR;
        }
        const auto now = Clock::now();
        if (now >= deadline) break;
        WaitForTraffic(line, deadline - now, hostEvents);
    }
    *bufferSize = static_cast<CLUINT32>(done);
    return CL_ERR_TIMEOUT;
}

// Exported functions let nothing escape; only allocation can throw below them.
template <typename F> CLINT32 Guarded(F&& body) {
    try {
        return body();
    } catch (...) {
        return CL_ERR_OUT_OF_MEMORY;
    }
}

CLINT32 CopyText(std::string_view text, CLINT8* buffer, CLUINT32* size) {
    if (!size) return CL_ERR_INVALID_REFERENCE;
    const auto needed = static_cast<CLUINT32>(text.size() + 1);
    if (!buffer || *size < needed) {
        *size = needed;
        return CL_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    *size = needed;
    return CL_ERR_NO_ERR;
}

struct ErrorText {
    CLINT32 code;
    const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {CL_ERR_NO_ERR, "CL_ERR_NO_ERR: no error"},
    {CL_ERR_BUFFER_TOO_SMALL, "CL_ERR_BUFFER_TOO_SMALL: the buffer is too small"},
    {CL_ERR_MANU_DOES_NOT_EXIST, "CL_ERR_MANU_DOES_NOT_EXIST: no such manufacturer"},
    {CL_ERR_PORT_IN_USE, "CL_ERR_PORT_IN_USE: the port is already open"},
    {CL_ERR_TIMEOUT, "CL_ERR_TIMEOUT: the operation timed out"},
    {CL_ERR_INVALID_INDEX, "CL_ERR_INVALID_INDEX: no port with that index"},
    {CL_ERR_INVALID_REFERENCE, "CL_ERR_INVALID_REFERENCE: not an open port"},
    {CL_ERR_ERROR_NOT_FOUND, "CL_ERR_ERROR_NOT_FOUND: unknown error code"},
    {CL_ERR_BAUD_RATE_NOT_SUPPORTED, "CL_ERR_BAUD_RATE_NOT_SUPPORTED: baud rate not supported"},
    {CL_ERR_OUT_OF_MEMORY, "CL_ERR_OUT_OF_MEMORY: out of memory or system resources"},
    {CL_ERR_UNABLE_TO_LOAD_DLL, "CL_ERR_UNABLE_TO_LOAD_DLL: the library could not be loaded"},
    {CL_ERR_FUNCTION_NOT_FOUND, "CL_ERR_FUNCTION_NOT_FOUND: the function does not exist"},
};

} // namespace
} // namespace clsersim

using namespace clsersim;

extern "C" {

CLINT32 clGetManufacturerInfo(CLINT8* manufacturerName, CLUINT32* bufferSize, CLUINT32* version) {
    if (version) *version = CL_DLL_VERSION_1_1;
    return CopyText(kManufacturer, manufacturerName, bufferSize);
}

CLINT32 clGetNumSerialPorts(CLUINT32* numSerialPorts) {
    if (!numSerialPorts) return CL_ERR_INVALID_REFERENCE;
    return Guarded([&] {
        *numSerialPorts = Library::Get().PortCount();
        return CL_ERR_NO_ERR;
    });
}

CLINT32 clGetSerialPortIdentifier(CLUINT32 serialIndex, CLINT8* portId, CLUINT32* bufferSize) {
    return Guarded([&] {
        Port* port = Library::Get().FindPort(serialIndex);
        if (!port) return CL_ERR_INVALID_INDEX;
        return CopyText(port->identifier, portId, bufferSize);
    });
}

CLINT32 clSerialInit(CLUINT32 serialIndex, void** serialRefPtr) {
    if (!serialRefPtr) return CL_ERR_INVALID_REFERENCE;
    return Guarded([&]() -> CLINT32 {
        Library& library = Library::Get();
        Port* port = library.FindPort(serialIndex);
        if (!port) return CL_ERR_INVALID_INDEX;
        const OpenSettings settings = ReadSettings(serialIndex);
        auto line = std::make_shared<Line>();
        {
            tarsel::MutexLocker lock(port->mutex);
            if (port->open) return CL_ERR_PORT_IN_USE;
            line->pty = Pty::Open();
            if (!line->pty) {
                const std::string why = std::generic_category().message(errno);
                platform::DebugPrintf("clsersim: no pseudo-terminal for port %u: %s.\n",
                                      serialIndex, why.c_str());
                return CL_ERR_OUT_OF_MEMORY;
            }
            if (!port->device) port->device = std::make_unique<GenCpDevice>(serialIndex);
            port->device->Apply(settings.camera);
            port->silent = settings.silent;
            line->port = port;
            line->supportedRates = settings.supportedRates;
            port->open = line.get();
        }
        *serialRefPtr = library.Register(std::move(line));
        return CL_ERR_NO_ERR;
    });
}

void clSerialClose(void* serialRef) {
    try {
        std::shared_ptr<Line> line = Library::Get().Remove(serialRef);
        if (!line) return;
        tarsel::MutexLocker lock(line->port->mutex);
        line->closed = true;
        if (line->port->open == line.get()) line->port->open = nullptr;
        // The terminal closes with the last call that still holds the line.
    } catch (...) {
    }
}

CLINT32 clSerialRead(void* serialRef, CLINT8* buffer, CLUINT32* bufferSize,
                     CLUINT32 serialTimeout) {
    if (!bufferSize || (!buffer && *bufferSize)) return CL_ERR_INVALID_REFERENCE;
    return Guarded([&]() -> CLINT32 {
        std::shared_ptr<Line> line = Library::Get().Find(serialRef);
        if (!line) return CL_ERR_INVALID_REFERENCE;
        Port& port = *line->port;
        bool first = true;
        return Transfer(*line, bufferSize, serialTimeout, POLLIN,
                        [&](size_t got, size_t wanted) -> std::optional<size_t> {
                            tarsel::MutexLocker lock(port.mutex);
                            if (first) port.lastReadTimeoutMs = serialTimeout;
                            first = false;
                            if (line->closed) return std::nullopt;
                            Serve(port, *line);
                            while (got < wanted) {
                                const ssize_t n =
                                    read(line->pty->HostFd(), buffer + got, wanted - got);
                                if (n < 0 && errno == EINTR) continue;
                                if (n <= 0) break;
                                got += static_cast<size_t>(n);
                            }
                            return got;
                        });
    });
}

CLINT32 clSerialWrite(void* serialRef, CLINT8* buffer, CLUINT32* bufferSize,
                      CLUINT32 serialTimeout) {
    if (!bufferSize || (!buffer && *bufferSize)) return CL_ERR_INVALID_REFERENCE;
    return Guarded([&]() -> CLINT32 {
        std::shared_ptr<Line> line = Library::Get().Find(serialRef);
        if (!line) return CL_ERR_INVALID_REFERENCE;
        Port& port = *line->port;
        return Transfer(
            *line, bufferSize, serialTimeout, POLLOUT,
            [&](size_t sent, size_t wanted) -> std::optional<size_t> {
                tarsel::MutexLocker lock(port.mutex);
                if (line->closed) return std::nullopt;
                while (sent < wanted) {
                    const ssize_t n = write(line->pty->HostFd(), buffer + sent, wanted - sent);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    if (!line->inFlight.empty() && line->inFlight.back().rate == line->hostRate)
                        line->inFlight.back().count += static_cast<size_t>(n);
                    else
                        line->inFlight.push_back({static_cast<size_t>(n), line->hostRate});
                    sent += static_cast<size_t>(n);
                }
                Serve(port, *line); // the camera takes what has reached it so far
                return sent;
            });
    });
}

CLINT32 clGetNumBytesAvail(void* serialRef, CLUINT32* numBytes) {
    if (!numBytes) return CL_ERR_INVALID_REFERENCE;
    return Guarded([&]() -> CLINT32 {
        std::shared_ptr<Line> line = Library::Get().Find(serialRef);
        if (!line) return CL_ERR_INVALID_REFERENCE;
        Port& port = *line->port;
        size_t answered = 0;
        {
            tarsel::MutexLocker lock(port.mutex);
            answered = Serve(port, *line);
            *numBytes = static_cast<CLUINT32>(line->pty->HostBytesAvailable());
        }
        if (answered > 0 && *numBytes == 0) {
            // The terminal hands bytes across asynchronously: give a reply just sent a moment.
            pollfd fd{line->pty->HostFd(), POLLIN, 0};
            poll(&fd, 1, kReplyCrossingMs);
            *numBytes = static_cast<CLUINT32>(line->pty->HostBytesAvailable());
        }
        return CL_ERR_NO_ERR;
    });
}

CLINT32 clFlushPort(void* serialRef) {
    return Guarded([&]() -> CLINT32 {
        std::shared_ptr<Line> line = Library::Get().Find(serialRef);
        if (!line) return CL_ERR_INVALID_REFERENCE;
        tarsel::MutexLocker lock(line->port->mutex);
        // Discards what has been received and not read, and what the camera still had to send.
        line->toHost.clear();
        uint8_t discard[1024];
        for (;;) {
            const ssize_t n = read(line->pty->HostFd(), discard, sizeof discard);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
        return CL_ERR_NO_ERR;
    });
}

CLINT32 clGetSupportedBaudRates(void* serialRef, CLUINT32* baudRates) {
    if (!baudRates) return CL_ERR_INVALID_REFERENCE;
    return Guarded([&]() -> CLINT32 {
        std::shared_ptr<Line> line = Library::Get().Find(serialRef);
        if (!line) return CL_ERR_INVALID_REFERENCE;
        tarsel::MutexLocker lock(line->port->mutex);
        *baudRates = line->supportedRates;
        return CL_ERR_NO_ERR;
    });
}

CLINT32 clSetBaudRate(void* serialRef, CLUINT32 baudRate) {
    return Guarded([&]() -> CLINT32 {
        std::shared_ptr<Line> line = Library::Get().Find(serialRef);
        if (!line) return CL_ERR_INVALID_REFERENCE;
        if (std::popcount(baudRate) != 1 || (baudRate & kAllBaudRates) == 0)
            return CL_ERR_BAUD_RATE_NOT_SUPPORTED;
        tarsel::MutexLocker lock(line->port->mutex);
        if (!line->pty->SetBaudRate(baudRate)) return CL_ERR_BAUD_RATE_NOT_SUPPORTED;
        line->hostRate = baudRate;
        return CL_ERR_NO_ERR;
    });
}

CLINT32 clGetErrorText(CLINT32 errorCode, CLINT8* errorText, CLUINT32* errorTextSize) {
    for (const ErrorText& e : kErrorTexts)
        if (e.code == errorCode) return CopyText(e.text, errorText, errorTextSize);
    return CL_ERR_ERROR_NOT_FOUND;
}

int clsersimGetState(uint32_t serialIndex, ClSimState* state) {
    return Guarded([&]() -> CLINT32 {
        Port* port = Library::Get().FindPort(serialIndex);
        if (!port) return CL_ERR_INVALID_INDEX;
        if (!state) return CL_ERR_INVALID_REFERENCE;
        tarsel::MutexLocker lock(port->mutex);
        *state = {};
        state->hostBaudRate = port->open ? port->open->pty->BaudRate() : 0;
        state->cameraBaudRate = port->device ? port->device->BaudRate() : CL_BAUDRATE_9600;
        state->commands = port->device ? port->device->Answered() : 0;
        state->lastReadTimeoutMs = port->lastReadTimeoutMs;
        state->open = port->open ? 1 : 0;
        return CL_ERR_NO_ERR;
    });
}

namespace {

// The port's camera, created as a first open would; it lives as long as the library.
sim::Camera* PortCamera(Port& port) {
    tarsel::MutexLocker lock(port.mutex);
    if (!port.device) port.device = std::make_unique<clsersim::GenCpDevice>(port.index);
    return &port.device->Camera();
}

} // namespace

int clsersimReceiveFrame(uint32_t serialIndex, uint32_t timeoutMs, void* dst, uint64_t size,
                         ClSimFrame* frame) {
    return Guarded([&]() -> CLINT32 {
        Port* port = Library::Get().FindPort(serialIndex);
        if (!port) return CL_ERR_INVALID_INDEX;
        if (!frame || (!dst && size)) return CL_ERR_INVALID_REFERENCE;
        // The camera is thread-safe; waiting for it holds no port lock, so serial traffic goes on.
        sim::Camera* camera = PortCamera(*port);
        auto next = camera->WaitFrame(Clock::now() + std::chrono::milliseconds(timeoutMs));
        if (!next) return CL_ERR_TIMEOUT;
        const uint64_t payload = next->source->PayloadSize();
        const uint64_t bytes = std::min(payload, size);
        if (bytes) next->source->Render(next->id, 0, std::span(static_cast<uint8_t*>(dst), bytes));
        *frame = {next->id, next->timestampNs, bytes, payload};
        return CL_ERR_NO_ERR;
    });
}

int clsersimInterruptFrames(uint32_t serialIndex) {
    return Guarded([&]() -> CLINT32 {
        Port* port = Library::Get().FindPort(serialIndex);
        if (!port) return CL_ERR_INVALID_INDEX;
        PortCamera(*port)->Interrupt();
        return CL_ERR_NO_ERR;
    });
}

} // extern "C"
