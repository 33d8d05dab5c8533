// GVSP reassembly without sockets: the ring of registered buffers, and the logic that places
// stream packets into them, asks for lost packets again and hands out finished blocks in block
// order. The stream's receiver thread feeds it; tests and the fuzz target feed it directly.
#pragma once

#include "sdk/gev/gev.h"
#include "sdk/gev/protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace gev {

// One registered buffer; capacity 0 marks an index nobody registered.
struct RingBuffer {
    uint8_t* data = nullptr;
    uint64_t capacity = 0;
};

// A finished block: the buffer it lies in and what the caller is told about it.
struct Image {
    uint8_t index = 0;
    GEV_STATUS status = GEV_STATUS_SUCCESS; // or GEV_STATUS_IMAGE_INCOMPLETE
    GEV_IMAGE_INFO info{};
};

// The ring: which buffer is free, being filled, waiting to be handed out or handed out, and
// the images waiting in block order. Not thread-safe; the stream guards it with its lock.
// Blocks take buffers in ring order, skipping those being filled or waiting; a handed-out
// buffer is taken again when the ring comes round to it, a released one likewise.
class Ring {
public:
    enum class State : uint8_t { Free, Filling, Ready, HandedOut };

    // Every registered buffer free, no image waiting, the ring at its first buffer.
    void Reset(std::span<const RingBuffer> buffers);
    // The next buffer in ring order that no block fills and no image waits in, now Filling;
    // -1 when there is none.
    int Take();
    // A filled buffer's image joins the queue (Filling → Ready).
    void Finish(const Image& image);
    // The oldest waiting image (Ready → HandedOut); false when none waits.
    bool Pop(Image* image);
    // A handed-out buffer is free at once. False for an index that is not handed out.
    bool Release(uint8_t index);

    size_t Waiting() const { return count_; }
    State StateOf(size_t index) const { return states_[index]; }

private:
    std::vector<State> states_;
    std::vector<bool> registered_;
    std::vector<Image> queue_; // circular, one place per buffer
    size_t head_ = 0, count_ = 0;
    size_t cursor_ = 0;
};

// What the reassembly needs from its owner. Called on the feeding thread.
class ReassemblyHost {
public:
    virtual ~ReassemblyHost() = default;
    // A buffer for a new block (Ring::Take under the owner's lock), or -1.
    virtual int TakeBuffer() = 0;
    // A block is finished, in block order.
    virtual void Finish(const Image& image) = 0;
    // Sends PACKETRESEND for packets first..last of block `blockId`.
    virtual void Resend(uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket) = 0;
};

struct ReassemblyConfig {
    uint32_t packetSize = 1500;    // SCPS: the whole IP datagram of a full payload packet
    uint32_t frameTimeoutMs = 500; // a block silent this long with packets missing is given up
    bool resend = true;
    uint64_t payloadSize = 0; // bytes an image is expected to take (0: unknown)
    uint32_t frames = 0;      // blocks to receive before ignoring the rest (0: no limit)
};

// Counters of everything the reassembly saw. The first seven feed GEV_STREAM_STATISTICS.
struct ReassemblyCounters {
    uint64_t completed = 0, incomplete = 0, resendRequests = 0, resentPackets = 0, lostPackets = 0,
             overruns = 0, bytes = 0;
    uint64_t malformed = 0;    // short, oversize, extended-id, undecodable leader or trailer
    uint64_t beyondBuffer = 0; // payload that would lie outside its buffer; too-large leaders
    uint64_t duplicates = 0;   // packets already placed
    uint64_t stale = 0;        // packets of blocks not (or no longer) being received
    uint64_t lostFrames = 0;   // blocks of which no packet came: skipped block ids
};

// Where the receiver should let the kernel put the body of an expected packet.
struct Slot {
    uint16_t blockId = 0;
    uint32_t packetId = 0;
    uint8_t* data = nullptr;
    size_t length = 0;
};

// Places GVSP packets into the ring's buffers.
//
// A block begins with its first packet that arrives (normally the leader) and takes the next
// ring buffer; with none free it is dropped and counted as an overrun. Payload packet k lies
// at (k - 1) × (packet size - 36); nothing is ever written outside [data, data + capacity).
// Gaps in the packet ids (and a missing trailer once the block has gone quiet or a newer one
// has begun) are asked for again, immediately and then a few more times; a block silent for
// frameTimeoutMs with packets still missing, or overtaken by too many newer blocks, is handed
// out as incomplete. Blocks are handed out in block order (16-bit ids that wrap).
//
// Single-threaded: one thread feeds packets, ticks and predicts.
class Reassembly {
public:
    static constexpr size_t kMaxInFlight = 16;
    static constexpr uint32_t kResendRounds = 3; // repeats after the first request
    static constexpr size_t kMaxRangesPerRound = 32;

    explicit Reassembly(ReassemblyHost& host) : host_(host) {}

    // A new acquisition over `buffers` (indexed by ring index; capacity 0: none). Drops what
    // was in flight; the counters go on. Allocates; nothing later does.
    void Start(const ReassemblyConfig& config, std::span<const RingBuffer> buffers);
    // Forgets every block in flight without handing it out (the owner resets the ring).
    void Clear();

    // One datagram as it came: GVSP header and body.
    void Packet(std::span<const uint8_t> datagram, int64_t nowMs);
    // A decoded header and its body. When the body already lies where the packet belongs (a
    // Slot the receiver filled), nothing is copied.
    void Packet(const proto::GvspHeader& header, std::span<const uint8_t> body, int64_t nowMs);
    // A datagram that is no GVSP packet of ours (short, truncated, undecodable).
    void Malformed() { ++counters_.malformed; }

    // Repeats resend requests and gives up blocks whose time is over.
    void Tick(int64_t nowMs);
    // When Tick has something to do next (INT64_MAX: nothing pending).
    int64_t NextDeadline() const;

    // Where the next packets of the newest block should land, as far as they fit its buffer;
    // fills up to out.size() slots and returns how many. Every slot is a place no packet has
    // been written to yet.
    size_t Predict(std::span<Slot> out) const;

    const ReassemblyCounters& Counters() const { return counters_; }
    size_t BodySize() const { return bodySize_; }
    size_t InFlight() const { return inFlight_; }

private:
    struct Block {
        uint16_t id = 0;
        int buffer = -1;
        uint8_t* data = nullptr;
        uint64_t capacity = 0;
        uint32_t maxPayloadId = 0; // the last payload id that fits the buffer
        uint32_t received = 0;     // distinct packet ids placed
        int64_t highestSeen = -1;  // highest packet id seen, placed or not
        uint32_t trailerId = 0;    // 0: no trailer yet
        bool leader = false;
        bool truncated = false; // a leader or packet claimed more than the buffer holds
        bool tailLost = false;  // the trailer is overdue: ask for the tail as well
        uint64_t payloadEnd = 0;
        uint64_t expectedBytes = 0;
        proto::ImageLeader info;
        uint32_t trailerSizeY = 0;
        uint16_t status = 0;
        int64_t lastPacketMs = 0;
        int64_t nextResendMs = 0; // 0: nothing asked for yet
        uint32_t rounds = 0;
        std::vector<uint64_t> bits; // placed packet ids, sized at Start
    };

    Block* Find(uint16_t blockId);
    Block* Begin(const proto::GvspHeader& header, int64_t nowMs);
    bool IsRecent(uint16_t blockId) const;
    void Remember(uint16_t blockId);
    void CountSkipped(uint16_t blockId);
    void Seen(Block& block, uint32_t packetId, bool resent, int64_t nowMs);
    bool Mark(Block& block, uint32_t packetId);
    bool Has(const Block& block, uint32_t packetId) const;
    void OnLeader(Block& block, const proto::ImageLeader& leader, bool resent, int64_t nowMs);
    void OnPayload(Block& block, uint32_t packetId, std::span<const uint8_t> body, bool resent,
                   int64_t nowMs);
    void OnTrailer(Block& block, uint32_t packetId, const proto::ImageTrailer& trailer, bool resent,
                   int64_t nowMs);
    bool Settled(const Block& block) const;
    uint64_t LastExpectedId(const Block& block) const;
    void RequestRange(Block& block, uint32_t first, uint32_t last);
    void RequestTail(Block& block, int64_t nowMs);
    void RequestMissing(Block& block);
    void ScheduleRepeat(Block& block, int64_t nowMs);
    void FinishFront();
    void DeliverSettled();
    Block& Front() { return slots_[order_[front_]]; }
    Block& At(size_t position) { return slots_[order_[(front_ + position) % kMaxInFlight]]; }
    const Block& At(size_t position) const {
        return slots_[order_[(front_ + position) % kMaxInFlight]];
    }

    ReassemblyHost& host_;
    ReassemblyConfig config_;
    std::vector<RingBuffer> buffers_;
    size_t bodySize_ = 0;
    size_t maxInFlight_ = kMaxInFlight;
    int64_t resendIntervalMs_ = 0;

    std::array<Block, kMaxInFlight> slots_;
    std::array<size_t, kMaxInFlight> order_{}; // slot of each block in flight, oldest first
    std::array<bool, kMaxInFlight> used_{};
    size_t front_ = 0, inFlight_ = 0;

    bool anyBlock_ = false;
    uint16_t newest_ = 0; // the newest block id begun (or dropped)
    std::array<uint16_t, 32> recent_{};
    size_t recentCount_ = 0, recentNext_ = 0;
    uint64_t begun_ = 0; // blocks begun or dropped since Start (for the frame limit)

    ReassemblyCounters counters_;
};

} // namespace gev
