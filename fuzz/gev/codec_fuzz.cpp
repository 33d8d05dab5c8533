// Every GigE Vision decoder and the URL parser over arbitrary bytes; the first byte picks
// which. What a decoder hands back must lie inside the input and must survive a round trip
// through the matching encoder.
#include "sdk/gev/protocol.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace gev::proto;

namespace {

bool Inside(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

void CheckCommand(std::span<const uint8_t> bytes) {
    auto c = DecodeCommand(bytes);
    if (!c) return;
    Check(Inside(c->payload, bytes));
    Check(c->payload.size() == c->header.length);
    if (auto f = DecodeForceIp(c->payload)) {
        const auto packet = EncodeForceIp(1, f->mac, f->ip, f->mask, f->gateway);
        auto again = DecodeForceIp(std::span(packet).subspan(kHeaderSize));
        Check(again && again->ip == f->ip && again->mask == f->mask &&
              again->gateway == f->gateway);
    }
    if (auto r = DecodeResend(c->payload)) {
        Check(r->firstPacket <= 0xFFFFFF && r->lastPacket <= 0xFFFFFF);
        auto packet = EncodePacketResend(1, r->channel, r->blockId, r->firstPacket, r->lastPacket);
        auto again = DecodeResend(std::span(packet).subspan(kHeaderSize));
        Check(again && again->firstPacket == r->firstPacket && again->lastPacket == r->lastPacket);
    }
}

void CheckAck(std::span<const uint8_t> bytes) {
    auto a = DecodeAck(bytes);
    if (!a) return;
    Check(Inside(a->payload, bytes));
    Check(a->payload.size() == a->header.length);
    auto again =
        DecodeAck(EncodeAck(a->header.status, a->header.answer, a->header.ackId, a->payload));
    Check(again && again->header.length == a->header.length);
    if (auto d = DecodeDiscoveryAck(a->payload)) Check(d->serial.size() <= 16);
}

void CheckDiscovery(std::span<const uint8_t> bytes) {
    auto d = DecodeDiscoveryAck(bytes);
    if (!d) return;
    Check(d->manufacturer.size() <= 32 && d->model.size() <= 32 && d->version.size() <= 32 &&
          d->manufacturerInfo.size() <= 48 && d->serial.size() <= 16 && d->userName.size() <= 16);
    auto again = DecodeDiscoveryAck(EncodeDiscoveryAck(*d));
    Check(again && again->ip == d->ip && again->subnet == d->subnet &&
          again->deviceMode == d->deviceMode);
}

void CheckStream(std::span<const uint8_t> bytes) {
    auto h = DecodeGvspHeader(bytes);
    if (!h) return;
    Check(h->packetId <= 0xFFFFFF);
    uint8_t out[kGvspHeaderSize];
    EncodeGvspHeader(*h, out);
    auto again = DecodeGvspHeader(out);
    Check(again && again->blockId == h->blockId && again->packetId == h->packetId &&
          again->format == h->format && again->status == h->status);
    const auto body = bytes.subspan(kGvspHeaderSize);
    if (h->format == PacketFormat::Leader) {
        if (auto l = DecodeLeader(body)) {
            const auto packet = EncodeLeader(*h, *l);
            auto back = DecodeLeader(std::span(packet).subspan(kGvspHeaderSize));
            Check(back && back->timestamp == l->timestamp && back->sizeX == l->sizeX);
        }
    } else if (h->format == PacketFormat::Trailer) {
        if (auto t = DecodeTrailer(body)) {
            const auto packet = EncodeTrailer(*h, *t);
            auto back = DecodeTrailer(std::span(packet).subspan(kGvspHeaderSize));
            Check(back && back->payloadType == t->payloadType);
        }
    }
}

void CheckUrl(std::span<const uint8_t> bytes) {
    auto url =
        ParseUrl(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (url && url->kind == Url::Kind::Local) Check(!url->fileName.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 8) {
    case 0:
        CheckCommand(bytes);
        break;
    case 1:
        CheckAck(bytes);
        break;
    case 2:
        CheckDiscovery(bytes);
        break;
    case 3:
        (void)DecodeForceIp(bytes);
        (void)DecodeResend(bytes);
        break;
    case 4:
        CheckStream(bytes);
        break;
    case 5:
        (void)DecodeLeader(bytes);
        break;
    case 6:
        (void)DecodeTrailer(bytes);
        break;
    default:
        CheckUrl(bytes);
        break;
    }
    return 0;
}
