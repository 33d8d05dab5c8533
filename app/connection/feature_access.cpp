#include "connection/feature_access.h"

#include <vector>

namespace vyn {

int FeatureAccess::readCode(HwFeature* feature, int property, int32_t* out) const {
    int type = 0;
    int32_t value = 0;
    size_t size = sizeof value;
    const int rc = api_.getPropertyInfo(feature, property, &type, &value, &size);
    if (rc == 0) *out = value;
    return rc;
}

int FeatureAccess::readInt64(HwFeature* feature, int property, int64_t* out) const {
    int type = 0;
    int64_t value = 0;
    size_t size = sizeof value;
    const int rc = api_.getPropertyInfo(feature, property, &type, &value, &size);
    if (rc == 0) *out = value;
    return rc;
}

int FeatureAccess::readDouble(HwFeature* feature, int property, double* out) const {
    int type = 0;
    double value = 0;
    size_t size = sizeof value;
    const int rc = api_.getPropertyInfo(feature, property, &type, &value, &size);
    if (rc == 0) *out = value;
    return rc;
}

namespace {

// Size query, then a read into an allocation of the reported size. `type` is passed through,
// since property 1000 uses it as an in-parameter.
int readSized(TarselApi& api, HwFeature* feature, int property, int* type, std::string* out) {
    size_t size = 0;
    // The size query answers GC_ERR_INVALID_BUFFER; anything else is the real failure.
    const int query = api.getPropertyInfo(feature, property, type, nullptr, &size);
    if (query != 0 && query != GC_ERR_INVALID_BUFFER) return query;
    if (size == 0 || size > (64u << 20)) return GC_ERR_NO_DATA;
    std::vector<char> buffer(size + 1, '\0');
    const int rc = api.getPropertyInfo(feature, property, type, buffer.data(), &size);
    if (rc != 0) return rc;
    buffer[size] = '\0'; // the library's text may lack its zero if it misbehaves
    out->assign(buffer.data());
    return 0;
}

} // namespace

int FeatureAccess::readText(HwFeature* feature, int property, std::string* out) const {
    int type = 0;
    return readSized(api_, feature, property, &type, out);
}

int FeatureAccess::readEntryText(HwFeature* feature, int64_t index, std::string* out) const {
    // The library reads 8 bytes from the type argument here.
    int64_t position = index;
    return readSized(api_, feature, TARSEL_PROP_ENTRY_DISPLAY_NAME,
                     reinterpret_cast<int*>(&position), out);
}

int FeatureAccess::writeInt64(HwFeature* feature, int64_t value) const {
    size_t size = sizeof value;
    return api_.setPropertyInfo(feature, TARSEL_PROP_VALUE, &value, &size);
}

int FeatureAccess::writeDouble(HwFeature* feature, double value) const {
    size_t size = sizeof value;
    return api_.setPropertyInfo(feature, TARSEL_PROP_VALUE, &value, &size);
}

int FeatureAccess::writeText(HwFeature* feature, const std::string& text) const {
    size_t size = text.size();
    return api_.setPropertyInfo(feature, TARSEL_PROP_VALUE, text.c_str(), &size);
}

int FeatureAccess::writeCommand(HwFeature* feature) const {
    int64_t zero = 0;
    size_t size = 4;
    return api_.setPropertyInfo(feature, TARSEL_PROP_VALUE, &zero, &size);
}

HwFeature* FeatureAccess::find(HwDevice* device, const char* name) const {
    if (!device) return nullptr;
    HwFeature* feature = nullptr;
    if (api_.getFeature(device, &feature, name) != 0) return nullptr;
    return feature;
}

int FeatureAccess::registerLength(HwFeature* feature, size_t* length) const {
    int type = 0;
    size_t size = 0;
    const int rc = api_.getPropertyInfo(feature, TARSEL_PROP_VALUE, &type, nullptr, &size);
    if (rc != 0 && rc != GC_ERR_INVALID_BUFFER) return rc;
    *length = size;
    return 0;
}

int FeatureAccess::readBytes(HwFeature* feature, void* buffer, size_t size) const {
    int type = 0;
    return api_.getPropertyInfo(feature, TARSEL_PROP_VALUE, &type, buffer, &size);
}

int FeatureAccess::readBytes(HwFeature* feature, std::vector<uint8_t>* out) const {
    size_t length = 0;
    if (const int rc = registerLength(feature, &length); rc != 0) return rc;
    std::vector<uint8_t> bytes(length);
    if (const int rc = readBytes(feature, bytes.data(), bytes.size()); rc != 0) return rc;
    *out = std::move(bytes);
    return 0;
}

int FeatureAccess::writeBytes(HwFeature* feature, const void* data, size_t size) const {
    return api_.setPropertyInfo(feature, TARSEL_PROP_VALUE, data, &size);
}

int FeatureAccess::writeBigEndian32(HwFeature* feature, uint32_t value) const {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return writeBytes(feature, bytes, sizeof bytes);
}

int FeatureAccess::readBigEndian32(HwFeature* feature, uint32_t* value) const {
    std::vector<uint8_t> bytes;
    if (const int rc = readBytes(feature, &bytes); rc != 0) return rc;
    if (bytes.size() < 4) return GC_ERR_NO_DATA;
    *value = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
             bytes[3];
    return 0;
}

int32_t FeatureAccess::code(HwFeature* feature, int property, int32_t fallback) const {
    int32_t value = fallback;
    return readCode(feature, property, &value) == 0 ? value : fallback;
}

int64_t FeatureAccess::int64(HwFeature* feature, int property, int64_t fallback) const {
    int64_t value = fallback;
    return readInt64(feature, property, &value) == 0 ? value : fallback;
}

double FeatureAccess::real(HwFeature* feature, int property, double fallback) const {
    double value = fallback;
    return readDouble(feature, property, &value) == 0 ? value : fallback;
}

std::string FeatureAccess::text(HwFeature* feature, int property) const {
    std::string value;
    return readText(feature, property, &value) == 0 ? value : std::string();
}

} // namespace vyn
