#include "core/ioDriver/hwportcustom.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <vector>

#include "core/base/hwdescriptor.h"
#include "platform/debug.h"
#include "platform/process.h"
#include "tarsel.h"

namespace tarsel {

namespace {

const HwPort::ErrorSource kSource{"ioDriver\\hwportcustom", 125, 139};

// Longest description base name a producer may give, and largest description file read.
constexpr size_t kMaxNameSize = 4096;
constexpr std::streamoff kMaxDescriptionBytes = 64ll << 20;

} // namespace

bool IsPlainBaseName(const std::string& name) {
    if (name.empty() || name.find("..") != std::string::npos) return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

bool ReadDescriptionFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff bytes = in.tellg();
    if (bytes < 0 || bytes > kMaxDescriptionBytes) return false;
    in.seekg(0, std::ios::beg);
    std::string raw(static_cast<size_t>(bytes), '\0');
    if (!in.read(raw.data(), bytes)) return false;
    text->clear();
    text->reserve(raw.size());
    for (char c : raw)
        if (c != '\r' && c != '\n') text->push_back(c);
    return true;
}

CustomPort::CustomPort(jx_calls* calls) : calls_(calls) {}

CustomPort::~CustomPort() {
    if (opened_ && calls_ && calls_->HWDevClose) calls_->HWDevClose(deviceHandle_, controlHandle_);
}

void CustomPort::Read(void* buffer, int64_t address, int64_t length) {
    ProducerRead(calls_ ? calls_->HWReadPort : nullptr, kSource, buffer, address, length);
}

void CustomPort::Write(const void* buffer, int64_t address, int64_t length) {
    ProducerWrite(calls_ ? calls_->HWWritePort : nullptr, kSource, buffer, address, length);
}

int CustomPort::Open(const HwDescriptor& descriptor, std::string* description) {
    if (!calls_ || !calls_->HWOpenDevice || !calls_->HWGetXml) return GC_ERR_NOT_IMPLEMENTED;
    if (calls_->HWOpenDevice(descriptor.index, &deviceHandle_, &controlHandle_) != 0)
        return GC_ERR_NOT_IMPLEMENTED;
    opened_ = true;

    // First the size of the base name, then the name itself.
    char* text = nullptr;
    size_t size = 0;
    calls_->HWGetXml(controlHandle_, &text, &size);
    if (size == 0 || size > kMaxNameSize) return GC_ERR_NOT_IMPLEMENTED;
    std::vector<char> name(size + 1, '\0'); // one more: the producer need not terminate it
    text = name.data();
    if (calls_->HWGetXml(controlHandle_, &text, &size) != 0) return GC_ERR_NOT_IMPLEMENTED;
    const std::string baseName(name.data());

    // The name becomes a path: only a plain file name inside the Config folder is accepted.
    if (!IsPlainBaseName(baseName)) {
        platform::DebugOutput("description name rejected: not a plain file name\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    const std::string path = platform::ExecutableDir() + "../Config/" + baseName + ".xml";
    platform::DebugPrintf("%s\n", path.c_str());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return GC_ERR_INVALID_BUFFER;
    if (!ReadDescriptionFile(path, description)) {
        platform::DebugOutput("File open error\n");
        return GC_ERR_IO;
    }
    return 0;
}

} // namespace tarsel
