#include "fake_tarsel.h"

#include <cstring>

namespace vyn::test {

FakeFeature integerFeature(const std::string& name, int64_t value) {
    FakeFeature feature;
    feature.name = name;
    feature.value = value;
    feature.maximum = INT32_MAX;
    return feature;
}

namespace {

int copyOut(const void* datum, size_t n, void* buffer, size_t* size) {
    if (!buffer) {
        *size = n;
        return GC_ERR_INVALID_BUFFER;
    }
    if (*size < n) return GC_ERR_BUFFER_TOO_SMALL;
    std::memset(buffer, 0, n);
    std::memcpy(buffer, datum, n);
    return 0;
}

int copyText(const std::string& text, void* buffer, size_t* size) {
    return copyOut(text.c_str(), text.size() + 1, buffer, size);
}

int copyCode(int32_t code, int* type, void* buffer, size_t* size) {
    *type = INFO_DATATYPE_INT32;
    return copyOut(&code, 4, buffer, size);
}

// Numbers travel with the width given in *size.
int putInteger(int64_t value, void* buffer, const size_t* size) {
    if (!buffer) return GC_ERR_INVALID_BUFFER;
    switch (*size) {
    case 1:
        *static_cast<int8_t*>(buffer) = static_cast<int8_t>(value);
        return 0;
    case 2:
        *static_cast<int16_t*>(buffer) = static_cast<int16_t>(value);
        return 0;
    case 4:
        *static_cast<int32_t*>(buffer) = static_cast<int32_t>(value);
        return 0;
    case 8:
        *static_cast<int64_t*>(buffer) = value;
        return 0;
    default:
        return GC_ERR_INVALID_PARAMETER;
    }
}

int getInteger(const void* value, const size_t* size, int64_t* out) {
    switch (*size) {
    case 1:
        *out = *static_cast<const int8_t*>(value);
        return 0;
    case 2:
        *out = *static_cast<const int16_t*>(value);
        return 0;
    case 4:
        *out = *static_cast<const int32_t*>(value);
        return 0;
    case 8:
        *out = *static_cast<const int64_t*>(value);
        return 0;
    default:
        return GC_ERR_INVALID_PARAMETER;
    }
}

int putReal(double value, void* buffer, const size_t* size) {
    if (!buffer) return GC_ERR_INVALID_BUFFER;
    if (*size == 4) {
        *static_cast<float*>(buffer) = static_cast<float>(value);
        return 0;
    }
    if (*size == 8) {
        *static_cast<double*>(buffer) = value;
        return 0;
    }
    return GC_ERR_INVALID_PARAMETER;
}

} // namespace

FakeTarsel::FakeTarsel() {
    FakeFeature root;
    root.name = root.displayName = "Root";
    root.type = 8;
    features_.push_back(root);
}

FakeFeature& FakeTarsel::add(FakeFeature feature) {
    if (feature.displayName.empty()) feature.displayName = feature.name;
    features_.push_back(std::move(feature));
    return features_.back();
}

FakeFeature* FakeTarsel::find(const std::string& name) {
    for (FakeFeature& f : features_)
        if (f.name == name) return &f;
    return nullptr;
}

HwFeature* FakeTarsel::handleOf(const std::string& name) {
    return reinterpret_cast<HwFeature*>(find(name));
}

FakeFeature* FakeTarsel::featureOf(HwFeature* handle) {
    for (FakeFeature& f : features_)
        if (reinterpret_cast<HwFeature*>(&f) == handle) return &f;
    return nullptr;
}

void FakeTarsel::notify(int event, const std::string& name) {
    FakeFeature* feature = find(name);
    if (callback_ && open_ && feature) callback_(event, feature->name.c_str(), context_);
}

int FakeTarsel::enumDevices(int* count) {
    ++enumCalls;
    *count = static_cast<int>(devices.size());
    return 0;
}

int FakeTarsel::getDeviceInfo(int index, int command, int* type, void* buffer, size_t* size) {
    if (index < 0 || index >= static_cast<int>(devices.size())) return GC_ERR_INVALID_PARAMETER;
    const auto i = static_cast<size_t>(index);
    switch (command) {
    case TARSEL_DEVICE_INFO_NAME:
        *type = INFO_DATATYPE_STRING;
        return copyText(devices[i], buffer, size);
    case TARSEL_DEVICE_INFO_PORT_CLASS:
        return copyCode(i < portClasses.size() ? portClasses[i] : TARSEL_PORT_USB3, type, buffer,
                        size);
    default:
        return GC_ERR_NOT_IMPLEMENTED;
    }
}

int FakeTarsel::deviceForceIp(int index, const char* ip, const char* subnet, const char* gateway) {
    forceIpCalls.push_back({index, ip ? ip : "", subnet ? subnet : "", gateway ? gateway : ""});
    if (index < 0 || index >= static_cast<int>(devices.size())) return GC_ERR_INVALID_INDEX;
    const auto i = static_cast<size_t>(index);
    if (i >= portClasses.size() || portClasses[i] != TARSEL_PORT_GIGE)
        return GC_ERR_NOT_IMPLEMENTED;
    if (!ip || !subnet || !gateway) return GC_ERR_INVALID_PARAMETER;
    if (forceIpResult != 0) return forceIpResult;
    const std::string note = " (needs Force IP)";
    std::string& name = devices[i];
    if (const size_t at = name.rfind(note); at != std::string::npos) name.erase(at, note.size());
    return 0;
}

int FakeTarsel::deviceOpen(HwDevice** device, FeatureNotify callback, void* context,
                           const char* name) {
    ++opens;
    openedName = name ? name : "";
    *device = reinterpret_cast<HwDevice*>(&deviceToken_);
    bool listed = false;
    for (const std::string& d : devices)
        listed = listed || d == openedName;
    if (!listed) return GC_ERR_INVALID_PARAMETER;
    if (openResult != 0) return openResult;
    if (open_) return GC_ERR_RESOURCE_IN_USE;
    open_ = true;
    callback_ = callback;
    context_ = context;
    return 0;
}

int FakeTarsel::deviceClose(HwDevice* device) {
    if (!device) return 0;
    ++closes;
    open_ = false;
    callback_ = nullptr;
    return 0;
}

int FakeTarsel::getXml(HwDevice* device, void* buffer, size_t* size) {
    if (!device || !open_) return GC_ERR_NOT_INITIALIZED;
    return copyText(xml, buffer, size);
}

int FakeTarsel::getFeature(HwDevice* device, HwFeature** feature, const char* name) {
    if (!device || !open_) return GC_ERR_NOT_INITIALIZED;
    if (!feature) return GC_ERR_INVALID_HANDLE;
    FakeFeature* f = name ? find(name) : nullptr;
    if (!f) return GC_ERR_NOT_IMPLEMENTED;
    *feature = reinterpret_cast<HwFeature*>(f);
    return 0;
}

int FakeTarsel::getFeatureNext(HwFeature* feature, HwFeature** next) {
    if (!feature) return GC_ERR_INVALID_HANDLE;
    for (size_t i = 0; i + 1 < features_.size(); ++i) {
        if (reinterpret_cast<HwFeature*>(&features_[i]) == feature) {
            *next = reinterpret_cast<HwFeature*>(&features_[i + 1]);
            return 0;
        }
    }
    *next = nullptr;
    return GC_ERR_ERROR;
}

int FakeTarsel::getPropertyInfo(HwFeature* handle, int property, int* type, void* buffer,
                                size_t* size) {
    FakeFeature* f = featureOf(handle);
    if (!f) return GC_ERR_NOT_IMPLEMENTED;
    switch (property) {
    case 0:
        return copyCode(f->type, type, buffer, size);
    case 1:
        *type = INFO_DATATYPE_STRING;
        return copyText(f->name, buffer, size);
    case 2:
        *type = INFO_DATATYPE_STRING;
        return copyText(f->displayName, buffer, size);
    case 3:
        *type = INFO_DATATYPE_STRING;
        return copyText(f->description, buffer, size);
    case 4:
        return copyCode(f->access, type, buffer, size);
    case 5:
        return copyCode(f->visibility, type, buffer, size);
    default:
        break;
    }
    if (!(property >= 6 && property <= 10) && property != 1000 && property != 1001)
        return GC_ERR_NOT_IMPLEMENTED;
    if (f->access != 3 && f->access != 4) return GC_ERR_ACCESS_DENIED;
    switch (f->type) {
    case 2: {
        *type = INFO_DATATYPE_INT64;
        const int64_t values[] = {f->value, f->minimum, f->maximum, f->increment, 0};
        if (property > 10) return GC_ERR_NO_DATA;
        return putInteger(values[property - 6], buffer, size);
    }
    case 3:
        *type = INFO_DATATYPE_BOOL8;
        if (property == 6) return putInteger(f->value != 0, buffer, size);
        if (property <= 9) return putInteger(0, buffer, size);
        return GC_ERR_NO_DATA;
    case 5:
        *type = INFO_DATATYPE_FLOAT64;
        if (property == 6) return putReal(f->real, buffer, size);
        if (property == 7) return putReal(f->realMin, buffer, size);
        if (property == 8) return putReal(f->realMax, buffer, size);
        return property == 9 ? GC_ERR_INVALID_VALUE : GC_ERR_NO_DATA;
    case 9: {
        const int64_t count = static_cast<int64_t>(f->entries.size());
        if (property == 1000) {
            const int64_t position = *reinterpret_cast<const int64_t*>(type);
            if (position < 0 || position >= count) return GC_ERR_INVALID_PARAMETER;
            return copyText(f->entries[static_cast<size_t>(position)], buffer, size);
        }
        *type = INFO_DATATYPE_INT64;
        if (property == 6) return putInteger(f->value, buffer, size);
        if (property == 7) return putInteger(0, buffer, size);
        if (property == 8) return putInteger(count - 1, buffer, size);
        if (property == 9) return putInteger(1, buffer, size);
        if (property == 1001) return putInteger(f->value, buffer, size);
        return GC_ERR_NO_DATA;
    }
    case 6:
        *type = INFO_DATATYPE_STRING;
        return property == 6 ? copyText(f->text, buffer, size) : GC_ERR_INVALID_PARAMETER;
    case 4:
        return 0;
    default:
        return GC_ERR_INVALID_PARAMETER;
    }
}

int FakeTarsel::setPropertyInfo(HwFeature* handle, int property, const void* value, size_t* size) {
    if (!value) return GC_ERR_INVALID_BUFFER;
    FakeFeature* f = featureOf(handle);
    if (!f || property < 0) return GC_ERR_NOT_IMPLEMENTED;
    if (property != 6) return property <= 10 ? GC_ERR_ACCESS_DENIED : GC_ERR_NOT_IMPLEMENTED;
    if (f->access != 2 && f->access != 4) return GC_ERR_ACCESS_DENIED;
    switch (f->type) {
    case 2: {
        int64_t v = 0;
        if (const int rc = getInteger(value, size, &v)) return rc;
        f->written.push_back(v);
        if (v < f->minimum || v > f->maximum) return GC_ERR_INVALID_VALUE;
        if (f->increment != 0) v = f->minimum + ((v - f->minimum) / f->increment) * f->increment;
        f->value = v;
        break;
    }
    case 3: {
        int64_t v = 0;
        if (const int rc = getInteger(value, size, &v)) return rc;
        f->written.push_back(v);
        f->value = v != 0;
        break;
    }
    case 5: {
        double x = 0;
        if (*size == 4)
            x = *static_cast<const float*>(value);
        else if (*size == 8)
            x = *static_cast<const double*>(value);
        else
            return GC_ERR_INVALID_PARAMETER;
        f->writtenReal.push_back(x);
        if (x < f->realMin || x > f->realMax) return GC_ERR_INVALID_VALUE;
        f->real = x;
        break;
    }
    case 6:
        f->writtenText.emplace_back(static_cast<const char*>(value), *size);
        f->text = f->writtenText.back();
        break;
    case 9: {
        int64_t p = 0;
        if (const int rc = getInteger(value, size, &p)) return rc;
        f->written.push_back(p);
        if (p < 0 || p >= static_cast<int64_t>(f->entries.size())) return GC_ERR_INVALID_PARAMETER;
        f->value = p;
        break;
    }
    case 4:
        f->written.push_back(0);
        break;
    default:
        return GC_ERR_ACCESS_DENIED;
    }
    if (f->onWrite) f->onWrite();
    for (const std::string& dependent : f->dependents)
        notify(1, dependent);
    return 0;
}

void addStandardFeatures(FakeTarsel& fake) {
    FakeFeature early;
    early.name = "DeviceUserTag";
    early.type = 6;
    early.text = "bench";
    fake.add(early);

    FakeFeature imageFormat;
    imageFormat.name = "ImageFormatControl";
    imageFormat.displayName = "Image Format Control";
    imageFormat.type = 8;
    fake.add(imageFormat);

    FakeFeature offset;
    offset.name = "OffsetX";
    offset.displayName = "Offset X";
    offset.minimum = 0;
    offset.maximum = 4095;
    offset.increment = 16;
    offset.value = 32;
    fake.add(offset);

    FakeFeature width;
    width.name = "Width";
    width.minimum = 16;
    width.maximum = 8192;
    width.increment = 16;
    width.value = 4096;
    width.dependents = {"PayloadSize", "OffsetX"};
    fake.add(width);

    FakeFeature payload;
    payload.name = "PayloadSize";
    payload.displayName = "Payload Size";
    payload.access = 3;
    payload.minimum = 0;
    payload.maximum = 4294967295LL;
    payload.value = 4096 * 1024;
    fake.add(payload);

    FakeFeature pixelFormat;
    pixelFormat.name = "PixelFormat";
    pixelFormat.displayName = "Pixel Format";
    pixelFormat.type = 9;
    pixelFormat.entries = {"Mono8", "Mono10", "Mono12", "BayerRG8"};
    pixelFormat.value = 0;
    fake.add(pixelFormat);

    FakeFeature hidden;
    hidden.name = "SensorTapGeometry";
    hidden.visibility = 3;
    hidden.maximum = 10;
    fake.add(hidden);

    FakeFeature acquisition;
    acquisition.name = "AcquisitionControl";
    acquisition.displayName = "Acquisition Control";
    acquisition.type = 8;
    fake.add(acquisition);

    FakeFeature start;
    start.name = "AcquisitionStart";
    start.displayName = "Acquisition Start";
    start.type = 4;
    start.access = 2;
    fake.add(start);

    FakeFeature exposure;
    exposure.name = "ExposureTime";
    exposure.displayName = "Exposure Time";
    exposure.type = 5;
    exposure.real = 1000.0;
    exposure.realMin = 10.0;
    exposure.realMax = 100000.0;
    fake.add(exposure);

    FakeFeature reverse;
    reverse.name = "ReverseX";
    reverse.displayName = "Reverse X";
    reverse.type = 3;
    fake.add(reverse);

    FakeFeature temperature;
    temperature.name = "DeviceTemperature";
    temperature.displayName = "Device Temperature";
    temperature.type = 5;
    temperature.access = 3;
    temperature.real = 41.5;
    temperature.realMin = -40;
    temperature.realMax = 120;
    fake.add(temperature);

    FakeFeature model;
    model.name = "DeviceModelName";
    model.displayName = "Device Model Name";
    model.type = 6;
    model.access = 3;
    model.text = "OXR-8K4-M-CL";
    fake.add(model);
}

} // namespace vyn::test
