// The simulated SDI camera: the simulated camera model behind the SDI register protocol on a
// pseudo-terminal, and the source of its video for the simulated capture card.
//
// The protocol: every request and every reply is 13 bytes,
//   0-3  EB 90 FF 08
//   4    register number
//   5    0 for a write, 1 for a read
//   6-11 data (a write's value; a read's reply value), the rest 0
//   12   (sum of bytes 2 to 11) modulo 256
// Registers are 8-bit numbers; feature registers hold 4-byte little-endian values. A read
// reply carries the value in bytes 6 onwards, a write reply echoes the request. Unknown
// registers read as zeros and ignore writes; bytes that do not start a frame are skipped.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/camera.h"

namespace sdisim {

inline constexpr size_t kFrameBytes = 13;
using Frame = std::array<uint8_t, kFrameBytes>;

// What register 1 (six bytes) holds: the model; its hexadecimal digits name the description
// file, Config/4F5653444901.xml.
inline constexpr std::array<uint8_t, 6> kIdentification = {0x4F, 0x56, 0x53, 0x44, 0x49, 0x01};

// The register map the description file describes.
namespace reg {
inline constexpr uint8_t Identification = 0x01; // 6 bytes, read-only
inline constexpr uint8_t SensorWidth = 0x10;    // RO
inline constexpr uint8_t SensorHeight = 0x14;   // RO
inline constexpr uint8_t Width = 0x18;
inline constexpr uint8_t Height = 0x1C;
inline constexpr uint8_t OffsetX = 0x20;
inline constexpr uint8_t OffsetY = 0x24;
inline constexpr uint8_t PixelFormat = 0x28;
inline constexpr uint8_t PayloadSize = 0x2C; // RO
inline constexpr uint8_t AcquisitionMode = 0x30;
inline constexpr uint8_t AcquisitionStart = 0x34; // WO
inline constexpr uint8_t AcquisitionStop = 0x38;  // WO
inline constexpr uint8_t AcquisitionFrameRateEnable = 0x3C;
inline constexpr uint8_t AcquisitionFrameRate = 0x40; // millihertz
inline constexpr uint8_t ExposureTime = 0x44;         // microseconds
inline constexpr uint8_t Gain = 0x48;
inline constexpr uint8_t TestPattern = 0x4C;
inline constexpr uint8_t TLParamsLocked = 0x50;
inline constexpr uint8_t DeviceTemperature = 0x54; // RO
} // namespace reg

// The reply the camera gives to one request (the protocol above), against `camera`.
// Requests that are not a read or a write get a reply of zeros after the header (its checksum
// byte, the sum as ever, is 0x07). A write the model refuses (a value out of range, a format
// change while the format is locked, a pixel format other than Mono8) changes nothing; its reply
// still echoes the request. Frame rate and exposure time travel as whole millihertz and whole
// microseconds, rounded to the nearest.
Frame Answer(sim::Camera& camera, const Frame& request);

// One simulated SDI camera: its model, set up as the SDI camera starts (1920 x 1080 Mono8, paced
// at 30 frames per second), and a pseudo-terminal whose master end it serves on a thread of its
// own. The host opens the slave end by its path, as it opens any serial port.
class Device {
public:
    // Null (with the reason in `error`) when the system gives no pseudo-terminal.
    static std::unique_ptr<Device> Start(int index, std::string* error = nullptr);
    ~Device(); // stops the thread and closes the terminal
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    sim::Camera& Camera();
    std::string SlavePath() const; // "/dev/pts/3"
    std::string PortName() const;  // the path below /dev: "pts/3"
    // Whether the line is held for exclusive use (TIOCEXCL), for tests. The host's open sets
    // it; the host's close must clear it, since the terminal outlives the host's descriptor.
    bool ExclusiveUse() const;

private:
    Device() = default;
    struct State;
    std::unique_ptr<State> state_;
};

// What serial enumeration lists for a simulated camera's line.
struct PortInfo {
    std::string devicePath;   // "/dev/pts/3"
    std::string portName;     // "pts/3"
    std::string friendlyName; // "Simulated SDI Camera (pts/3)"
    std::string description;  // "Simulated SDI Camera"
};

// The cameras TARSEL_SIMULATE=sdi[:N] asks for, started on the first call of any of these and
// kept until the process ends; none without it.
int CameraCount();
std::vector<PortInfo> Ports();
// Camera k's model, for the capture card; null when there is no camera k. A camera whose
// terminal could not be made is left out (with a debug line), so k counts the cameras present,
// in the order of Ports().
sim::Camera* CameraAt(int k);

} // namespace sdisim
