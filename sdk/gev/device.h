// The library's objects behind a device number: the control channel of one opened device and
// the stream channel it may have. The C calls of gev.h map a device number to these.
#pragma once

#include "sdk/gev/gev.h"

#include <cstdint>
#include <memory>
#include <string>

namespace gev {

// Where a device answers and which host interface reaches it.
struct Endpoint {
    uint32_t deviceAddress = 0; // host byte order
    uint16_t devicePort = 3956;
    uint32_t hostAddress = 0; // the interface address our sockets bind to (0: any)
};
// The endpoint of a record: its address, and the port (and address) of its endpoint text.
Endpoint EndpointOf(const GEV_DEVICE_RECORD& record);

// One opened device: a GVCP socket of its own, control privilege, and a heartbeat thread that
// keeps the privilege and notices a device that stops answering.
//
// Thread safety: every member may be called from any thread; commands are serialised on the
// channel's own lock (the heartbeat shares it).
class Control {
public:
    virtual ~Control() = default;

    // Opens the channel and takes privilege (`access`: 1 control, 2 exclusive).
    static GEV_STATUS Open(const Endpoint& endpoint, uint32_t access, GEV_MESSAGE_FN message,
                           std::unique_ptr<Control>* control);
    // One register read on a channel of its own, without privilege: whether the device at
    // `endpoint` answers, while another channel to it may be open (or dead).
    static GEV_STATUS Ping(const Endpoint& endpoint);

    // Register values in host byte order; `address` a multiple of 4.
    virtual GEV_STATUS ReadRegisters(uint32_t address, uint32_t count, uint32_t* values) = 0;
    virtual GEV_STATUS WriteRegisters(uint32_t address, uint32_t count, const uint32_t* values) = 0;
    // Bytes as they lie in the device; any length and alignment.
    virtual GEV_STATUS ReadMemory(uint32_t address, uint32_t length, void* buffer) = 0;
    virtual GEV_STATUS WriteMemory(uint32_t address, uint32_t length, const void* buffer) = 0;
    // The description through the first URL, read once and kept.
    virtual GEV_STATUS Description(const std::string** text) = 0;

    virtual const Endpoint& Peer() const = 0;
    // The heartbeat or a command found the device gone; every later command fails at once.
    virtual bool Lost() const = 0;

    // Messages to the open's message function, filtered by the mask.
    virtual void SetMessageMask(uint32_t mask) = 0;
    virtual void Message(uint32_t level, const char* format, ...)
        __attribute__((format(printf, 3, 4))) = 0;
};

// Stream channel 0 of one device, received on a UDP socket of ours straight into the
// registered ring buffers.
//
// Thread safety: WaitImage on one thread at a time; Stop and the destructor may be called from
// another thread and end a waiting WaitImage.
class Stream {
public:
    virtual ~Stream() = default;

    // Binds our socket on `hostAddress`:`hostPort` (0: any free port).
    static GEV_STATUS Open(Control& control, uint32_t hostAddress, uint16_t hostPort,
                           uint32_t channel, std::unique_ptr<Stream>* stream);

    virtual GEV_STATUS SetPacketDelay(uint32_t delay) = 0;
    virtual GEV_STATUS Setup(uint32_t* packetSize, uint32_t frameTimeoutMs, uint32_t socketBufferKB,
                             uint32_t resend) = 0;
    virtual GEV_STATUS RegisterBuffer(uint16_t index, void* payload, uint64_t capacity) = 0;
    virtual GEV_STATUS Start(uint32_t frames, uint32_t payloadSize) = 0;
    virtual GEV_STATUS Stop() = 0;
    virtual GEV_STATUS WaitImage(GEV_IMAGE_INFO* info, uint8_t* index, uint32_t timeoutMs) = 0;
    virtual GEV_STATUS ReleaseImage(uint8_t index) = 0;
    virtual GEV_STATUS Statistics(GEV_STREAM_STATISTICS* statistics) = 0;
};

} // namespace gev
