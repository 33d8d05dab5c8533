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
