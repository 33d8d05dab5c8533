#include "core/ioDriver/hwportu3.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/hwdescriptor.h"
#include "platform/debug.h"
#include "tarsel.h"

namespace tarsel {

namespace {

const HwPort::ErrorSource kSource{"ioDriver\\hwportu3", 95, 110};

// Largest description taken from a plug-in; a larger size is a broken answer, not a camera.
constexpr size_t kMaxDescriptionBytes = 64u << 20;

// The description as a zero-terminated text of at most `size` bytes.
std::string Terminated(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

// The USB3 Vision library's status for a device that left the bus (DS_STATUS_DEVICE_NOT_FOUND).
constexpr int kDeviceNotFound = 0xC01C;

} // namespace

U3Port::U3Port(jx_calls* calls) : calls_(calls) {}

U3Port::~U3Port() {
    if (opened_ && calls_ && calls_->HWDevClose) calls_->HWDevClose(deviceHandle_, controlHandle_);
}

void U3Port::Read(void* buffer, int64_t address, int64_t length) {
    ProducerRead(calls_ ? calls_->HWReadPort : nullptr, kSource, buffer, address, length);
}

void U3Port::Write(const void* buffer, int64_t address, int64_t length) {
    ProducerWrite(calls_ ? calls_->HWWritePort : nullptr, kSource, buffer, address, length);
}

int U3Port::Open(const HwDescriptor& descriptor, std::string* description) {
    if (!calls_ || !calls_->HWOpenDevice || !calls_->HWGetXml) return GC_ERR_NOT_INITIALIZED;
    calls_->HWOpenDevice(descriptor.index, &deviceHandle_, &controlHandle_);
    opened_ = true;

    char* text = nullptr;
    size_t size = 0;
    calls_->HWGetXml(controlHandle_, &text, &size);
    if (size == 0 || size > kMaxDescriptionBytes) {
        platform::DebugPrintf("no description from the USB3 plug-in (size %zu)\n", size);
        return GC_ERR_NOT_INITIALIZED;
    }
    if (text) {
        *description = Terminated(text, size);
        return 0;
    }
    // The plug-in fills a buffer of ours; one byte more than asked, as it need not terminate.
    std::vector<char> buffer(size + 1, '\0');
    const size_t capacity = size;
    text = buffer.data();
    calls_->HWGetXml(controlHandle_, &text, &size);
    // A plug-in that answered the second call with a pointer of its own is read from there.
    if (text && text != buffer.data() && size <= kMaxDescriptionBytes)
        *description = Terminated(text, size);
    else
        *description = Terminated(buffer.data(), std::min(size, capacity));
    return 0;
}

int U3Port::Probe() {
    return ProbeWith(calls_ ? calls_->HWReadPort : nullptr);
}

bool U3Port::LossStatus(int status) const {
    return status == kDeviceNotFound;
}

} // namespace tarsel
