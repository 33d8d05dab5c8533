// Hand-made GVSP: the packets of an image block built with the codecs, and ring buffers with
// guard bytes before and after each, so a test sees any write outside a buffer.
#pragma once

#include "sdk/gev/protocol.h"
#include "sdk/gev/reassembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace gvsp {

using Packet = std::vector<uint8_t>;
namespace proto = gev::proto;

constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kMono16 = 0x01100007;

struct Frame {
    uint16_t blockId = 1;
    uint32_t packetSize = 1500; // SCPS
    uint32_t width = 64, height = 48;
    uint32_t pixelFormat = kMono8;
    uint64_t timestamp = 0x0102030405060708;

    size_t BodySize() const { return packetSize - proto::kPacketOverhead; }
    size_t Bytes() const { return size_t{width} * height * ((pixelFormat >> 16) & 0xFF) / 8; }
    uint32_t PayloadPackets() const {
        return static_cast<uint32_t>((Bytes() + BodySize() - 1) / BodySize());
    }
    uint32_t TrailerId() const { return PayloadPackets() + 1; }
};

// Image bytes that differ from block to block and from byte to byte.
inline std::vector<uint8_t> Pixels(const Frame& f) {
    std::vector<uint8_t> pixels(f.Bytes());
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + f.blockId * 13);
    return pixels;
}

inline Packet Header(uint16_t blockId, proto::PacketFormat format, uint32_t packetId,
                     uint16_t status = 0) {
    Packet p(proto::kGvspHeaderSize);
    proto::EncodeGvspHeader({status, blockId, format, packetId}, p);
    return p;
}

inline Packet Leader(const Frame& f, uint16_t status = 0) {
    proto::ImageLeader l;
    l.timestamp = f.timestamp;
    l.pixelFormat = f.pixelFormat;
    l.sizeX = f.width;
    l.sizeY = f.height;
    l.offsetX = 2;
    l.offsetY = 3;
    return proto::EncodeLeader({status, f.blockId, proto::PacketFormat::Leader, 0}, l);
}

inline Packet Trailer(const Frame& f, uint16_t status = 0) {
    proto::ImageTrailer t;
    t.sizeY = f.height;
    return proto::EncodeTrailer({status, f.blockId, proto::PacketFormat::Trailer, f.TrailerId()},
                                t);
}

inline Packet Payload(uint16_t blockId, uint32_t packetId, std::span<const uint8_t> data,
                      uint16_t status = 0) {
    Packet p = Header(blockId, proto::PacketFormat::Payload, packetId, status);
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// Payload packet `id` (1-based) of a frame.
inline Packet Payload(const Frame& f, const std::vector<uint8_t>& pixels, uint32_t id,
                      uint16_t status = 0) {
    const size_t offset = (id - 1) * f.BodySize();
    const size_t n = std::min(f.BodySize(), pixels.size() - offset);
    return Payload(f.blockId, id, std::span(pixels).subspan(offset, n), status);
}

// Leader, payload packets 1 … n, trailer: index i is packet id i.
inline std::vector<Packet> Packets(const Frame& f, const std::vector<uint8_t>& pixels) {
    std::vector<Packet> packets{Leader(f)};
    for (uint32_t id = 1; id <= f.PayloadPackets(); ++id)
        packets.push_back(Payload(f, pixels, id));
    packets.push_back(Trailer(f));
    return packets;
}

inline Packet Resent(Packet p) {
    p[0] = GEV_STATUS_PACKET_RESEND >> 8;
    p[1] = GEV_STATUS_PACKET_RESEND & 0xFF;
    return p;
}

// Ring buffers in one allocation, each between guard bytes.
class GuardedBuffers {
public:
    static constexpr size_t kGuard = 512;
    static constexpr uint8_t kGuardByte = 0xA5;

    GuardedBuffers(size_t count, size_t capacity)
        : count_(count), capacity_(capacity), memory_(count * (capacity + kGuard) + kGuard) {
        std::fill(memory_.begin(), memory_.end(), kGuardByte);
        for (size_t i = 0; i < count; ++i)
            std::fill_n(Buffer(i), capacity, 0);
    }
    uint8_t* Buffer(size_t i) { return memory_.data() + kGuard + i * (capacity_ + kGuard); }
    size_t Capacity() const { return capacity_; }
    std::vector<gev::RingBuffer> Ring() {
        std::vector<gev::RingBuffer> ring;
        for (size_t i = 0; i < count_; ++i)
            ring.push_back({Buffer(i), capacity_});
        return ring;
    }
    // Every byte outside the buffers still holds the guard value.
    void ExpectGuardsIntact() {
        for (size_t i = 0; i <= count_; ++i) {
            const uint8_t* guard = memory_.data() + i * (capacity_ + kGuard);
            for (size_t k = 0; k < kGuard; ++k)
                ASSERT_EQ(guard[k], kGuardByte)
                    << "written outside the buffers: guard " << i << " byte " << k;
        }
    }
    std::vector<uint8_t> Contents(size_t i, size_t length) {
        return {Buffer(i), Buffer(i) + length};
    }

private:
    size_t count_, capacity_;
    std::vector<uint8_t> memory_;
};

} // namespace gvsp
