#include "core/ioDriver/hwportg1.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/hwdescriptor.h"
#include "platform/debug.h"
#include "tarsel.h"

namespace tarsel {

namespace {

const HwPort::ErrorSource kSource{"ioDriver\\hwportg1", 99, 114};

// Largest description taken from a plug-in; a larger length is a broken answer, not a camera.
constexpr size_t kMaxDescriptionBytes = 64u << 20;

// The GigE Vision library's statuses for a camera that is gone: its socket failed, it did not
// answer any retry, or its heartbeat failed.
constexpr int kSocketError = 0xC001;
constexpr int kNoAnswer = 0xC005;
constexpr int kDeviceLost = 0xC007;

} // namespace

G1Port::G1Port(jx_calls* calls) : calls_(calls) {}

G1Port::~G1Port() {
    if (opened_ && calls_ && calls_->HWDevClose) calls_->HWDevClose(deviceHandle_, controlHandle_);
}

void G1Port::Read(void* buffer, int64_t address, int64_t length) {
    ProducerRead(calls_ ? calls_->HWReadPort : nullptr, kSource, buffer, address, length);
}

void G1Port::Write(const void* buffer, int64_t address, int64_t length) {
    ProducerWrite(calls_ ? calls_->HWWritePort : nullptr, kSource, buffer, address, length);
}

int G1Port::Open(const HwDescriptor& descriptor, std::string* description) {
    deviceNumber_ = static_cast<uint8_t>(descriptor.index & 0xFF);
    if (!calls_ || !calls_->HWOpenDevice || !calls_->HWGetXml) return GC_ERR_NOT_INITIALIZED;
    calls_->HWOpenDevice(descriptor.index, &deviceHandle_, &controlHandle_);
    opened_ = true;

    // The first call only tells the length (and answers -1016).
    size_t length = 0;
    calls_->HWGetXml(controlHandle_, nullptr, &length);
    if (length == 0 || length > kMaxDescriptionBytes) {
        platform::DebugPrintf("no description from the GigE plug-in (length %zu)\n", length);
        return GC_ERR_NOT_INITIALIZED;
    }
    // One byte more than the text, for the zero the plug-in writes after it; the size passed is
    // the buffer's whole capacity, so that the plug-in never writes past what it was told.
    std::vector<char> buffer(length + 1, '\0');
    size_t size = buffer.size();
    const int status = calls_->HWGetXml(controlHandle_, buffer.data(), &size);
    if (status != 0) {
        platform::DebugPrintf("the GigE plug-in did not copy its description (status %d)\n",
                              status);
        return GC_ERR_NOT_INITIALIZED;
    }
    const size_t end = std::min(size, length);
    *description = std::string(buffer.data(), strnlen(buffer.data(), end));
    return 0;
}

int G1Port::Probe() {
    return ProbeWith(calls_ ? calls_->HWReadPort : nullptr);
}

bool G1Port::LossStatus(int status) const {
    return status == kSocketError || status == kNoAnswer || status == kDeviceLost;
}

} // namespace tarsel
