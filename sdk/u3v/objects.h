// The objects behind the library's handles.
#pragma once

#include "sdk/u3v/protocol.h"
#include "sdk/u3v/transport.h"
#include "sdk/u3v/u3v.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "hwthread.h"

// Where messages of a device go.
struct U3vLog {
    U3V_LOG_CALLBACK callback = nullptr;
    uint32_t mask = 0;
    void Write(uint32_t level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
};

struct U3vDevice {
    std::shared_ptr<u3v::Transport> transport;
    u3v::DeviceEntry entry;
    U3vLog log;
};

// The control channel: GenCP read and write memory with request ids, pending acknowledges
// and the device's transfer limits.
struct U3vControl {
public:
    using Clock = std::chrono::steady_clock;
    // However slowly a device answers (one late acknowledge after another, or "pending" without
    // end), reading its description gives up after this long and the open fails.
    static constexpr std::chrono::milliseconds kDescriptionReadBound = std::chrono::seconds(30);

    // `device` names the device in messages (its path).
    U3vControl(std::shared_ptr<u3v::Transport> transport, U3vLog log, std::string device);

    // Reads the bootstrap registers: response time, transfer limits, SIRM address.
    U3V_STATUS Open();
    // A read gives GENCP_MSG_TIMEOUT once `deadline` has passed, whatever the device asks for.
    U3V_STATUS Read(uint64_t address, std::span<uint8_t> out,
                    Clock::time_point deadline = Clock::time_point::max());
    U3V_STATUS Write(uint64_t address, std::span<const uint8_t> in);
    U3V_STATUS Read32(uint64_t address, uint32_t& value,
                      Clock::time_point deadline = Clock::time_point::max());
    U3V_STATUS Read64(uint64_t address, uint64_t& value,
                      Clock::time_point deadline = Clock::time_point::max());
    U3V_STATUS Write32(uint64_t address, uint32_t value);
    // The whole read, manifest included, stays within the description read bound.
    U3V_STATUS ReadXml(uint32_t entry, const char** text, uint32_t* length);

    uint64_t SirmAddress() const { return sirmAddress_; }
    uint32_t StreamChannels() const { return streamChannels_; }
    const U3vLog& Log() const { return log_; }
    // Tests shorten the bound instead of waiting for it.
    void SetDescriptionReadBound(std::chrono::milliseconds bound) { descriptionBound_ = bound; }

private:
    U3V_STATUS Transact(std::span<const uint8_t> command, uint16_t requestId, uint16_t expectedAck,
                        u3v::proto::Ack& ack, Clock::time_point deadline) TARSEL_REQUIRES(mutex_);
    U3V_STATUS ReadChunk(uint64_t address, std::span<uint8_t> out, Clock::time_point deadline)
        TARSEL_REQUIRES(mutex_);
    U3V_STATUS WriteChunk(uint64_t address, std::span<const uint8_t> in) TARSEL_REQUIRES(mutex_);

    std::shared_ptr<u3v::Transport> transport_;
    U3vLog log_;
    const std::string device_;
    std::chrono::milliseconds descriptionBound_ = kDescriptionReadBound;
    // Set by Open before the handle is handed out, read without the lock afterwards.
    uint64_t sirmAddress_ = 0;
    uint32_t streamChannels_ = 0;
    tarsel::Mutex mutex_; // one transaction at a time
    uint16_t requestId_ TARSEL_GUARDED_BY(mutex_) = 0;
    uint32_t maxCommand_ TARSEL_GUARDED_BY(mutex_) = 128; // safe limits until the SBRM is read
    uint32_t maxAck_ TARSEL_GUARDED_BY(mutex_) = 128;
    uint32_t responseTimeMs_ TARSEL_GUARDED_BY(mutex_) = 200;
    std::vector<uint8_t> ackBuffer_ TARSEL_GUARDED_BY(mutex_);
    std::string xml_ TARSEL_GUARDED_BY(mutex_); // the text U3V_ReadXml hands out
};

struct U3vStream {
public:
    U3vStream(std::shared_ptr<u3v::Transport> transport, std::shared_ptr<U3vControl> control);
    ~U3vStream();

    U3V_STATUS Start(uint32_t frames);
    U3V_STATUS Stop(uint32_t* delivered, uint32_t* lost);
    U3V_STATUS GetImage(uint8_t* payload, uint64_t capacity, uint32_t timeoutMs,
                        U3V_IMAGE_INFO* info);
    U3V_STATUS GetImage(uint8_t* payload, uint32_t timeoutMs, U3V_IMAGE_INFO* info);
    uint32_t TransferSize() const { return transferSize_; }
    U3V_STATUS SetTransferSize(uint32_t size);
    void Cancel();
    // Read without the acquisition lock, so a caller never waits for an image.
    void Statistics(U3V_STREAM_STATISTICS* out) const;

private:
    // An image that arrived broken or short; `known`: its leader was read, so the next block-id
    // gap does not count it again.
    void Broken(bool known) TARSEL_REQUIRES(mutex_);
    void SeeBlock(uint64_t blockId) TARSEL_REQUIRES(mutex_);
    U3V_STATUS ReadLeader(u3v::proto::Leader& leader,
                          std::chrono::steady_clock::time_point deadline) TARSEL_REQUIRES(mutex_);
    U3V_STATUS StreamError(u3v::TransferResult result, bool midFrame) TARSEL_REQUIRES(mutex_);

    std::shared_ptr<u3v::Transport> transport_;
    std::shared_ptr<U3vControl> control_;
    std::atomic<uint32_t> transferSize_{0x20000};
    std::atomic<bool> stopping_{false};

    tarsel::Mutex mutex_; // the acquisition state below; held through one GetImage
    bool running_ TARSEL_GUARDED_BY(mutex_) = false;
    uint32_t framesLeft_ TARSEL_GUARDED_BY(mutex_) = 0;
    uint32_t delivered_ TARSEL_GUARDED_BY(mutex_) = 0;
    uint32_t lost_ TARSEL_GUARDED_BY(mutex_) = 0;
    // The pipe position is unknown: skip to the next leader.
    bool resync_ TARSEL_GUARDED_BY(mutex_) = false;
    bool haveLastBlock_ TARSEL_GUARDED_BY(mutex_) = false;
    uint64_t lastBlockId_ TARSEL_GUARDED_BY(mutex_) = 0;
    // Broken images whose block id was never read: part of the next block-id gap.
    uint64_t brokenUnread_ TARSEL_GUARDED_BY(mutex_) = 0;
    std::atomic<uint64_t> completed_{0}, incomplete_{0}, lostFrames_{0};
    uint64_t payloadSize_ TARSEL_GUARDED_BY(mutex_) = 0;
    uint32_t alignment_ TARSEL_GUARDED_BY(mutex_) = 1024;
    u3v::proto::TransferPlan plan_ TARSEL_GUARDED_BY(mutex_);
    std::vector<uint8_t> leaderBuffer_ TARSEL_GUARDED_BY(mutex_);
    std::vector<uint8_t> trailerBuffer_ TARSEL_GUARDED_BY(mutex_);
    std::vector<uint8_t> scratch_ TARSEL_GUARDED_BY(mutex_);
};
