// The SDI register protocol on the simulated camera model: one request frame in, one reply
// frame out. The SDI registers are 32-bit views of the model's feature registers.
#include "sdk/sdisim/sdisim.h"

#include "sim/pixel_formats.h"
#include "sim/registers.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace sdisim {

namespace {

constexpr std::array<uint8_t, 4> kHeader = {0xEB, 0x90, 0xFF, 0x08};
constexpr size_t kRegisterByte = 4;
constexpr size_t kOperationByte = 5;
constexpr size_t kDataByte = 6;
constexpr size_t kChecksumByte = 12;
constexpr uint8_t kWrite = 0;
constexpr uint8_t kRead = 1;

// What an SDI register's 32-bit value counts. The model keeps frame rate (Hz) and exposure time
// (us) as 8-byte doubles; the SDI registers carry whole millihertz and whole microseconds.
enum class Unit { Integer, Millihertz, Microseconds };

struct Mapping {
    uint8_t sdi;
    uint64_t model;
    Unit unit;
};

constexpr Mapping kMappings[] = {
    {reg::SensorWidth, sim::reg::SensorWidth, Unit::Integer},
    {reg::SensorHeight, sim::reg::SensorHeight, Unit::Integer},
    {reg::Width, sim::reg::Width, Unit::Integer},
    {reg::Height, sim::reg::Height, Unit::Integer},
    {reg::OffsetX, sim::reg::OffsetX, Unit::Integer},
    {reg::OffsetY, sim::reg::OffsetY, Unit::Integer},
    {reg::PixelFormat, sim::reg::PixelFormat, Unit::Integer},
    {reg::PayloadSize, sim::reg::PayloadSize, Unit::Integer},
    {reg::AcquisitionMode, sim::reg::AcquisitionMode, Unit::Integer},
    {reg::AcquisitionStart, sim::reg::AcquisitionStart, Unit::Integer},
    {reg::AcquisitionStop, sim::reg::AcquisitionStop, Unit::Integer},
    {reg::AcquisitionFrameRateEnable, sim::reg::AcquisitionFrameRateEnable, Unit::Integer},
    {reg::AcquisitionFrameRate, sim::reg::AcquisitionFrameRate, Unit::Millihertz},
    {reg::ExposureTime, sim::reg::ExposureTime, Unit::Microseconds},
    {reg::Gain, sim::reg::Gain, Unit::Integer},
    {reg::TestPattern, sim::reg::TestPattern, Unit::Integer},
    {reg::TLParamsLocked, sim::reg::TLParamsLocked, Unit::Integer},
    {reg::DeviceTemperature, sim::reg::DeviceTemperature, Unit::Integer},
};

const Mapping* FindMapping(uint8_t sdiRegister) {
    for (const Mapping& m : kMappings)
        if (m.sdi == sdiRegister) return &m;
    return nullptr;
}

uint64_t GetLE(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v |= uint64_t{p[i]} << (8 * i);
    return v;
}

void PutLE(uint8_t* p, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

double UnitsPerModelUnit(Unit unit) {
    return unit == Unit::Millihertz ? 1000.0 : 1.0;
}

// To the nearest whole unit; what does not fit 32 bits saturates.
uint32_t ToWholeUnits(double value) {
    if (!(value > 0.0)) return 0; // also NaN
    if (value >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(std::llround(value));
}

// Zero when the model refuses the read (write-only registers).
uint32_t ReadValue(sim::Camera& camera, const Mapping& m) {
    if (m.unit == Unit::Integer) {
        uint8_t bytes[4];
        if (camera.Read(m.model, bytes) != sim::MemStatus::Ok) return 0;
        return static_cast<uint32_t>(GetLE(bytes, 4));
    }
    uint8_t bytes[8];
    if (camera.Read(m.model, bytes) != sim::MemStatus::Ok) return 0;
    const double value = std::bit_cast<double>(GetLE(bytes, 8));
    return ToWholeUnits(value * UnitsPerModelUnit(m.unit));
}

// The model's refusal (a read-only register, a value out of range, a format change while the
// format is locked) leaves everything as it was.
void WriteValue(sim::Camera& camera, const Mapping& m, uint32_t value) {
    // The capture card carries 8-bit luma only, so the camera offers no other format.
    if (m.sdi == reg::PixelFormat && value != sim::pfnc::Mono8) return;
    if (m.unit == Unit::Integer) {
        uint8_t bytes[4];
        PutLE(bytes, value, 4);
        camera.Write(m.model, bytes);
        return;
    }
    uint8_t bytes[8];
    PutLE(bytes, std::bit_cast<uint64_t>(value / UnitsPerModelUnit(m.unit)), 8);
    camera.Write(m.model, bytes);
}

uint8_t Checksum(const Frame& frame) {
    unsigned sum = 0;
    for (size_t i = 2; i < kChecksumByte; ++i)
        sum += frame[i];
    return static_cast<uint8_t>(sum);
}

} // namespace

// The request's checksum is not checked: the host does not check the reply's either, and a
// request with a good header is answered as it stands.
Frame Answer(sim::Camera& camera, const Frame& request) {
    Frame reply{};
    std::copy(kHeader.begin(), kHeader.end(), reply.begin());
    const uint8_t operation = request[kOperationByte];
    const bool framed = std::equal(kHeader.begin(), kHeader.end(), request.begin());
    if (!framed || (operation != kWrite && operation != kRead)) {
        reply[kChecksumByte] = Checksum(reply);
        return reply;
    }
    const uint8_t number = request[kRegisterByte];
    reply[kRegisterByte] = number;
    reply[kOperationByte] = operation;
    const Mapping* mapping = FindMapping(number);
    if (operation == kWrite) {
        std::copy(request.begin() + kDataByte, request.begin() + kChecksumByte,
                  reply.begin() + kDataByte);
        if (mapping)
            WriteValue(camera, *mapping, static_cast<uint32_t>(GetLE(&request[kDataByte], 4)));
    } else if (number == reg::Identification) {
        std::copy(kIdentification.begin(), kIdentification.end(), reply.begin() + kDataByte);
    } else if (mapping) {
        PutLE(&reply[kDataByte], ReadValue(camera, *mapping), 4);
    }
    reply[kChecksumByte] = Checksum(reply);
    return reply;
}

} // namespace sdisim
