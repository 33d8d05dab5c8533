#include "sdk/gev/batch.h"

#include <algorithm>
#include <cstring>

namespace gev {

void PacketBatch::Allocate(size_t bodySize) {
    scratchSize_ = bodySize + kSlack;
    scratch_.assign(kMessages * scratchSize_, 0);
    aimed_ = 0;
}

void PacketBatch::Aim(const Reassembly& reassembly) {
    aimed_ = reassembly.Predict(slots_);
    for (size_t i = 0; i < kMessages; ++i) {
        iovec* piece = &pieces_[i * 3];
        piece[0] = {headers_[i].data(), headers_[i].size()};
        size_t count = 2;
        if (i < aimed_) {
            // The body where it belongs; whatever goes past the slot, to scratch behind the
            // place the slot's bytes would take there.
            const Slot& slot = slots_[i];
            piece[1] = {slot.data, slot.length};
            piece[2] = {Scratch(i) + slot.length, scratchSize_ - slot.length};
            count = 3;
        } else {
            piece[1] = {Scratch(i), scratchSize_};
        }
        msghdr& h = messages_[i].msg_hdr;
        h.msg_name = &sources_[i];
        h.msg_namelen = sizeof(sockaddr_in);
        h.msg_iov = piece;
        h.msg_iovlen = count;
        h.msg_control = nullptr;
        h.msg_controllen = 0;
        h.msg_flags = 0;
        messages_[i].msg_len = 0;
    }
}

void PacketBatch::Land(size_t index, std::span<const uint8_t> datagram, in_addr_t source) {
    msghdr& h = messages_[index].msg_hdr;
    size_t done = 0;
    for (size_t p = 0; p < h.msg_iovlen && done < datagram.size(); ++p) {
        const size_t n = std::min(h.msg_iov[p].iov_len, datagram.size() - done);
        std::memcpy(h.msg_iov[p].iov_base, datagram.data() + done, n);
        done += n;
    }
    if (done < datagram.size()) h.msg_flags |= MSG_TRUNC;
    messages_[index].msg_len = static_cast<unsigned>(done);
    sources_[index].sin_family = AF_INET;
    sources_[index].sin_addr.s_addr = source;
}

void PacketBatch::Deliver(Reassembly& reassembly, size_t count, in_addr_t source, int64_t nowMs,
                          uint64_t* foreign) {
    count = std::min(count, kMessages);
    // First pass: decode, and move every body out of a place that belongs to another packet
    // before the second pass writes to any place.
    for (size_t i = 0; i < count; ++i) {
        usable_[i] = false;
        const mmsghdr& m = messages_[i];
        if (m.msg_hdr.msg_namelen < sizeof(sockaddr_in) || sources_[i].sin_family != AF_INET ||
            sources_[i].sin_addr.s_addr != source) {
            ++*foreign;
            continue;
        }
        const size_t length = m.msg_len;
        if ((m.msg_hdr.msg_flags & MSG_TRUNC) || length < proto::kGvspHeaderSize) {
            reassembly.Malformed();
            continue;
        }
        const auto header = proto::DecodeGvspHeader(headers_[i]);
        if (!header) {
            reassembly.Malformed();
            continue;
        }
        const size_t n = length - proto::kGvspHeaderSize;
        if (i < aimed_) {
            const Slot& slot = slots_[i];
            if (header->format == proto::PacketFormat::Payload && header->blockId == slot.blockId &&
                header->packetId == slot.packetId && n <= slot.length) {
                bodies_[i] = {slot.data, n};
                ++inPlace_;
            } else {
                std::memcpy(Scratch(i), slot.data, std::min(n, slot.length));
                bodies_[i] = {Scratch(i), n};
            }
        } else {
            bodies_[i] = {Scratch(i), n};
        }
        decoded_[i] = *header;
        usable_[i] = true;
    }
    for (size_t i = 0; i < count; ++i)
        if (usable_[i]) reassembly.Packet(decoded_[i], bodies_[i], nowMs);
}

} // namespace gev
