#include "core/ioDriver/hwport.h"

#include <chrono>
#include <cstring>

#include "genicam/genapi.h"
#include "genicam/nodemapref.h"
#include "platform/debug.h"
#include "tarsel.h"

namespace tarsel {

namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void ThrowLost(const HwPort::ErrorSource& source, bool read) {
    throw genicam::RuntimeException("the device does not answer any more", source.file,
                                    read ? source.readLine : source.writeLine);
}

} // namespace

HwPort::HwPort() : lock_(std::make_unique<HwCriticalSection>()), lastAnswerNs_(NowNs()) {}

HwPort::~HwPort() = default;

void HwPort::Read(void*, int64_t, int64_t) {}

void HwPort::Write(const void*, int64_t, int64_t) {}

void HwPort::ProducerRead(HWReadPort_t read, const ErrorSource& source, void* buffer,
                          int64_t address, int64_t length) {
    if (!controlHandle_) {
        if (buffer && length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
        return;
    }
    if (Lost()) ThrowLost(source, true);
    int result = GC_ERR_NOT_IMPLEMENTED;
    if (read && buffer && length >= 0) {
        size_t n = static_cast<size_t>(length);
        HwLockGuard guard(*lock_);
        result = read(controlHandle_, static_cast<uint64_t>(address), buffer, &n);
        NoteAccess(result);
    }
    if (result != 0)
        throw genicam::RuntimeException(
            platform::Format("Unable to perform read register at address 0x%llx with length %lld",
                             static_cast<unsigned long long>(address),
                             static_cast<long long>(length)),
            source.file, source.readLine);
}

void HwPort::ProducerWrite(HWWritePort_t write, const ErrorSource& source, const void* buffer,
                           int64_t address, int64_t length) {
    if (!controlHandle_) return;
    if (Lost()) ThrowLost(source, false);
    int result = GC_ERR_NOT_IMPLEMENTED;
    if (write && buffer && length >= 0) {
        size_t n = static_cast<size_t>(length);
        HwLockGuard guard(*lock_);
        result = write(controlHandle_, static_cast<uint64_t>(address), buffer, &n);
        NoteAccess(result);
    }
    if (result != 0)
        throw genicam::RuntimeException(
            platform::Format("Unable to perform write register at address 0x%llx with length %lld",
                             static_cast<unsigned long long>(address),
                             static_cast<long long>(length)),
            source.file, source.writeLine);
}

bool HwPort::QuietFor(std::chrono::nanoseconds time) const {
    return NowNs() - lastAnswerNs_.load() >= time.count();
}

void HwPort::NoteAccess(int status) {
    if (status == 0)
        lastAnswerNs_ = NowNs();
    else if (LossStatus(status))
        lost_ = true;
}

int HwPort::ProbeWith(HWReadPort_t read) {
    if (Lost()) return GC_ERR_IO;
    if (!controlHandle_ || !read) return kNoProbe;
    uint8_t word[4] = {};
    size_t n = sizeof word;
    HwLockGuard guard(*lock_);
    const int result = read(controlHandle_, 0, word, &n);
    NoteAccess(result);
    return result;
}

int HwPort::ConnectNodeMap(genicam::NodeMapRef& map, const std::string& description) {
    try {
        map.LoadFromXml(description);
        if (!map.Connect(NodeMapPort())) {
            platform::DebugOutput("the description has no port to connect\n");
            return GC_ERR_NOT_INITIALIZED;
        }
        // A register "ResetReg" puts the camera into a known state; written and read back.
        genicam::INode* reset = map.GetNode("ResetReg");
        if (reset && reset->GetPrincipalInterfaceType() == genicam::intfIRegister) {
            if (auto* reg = dynamic_cast<genicam::IRegister*>(reset)) {
                static const uint8_t kReset[4] = {0x00, 0x00, 0x00, 0x01};
                reg->Set(kReset, sizeof kReset, true);
            }
        }
        return 0;
    } catch (const std::exception& e) {
        platform::DebugPrintf("%s\n", e.what());
        return GC_ERR_NOT_INITIALIZED;
    }
}

} // namespace tarsel
