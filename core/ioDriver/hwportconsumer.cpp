#include "core/ioDriver/hwportconsumer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <new>
#include <vector>

#include "core/ioDriver/gentltrace.h"
#include "genicam/exceptions.h"
#include "genicam/unzip.h"
#include "platform/debug.h"

namespace tarsel {

namespace {

constexpr const char* kSourceFile = "ioDriver\\hwportconsumer";
constexpr unsigned kReadLine = 175;
constexpr unsigned kWriteLine = 191;
// The full-width colon of the debugger lines, in the GBK code page.
constexpr const char* kWideColon = "\xA3\xBA";

bool parseHex(std::string_view text, uint64_t* value) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, *value, 16);
    return error == std::errc() && next == end;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

} // namespace

std::optional<LocalUrl> ParseLocalUrl(std::string_view url) {
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    rest = rest.substr(0, rest.find('?'));
    const size_t first = rest.find(';');
    if (first == std::string_view::npos) return std::nullopt;
    const size_t second = rest.find(';', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    LocalUrl parsed;
    parsed.fileName = std::string(rest.substr(0, first));
    if (parsed.fileName.empty() ||
        !parseHex(rest.substr(first + 1, second - first - 1), &parsed.address) ||
        !parseHex(rest.substr(second + 1), &parsed.length))
        return std::nullopt;
    return parsed;
}

ConsumerPort::ConsumerPort(tl_calls* calls) : calls_(calls) {}

ConsumerPort::~ConsumerPort() {
    if (deviceHandle_ && calls_ && calls_->DevClose) calls_->DevClose(deviceHandle_);
}

std::string ConsumerPort::lastError() const {
    if (!calls_ || !calls_->GCGetLastError) return {};
    std::vector<char> text(4096, '\0');
    size_t size = text.size();
    if (calls_->GCGetLastError(nullptr, text.data(), &size) != GC_ERR_SUCCESS) return {};
    text.back() = '\0';
    return text.data();
}

void ConsumerPort::Read(void* buffer, int64_t address, int64_t length) {
    int32_t result = GC_ERR_NOT_IMPLEMENTED;
    size_t size = static_cast<size_t>(std::max<int64_t>(length, 0));
    if (calls_ && calls_->GCReadPort && buffer && length >= 0) {
        HwLockGuard guard(*lock_);
        result = calls_->GCReadPort(controlHandle_, static_cast<uint64_t>(address), buffer, &size);
    }
    if (result != GC_ERR_SUCCESS || size != static_cast<size_t>(length)) {
        const std::string error = lastError();
        platform::DebugPrintf(
            "read:ret=%d, port%s%016llx, address:%016llx, len:%d, iosize:%d,GCGetLastError[ %s]\n",
            result, kWideColon,
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(controlHandle_)),
            static_cast<unsigned long long>(address), static_cast<int>(length),
            static_cast<int>(size), error.c_str());
        throw genicam::RuntimeException("Port read operation failed", kSourceFile, kReadLine);
    }
}

void ConsumerPort::Write(const void* buffer, int64_t address, int64_t length) {
    int32_t result = GC_ERR_NOT_IMPLEMENTED;
    size_t size = static_cast<size_t>(std::max<int64_t>(length, 0));
    if (calls_ && calls_->GCWritePort && buffer && length >= 0) {
        HwLockGuard guard(*lock_);
        result = calls_->GCWritePort(controlHandle_, static_cast<uint64_t>(address), buffer, &size);
    }
    if (result != GC_ERR_SUCCESS || size != static_cast<size_t>(length)) {
        platform::DebugPrintf(
            "write:ret=%d, port%s%016llx, address:%016llx, len:%d, iosize:%d", result, kWideColon,
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(controlHandle_)),
            static_cast<unsigned long long>(address), static_cast<int>(length),
            static_cast<int>(size));
        throw genicam::RuntimeException("Port write operation failed", kSourceFile, kWriteLine);
    }
}

int ConsumerPort::Open(const HwDescriptor& descriptor, std::string* description) {
    if (!calls_) return -1;
    namespace trace = gentltrace;
    const tl_calls& tl = *calls_;
    const size_t split = descriptor.name.find(';');
    const std::string deviceId =
        split == std::string::npos ? std::string() : descriptor.name.substr(split + 1);
    auto* hitf = static_cast<IF_HANDLE>(descriptor.context);

    if (!trace::Handle(hitf, "verify non-equality of [hitf] and [GENTL_INVALID_HANDLE]", 113))
        return -1;
    DEV_HANDLE hdev = GENTL_INVALID_HANDLE;
    if (!trace::Call(
            tl, tl.IFOpenDevice,
            "verify success of ptl->IFOpenDevice(hitf, tokens[1].c_str(), iOpenFlags, "
            "&hdev)",
            124, [&](auto f) { return f(hitf, deviceId.c_str(), DEVICE_ACCESS_EXCLUSIVE, &hdev); }))
        return -1;
    deviceHandle_ = hdev;
    if (!trace::Handle(hdev, "verify non-equality of [hdev] and [GENTL_INVALID_HANDLE]", 125))
        return -1;
    PORT_HANDLE hport = GENTL_INVALID_HANDLE;
    if (!trace::Call(tl, tl.DevGetPort, "verify success of ptl->DevGetPort(hdev, &hport)", 126,
                     [&](auto f) { return f(hdev, &hport); }))
        return -1;
    controlHandle_ = hport;

    // The URL, in a buffer of the size the producer asks for.
    if (!tl.GCGetPortURLInfo) return -1;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    size_t urlSize = 0;
    if (tl.GCGetPortURLInfo(hport, 0, URL_INFO_URL, &type, nullptr, &urlSize) != GC_ERR_SUCCESS ||
        urlSize == 0 || urlSize > 1u << 20)
        return -1;
    std::vector<char> url(urlSize + 1, '\0');
    if (tl.GCGetPortURLInfo(hport, 0, URL_INFO_URL, &type, url.data(), &urlSize) != GC_ERR_SUCCESS)
        return -1;
    const std::string urlText(url.data());

    // Zipped descriptions are unpacked here; anything else must be a plain one.
    const std::optional<LocalUrl> parsed = ParseLocalUrl(urlText);
    const bool zipped = parsed && endsWithNoCase(parsed->fileName, ".zip");
    trace::Step("verify if following expression yields boolean true: "
                "std::string(info_str).find(\".xml;\") != std::string::npos",
                134);
    if (urlText.find(".xml;") == std::string::npos && !zipped) {
        trace::ExpressionFailed();
        return -1;
    }
    trace::Ok();

    if (!parsed || parsed->length == 0) {
        platform::DebugPrintf("GenTL device %s: unusable description URL \"%s\"\n",
                              descriptor.name.c_str(), urlText.c_str());
        return -1;
    }
    if (parsed->length > kMaxConsumerDescriptionBytes) {
        platform::DebugPrintf("GenTL device %s: description of %llu bytes refused\n",
                              descriptor.name.c_str(),
                              static_cast<unsigned long long>(parsed->length));
        return -1;
    }
    std::vector<char> text;
    try {
        text.assign(static_cast<size_t>(parsed->length) + 1, '\0');
    } catch (const std::bad_alloc&) {
        return -1021;
    }
    size_t length = static_cast<size_t>(parsed->length);
    if (!tl.GCReadPort ||
        tl.GCReadPort(hport, parsed->address, text.data(), &length) != GC_ERR_SUCCESS)
        return -1;
    length = std::min<size_t>(length, static_cast<size_t>(parsed->length));

    std::string xml;
    if (zipped) {
        try {
            xml = genicam::UnzipFirstXml(std::string_view(text.data(), length),
                                         kMaxConsumerDescriptionBytes);
        } catch (const std::exception& e) {
            platform::DebugPrintf("GenTL device %s: %s\n", descriptor.name.c_str(), e.what());
            return -1;
        }
    } else {
        xml.assign(text.data(), strnlen(text.data(), length));
    }
    xml.erase(std::remove(xml.begin(), xml.end(), '\r'), xml.end());
    *description = std::move(xml);
    return 0;
}

} // namespace tarsel
