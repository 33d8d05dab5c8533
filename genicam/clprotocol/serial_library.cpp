#include "genicam/clprotocol/serial_library.h"

#include "genicam/exceptions.h"
#include "sdk/clserial/clserial.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>

namespace clprotocol {
namespace fs = std::filesystem;
using genicam::Throw;

namespace {

// Texts a library hands back are outside input: no more than this is ever copied.
constexpr CLUINT32 kMaxText = 4096;

struct SerialLibrary {
    std::string file;
    std::string manufacturer;
    std::vector<std::string> portIds; // the library's own identifiers
    clSerialInit_t init = nullptr;
    clSerialRead_t read = nullptr;
    clSerialWrite_t write = nullptr;
    clSerialClose_t close = nullptr;
    clGetManufacturerInfo_t manufacturerInfo = nullptr;
    clGetNumSerialPorts_t numPorts = nullptr;
    clGetSerialPortIdentifier_t portIdentifier = nullptr;
    clGetNumBytesAvail_t bytesAvail = nullptr;
    clFlushPort_t flush = nullptr;
    clGetSupportedBaudRates_t supportedBaudRates = nullptr;
    clSetBaudRate_t setBaudRate = nullptr;
    clGetErrorText_t errorText = nullptr;
};

// Calls `get(buffer, &size)` with a growing buffer while the library asks for more (bounded).
// The text is cut at the first zero and never runs past the buffer.
template <class Get> bool GetText(Get get, std::string* out) {
    CLUINT32 capacity = 128;
    for (int tries = 0; tries < 4; ++tries) {
        std::vector<char> buffer(capacity + 1, '\0');
        CLUINT32 size = capacity;
        const CLINT32 r = get(buffer.data(), &size);
        if (r == CL_ERR_BUFFER_TOO_SMALL && size > capacity && size <= kMaxText) {
            capacity = size;
            continue;
        }
        if (r != CL_ERR_NO_ERR) return false;
        buffer[capacity] = '\0';
        *out = std::string(buffer.data(), strnlen(buffer.data(), capacity));
        return true;
    }
    return false;
}

template <class F> void Bind(void* handle, const char* name, F* fn) {
    *fn = reinterpret_cast<F>(dlsym(handle, name));
}

// Loads a library, binds its functions and asks for its manufacturer and ports. Null when the
// library cannot serve: it then contributes nothing.
std::unique_ptr<SerialLibrary> LoadSerialLibrary(const std::string& file) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto lib = std::make_unique<SerialLibrary>();
    lib->file = file;
    Bind(handle, "clSerialInit", &lib->init);
    Bind(handle, "clSerialRead", &lib->read);
    Bind(handle, "clSerialWrite", &lib->write);
    Bind(handle, "clSerialClose", &lib->close);
    Bind(handle, "clGetManufacturerInfo", &lib->manufacturerInfo);
    Bind(handle, "clGetNumSerialPorts", &lib->numPorts);
    Bind(handle, "clGetSerialPortIdentifier", &lib->portIdentifier);
    Bind(handle, "clGetNumBytesAvail", &lib->bytesAvail);
    Bind(handle, "clFlushPort", &lib->flush);
    Bind(handle, "clGetSupportedBaudRates", &lib->supportedBaudRates);
    Bind(handle, "clSetBaudRate", &lib->setBaudRate);
    Bind(handle, "clGetErrorText", &lib->errorText);
    if (!lib->init || !lib->read || !lib->write || !lib->close || !lib->numPorts ||
        !lib->portIdentifier) {
        // Nothing of it has run yet, so it can go again.
        dlclose(handle);
        return nullptr;
    }
    // From here on the library has run code of its own (perhaps threads): it stays loaded.
    if (lib->manufacturerInfo) {
        CLUINT32 version = 0;
        if (!GetText([&](char* b, CLUINT32* n) { return lib->manufacturerInfo(b, n, &version); },
                     &lib->manufacturer))
            return nullptr;
    } else {
        lib->manufacturer = fs::path(file).stem().string();
    }
    CLUINT32 count = 0;
    if (lib->numPorts(&count) != CL_ERR_NO_ERR || count > 256) return nullptr;
    for (CLUINT32 i = 0; i < count; ++i) {
        std::string id;
        if (!GetText([&](char* b, CLUINT32* n) { return lib->portIdentifier(i, b, n); }, &id))
            return nullptr;
        lib->portIds.push_back(std::move(id));
    }
    return lib;
}

std::string Resolved(const std::string& file) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(file, ec), ec);
    return ec ? file : p.string();
}

struct Registry {
    std::vector<std::unique_ptr<SerialLibrary>> libraries;
    struct Port {
        std::string id;
        SerialLibrary* library;
        CLUINT32 index;
    };
    std::vector<Port> ports;
};

const Registry& GetRegistry() {
    static std::mutex mutex;
    static std::unique_ptr<Registry> registry; // built once, never torn down (see below)
    std::lock_guard lock(mutex);
    if (registry) return *registry;
    auto r = std::make_unique<Registry>();
    std::string simulated;
    if (SimulateNamesCl(std::getenv("TARSEL_SIMULATE"))) {
        const std::string folder = OwnLibraryFolder();
        if (!folder.empty()) simulated = folder + "/clsersim.so";
    }
    for (const std::string& file : SerialLibraryFiles(std::getenv("CLSERIALPATH"), simulated)) {
        auto lib = LoadSerialLibrary(file);
        if (!lib) continue;
        for (CLUINT32 i = 0; i < lib->portIds.size(); ++i)
            r->ports.push_back({lib->manufacturer + "#" + lib->portIds[i], lib.get(), i});
        r->libraries.push_back(std::move(lib));
    }
    // Libraries are never unloaded, so neither is what describes them.
    registry = std::move(r);
    return *registry;
}

std::string ErrorText(const SerialLibrary& lib, CLINT32 code) {
    std::string text;
    if (lib.errorText &&
        GetText([&](char* b, CLUINT32* n) { return lib.errorText(code, b, n); }, &text) &&
        !text.empty())
        return text + " (" + std::to_string(code) + ")";
    return "error " + std::to_string(code);
}

using Clock = std::chrono::steady_clock;

class LibrarySerialLine final : public SerialLine {
public:
    LibrarySerialLine(const SerialLibrary& lib, CLUINT32 index, std::string id)
        : lib_(lib), id_(std::move(id)) {
        const CLINT32 r = lib_.init(index, &ref_);
        if (r == CL_ERR_PORT_IN_USE)
            Throw<genicam::RuntimeException>("serial port '" + id_ +
                                             "' is in use by another program or port");
        if (r != CL_ERR_NO_ERR || !ref_)
            Throw<genicam::RuntimeException>("cannot open serial port '" + id_ +
                                             "': " + ErrorText(lib_, r));
    }
    ~LibrarySerialLine() override { lib_.close(ref_); }

    void Write(const uint8_t* data, size_t size, uint32_t timeoutMs) override {
        std::vector<CLINT8> copy(data, data + size); // the interface takes a mutable buffer
        CLUINT32 n = static_cast<CLUINT32>(size);
        const CLINT32 r = lib_.write(ref_, copy.data(), &n, timeoutMs);
        if (r != CL_ERR_NO_ERR) Fail("write", r);
        if (n != size)
            Throw<genicam::RuntimeException>("serial port '" + id_ + "': wrote " +
                                             std::to_string(n) + " of " + std::to_string(size) +
                                             " bytes");
    }

    // The library's read waits for exactly the count asked, so wait for one byte and then
    // take what has arrived besides.
    size_t Read(uint8_t* data, size_t size, uint32_t timeoutMs) override {
        if (size == 0) return 0;
        size_t got = ReadSome(data, 1, timeoutMs);
        if (got == 0 || !lib_.bytesAvail) return got;
        CLUINT32 avail = 0;
        if (lib_.bytesAvail(ref_, &avail) != CL_ERR_NO_ERR) return got;
        const size_t more = std::min<size_t>(avail, size - got);
        if (more > 0) got += ReadSome(data + got, more, timeoutMs);
        return got;
    }

    void Flush() override {
        if (lib_.flush) {
            const CLINT32 r = lib_.flush(ref_);
            if (r != CL_ERR_NO_ERR) Fail("flush", r);
            return;
        }
        // Without a flush, drop what has arrived.
        uint8_t scrap[256];
        while (lib_.bytesAvail) {
            CLUINT32 avail = 0;
            if (lib_.bytesAvail(ref_, &avail) != CL_ERR_NO_ERR || avail == 0) break;
            if (ReadSome(scrap, std::min<size_t>(avail, sizeof scrap), 1) == 0) break;
        }
    }

    uint32_t SupportedBaudRates() override {
        if (!lib_.supportedBaudRates) return CL_BAUDRATE_9600;
        CLUINT32 rates = 0;
        const CLINT32 r = lib_.supportedBaudRates(ref_, &rates);
        if (r != CL_ERR_NO_ERR) Fail("asking for the baud rates", r);
        return rates;
    }

    void SetBaudRate(uint32_t rate) override {
        if (!lib_.setBaudRate) {
            if (rate == CL_BAUDRATE_9600) return;
            Throw<genicam::RuntimeException>("serial port '" + id_ +
                                             "' cannot change its baud rate");
        }
        const CLINT32 r = lib_.setBaudRate(ref_, rate);
        if (r != CL_ERR_NO_ERR) Fail("setting the baud rate", r);
    }

private:
    size_t ReadSome(uint8_t* data, size_t size, uint32_t timeoutMs) {
        CLUINT32 n = static_cast<CLUINT32>(size);
        const CLINT32 r = lib_.read(ref_, reinterpret_cast<CLINT8*>(data), &n, timeoutMs);
        if (r == CL_ERR_TIMEOUT) return std::min<size_t>(n, size);
        if (r != CL_ERR_NO_ERR) Fail("read", r);
        return std::min<size_t>(n, size);
    }

    [[noreturn]] void Fail(const char* what, CLINT32 code) {
        Throw<genicam::RuntimeException>("serial port '" + id_ + "': " + what +
                                         " failed: " + ErrorText(lib_, code));
    }

    const SerialLibrary& lib_;
    std::string id_;
    void* ref_ = nullptr;
};

} // namespace

// libTarsel.so, or a test program that links this layer.
std::string OwnLibraryFolder() {
    Dl_info info{};
    std::error_code ec;
    fs::path file;
    if (dladdr(reinterpret_cast<void*>(&OwnLibraryFolder), &info) && info.dli_fname)
        file = info.dli_fname;
    // The main program is named as it was started, which may be relative or bare.
    if (!file.is_absolute()) file = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : file.parent_path().string();
}

std::vector<std::string> SerialLibraryFiles(const char* serialPath, const std::string& simulated) {
    std::vector<std::string> files;
    std::set<std::string> seen;
    auto add = [&](const std::string& file) {
        if (seen.insert(Resolved(file)).second) files.push_back(file);
    };
    std::string_view path = serialPath ? serialPath : "";
    while (!path.empty()) {
        const size_t colon = path.find(':');
        const std::string folder(path.substr(0, colon));
        path = colon == std::string_view::npos ? std::string_view{} : path.substr(colon + 1);
        if (folder.empty()) continue;
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() > 8 && name.starts_with("clser") && name.ends_with(".so") &&
                it->is_regular_file(ec))
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            add(folder + "/" + name);
    }
    if (!simulated.empty() && fs::exists(simulated)) add(simulated);
    return files;
}

bool SimulateNamesCl(const char* simulate) {
    std::string_view text = simulate ? simulate : "";
    while (!text.empty()) {
        const size_t end = text.find_first_of(", ");
        std::string_view entry = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        std::string lower(entry);
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "cl") return true;
        if (lower.starts_with("cl:")) {
            const std::string_view count = std::string_view(lower).substr(3);
            if (!count.empty() && count.size() <= 2 &&
                std::all_of(count.begin(), count.end(),
                            [](char c) { return c >= '0' && c <= '9'; })) {
                const int n = std::stoi(std::string(count));
                if (n >= 1 && n <= 16) return true;
            }
        }
    }
    return false;
}

std::vector<std::string> SerialPortIds() {
    std::vector<std::string> ids;
    for (const auto& port : GetRegistry().ports)
        ids.push_back(port.id);
    return ids;
}

std::unique_ptr<SerialLine> OpenSerialPort(const std::string& portId) {
    for (const auto& port : GetRegistry().ports)
        if (port.id == portId)
            return std::make_unique<LibrarySerialLine>(*port.library, port.index, portId);
    Throw<genicam::InvalidArgumentException>("unknown Camera Link serial port '" + portId + "'");
}

} // namespace clprotocol
