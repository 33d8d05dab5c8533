// The camera end of a simulated Camera Link serial line: a GenCP device over the simulated
// camera's memory, with the serial bootstrap block (SBRM) that holds its baud rate.
//
// Not locked itself: the port that owns it serialises every call.
#pragma once

#include "genicam/gencp/serial.h"
#include "sim/camera.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace clsersim {

// The SBRM: two 4-byte registers in the camera's (little-endian) register order.
inline constexpr uint64_t kSbrmAddress = 0x00010000;
inline constexpr uint64_t kSbrmWindow = 0x00010000; // addresses that belong to the block
inline constexpr uint64_t kSupportedBaudRatesOffset = 0;
inline constexpr uint64_t kCurrentBaudRateOffset = 4;
inline constexpr uint64_t kSbrmSize = 8;
inline constexpr uint32_t kAllBaudRates = 0xFF; // every CL_BAUDRATE_* bit
// The most a ReadMem may ask for: a reply carries at most this many bytes.
inline constexpr size_t kMaxReadLength = gencp::serial::kMaxScdSize;

// What the test settings give the camera at each open of its port.
struct CameraSettings {
    std::string model; // empty: the camera's own
    uint32_t responseTimeMs = 200;
    std::string description;       // empty: the camera's own
    bool refuseBaudChange = false; // refuse every rate but 9600
};

class GenCpDevice {
public:
    explicit GenCpDevice(int index);

    void Apply(const CameraSettings& settings);

    // Bytes that reached the camera's receiver. `understood` is false when they were sent at
    // another rate than the camera's: then they are noise, which also spoils any packet in
    // progress. Replies to the packets completed are appended to `replies`.
    void Receive(std::span<const uint8_t> bytes, bool understood, std::vector<uint8_t>& replies);

    uint32_t BaudRate() const { return baudRate_; }
    uint64_t Answered() const { return answered_; }
    sim::Camera& Camera() { return camera_; }

private:
    // The reply to one command (empty when none is due); may switch the baud rate after it.
    std::vector<uint8_t> Execute(const gencp::serial::Packet& command);
    uint16_t ReadMemory(uint64_t address, std::span<uint8_t> out);
    uint16_t WriteMemory(uint64_t address, std::span<const uint8_t> in);

    sim::Camera camera_;
    const std::string defaultModel_;
    gencp::serial::Decoder decoder_;
    uint32_t baudRate_;                    // CL_BAUDRATE_* bit
    std::optional<uint32_t> nextBaudRate_; // taken on once the acknowledge is out
    bool refuseBaudChange_ = false;
    uint64_t answered_ = 0;
    // The last reply, sent again when the host resends the same request.
    std::optional<uint16_t> lastRequestId_;
    std::vector<uint8_t> lastReply_;
};

} // namespace clsersim
