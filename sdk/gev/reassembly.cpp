#include "sdk/gev/reassembly.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace gev {

namespace {

constexpr uint32_t kMaxPacketId = 0xFFFFFF; // 24-bit packet ids

// Signed distance from block id `from` to `to` (16-bit ids wrap).
int Distance(uint16_t from, uint16_t to) {
    return static_cast<int16_t>(static_cast<uint16_t>(to - from));
}

// Bytes an image leader announces at the least: sizeX × sizeY pixels of the format's width.
uint64_t ImageBytes(const proto::ImageLeader& leader) {
    const unsigned bits = (leader.pixelFormat >> 16) & 0xFF; // PFNC: effective bits per pixel
    const unsigned __int128 total =
        static_cast<unsigned __int128>(leader.sizeX) * leader.sizeY * bits + 7;
    const unsigned __int128 bytes = total / 8;
    return bytes > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                        : static_cast<uint64_t>(bytes);
}

bool IsImage(uint16_t payloadType) {
    // Image, and image with extended chunk data.
    return payloadType == proto::kPayloadTypeImage || payloadType == 0x4001;
}

} // namespace

// Ring.

void Ring::Reset(std::span<const RingBuffer> buffers) {
    states_.assign(buffers.size(), State::Free);
    registered_.assign(buffers.size(), false);
    for (size_t i = 0; i < buffers.size(); ++i)
        registered_[i] = buffers[i].data != nullptr && buffers[i].capacity > 0;
    queue_.assign(buffers.size(), Image{});
    head_ = count_ = cursor_ = 0;
}

int Ring::Take() {
    const size_t n = states_.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (cursor_ + k) % n;
        if (registered_[i] && (states_[i] == State::Free || states_[i] == State::HandedOut)) {
            states_[i] = State::Filling;
            cursor_ = (i + 1) % n;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Ring::Finish(const Image& image) {
    const size_t n = states_.size();
    if (image.index >= n || states_[image.index] != State::Filling || count_ == n) return;
    states_[image.index] = State::Ready;
    queue_[(head_ + count_) % n] = image;
    ++count_;
}

bool Ring::Pop(Image* image) {
    if (count_ == 0) return false;
    *image = queue_[head_];
    head_ = (head_ + 1) % queue_.size();
    --count_;
    states_[image->index] = State::HandedOut;
    return true;
}

bool Ring::Release(uint8_t index) {
    if (index >= states_.size() || states_[index] != State::HandedOut) return false;
    states_[index] = State::Free;
    return true;
}

// Reassembly: set-up.

void Reassembly::Start(const ReassemblyConfig& config, std::span<const RingBuffer> buffers) {
    config_ = config;
    buffers_.assign(buffers.begin(), buffers.end());
    bodySize_ =
        config.packetSize > proto::kPacketOverhead ? config.packetSize - proto::kPacketOverhead : 0;
    uint64_t largest = 0;
    size_t registered = 0;
    for (const RingBuffer& b : buffers_) {
        if (!b.data || b.capacity == 0) continue;
        largest = std::max(largest, b.capacity);
        ++registered;
    }
    // Packet ids 0 (leader) … last payload + 1 (trailer) of the largest buffer.
    uint64_t ids = 2;
    if (bodySize_ > 0)
        ids = std::min<uint64_t>((largest + bodySize_ - 1) / bodySize_, kMaxPacketId - 1) + 2;
    for (Block& block : slots_)
        block.bits.assign((ids + 63) / 64, 0);
    maxInFlight_ = std::clamp<size_t>(registered, 1, kMaxInFlight);
    resendIntervalMs_ = std::max<int64_t>(config.frameTimeoutMs / (kResendRounds + 1), int64_t{5});
    Clear();
    anyBlock_ = false;
    recentCount_ = recentNext_ = 0;
    begun_ = 0;
}

void Reassembly::Clear() {
    used_.fill(false);
    front_ = inFlight_ = 0;
}

// Block bookkeeping.

Reassembly::Block* Reassembly::Find(uint16_t blockId) {
    for (size_t p = inFlight_; p-- > 0;) {
        Block& b = At(p);
        if (b.id == blockId) return &b;
    }
    return nullptr;
}

bool Reassembly::IsRecent(uint16_t blockId) const {
    for (size_t i = 0; i < recentCount_; ++i)
        if (recent_[i] == blockId) return true;
    return false;
}

void Reassembly::Remember(uint16_t blockId) {
    recent_[recentNext_] = blockId;
    recentNext_ = (recentNext_ + 1) % recent_.size();
    recentCount_ = std::min(recentCount_ + 1, recent_.size());
    newest_ = blockId;
    anyBlock_ = true;
}

void Reassembly::CountSkipped(uint16_t blockId) {
    // Only ids ahead of the newest are skipped ones; a device that counts anew skips nothing.
    if (!anyBlock_) return;
    const int ahead = Distance(newest_, blockId);
    if (ahead <= 1) return;
    int skipped = ahead - 1;
    // 16-bit ids wrap from 65535 to 1: 0 names no block.
    if (static_cast<uint32_t>(newest_) + static_cast<uint32_t>(ahead) > 0xFFFF) --skipped;
    if (skipped > 0) counters_.lostFrames += static_cast<uint64_t>(skipped);
}

bool Reassembly::Has(const Block& block, uint32_t packetId) const {
    return (block.bits[packetId / 64] >> (packetId % 64)) & 1;
}

bool Reassembly::Mark(Block& block, uint32_t packetId) {
    uint64_t& word = block.bits[packetId / 64];
    const uint64_t bit = uint64_t{1} << (packetId % 64);
    if (word & bit) return false;
    word |= bit;
    ++block.received;
    return true;
}

Reassembly::Block* Reassembly::Begin(const proto::GvspHeader& header, int64_t nowMs) {
    // Room in flight: the oldest blocks give way to one that has moved too far ahead of them.
    while (inFlight_ > 0 && (inFlight_ >= maxInFlight_ || Distance(Front().id, header.blockId) >=
                                                              static_cast<int>(maxInFlight_)))
        FinishFront();
    CountSkipped(header.blockId);
    Remember(header.blockId);
    if (config_.frames != 0 && begun_ >= config_.frames) {
        ++counters_.stale;
        return nullptr;
    }
    // A block begun before this one still without its trailer: the trailer is overdue.
    for (size_t p = 0; p < inFlight_; ++p) {
        Block& older = At(p);
        if (older.trailerId == 0 && !older.tailLost) {
            older.tailLost = true;
            if (config_.resend) RequestTail(older, nowMs);
        }
    }
    const int index = host_.TakeBuffer();
    if (index < 0 || static_cast<size_t>(index) >= buffers_.size() ||
        buffers_[index].capacity == 0) {
        ++counters_.overruns;
        return nullptr;
    }
    size_t slot = 0;
    while (used_[slot])
        ++slot;
    Block& b = slots_[slot];
    std::vector<uint64_t> bits = std::move(b.bits);
    b = Block{};
    b.bits = std::move(bits);
    b.id = header.blockId;
    b.buffer = index;
    b.data = buffers_[index].data;
    b.capacity = buffers_[index].capacity;
    const uint64_t capacityIds = b.bits.size() * 64 - 2; // room for the trailer's id
    b.maxPayloadId =
        bodySize_ == 0
            ? 0
            : static_cast<uint32_t>(std::min<uint64_t>(
                  {(b.capacity + bodySize_ - 1) / bodySize_, capacityIds, kMaxPacketId - 1}));
    std::fill_n(b.bits.begin(), (b.maxPayloadId + 2 + 63) / 64, 0);
    b.expectedBytes = config_.payloadSize;
    b.lastPacketMs = nowMs;
    used_[slot] = true;
    order_[(front_ + inFlight_) % kMaxInFlight] = slot;
    ++inFlight_;
    ++begun_;
    return &b;
}

// Packets.

void Reassembly::Packet(std::span<const uint8_t> datagram, int64_t nowMs) {
    const auto header = proto::DecodeGvspHeader(datagram);
    if (!header) {
        ++counters_.malformed;
        return;
    }
    Packet(*header, datagram.subspan(proto::kGvspHeaderSize), nowMs);
}

void Reassembly::Packet(const proto::GvspHeader& header, std::span<const uint8_t> body,
                        int64_t nowMs) {
    // What the packet claims must hold before it may begin a block.
    std::optional<proto::ImageLeader> leader;
    std::optional<proto::ImageTrailer> trailer;
    switch (header.format) {
    case proto::PacketFormat::Leader:
        if (header.packetId == 0) leader = proto::DecodeLeader(body);
        if (!leader) {
            ++counters_.malformed;
            return;
        }
        break;
    case proto::PacketFormat::Trailer:
        if (header.packetId != 0) trailer = proto::DecodeTrailer(body);
        if (!trailer) {
            ++counters_.malformed;
            return;
        }
        break;
    case proto::PacketFormat::Payload:
        if (header.packetId == 0 || body.empty() || body.size() > bodySize_) {
            ++counters_.malformed;
            return;
        }
        break;
    default:
        ++counters_.malformed;
        return;
    }

    Block* block = Find(header.blockId);
    if (!block) {
        const bool isLeader = header.format == proto::PacketFormat::Leader;
        bool restart = false;
        // The first block after the start begins with its leader: what comes before it is the
        // rest of a block sent before we listened. A trailer begins nothing.
        bool begins = isLeader;
        if (anyBlock_ && header.format == proto::PacketFormat::Payload) {
            // A lost leader must not lose its block; a payload far ahead is no block of ours.
            const int ahead = Distance(newest_, header.blockId);
            begins = ahead > 0 && ahead <= static_cast<int>(maxInFlight_);
        } else if (anyBlock_ && isLeader && Distance(newest_, header.blockId) <= 0) {
            // A fresh leader of an id we have not seen lately: the device counts anew.
            restart = header.status != GEV_STATUS_PACKET_RESEND && !IsRecent(header.blockId);
            begins = restart;
        }
        if (!begins) {
            ++counters_.stale;
            return;
        }
        if (restart) {
            while (inFlight_ > 0)
                FinishFront();
        }
        block = Begin(header, nowMs);
        if (!block) return;
    }
    block->lastPacketMs = nowMs;
    if (header.status != GEV_STATUS_SUCCESS && header.status != GEV_STATUS_PACKET_RESEND &&
        block->status == GEV_STATUS_SUCCESS)
        block->status = header.status;
    const bool resent = header.status == GEV_STATUS_PACKET_RESEND;

    switch (header.format) {
    case proto::PacketFormat::Leader:
        OnLeader(*block, *leader, resent, nowMs);
        break;
    case proto::PacketFormat::Trailer:
        OnTrailer(*block, header.packetId, *trailer, resent, nowMs);
        break;
    default:
        OnPayload(*block, header.packetId, body, resent, nowMs);
        break;
    }
    DeliverSettled();
}

void Reassembly::Seen(Block& block, uint32_t packetId, bool resent, int64_t nowMs) {
    // A jump in a fresh packet's id is a gap; resent packets fill gaps we asked for already.
    if (!resent && packetId > block.highestSeen + 1 && config_.resend) {
        const int64_t first = block.highestSeen + 1;
        const int64_t last = std::min<int64_t>(packetId - 1, int64_t{block.maxPayloadId});
        if (first <= last) {
            RequestRange(block, static_cast<uint32_t>(first), static_cast<uint32_t>(last));
            ScheduleRepeat(block, nowMs);
        }
    }
    block.highestSeen = std::max<int64_t>(block.highestSeen, packetId);
}

void Reassembly::OnLeader(Block& block, const proto::ImageLeader& leader, bool resent,
                          int64_t nowMs) {
    Seen(block, 0, resent, nowMs);
    if (!Mark(block, 0)) {
        ++counters_.duplicates;
        return;
    }
    if (resent) ++counters_.resentPackets;
    block.leader = true;
    block.info = leader;
    if (IsImage(leader.payloadType)) {
        const uint64_t bytes = ImageBytes(leader);
        if (bytes > block.capacity) {
            block.truncated = true;
            ++counters_.beyondBuffer;
        }
        if (block.expectedBytes == 0) block.expectedBytes = std::min(bytes, block.capacity);
    }
}

void Reassembly::OnPayload(Block& block, uint32_t packetId, std::span<const uint8_t> body,
                           bool resent, int64_t nowMs) {
    Seen(block, packetId, resent, nowMs);
    const uint64_t offset = static_cast<uint64_t>(packetId - 1) * bodySize_;
    if (packetId > block.maxPayloadId || offset + body.size() > block.capacity) {
        block.truncated = true;
        ++counters_.beyondBuffer;
        return;
    }
    if (block.trailerId != 0 && packetId >= block.trailerId) {
        ++counters_.malformed; // payload after the block's end
        return;
    }
    if (!Mark(block, packetId)) {
        ++counters_.duplicates;
        return;
    }
    uint8_t* target = block.data + offset;
    if (body.data() != target) std::memmove(target, body.data(), body.size());
    block.payloadEnd = std::max<uint64_t>(block.payloadEnd, offset + body.size());
    counters_.bytes += body.size();
    if (resent) ++counters_.resentPackets;
}

void Reassembly::OnTrailer(Block& block, uint32_t packetId, const proto::ImageTrailer& trailer,
                           bool resent, int64_t nowMs) {
    if (block.trailerId != 0) {
        if (packetId == block.trailerId)
            ++counters_.duplicates;
        else
            ++counters_.malformed;
        return;
    }
    // Packets at or past the trailer's id came before it: the block contradicts itself.
    if (block.highestSeen >= packetId) block.truncated = true;
    Seen(block, packetId, resent, nowMs);
    if (packetId - 1 > block.maxPayloadId && !block.truncated) {
        block.truncated = true;
        ++counters_.beyondBuffer;
    }
    block.trailerId = packetId;
    block.trailerSizeY = trailer.sizeY;
    if (resent) ++counters_.resentPackets;
}

bool Reassembly::Settled(const Block& block) const {
    return block.trailerId != 0 && (block.truncated || block.received == block.trailerId);
}

uint64_t Reassembly::LastExpectedId(const Block& block) const {
    uint64_t payloadPackets = 0;
    if (block.expectedBytes > 0 && bodySize_ > 0)
        payloadPackets = (block.expectedBytes + bodySize_ - 1) / bodySize_;
    return std::max<uint64_t>(static_cast<uint64_t>(block.highestSeen + 1), payloadPackets + 1);
}

// Resend requests.

void Reassembly::RequestRange(Block& block, uint32_t first, uint32_t last) {
    host_.Resend(block.id, first, last);
    ++counters_.resendRequests;
}

void Reassembly::ScheduleRepeat(Block& block, int64_t nowMs) {
    if (block.nextResendMs == 0 && block.rounds < kResendRounds)
        block.nextResendMs = nowMs + resendIntervalMs_;
}

void Reassembly::RequestTail(Block& block, int64_t nowMs) {
    const uint64_t first = static_cast<uint64_t>(block.highestSeen + 1);
    const uint64_t last = std::min<uint64_t>(LastExpectedId(block), block.maxPayloadId + 1);
    if (first > last) return;
    RequestRange(block, static_cast<uint32_t>(first), static_cast<uint32_t>(last));
    ScheduleRepeat(block, nowMs);
}

void Reassembly::RequestMissing(Block& block) {
    uint64_t end = block.trailerId != 0 ? block.trailerId - 1
                   : block.tailLost
                       ? LastExpectedId(block)
                       : static_cast<uint64_t>(std::max<int64_t>(block.highestSeen, 0));
    end = std::min<uint64_t>(end, block.maxPayloadId + 1);
    size_t ranges = 0;
    uint64_t id = 0;
    while (id <= end) {
        if (Has(block, static_cast<uint32_t>(id))) {
            ++id;
            continue;
        }
        const uint64_t first = id;
        if (ranges + 1 == kMaxRangesPerRound) {
            id = end + 1; // the last request covers the rest; the device resends what we have twice
        } else {
            while (id <= end && !Has(block, static_cast<uint32_t>(id)))
                ++id;
        }
        RequestRange(block, static_cast<uint32_t>(first), static_cast<uint32_t>(id - 1));
        ++ranges;
    }
}

// Time.

void Reassembly::Tick(int64_t nowMs) {
    for (size_t p = 0; p < inFlight_; ++p) {
        Block& b = At(p);
        if (Settled(b)) continue;
        if (b.trailerId == 0 && !b.tailLost && nowMs - b.lastPacketMs >= resendIntervalMs_) {
            b.tailLost = true;
            if (config_.resend) RequestTail(b, nowMs);
        }
        if (config_.resend && b.nextResendMs != 0 && nowMs >= b.nextResendMs) {
            RequestMissing(b);
            ++b.rounds;
            b.nextResendMs = b.rounds < kResendRounds ? nowMs + resendIntervalMs_ : 0;
        }
    }
    while (inFlight_ > 0) {
        const Block& f = Front();
        if (!Settled(f) && nowMs - f.lastPacketMs < static_cast<int64_t>(config_.frameTimeoutMs))
            break;
        FinishFront();
    }
}

int64_t Reassembly::NextDeadline() const {
    int64_t next = std::numeric_limits<int64_t>::max();
    for (size_t p = 0; p < inFlight_; ++p) {
        const Block& b = At(p);
        if (Settled(b)) continue;
        // Only the oldest block can be given up; the others wait behind it in any case.
        if (p == 0)
            next = std::min(next, b.lastPacketMs + static_cast<int64_t>(config_.frameTimeoutMs));
        if (b.trailerId == 0 && !b.tailLost)
            next = std::min(next, b.lastPacketMs + resendIntervalMs_);
        if (config_.resend && b.nextResendMs != 0) next = std::min(next, b.nextResendMs);
    }
    return next;
}

// Handing out.

void Reassembly::FinishFront() {
    Block& b = Front();
    Image image;
    image.index = static_cast<uint8_t>(b.buffer);
    const bool complete = Settled(b) && !b.truncated;
    GEV_IMAGE_INFO& info = image.info;
    info.frameNumber = b.id;
    if (b.leader) {
        info.timestamp = b.info.timestamp;
        info.pixelFormat = b.info.pixelFormat;
        info.sizeX = b.info.sizeX;
        info.sizeY = b.info.sizeY;
        info.offsetX = b.info.offsetX;
        info.offsetY = b.info.offsetY;
        info.paddingX = b.info.paddingX;
        info.paddingY = b.info.paddingY;
        info.payloadType = b.info.payloadType;
    }
    if (b.trailerId != 0 && b.trailerSizeY != 0) info.sizeY = b.trailerSizeY;
    info.payloadSize = b.payloadEnd;
    info.status = b.status;
    if (complete) {
        image.status = GEV_STATUS_SUCCESS;
        ++counters_.completed;
    } else {
        // Every id up to the trailer's (or where it should have been) that was not placed.
        const uint64_t end = b.trailerId != 0 ? b.trailerId : LastExpectedId(b);
        const uint64_t got = b.received + (b.trailerId != 0 ? 1 : 0);
        const uint64_t missing = end + 1 > got ? end + 1 - got : 0;
        info.missingPackets = static_cast<uint32_t>(
            std::min<uint64_t>(missing, std::numeric_limits<uint32_t>::max()));
        image.status = GEV_STATUS_IMAGE_INCOMPLETE;
        ++counters_.incomplete;
        counters_.lostPackets += info.missingPackets;
    }
    used_[order_[front_]] = false;
    front_ = (front_ + 1) % kMaxInFlight;
    --inFlight_;
    host_.Finish(image);
}

void Reassembly::DeliverSettled() {
    if (!config_.resend) {
        // Nothing more comes for a gap: once a newer block is whole, the older ones are done.
        for (size_t p = inFlight_; p-- > 1;) {
            if (Settled(At(p)) && !At(p).truncated) {
                for (size_t k = 0; k < p; ++k)
                    FinishFront();
                break;
            }
        }
    }
    while (inFlight_ > 0 && Settled(Front()))
        FinishFront();
}

// Prediction.

size_t Reassembly::Predict(std::span<Slot> out) const {
    if (inFlight_ == 0 || bodySize_ == 0) return 0;
    const Block& b = At(inFlight_ - 1);
    if (b.trailerId != 0) return 0;
    // Ids above the highest seen have never been placed, so a packet the kernel puts in the
    // wrong one of these places overwrites nothing.
    uint64_t id = static_cast<uint64_t>(std::max<int64_t>(b.highestSeen + 1, 1));
    size_t n = 0;
    for (; n < out.size() && id <= b.maxPayloadId; ++n, ++id) {
        const uint64_t offset = (id - 1) * bodySize_;
        if (offset >= b.capacity) break;
        out[n] = Slot{b.id, static_cast<uint32_t>(id), b.data + offset,
                      static_cast<size_t>(std::min<uint64_t>(bodySize_, b.capacity - offset))};
    }
    return n;
}

} // namespace gev
