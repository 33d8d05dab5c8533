// The emulated GigE Vision camera: the simulated camera behind a GVCP server and a GVSP sender
// on UDP, bound to 127.0.0.1 only.
//
// The GVCP side answers discovery, FORCEIP, register and memory commands from its own
// bootstrap registers (below 0x10000) and the camera's memory (above), enforces control
// privilege with the heartbeat time-out, and serves its description through the first URL.
// The GVSP side sends leader, payload and trailer packets of every frame to the stream
// channel's destination, keeps recent blocks for PACKETRESEND, and can drop, duplicate and
// reorder packets on purpose.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/camera.h"

namespace gev::emu {

struct StreamFaults {
    double lossPercent = 0;      // packets dropped at random on first sending
    double duplicatePercent = 0; // packets sent twice
    double reorderPercent = 0;   // packets held back and sent after the next one
    bool ignoreResend = false;   // PACKETRESEND commands are not answered
    int dropLeaders = 0;         // the next n blocks lose their leader (not resent)
    int dropTrailers = 0;        // the next n blocks lose their trailer (not resent)
    int oversizeLeaders = 0;     // the next n leaders announce a larger image than they carry
    int strayPackets = 0;        // the next n blocks also get packets with foreign block ids
    uint32_t seed = 1;           // of the random faults, so a run can be repeated
};

struct ControlFaults {
    int dropAcks = 0;    // the next n commands are not answered
    int wrongAckIds = 0; // the next n acknowledges carry another id first
    int pendingAcks = 0; // the next n commands are answered by a PENDING_ACK first
    bool silent = false; // answers nothing at all (a camera that disappeared)
};

struct Counters {
    uint64_t framesSent = 0;
    uint64_t packetsSent = 0;
    uint64_t packetsDropped = 0; // on purpose
    uint64_t resendRequests = 0;
    uint64_t packetsResent = 0;
    uint64_t forceIps = 0;
};

class EmulatedCamera {
public:
    // `index` as for sim::Camera; `gvcpPort` 0 takes a free port (in-process cameras),
    // 3956 serves as a real camera does.
    explicit EmulatedCamera(int index, uint16_t gvcpPort = 0);
    ~EmulatedCamera();
    EmulatedCamera(const EmulatedCamera&) = delete;
    EmulatedCamera& operator=(const EmulatedCamera&) = delete;

    // False when the sockets could not be bound (for example the port is taken).
    bool Running() const;
    uint16_t Port() const;
    uint32_t Address() const; // 127.0.0.1, or what FORCEIP set (still answered on loopback)
    sim::Camera& Camera();

    void SetStreamFaults(const StreamFaults& faults);
    void SetControlFaults(const ControlFaults& faults);
    Counters GetCounters() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The emulated cameras TARSEL_SIMULATE asks for ("gige", "gige:2"), started on first use and
// kept for the life of the process. Empty without the variable.
std::vector<std::shared_ptr<EmulatedCamera>> Devices();

} // namespace gev::emu
