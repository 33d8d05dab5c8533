#include "genicam/memoryport.h"

#include "genicam/exceptions.h"

#include <algorithm>
#include <cstring>

namespace genicam {

MemoryPort::MemoryPort(std::string_view image) {
    if (!image.empty()) Write(image.data(), 0, static_cast<int64_t>(image.size()));
    writes_ = 0;
}

void MemoryPort::CheckRange(int64_t address, int64_t length) {
    if (address < 0 || length < 0 ||
        static_cast<uint64_t>(address) > UINT64_MAX - static_cast<uint64_t>(length)) {
        Throw<OutOfRangeException>("Memory port: access of " + std::to_string(length) +
                                   " bytes at address " + std::to_string(address) +
                                   " is outside the address space");
    }
}

void MemoryPort::Read(void* buffer, int64_t address, int64_t length) {
    CheckRange(address, length);
    std::lock_guard lock(mutex_);
    ++reads_;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t a = static_cast<uint64_t>(address);
    uint64_t left = static_cast<uint64_t>(length);
    while (left > 0) {
        uint64_t off = a % kPage;
        uint64_t n = std::min(left, kPage - off);
        auto it = pages_.find(a / kPage);
        if (it == pages_.end()) {
            std::memset(out, 0, n);
        } else {
            std::memcpy(out, it->second->data() + off, n);
        }
        out += n;
        a += n;
        left -= n;
    }
}

void MemoryPort::Write(const void* buffer, int64_t address, int64_t length) {
    CheckRange(address, length);
    std::lock_guard lock(mutex_);
    ++writes_;
    auto* in = static_cast<const uint8_t*>(buffer);
    uint64_t a = static_cast<uint64_t>(address);
    uint64_t left = static_cast<uint64_t>(length);
    while (left > 0) {
        uint64_t off = a % kPage;
        uint64_t n = std::min(left, kPage - off);
        auto& page = pages_[a / kPage];
        if (!page) page = std::make_unique<Page>(Page{});
        std::memcpy(page->data() + off, in, n);
        in += n;
        a += n;
        left -= n;
    }
}

} // namespace genicam
