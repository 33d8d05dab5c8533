#pragma once

#include "genicam/port.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace genicam {

// A port over a sparse 64-bit register space held in memory: bytes never written read as zero,
// and only touched 4 KiB pages take memory. Used by tools (offline description checks) and tests.
class MemoryPort : public IPort {
public:
    MemoryPort() = default;
    // Starts with `image` at address 0.
    explicit MemoryPort(std::string_view image);

    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;
    EAccessMode GetAccessMode() const override { return mode_; }

    void SetAccessMode(EAccessMode mode) { mode_ = mode; }
    uint64_t ReadCount() const { return reads_; }
    uint64_t WriteCount() const { return writes_; }

private:
    static constexpr uint64_t kPage = 4096;
    using Page = std::array<uint8_t, kPage>;
    static void CheckRange(int64_t address, int64_t length);

    mutable std::mutex mutex_; // guards pages_ and the counters
    std::unordered_map<uint64_t, std::unique_ptr<Page>> pages_;
    EAccessMode mode_ = RW;
    uint64_t reads_ = 0;
    uint64_t writes_ = 0;
};

} // namespace genicam
