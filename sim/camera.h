// The simulated camera: one device model behind every emulated transport.
//
// It answers memory reads and writes over its whole address space: the GenCP bootstrap
// registers (ABRM, with the manifest table and the description files it points to) and the
// feature registers of its own GenICam description (sim/registers.h), including the maker's
// service registers. It paces frames at the configured rate and hands out immutable frame
// sources that transports render straight into the host's memory.
//
// Thread safety: every public member may be called from any thread. One mutex guards the
// register state; rendering works on an immutable FrameSource and takes no lock.
#pragma once

#include "sim/sensor.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hwthread.h"

namespace sim {

// Results of a memory access, in the terms GenCP acknowledges use.
enum class MemStatus { Ok, InvalidAddress, InvalidParameter, WriteProtect, AccessDenied, Busy };

// Bootstrap area (GenCP technology-agnostic bootstrap register map) and the description files.
namespace abrm {
inline constexpr uint64_t GenCPVersion = 0x0000;
inline constexpr uint64_t ManufacturerName = 0x0004;
inline constexpr uint64_t ModelName = 0x0044;
inline constexpr uint64_t FamilyName = 0x0084;
inline constexpr uint64_t DeviceVersion = 0x00C4;
inline constexpr uint64_t ManufacturerInfo = 0x0104;
inline constexpr uint64_t SerialNumber = 0x0144;
inline constexpr uint64_t UserDefinedName = 0x0184;
inline constexpr uint64_t DeviceCapability = 0x01C4;
inline constexpr uint64_t MaxDeviceResponseTime = 0x01CC;
inline constexpr uint64_t ManifestTableAddress = 0x01D0;
inline constexpr uint64_t SBRMAddress = 0x01D8;
inline constexpr uint64_t DeviceConfiguration = 0x01E0;
inline constexpr uint64_t HeartbeatTimeout = 0x01E8;
inline constexpr uint64_t MessageChannelId = 0x01EC;
inline constexpr uint64_t Timestamp = 0x01F0;
inline constexpr uint64_t TimestampLatch = 0x01F8;
inline constexpr uint64_t TimestampIncrement = 0x01FC;
inline constexpr uint64_t AccessPrivilege = 0x0204;
inline constexpr uint64_t ProtocolEndianness = 0x0208;
inline constexpr uint64_t ImplementationEndianness = 0x020C;
inline constexpr uint64_t End = 0x10000;
} // namespace abrm

inline constexpr uint64_t kManifestAddress = 0x00030000;
inline constexpr uint64_t kXmlFileAddress = 0x00040000; // plain description
inline constexpr uint64_t kZipFileAddress = 0x00400000; // zipped description
inline constexpr uint64_t kFileAreaSize = 0x00300000;

struct Identity {
    std::string vendor = "Orvane";
    std::string model = "OVS-2448M Simulated";
    std::string family = "OVS";
    std::string version = "1.0.0";
    std::string manufacturerInfo = "Simulated camera";
    std::string serial;
    std::string userName;
};

// Settings of the description files, for tests of the host's manifest handling.
struct DescriptionOptions {
    bool zipped = false;                         // the first manifest entry points at a zip archive
    bool corruptZip = false;                     // the archive's compressed data is damaged
    std::optional<uint64_t> manifestFileAddress; // overrides the entry's register address
    std::optional<uint64_t> manifestFileSize;    // overrides the entry's file size
};

class Camera {
public:
    // `index` (0-based) makes the serial number and the sensor's seed differ between cameras.
    explicit Camera(int index);
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    Identity GetIdentity() const;
    // Replaces the identity the bootstrap registers report (a transport's test settings).
    void SetIdentity(const Identity& identity);
    // The bootstrap register "Maximum Device Response Time"; 200 ms unless set.
    void SetMaxResponseTime(uint32_t milliseconds);
    // The GenICam description of the feature registers.
    static std::string_view Description();

    MemStatus Read(uint64_t address, std::span<uint8_t> out);
    MemStatus Write(uint64_t address, std::span<const uint8_t> in);

    // Where a transport puts its own bootstrap block (e.g. the USB3 Vision SBRM); reported
    // through the ABRM.
    void SetTechnologyBootstrapAddress(uint64_t address);
    void SetDescriptionOptions(const DescriptionOptions& options);
    // What SetDescriptionOptions set, for transports that serve a description of their own.
    DescriptionOptions GetDescriptionOptions() const;
    // A description text the transport gives the camera to serve (plain and zipped, the
    // manifest sized for it) in place of its own; an empty text restores its own.
    void SetDescriptionText(std::string text);

    // Streaming.
    struct Frame {
        uint64_t id = 0;          // frames since acquisition was first started
        uint64_t timestampNs = 0; // device time
        std::shared_ptr<const FrameSource> source;
    };
    // The next frame once acquisition runs and the frame is due, or nothing when `deadline`
    // passes first or Interrupt() is called.
    std::optional<Frame> WaitFrame(std::chrono::steady_clock::time_point deadline);
    // Wakes every WaitFrame at once (a transport closing its stream).
    void Interrupt();
    // While a transport's stream interface is configured for the current payload size, the
    // image format cannot change (as with TLParamsLocked).
    void SetStreamLocked(bool locked);
    bool Acquiring() const;
    // The frame source for the current settings (what the next frame will look like).
    std::shared_ptr<const FrameSource> CurrentSource();
    uint64_t PayloadSize() const;

    // How long a service command (firmware transfer, calibration, serial number) keeps
    // "DevStatusReg" below 100.
    void SetJobDuration(std::chrono::milliseconds duration);
    uint32_t DevStatus() const;
    // Counts of executed service commands by register name, for tests and the tools.
    int CommandCount(std::string_view registerName) const;

private:
    struct Settings {
        uint32_t width, height, offsetX, offsetY, pixelFormat;
        uint32_t acquisitionMode, frameRateEnable, gain, pattern, channel, shift;
        double frameRate, exposureUs;
    };
    static Settings FactorySettings();

    MemStatus ReadBootstrap(uint64_t address, std::span<uint8_t> out) const;
    MemStatus ReadFile(uint64_t address, std::span<uint8_t> out) const;
    std::string_view ServedDescription() const TARSEL_REQUIRES(mutex_);
    std::vector<uint8_t> ManifestBytes() const TARSEL_REQUIRES(mutex_);
    const std::vector<uint8_t>& ZipFile() const TARSEL_REQUIRES(mutex_);
    MemStatus ReadRegister(uint64_t address, std::span<uint8_t> out) const TARSEL_REQUIRES(mutex_);
    MemStatus WriteRegister(uint64_t address, std::span<const uint8_t> in) TARSEL_REQUIRES(mutex_);
    MemStatus WriteInteger(uint64_t address, uint64_t value) TARSEL_REQUIRES(mutex_);
    MemStatus WriteDouble(uint64_t address, double value) TARSEL_REQUIRES(mutex_);
    uint64_t IntegerValue(uint64_t address) const TARSEL_REQUIRES(mutex_);
    std::vector<uint8_t>& Block(uint64_t address, uint32_t length) TARSEL_REQUIRES(mutex_);
    void StartJob(std::string_view name) TARSEL_REQUIRES(mutex_);
    void RebuildLut() TARSEL_REQUIRES(mutex_);
    void Invalidate() TARSEL_REQUIRES(mutex_) { source_.reset(); }
    bool Locked() const TARSEL_REQUIRES(mutex_) {
        return acquiring_ || streamLocked_ || tlParamsLocked_ != 0;
    }
    double ElapsedSeconds() const;

    const int index_;
    const std::chrono::steady_clock::time_point epoch_;

    mutable tarsel::Mutex mutex_; // guards everything below
    tarsel::ConditionVariable wake_;
    Identity identity_ TARSEL_GUARDED_BY(mutex_);
    Settings settings_ TARSEL_GUARDED_BY(mutex_);
    Settings userSet1_ TARSEL_GUARDED_BY(mutex_);
    uint32_t userSetSelector_ TARSEL_GUARDED_BY(mutex_) = 0;
    uint32_t tlParamsLocked_ TARSEL_GUARDED_BY(mutex_) = 0;
    bool acquiring_ TARSEL_GUARDED_BY(mutex_) = false;
    bool streamLocked_ TARSEL_GUARDED_BY(mutex_) = false;
    uint64_t sbrmAddress_ TARSEL_GUARDED_BY(mutex_) = 0;
    DescriptionOptions descriptionOptions_ TARSEL_GUARDED_BY(mutex_);
    std::string descriptionText_ TARSEL_GUARDED_BY(mutex_); // empty: the camera's own
    uint32_t maxResponseMs_ TARSEL_GUARDED_BY(mutex_) = 200;
    mutable std::vector<uint8_t> zip_ TARSEL_GUARDED_BY(mutex_); // built on first use
    // Raw service registers by address.
    std::map<uint64_t, std::vector<uint8_t>> blocks_ TARSEL_GUARDED_BY(mutex_);
    std::shared_ptr<const Lut> lut_ TARSEL_GUARDED_BY(mutex_);
    bool noiseEnable_ TARSEL_GUARDED_BY(mutex_) = false;
    std::shared_ptr<const FrameSource> source_ TARSEL_GUARDED_BY(mutex_);
    uint64_t nextFrameId_ TARSEL_GUARDED_BY(mutex_) = 0;
    std::chrono::steady_clock::time_point nextDue_ TARSEL_GUARDED_BY(mutex_){};
    uint64_t interruptGeneration_ TARSEL_GUARDED_BY(mutex_) = 0;
    std::chrono::steady_clock::time_point jobStart_ TARSEL_GUARDED_BY(mutex_){};
    std::chrono::milliseconds jobDuration_ TARSEL_GUARDED_BY(mutex_){3000};
    bool jobActive_ TARSEL_GUARDED_BY(mutex_) = false;
    std::map<std::string, int, std::less<>> commandCounts_ TARSEL_GUARDED_BY(mutex_);
};

} // namespace sim
