#include "sim/camera.h"

#include "sim/description.h"
#include "sim/pixel_formats.h"
#include "sim/registers.h"
#include "sim/zip_archive.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSensorWidth = 2448;
constexpr uint32_t kSensorHeight = 2048;
constexpr uint32_t kWidthStep = 8;
constexpr uint32_t kHeightStep = 2;
constexpr uint32_t kMaxGain = 15;

void PutLE(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetLE(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= uint64_t{p[i]} << (8 * i);
    return v;
}
void PutBE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t GetBE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void PutText(uint8_t* p, const std::string& s, size_t field) {
    std::memset(p, 0, field);
    std::memcpy(p, s.data(), std::min(s.size(), field - 1));
}
uint64_t DoubleBits(double d) {
    uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    return v;
}
double BitsDouble(uint64_t v) {
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

// Service registers whose write is a command that keeps the device busy for a while.
bool StartsJob(uint64_t address) {
    switch (address) {
    case reg::FFCStateReg:
    case reg::FFCDirectReg:
    case reg::FirmwareEraseReg:
    case reg::FPGAEraseReg:
    case reg::NoiseReg:
    case reg::PRNUReg:
    case reg::SNReg:
        return true;
    default:
        return address >=
               reg::FirmwareReg; // firmware and FPGA data: the device works on each piece
    }
}

} // namespace

Camera::Settings Camera::FactorySettings() {
    Settings s{};
    s.width = kSensorWidth;
    s.height = kSensorHeight;
    s.offsetX = 0;
    s.offsetY = 0;
    s.pixelFormat = pfnc::Mono8;
    s.acquisitionMode = 0; // Continuous
    s.frameRateEnable = 1;
    s.gain = 0;
    s.pattern = static_cast<uint32_t>(TestPattern::GreyDiagonalRampMoving);
    s.channel = 0;
    s.shift = 0;
    s.frameRate = 30.0;
    s.exposureUs = 5000.0;
    return s;
}

Camera::Camera(int index) : index_(index), epoch_(Clock::now()) {
    settings_ = FactorySettings();
    userSet1_ = settings_;
    char serial[32];
    std::snprintf(serial, sizeof serial, "SIM%05d", index + 1);
    identity_.serial = serial;

    // Power-on contents of the raw service registers.
    auto& sn = Block(reg::SNReg, kSerialBytes);
    PutText(sn.data(), identity_.serial, kSerialBytes);
    auto& lut = Block(reg::LUTReg, kLutBytes);
    for (uint32_t i = 0; i < kLutEntries; ++i)
        PutLE(lut.data() + 4 * i, i, 4);
    PutLE(Block(reg::DPNCReg, kDpncBytes).data(), 4, 4); // threshold mode
    PutBE32(Block(reg::ADGainReg, 4).data(), 30);
    PutBE32(Block(reg::NoiseOffsetReg, 4).data(), 120);
}

Camera::~Camera() = default;

std::string_view Camera::Description() {
    return CameraDescription();
}

Identity Camera::GetIdentity() const {
    tarsel::MutexLocker lock(mutex_);
    return identity_;
}

void Camera::SetIdentity(const Identity& identity) {
    tarsel::MutexLocker lock(mutex_);
    identity_ = identity;
}

void Camera::SetMaxResponseTime(uint32_t milliseconds) {
    tarsel::MutexLocker lock(mutex_);
    maxResponseMs_ = milliseconds;
}

void Camera::SetDescriptionText(std::string text) {
    tarsel::MutexLocker lock(mutex_);
    if (text == descriptionText_) return;
    descriptionText_ = std::move(text);
    zip_.clear(); // the archive holds the served text
}

std::string_view Camera::ServedDescription() const {
    return descriptionText_.empty() ? Description() : std::string_view(descriptionText_);
}

void Camera::SetTechnologyBootstrapAddress(uint64_t address) {
    tarsel::MutexLocker lock(mutex_);
    sbrmAddress_ = address;
}

void Camera::SetDescriptionOptions(const DescriptionOptions& options) {
    tarsel::MutexLocker lock(mutex_);
    descriptionOptions_ = options;
    zip_.clear();
}

DescriptionOptions Camera::GetDescriptionOptions() const {
    tarsel::MutexLocker lock(mutex_);
    return descriptionOptions_;
}

void Camera::SetJobDuration(std::chrono::milliseconds duration) {
    tarsel::MutexLocker lock(mutex_);
    jobDuration_ = std::max(duration, std::chrono::milliseconds(1));
}

double Camera::ElapsedSeconds() const {
    return std::chrono::duration<double>(Clock::now() - epoch_).count();
}

uint32_t Camera::DevStatus() const {
    tarsel::MutexLocker lock(mutex_);
    if (!jobActive_) return 100;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - jobStart_);
    return static_cast<uint32_t>(
        std::min<int64_t>(100, elapsed.count() * 100 / jobDuration_.count()));
}

int Camera::CommandCount(std::string_view registerName) const {
    tarsel::MutexLocker lock(mutex_);
    auto it = commandCounts_.find(registerName);
    return it == commandCounts_.end() ? 0 : it->second;
}

void Camera::StartJob(std::string_view name) {
    jobActive_ = true;
    jobStart_ = Clock::now();
    ++commandCounts_[std::string(name)];
}

std::vector<uint8_t>& Camera::Block(uint64_t address, uint32_t length) {
    auto& block = blocks_[address];
    if (block.size() != length) block.resize(length, 0);
    return block;
}

// ---- memory access -------------------------------------------------------------------

MemStatus Camera::Read(uint64_t address, std::span<uint8_t> out) {
    if (out.empty()) return MemStatus::Ok;
    if (address + out.size() < address) return MemStatus::InvalidAddress;
    if (address < abrm::End) return ReadBootstrap(address, out);
    if (address < kRegisterBase) return ReadFile(address, out);
    tarsel::MutexLocker lock(mutex_);
    return ReadRegister(address, out);
}

MemStatus Camera::Write(uint64_t address, std::span<const uint8_t> in) {
    if (in.empty()) return MemStatus::Ok;
    if (address + in.size() < address) return MemStatus::InvalidAddress;
    tarsel::MutexLocker lock(mutex_);
    if (address < abrm::End) {
        // Only the user-defined name and the few host-controlled words are writable.
        if (address >= abrm::UserDefinedName && address + in.size() <= abrm::UserDefinedName + 64) {
            std::string name = identity_.userName;
            name.resize(64, '\0');
            std::memcpy(name.data() + (address - abrm::UserDefinedName), in.data(), in.size());
            identity_.userName = name.c_str();
            return MemStatus::Ok;
        }
        if ((address == abrm::TimestampLatch || address == abrm::HeartbeatTimeout) &&
            in.size() == 4)
            return MemStatus::Ok;
        if (address == abrm::DeviceConfiguration && in.size() == 8) return MemStatus::Ok;
        return MemStatus::WriteProtect;
    }
    if (address < kRegisterBase) return MemStatus::WriteProtect;
    return WriteRegister(address, in);
}

MemStatus Camera::ReadBootstrap(uint64_t address, std::span<uint8_t> out) const {
    constexpr size_t kSize = abrm::ImplementationEndianness + 4;
    if (address + out.size() > kSize) return MemStatus::InvalidAddress;
    uint8_t map[kSize] = {};
    {
        tarsel::MutexLocker lock(mutex_);
        PutLE(map + abrm::GenCPVersion, 0x00010000, 4); // 1.0
        PutText(map + abrm::ManufacturerName, identity_.vendor, 64);
        PutText(map + abrm::ModelName, identity_.model, 64);
        PutText(map + abrm::FamilyName, identity_.family, 64);
        PutText(map + abrm::DeviceVersion, identity_.version, 64);
        PutText(map + abrm::ManufacturerInfo, identity_.manufacturerInfo, 64);
        PutText(map + abrm::SerialNumber, identity_.serial, 64);
        PutText(map + abrm::UserDefinedName, identity_.userName, 64);
        PutLE(map + abrm::DeviceCapability, 0x1, 8); // user-defined name supported
        PutLE(map + abrm::MaxDeviceResponseTime, maxResponseMs_, 4);
        PutLE(map + abrm::ManifestTableAddress, kManifestAddress, 8);
        PutLE(map + abrm::SBRMAddress, sbrmAddress_, 8);
        auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch_).count();
        PutLE(map + abrm::Timestamp, static_cast<uint64_t>(ns), 8);
        PutLE(map + abrm::TimestampIncrement, 1, 8); // 1 ns per tick
        PutLE(map + abrm::ProtocolEndianness, 0xFFFFFFFF, 4);
        PutLE(map + abrm::ImplementationEndianness, 0xFFFFFFFF, 4);
    }
    std::memcpy(out.data(), map + address, out.size());
    return MemStatus::Ok;
}

std::vector<uint8_t> Camera::ManifestBytes() const {
    // One entry per form of the description; the first is the one a host should use.
    struct Entry {
        uint64_t address, size;
        uint32_t format; // 0 plain XML, 1 zip
    };
    std::string_view xml = ServedDescription();
    Entry plain{kXmlFileAddress, xml.size(), 0};
    Entry zipped{kZipFileAddress, ZipFile().size(), 1};
    Entry entries[2] = {descriptionOptions_.zipped ? zipped : plain,
                        descriptionOptions_.zipped ? plain : zipped};
    if (descriptionOptions_.manifestFileAddress)
        entries[0].address = *descriptionOptions_.manifestFileAddress;
    if (descriptionOptions_.manifestFileSize)
        entries[0].size = *descriptionOptions_.manifestFileSize;
    std::vector<uint8_t> bytes(8 + 2 * 64, 0);
    PutLE(bytes.data(), 2, 8);
    for (int i = 0; i < 2; ++i) {
        uint8_t* e = bytes.data() + 8 + 64 * i;
        PutLE(e + 0, 1u << 24, 4);                                            // file version 1.0.0
        PutLE(e + 4, (1u << 24) | (1u << 16) | (entries[i].format << 10), 4); // schema 1.1, format
        PutLE(e + 8, entries[i].address, 8);
        PutLE(e + 16, entries[i].size, 8);
        // SHA1 left zero: not provided.
    }
    return bytes;
}

const std::vector<uint8_t>& Camera::ZipFile() const {
    if (zip_.empty()) {
        std::string_view xml = ServedDescription();
        zip_ = ZipSingleFile("OVS-2448M.xml",
                             std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
        if (descriptionOptions_.corruptZip && zip_.size() > 200) {
            // Damage the compressed stream behind the local header.
            for (size_t i = 60; i < zip_.size() / 2; i += 7)
                zip_[i] ^= 0x5A;
        }
    }
    return zip_;
}

MemStatus Camera::ReadFile(uint64_t address, std::span<uint8_t> out) const {
    tarsel::MutexLocker lock(mutex_);
    auto copyFrom = [&](uint64_t base, std::span<const uint8_t> file) {
        uint64_t offset = address - base;
        if (offset > file.size() || out.size() > file.size() - offset)
            return MemStatus::InvalidAddress;
        std::memcpy(out.data(), file.data() + offset, out.size());
        return MemStatus::Ok;
    };
    if (address >= kManifestAddress && address < kManifestAddress + 0x10000) {
        auto manifest = ManifestBytes();
        return copyFrom(kManifestAddress, manifest);
    }
    if (address >= kXmlFileAddress && address < kXmlFileAddress + kFileAreaSize) {
        std::string_view xml = ServedDescription();
        return copyFrom(kXmlFileAddress,
                        std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
    }
    if (address >= kZipFileAddress && address < kZipFileAddress + kFileAreaSize)
        return copyFrom(kZipFileAddress, ZipFile());
    return MemStatus::InvalidAddress;
}

uint64_t Camera::IntegerValue(uint64_t address) const {
    const Settings& s = settings_;
    switch (address) {
    case reg::SensorWidth:
        return kSensorWidth;
    case reg::SensorHeight:
        return kSensorHeight;
    case reg::Width:
        return s.width;
    case reg::Height:
        return s.height;
    case reg::OffsetX:
        return s.offsetX;
    case reg::OffsetY:
        return s.offsetY;
    case reg::PixelFormat:
        return s.pixelFormat;
    case reg::PayloadSize:
        return uint64_t{s.width} * s.height * BytesPerPixel(s.pixelFormat);
    case reg::AcquisitionMode:
        return s.acquisitionMode;
    case reg::AcquisitionFrameRateEnable:
        return s.frameRateEnable;
    case reg::AcquisitionFrameRate:
        return DoubleBits(s.frameRate);
    case reg::ExposureTime:
        return DoubleBits(s.exposureUs);
    case reg::Gain:
        return s.gain;
    case reg::TestPattern:
        return s.pattern;
    case reg::TLParamsLocked:
        return tlParamsLocked_;
    case reg::UserSetSelector:
        return userSetSelector_;
    case reg::ColorType:
        return ColorTypeOf(s.pixelFormat);
    case reg::DeviceTemperature:
        // Warms up from 38 to 50 degrees over the first few minutes, as a powered camera does.
        return 38 + static_cast<uint64_t>(std::min(12.0, ElapsedSeconds() / 20.0));
    case reg::Channel:
        return s.channel;
    case reg::Shift:
        return s.shift;
        return acquiring_ ? 1 : 0;
    default:
        return 0;
    }
}

MemStatus Camera::ReadRegister(uint64_t address, std::span<uint8_t> out) const {
    const RegisterInfo* r = FindRegister(address, out.size());
    if (!r) return MemStatus::InvalidAddress;
    if (r->access == RegAccess::WO) return MemStatus::AccessDenied;
    const uint64_t offset = address - r->address;
    if (r->address < reg::ResetReg) {
        uint8_t bytes[8];
        PutLE(bytes, IntegerValue(r->address), static_cast<int>(r->length));
        std::memcpy(out.data(), bytes + offset, out.size());
        return MemStatus::Ok;
    }
    if (r->address == reg::DevStatusReg) {
        uint8_t bytes[4];
        uint32_t status = 100;
        if (jobActive_) {
            auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - jobStart_)
                    .count();
            status = static_cast<uint32_t>(std::min<int64_t>(100, ms * 100 / jobDuration_.count()));
        }
        PutBE32(bytes, status);
        std::memcpy(out.data(), bytes + offset, out.size());
        return MemStatus::Ok;
    }
    auto it = blocks_.find(r->address);
    if (it == blocks_.end() || it->second.size() != r->length)
        std::memset(out.data(), 0, out.size()); // never written: reads as erased
    else
        std::memcpy(out.data(), it->second.data() + offset, out.size());
    return MemStatus::Ok;
}

MemStatus Camera::WriteRegister(uint64_t address, std::span<const uint8_t> in) {
    const RegisterInfo* r = FindRegister(address, in.size());
    if (!r) return MemStatus::InvalidAddress;
    if (r->access == RegAccess::RO) return MemStatus::WriteProtect;
    const uint64_t offset = address - r->address;
    if (r->address < reg::ResetReg) {
        // Value registers: a partial write changes only its bytes of the current value.
        uint8_t bytes[8];
        PutLE(bytes, IntegerValue(r->address), static_cast<int>(r->length));
        std::memcpy(bytes + offset, in.data(), in.size());
        uint64_t value = GetLE(bytes, static_cast<int>(r->length));
        if (r->address == reg::AcquisitionFrameRate || r->address == reg::ExposureTime)
            return WriteDouble(r->address, BitsDouble(value));
        return WriteInteger(r->address, value);
    }
    auto& block = Block(r->address, r->length);
    std::memcpy(block.data() + offset, in.data(), in.size());
    switch (r->address) {
    case reg::ResetReg:
        // Restarts the image pipeline; settings and tables are kept.
        ++commandCounts_["ResetReg"];
        break;
    case reg::LUTReg:
        RebuildLut();
        break;
    case reg::NoiseEnableReg:
        noiseEnable_ = GetBE32(block.data()) != 0;
        Invalidate();
        break;
    case reg::SNReg: {
        std::string text(reinterpret_cast<const char*>(block.data()), block.size());
        identity_.serial = text.c_str();
        break;
    }
    default:
        break;
    }
    if (StartsJob(r->address)) StartJob(r->name);
    return MemStatus::Ok;
}

void Camera::RebuildLut() {
    const auto& block = blocks_[reg::LUTReg];
    auto lut = std::make_shared<Lut>();
    bool identity = true;
    for (uint32_t i = 0; i < kLutEntries; ++i) {
        uint32_t v = static_cast<uint32_t>(GetLE(block.data() + 4 * i, 4));
        (*lut)[i] = static_cast<uint16_t>(std::min<uint32_t>(v, 4095));
        identity = identity && v == i;
    }
    lut_ = identity ? nullptr : std::shared_ptr<const Lut>(std::move(lut));
    Invalidate();
}

MemStatus Camera::WriteInteger(uint64_t address, uint64_t value) {
    Settings& s = settings_;
    auto inRange = [&](uint64_t lo, uint64_t hi) { return value >= lo && value <= hi; };
    const bool imageFormat = address == reg::Width || address == reg::Height ||
                             address == reg::OffsetX || address == reg::OffsetY ||
                             address == reg::PixelFormat;
    if (imageFormat && Locked()) return MemStatus::AccessDenied;
    switch (address) {
    case reg::Width:
        if (!inRange(16, kSensorWidth - s.offsetX) || value % kWidthStep)
            return MemStatus::InvalidParameter;
        s.width = static_cast<uint32_t>(value);
        break;
    case reg::Height:
        if (!inRange(2, kSensorHeight - s.offsetY) || value % kHeightStep)
            return MemStatus::InvalidParameter;
        s.height = static_cast<uint32_t>(value);
        break;
    case reg::OffsetX:
        if (!inRange(0, kSensorWidth - s.width) || value % kWidthStep)
            return MemStatus::InvalidParameter;
        s.offsetX = static_cast<uint32_t>(value);
        break;
    case reg::OffsetY:
        if (!inRange(0, kSensorHeight - s.height) || value % kHeightStep)
            return MemStatus::InvalidParameter;
        s.offsetY = static_cast<uint32_t>(value);
        break;
    case reg::PixelFormat:
        if (!IsSupportedPixelFormat(static_cast<uint32_t>(value)))
            return MemStatus::InvalidParameter;
        s.pixelFormat = static_cast<uint32_t>(value);
        break;
    case reg::AcquisitionMode:
        if (!inRange(0, 1)) return MemStatus::InvalidParameter;
        s.acquisitionMode = static_cast<uint32_t>(value);
        return MemStatus::Ok;
    case reg::AcquisitionStart:
        if (!acquiring_) {
            acquiring_ = true;
            nextDue_ = Clock::now();
        }
        wake_.notify_all();
        return MemStatus::Ok;
    case reg::AcquisitionStop:
        acquiring_ = false;
        wake_.notify_all();
        return MemStatus::Ok;
    case reg::AcquisitionFrameRateEnable:
        s.frameRateEnable = value ? 1 : 0;
        wake_.notify_all();
        return MemStatus::Ok;
    case reg::Gain:
        if (!inRange(0, kMaxGain)) return MemStatus::InvalidParameter;
        s.gain = static_cast<uint32_t>(value);
        break;
    case reg::TestPattern:
        if (!inRange(0, 3)) return MemStatus::InvalidParameter;
        s.pattern = static_cast<uint32_t>(value);
        break;
    case reg::TLParamsLocked:
        tlParamsLocked_ = value ? 1 : 0;
        return MemStatus::Ok;
    case reg::UserSetSelector:
        if (!inRange(0, 1)) return MemStatus::InvalidParameter;
        userSetSelector_ = static_cast<uint32_t>(value);
        return MemStatus::Ok;
    case reg::UserSetLoad:
        if (Locked()) return MemStatus::AccessDenied;
        s = userSetSelector_ == 0 ? FactorySettings() : userSet1_;
        break;
    case reg::UserSetSave:
        if (userSetSelector_ == 0) return MemStatus::AccessDenied; // the factory set is read-only
        userSet1_ = s;
        return MemStatus::Ok;
    case reg::Channel:
        if (!inRange(0, 3)) return MemStatus::InvalidParameter;
        s.channel = static_cast<uint32_t>(value);
        return MemStatus::Ok;
    case reg::Shift:
        if (!inRange(0, 7)) return MemStatus::InvalidParameter;
        s.shift = static_cast<uint32_t>(value);
        return MemStatus::Ok;
    default:
        return MemStatus::WriteProtect;
    }
    Invalidate();
    return MemStatus::Ok;
}

MemStatus Camera::WriteDouble(uint64_t address, double value) {
    if (!std::isfinite(value)) return MemStatus::InvalidParameter;
    if (address == reg::AcquisitionFrameRate) {
        if (value < 1.0 || value > 1000.0) return MemStatus::InvalidParameter;
        settings_.frameRate = value;
        wake_.notify_all();
        return MemStatus::Ok;
    }
    if (value < 10.0 || value > 1e6) return MemStatus::InvalidParameter;
    settings_.exposureUs = value;
    Invalidate();
    return MemStatus::Ok;
}

// ---- streaming -------------------------------------------------------------------------

bool Camera::Acquiring() const {
    tarsel::MutexLocker lock(mutex_);
    return acquiring_;
}

uint64_t Camera::PayloadSize() const {
    tarsel::MutexLocker lock(mutex_);
    return IntegerValue(reg::PayloadSize);
}

std::shared_ptr<const FrameSource> Camera::CurrentSource() {
    tarsel::MutexLocker lock(mutex_);
    if (!source_) {
        SensorConfig c;
        c.sensorWidth = kSensorWidth;
        c.sensorHeight = kSensorHeight;
        c.width = settings_.width;
        c.height = settings_.height;
        c.offsetX = settings_.offsetX;
        c.offsetY = settings_.offsetY;
        c.pixelFormat = settings_.pixelFormat;
        c.pattern = static_cast<TestPattern>(settings_.pattern);
        c.exposureUs = settings_.exposureUs;
        c.gain = settings_.gain;
        c.columnCorrection = noiseEnable_;
        c.lut = lut_;
        c.seed = static_cast<uint64_t>(index_) + 1;
        source_ = FrameSource::Build(c);
    }
    return source_;
}

void Camera::SetStreamLocked(bool locked) {
    tarsel::MutexLocker lock(mutex_);
    streamLocked_ = locked;
}

void Camera::Interrupt() {
    tarsel::MutexLocker lock(mutex_);
    ++interruptGeneration_;
    wake_.notify_all();
}

std::optional<Camera::Frame> Camera::WaitFrame(Clock::time_point deadline) {
    tarsel::MutexLocker lock(mutex_);
    const uint64_t generation = interruptGeneration_;
    for (;;) {
        if (interruptGeneration_ != generation) return std::nullopt;
        auto now = Clock::now();
        if (acquiring_) {
            const bool paced = settings_.frameRateEnable != 0;
            auto due = paced ? nextDue_ : now;
            if (now >= due) {
                Frame f;
                f.id = nextFrameId_++;
                f.timestampNs = static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now - epoch_).count());
                if (paced) {
                    auto interval = std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(1.0 / settings_.frameRate));
                    nextDue_ = due + interval;
                    if (nextDue_ < now)
                        nextDue_ = now + interval; // a slow host skips frames, it gets no burst
                }
                if (settings_.acquisitionMode == 1) acquiring_ = false; // single frame
                lock.unlock();
                f.source = CurrentSource();
                return f;
            }
            if (now >= deadline) return std::nullopt;
            wake_.wait_until(lock, std::min(due, deadline));
        } else {
            if (now >= deadline) return std::nullopt;
            wake_.wait_until(lock, deadline);
        }
    }
}

} // namespace sim
