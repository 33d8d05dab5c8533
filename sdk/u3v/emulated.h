// The emulated USB3 Vision transport: the simulated camera behind USB pipes.
//
// The device side answers GenCP commands from the camera's memory (plus its own SBRM and
// SIRM), and sends leader, payload and trailer transfers on the stream pipe, rendering the
// payload straight into the host's transfer buffer. Tests reach the devices through Devices()
// to inject faults.
#pragma once

#include "sdk/u3v/protocol.h"
#include "sdk/u3v/transport.h"
#include "sim/camera.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hwthread.h"

namespace u3v::emu {

// Each count is how many of the next acknowledges (or frames, or transfers) get the fault.
struct ControlFaults {
    int wrongPrefix = 0;
    int wrongAckId = 0;
    int wrongRequestId = 0;
    int shortAck = 0;    // cut to fewer bytes than a header
    int oversizeAck = 0; // carries more data than the command asked for
    int dropAck = 0;     // never answered
    int pendingAcks = 0; // commands answered first by a pending acknowledge
    int pendingOnly = 0; // commands answered by pending acknowledges without end, never for real
    uint16_t pendingTimeoutMs = 50; // what a pending acknowledge asks for; pendingOnly sends one
                                    // each half of it
    uint32_t ackDelayMs = 0; // the real acknowledge of a pending command comes this much later
};

struct StreamFaults {
    int badLeaderPrefix = 0;
    int leaderSizeTooLarge = 0; // leader size field larger than the transfer
    int dropPayload = 0;        // frames whose payload never comes (leader, then trailer)
    int shortPayload = 0;       // frames that lose their last bytes
    int oversizePayload = 0;    // frames that carry more payload than the host configured
    int trailerBlockIdMismatch = 0;
    int trailerPayloadTooLarge = 0; // trailer claims more valid bytes than were sent
    int badTrailerPrefix = 0;
    int stall = 0;             // stream transfers that fail with a halted endpoint
    int dropFrames = 0;        // frames the device never sends
    uint32_t frameDelayMs = 0; // every frame comes this much later (a stalling device)
};

inline constexpr uint64_t kSbrmAddress = 0x00010000;
inline constexpr uint64_t kSirmAddress = 0x00020000;
inline constexpr uint32_t kMaxCommandTransfer = 1024;
inline constexpr uint32_t kMaxAckTransfer = 1024;
inline constexpr uint32_t kAlignment = 1024; // SuperSpeed bulk packet size

class EmulatedDevice {
public:
    explicit EmulatedDevice(int index);

    sim::Camera& Camera() { return camera_; }
    DeviceEntry Entry() const;
    const std::string& Path() const { return path_; }

    void SetControlFaults(const ControlFaults& faults);
    void SetStreamFaults(const StreamFaults& faults);
    // A disconnected device fails every transfer until it is connected again.
    void SetConnected(bool connected);
    bool Connected() const { return connected_; }
    // Number of GenCP commands the device has answered (for tests of splitting).
    uint64_t CommandCount() const { return commandCount_; }
    uint64_t LargestCommand() const { return largestCommand_; }

    // Device side of the pipes (called by the emulated transport).
    TransferResult ControlOut(std::span<const uint8_t> bytes);
    TransferResult ControlIn(std::span<uint8_t> buffer, size_t* received, uint32_t timeoutMs);
    TransferResult StreamIn(std::span<uint8_t> buffer, size_t* received, uint32_t timeoutMs);
    TransferResult ClearStreamHalt();
    void CancelStream();
    void ResetStream(); // the host opened or closed its stream interface

private:
    struct PendingReply {
        std::chrono::steady_clock::time_point ready;
        std::vector<uint8_t> bytes;
    };
    uint16_t Execute(const proto::Command& cmd, std::vector<uint8_t>& data)
        TARSEL_REQUIRES(controlMutex_);
    uint16_t ReadMemory(uint64_t address, std::span<uint8_t> out) TARSEL_REQUIRES(controlMutex_);
    uint16_t WriteMemory(uint64_t address, std::span<const uint8_t> in)
        TARSEL_REQUIRES(controlMutex_);
    uint16_t EnableStream(bool enable) TARSEL_REQUIRES(controlMutex_);
    TransferResult SendLeader(std::span<uint8_t> buffer, size_t* received,
                              std::chrono::steady_clock::time_point deadline)
        TARSEL_REQUIRES(streamMutex_);
    TransferResult SendTrailer(std::span<uint8_t> buffer, size_t* received)
        TARSEL_REQUIRES(streamMutex_);

    const std::string path_;
    sim::Camera camera_;
    std::atomic<bool> connected_{true};
    std::atomic<uint64_t> commandCount_{0};
    std::atomic<uint64_t> largestCommand_{0};

    tarsel::Mutex controlMutex_; // control faults, the reply queue and the SIRM
    tarsel::ConditionVariable replyReady_;
    ControlFaults controlFaults_ TARSEL_GUARDED_BY(controlMutex_);
    std::deque<PendingReply> replies_ TARSEL_GUARDED_BY(controlMutex_);
    // The command a pendingOnly fault keeps answering "pending" until the next command comes.
    std::optional<uint16_t> endlessRequest_ TARSEL_GUARDED_BY(controlMutex_);
    std::chrono::steady_clock::time_point nextPending_ TARSEL_GUARDED_BY(controlMutex_);
    uint8_t sirm_[proto::sirm::Size] TARSEL_GUARDED_BY(controlMutex_) = {};
    std::atomic<bool> streamEnabled_{false};

    tarsel::Mutex streamMutex_; // the stream state below; held for one transfer
    StreamFaults streamFaults_ TARSEL_GUARDED_BY(streamMutex_);
    std::atomic<bool> cancelled_{false};
    enum class Phase {
        Leader,
        Payload,
        Trailer
    } phase_ TARSEL_GUARDED_BY(streamMutex_) = Phase::Leader;
    sim::Camera::Frame frame_ TARSEL_GUARDED_BY(streamMutex_);
    uint64_t payloadTotal_ TARSEL_GUARDED_BY(streamMutex_) = 0; // bytes this frame sends
    uint64_t payloadSent_ TARSEL_GUARDED_BY(streamMutex_) = 0;
    bool trailerBlockIdFault_ TARSEL_GUARDED_BY(streamMutex_) = false;
    bool trailerSizeFault_ TARSEL_GUARDED_BY(streamMutex_) = false;
    int halted_ TARSEL_GUARDED_BY(streamMutex_) = 0;
};

// The emulated devices TARSEL_SIMULATE asks for, created on first use and then kept for the
// life of the process (as cameras stay plugged in). Empty without the variable.
std::vector<std::shared_ptr<EmulatedDevice>> Devices();

} // namespace u3v::emu
