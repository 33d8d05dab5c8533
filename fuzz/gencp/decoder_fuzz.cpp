// The GenCP serial decoder over arbitrary line bytes. The first byte seeds the chunk sizes the
// rest is fed in. Every packet returned must be exactly the bytes it was decoded from (its
// re-encoding, checksums included, found where the decoder consumed it), and the decoder must
// never hold more than it was fed.
#include "genicam/gencp/serial.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace gencp::serial;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint32_t state = data[0] * 2654435761u + 1;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;
    Decoder decoder;
    size_t fed = 0;
    while (fed < length) {
        state = state * 1103515245u + 12345u;
        const size_t chunk = std::min<size_t>(length - fed, 1 + (state >> 16) % 64);
        decoder.Feed(std::span<const uint8_t>(stream + fed, chunk));
        fed += chunk;
        for (;;) {
            if (decoder.Buffered() > fed) __builtin_trap();
            Packet packet;
            const Decoder::Result r = decoder.Next(packet);
            if (r == Decoder::Result::NeedMore) break;
            if (r != Decoder::Result::Packet) continue;
            if (packet.scd.size() > kMaxScdSize) __builtin_trap();
            const std::vector<uint8_t> encoded = Encode(packet);
            const size_t end = fed - decoder.Buffered();
            if (encoded.size() != kHeaderSize + packet.scd.size() || encoded.size() > end ||
                std::memcmp(encoded.data(), stream + end - encoded.size(), encoded.size()) != 0)
                __builtin_trap();
        }
    }
    return 0;
}
