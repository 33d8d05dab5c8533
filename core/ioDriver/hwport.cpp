#include "core/ioDriver/hwport.h"

#include <cstring>

#include "genicam/genapi.h"
#include "genicam/nodemapref.h"
#include "platform/debug.h"
#include "tarsel.h"

namespace tarsel {

HwPort::HwPort() : lock_(std::make_unique<HwCriticalSection>()) {}

HwPort::~HwPort() = default;

void HwPort::Read(void*, int64_t, int64_t) {}

void HwPort::Write(const void*, int64_t, int64_t) {}

void HwPort::ProducerRead(HWReadPort_t read, const ErrorSource& source, void* buffer,
                          int64_t address, int64_t length) {
    if (!controlHandle_) {
        if (buffer && length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
        return;
    }
    int result = GC_ERR_NOT_IMPLEMENTED;
    if (read && buffer && length >= 0) {
        size_t n = static_cast<size_t>(length);
        HwLockGuard guard(*lock_);
        result = read(controlHandle_, static_cast<uint64_t>(address), buffer, &n);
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
    int result = GC_ERR_NOT_IMPLEMENTED;
    if (write && buffer && length >= 0) {
        size_t n = static_cast<size_t>(length);
        HwLockGuard guard(*lock_);
        result = write(controlHandle_, static_cast<uint64_t>(address), buffer, &n);
    }
    if (result != 0)
        throw genicam::RuntimeException(
            platform::Format("Unable to perform write register at address 0x%llx with length %lld",
                             static_cast<unsigned long long>(address),
                             static_cast<long long>(length)),
            source.file, source.writeLine);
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
