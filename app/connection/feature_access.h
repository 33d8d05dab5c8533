// feature_access.h - typed reads and writes of feature properties over TarselApi.
//
// The C interface moves every datum through a (buffer, size) pair; these helpers fix the
// widths Vyn uses (4-byte codes, 8-byte values, texts by size query then read) so the windows
// never handle raw buffers.
#ifndef VYN_CONNECTION_FEATURE_ACCESS_H
#define VYN_CONNECTION_FEATURE_ACCESS_H

#include "connection/tarsel_api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vyn {

// True for the access modes that let Vyn write the feature.
inline bool isWritableAccess(int access) {
    return access == TARSEL_ACCESS_WO || access == TARSEL_ACCESS_RW;
}

class FeatureAccess {
public:
    explicit FeatureAccess(TarselApi& api) : api_(api) {}

    TarselApi& api() const { return api_; }

    // 4-byte codes: type, access mode, visibility.
    int readCode(HwFeature* feature, int property, int32_t* out) const;
    // 8-byte integer value properties (value, minimum, maximum, increment).
    int readInt64(HwFeature* feature, int property, int64_t* out) const;
    int readDouble(HwFeature* feature, int property, double* out) const;
    // Text properties (names, description, string values): size query, then read.
    int readText(HwFeature* feature, int property, std::string* out) const;
    // Display name of enumeration entry `index` (property 1000; the index goes in through
    // the type argument as a signed 64-bit value).
    int readEntryText(HwFeature* feature, int64_t index, std::string* out) const;

    int writeInt64(HwFeature* feature, int64_t value) const;
    int writeDouble(HwFeature* feature, double value) const;
    // The text without its terminating zero; size = its length.
    int writeText(HwFeature* feature, const std::string& text) const;
    // Executes a command: the 8-byte value 0 with size 4.
    int writeCommand(HwFeature* feature) const;

    // The device's feature `name`, or null when it has none.
    HwFeature* find(HwDevice* device, const char* name) const;

    // Register features carry raw bytes. The register's length, by a size query:
    int registerLength(HwFeature* feature, size_t* length) const;
    // The whole register into `buffer` of `size` bytes; a buffer shorter than the register
    // fails with GC_ERR_BUFFER_TOO_SMALL and reads nothing.
    int readBytes(HwFeature* feature, void* buffer, size_t size) const;
    // Size query, then the whole register.
    int readBytes(HwFeature* feature, std::vector<uint8_t>* out) const;
    // The library stores at most the register's length; a shorter value replaces the first
    // bytes only.
    int writeBytes(HwFeature* feature, const void* data, size_t size) const;
    // The service registers' 4-byte values travel big-endian (00 00 00 01 is 1). A read
    // decodes the register's first four bytes.
    int writeBigEndian32(HwFeature* feature, uint32_t value) const;
    int readBigEndian32(HwFeature* feature, uint32_t* value) const;

    // Convenience forms that return a fallback when the read fails.
    int32_t code(HwFeature* feature, int property, int32_t fallback = -1) const;
    int64_t int64(HwFeature* feature, int property, int64_t fallback = 0) const;
    double real(HwFeature* feature, int property, double fallback = 0.0) const;
    std::string text(HwFeature* feature, int property) const;

private:
    TarselApi& api_;
};

} // namespace vyn

#endif
