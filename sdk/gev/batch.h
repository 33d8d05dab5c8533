// The messages of one recvmmsg call. Each message's GVSP header goes to a small array of its
// own and its body straight to the place in a ring buffer where the reassembly expects the
// packet (or, with no expectation, to scratch memory). After the call, a body that landed in a
// place meant for another packet is moved to scratch memory before anything is placed, so no
// packet's bytes overwrite another's.
#pragma once

#include "sdk/gev/reassembly.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace gev {

class PacketBatch {
public:
    static constexpr size_t kMessages = 64;
    // Room past a full body, so an oversize datagram still fits and is seen as one.
    static constexpr size_t kSlack = 64;

    // Scratch memory for bodies of `bodySize` bytes (packet size - 36). Allocates.
    void Allocate(size_t bodySize);
    // Points every message at the next places the reassembly expects packets in.
    void Aim(const Reassembly& reassembly);
    mmsghdr* Messages() { return messages_.data(); }

    // Hands the first `count` received messages to the reassembly in order; those whose
    // source address is not `source` (network byte order) are dropped and counted in *foreign.
    void Deliver(Reassembly& reassembly, size_t count, in_addr_t source, int64_t nowMs,
                 uint64_t* foreign);

    // What the kernel does for message `index` when `datagram` arrives from `source`: scatter
    // its bytes over the message's pieces, cut at their end. For tests and the fuzz target.
    void Land(size_t index, std::span<const uint8_t> datagram, in_addr_t source);

    // Bodies the kernel put where they belong, so nothing had to copy them.
    uint64_t InPlace() const { return inPlace_; }

private:
    uint8_t* Scratch(size_t index) { return scratch_.data() + index * scratchSize_; }

    size_t scratchSize_ = 0;
    size_t aimed_ = 0; // messages with a slot in a ring buffer
    uint64_t inPlace_ = 0;
    std::vector<uint8_t> scratch_;
    std::array<std::array<uint8_t, proto::kGvspHeaderSize>, kMessages> headers_{};
    std::array<Slot, kMessages> slots_{};
    std::array<iovec, kMessages * 3> pieces_{};
    std::array<sockaddr_in, kMessages> sources_{};
    std::array<mmsghdr, kMessages> messages_{};
    // Between the two passes of Deliver.
    std::array<proto::GvspHeader, kMessages> decoded_{};
    std::array<std::span<const uint8_t>, kMessages> bodies_{};
    std::array<bool, kMessages> usable_{};
};

} // namespace gev
