// The GVSP reassembly and the receiver's batch fed by the fuzzer. The input chooses the packet
// size, the ring and the resend mode, then a sequence of steps: raw datagrams, packets built
// from a few bytes (so the fuzzer reaches whole blocks quickly), clock steps, the consumer
// taking and giving back images, and batches landed as the kernel would. Whatever comes, no
// byte outside the ring buffers changes and every image handed out lies within its buffer.
#include "sdk/gev/batch.h"
#include "sdk/gev/protocol.h"
#include "sdk/gev/reassembly.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

namespace proto = gev::proto;

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;
constexpr uint32_t kPacketSizes[] = {576, 700, 1500, 4000, 9000, 40, 37};
constexpr uint32_t kPixelFormats[] = {0x01080001, 0x01100007, 0x010C0006, 0x02180014, 0};

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    std::span<const uint8_t> Bytes(size_t n) {
        n = std::min(n, size_ - std::min(pos_, size_));
        std::span<const uint8_t> s(data_ + pos_, n);
        pos_ += n;
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

class Host : public gev::ReassemblyHost {
public:
    int TakeBuffer() override { return ring.Take(); }
    void Finish(const gev::Image& image) override { ring.Finish(image); }
    void Resend(uint16_t, uint32_t first, uint32_t last) override {
        if (first > last) __builtin_trap(); // a request names a range
    }
    gev::Ring ring;
};

struct Memory {
    Memory(size_t count, size_t capacity) : capacity(capacity) {
        bytes.assign(count * (capacity + kGuard) + kGuard, kGuardByte);
        for (size_t i = 0; i < count; ++i)
            ring.push_back({bytes.data() + kGuard + i * (capacity + kGuard), capacity});
    }
    void Check() const {
        for (size_t i = 0; i <= ring.size(); ++i)
            for (size_t k = 0; k < kGuard; ++k)
                if (bytes[i * (capacity + kGuard) + k] != kGuardByte) __builtin_trap();
    }
    size_t capacity;
    std::vector<uint8_t> bytes;
    std::vector<gev::RingBuffer> ring;
};

// A packet from a few bytes: format, block near the current one, packet id, body.
std::vector<uint8_t> Build(Input& in, uint16_t& block, size_t bodySize) {
    const uint8_t kind = in.Byte();
    const uint8_t b = in.Byte();
    const uint16_t id = static_cast<uint16_t>(block + (b % 8) - 2);
    if (b & 0x80) block = id;
    const uint32_t packetId = in.Word() % 600;
    proto::GvspHeader h;
    h.blockId = id;
    h.packetId = packetId;
    h.status = (kind & 4) ? GEV_STATUS_PACKET_RESEND : ((kind & 8) ? 0x800D : 0);
    std::vector<uint8_t> packet;
    switch (kind & 3) {
    case 0: {
        proto::ImageLeader l;
        l.pixelFormat = kPixelFormats[in.Byte() % std::size(kPixelFormats)];
        l.sizeX = in.Byte() * 8u;
        l.sizeY = in.Byte() * 4u;
        if (kind & 0x40) l.payloadType = in.Byte();
        h.packetId = (kind & 0x20) ? packetId : 0;
        packet = proto::EncodeLeader(h, l);
        break;
    }
    case 1: {
        proto::ImageTrailer t;
        t.sizeY = in.Byte();
        packet = proto::EncodeTrailer(h, t);
        break;
    }
    default: {
        h.format = proto::PacketFormat::Payload;
        const uint8_t n = in.Byte();
        const size_t length = n == 0 ? bodySize : (n == 1 ? bodySize + 1 : n * 5u);
        packet.resize(proto::kGvspHeaderSize + length, static_cast<uint8_t>(packetId));
        proto::EncodeGvspHeader(h, packet);
        if (kind & 0x10) packet[4] |= 0x80; // extended id
        break;
    }
    }
    if ((kind & 0xC0) == 0xC0 && !packet.empty()) packet.resize(in.Byte() % packet.size());
    return packet;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t setup = in.Byte();
    gev::ReassemblyConfig config;
    config.packetSize = kPacketSizes[setup % std::size(kPacketSizes)];
    config.resend = (setup & 0x08) != 0;
    config.frameTimeoutMs = 50 + (setup >> 4) * 20;
    config.payloadSize = (setup & 0x80) ? in.Word() : 0;
    config.frames = in.Byte() % 8;
    const size_t buffers = 1 + in.Byte() % 4;
    const size_t capacity = 1 + in.Word() % 20000;
    Memory memory(buffers, capacity);

    Host host;
    host.ring.Reset(memory.ring);
    gev::Reassembly reassembly(host);
    reassembly.Start(config, memory.ring);
    gev::PacketBatch batch;
    batch.Allocate(reassembly.BodySize());
    const in_addr_t device = htonl(0x7F000001);
    uint64_t foreign = 0;
    uint16_t block = 100;
    int64_t now = 0;

    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        switch (op % 6) {
        case 0: { // raw datagram
            const auto bytes = in.Bytes(in.Word() % 2048);
            reassembly.Packet(bytes, now);
            break;
        }
        case 1:
        case 2: // built packet
            reassembly.Packet(Build(in, block, reassembly.BodySize()), now);
            break;
        case 3: // the clock
            now += in.Byte() * 3;
            reassembly.Tick(now);
            if (reassembly.NextDeadline() < now) __builtin_trap(); // Tick left nothing overdue
            break;
        case 4: { // the consumer
            gev::Image image;
            if (host.ring.Pop(&image)) {
                if (image.index >= buffers || image.info.payloadSize > capacity) __builtin_trap();
                if (op & 0x10) host.ring.Release(image.index);
            }
            break;
        }
        default: { // a batch, some messages from elsewhere
            batch.Aim(reassembly);
            const size_t n = 1 + in.Byte() % gev::PacketBatch::kMessages;
            for (size_t i = 0; i < n; ++i) {
                const auto packet = Build(in, block, reassembly.BodySize());
                batch.Land(i, packet, (op & 0x40) && i == 0 ? htonl(0x7F000002) : device);
            }
            batch.Deliver(reassembly, n, device, now, &foreign);
            break;
        }
        }
        memory.Check();
    }
    return 0;
}
