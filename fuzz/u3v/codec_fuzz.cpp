// Every codec over arbitrary bytes: acknowledge, command, manifest entry, leader, trailer and
// zipped description. The first byte picks the codec.
#include "sdk/u3v/protocol.h"
#include "sdk/u3v/unzip_memory.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace u3v::proto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::span<const uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 6) {
    case 0: {
        Ack ack;
        if (ParseAck(bytes, ack) == ParseError::None) {
            // The data view must lie inside the input.
            if (ack.data.data() < bytes.data() ||
                ack.data.data() + ack.data.size() > bytes.data() + bytes.size())
                __builtin_trap();
            (void)ParsePendingTimeout(ack);
            (void)ParseWriteLength(ack);
        }
        break;
    }
    case 1: {
        Command cmd;
        (void)ParseCommand(bytes, cmd);
        break;
    }
    case 2:
        if (auto e = ParseManifestEntry(bytes)) (void)BuildManifestEntry(*e);
        break;
    case 3: {
        Leader l;
        if (ParseLeader(bytes, l) == StreamParseError::None && l.leaderSize > bytes.size())
            __builtin_trap();
        break;
    }
    case 4: {
        Trailer t;
        if (ParseTrailer(bytes, t) == StreamParseError::None && t.trailerSize > bytes.size())
            __builtin_trap();
        break;
    }
    default: {
        std::string out;
        if (u3v::UnzipFirstFile(bytes, 1 << 20, out) && out.size() > (1u << 20)) __builtin_trap();
        break;
    }
    }
    return 0;
}
