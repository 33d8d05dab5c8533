// GVSP on the tests' side: packets from a UDP socket, decoded, and blocks put together from them.
#pragma once

#include "gvcp_client.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace gevtest {

struct Packet {
    proto::GvspHeader header;
    std::vector<uint8_t> bytes; // the whole datagram
    uint16_t fromPort = 0;
    std::span<const uint8_t> Body() const {
        return std::span(bytes).subspan(proto::kGvspHeaderSize);
    }
};

// Packets until `done` says so or `timeoutMs` passes (datagrams that are no GVSP are skipped).
inline std::vector<Packet> ReceivePackets(const UdpSocket& socket,
                                          const std::function<bool(const Packet&)>& done,
                                          int timeoutMs) {
    std::vector<Packet> packets;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return packets;
        uint16_t from = 0;
        auto bytes = socket.Receive(static_cast<int>(left.count()), &from);
        if (!bytes) return packets;
        auto header = proto::DecodeGvspHeader(*bytes);
        if (!header) continue;
        packets.push_back({*header, std::move(*bytes), from});
        if (done(packets.back())) return packets;
    }
}

// One block as it arrived: the leader, the trailer, payload packets by id.
struct Assembled {
    std::optional<proto::ImageLeader> leader;
    std::optional<proto::ImageTrailer> trailer;
    uint32_t trailerId = 0;
    std::map<uint32_t, std::vector<uint8_t>> payload;

    void Add(const Packet& p) {
        switch (p.header.format) {
        case proto::PacketFormat::Leader:
            leader = proto::DecodeLeader(p.Body());
            break;
        case proto::PacketFormat::Trailer:
            trailer = proto::DecodeTrailer(p.Body());
            trailerId = p.header.packetId;
            break;
        case proto::PacketFormat::Payload:
            payload[p.header.packetId].assign(p.Body().begin(), p.Body().end());
            break;
        }
    }
    // Payload packet ids 1..count that have not come.
    std::vector<uint32_t> Missing(uint32_t count) const {
        std::vector<uint32_t> ids;
        for (uint32_t id = 1; id <= count; ++id)
            if (!payload.count(id)) ids.push_back(id);
        return ids;
    }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out;
        for (const auto& [id, data] : payload)
            out.insert(out.end(), data.begin(), data.end());
        return out;
    }
};

} // namespace gevtest
