#include "sdk/u3v/objects.h"

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace u3v;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kMaxTransferSize = 64u << 20;
constexpr uint64_t kMaxPayload = 1ull << 32;

uint32_t RoundUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

uint32_t RemainingMs(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

} // namespace

U3vStream::U3vStream(std::shared_ptr<Transport> transport, std::shared_ptr<U3vControl> control)
    : transport_(std::move(transport)), control_(std::move(control)) {}

U3vStream::~U3vStream() = default;

U3V_STATUS U3vStream::SetTransferSize(uint32_t size) {
    if (size < 1024 || size > kMaxTransferSize) return GENCP_INVALID_PARAMETER;
    transferSize_ = size / 1024 * 1024; // takes effect at the next start
    return GENCP_SUCCESS;
}

void U3vStream::Cancel() {
    stopping_ = true;
    transport_->CancelStream();
}

U3V_STATUS U3vStream::Start(uint32_t frames) {
    tarsel::MutexLocker lock(mutex_);
    if (running_) return GENCP_SUCCESS;
    const uint64_t sirm = control_->SirmAddress();
    if (sirm == 0) return DS_STATUS_NO_STREAM_INTERFACE_AVAILABLE;
    if (transport_->OpenStream() != TransferResult::Ok)
        return DS_STATUS_ERROR_OPEN_STREAM_INTERFACE;
    stopping_ = false;
    uint32_t info = 0, leaderSize = 0, trailerSize = 0;
    uint64_t payload = 0;
    U3V_STATUS s;
    if ((s = control_->Write32(sirm + proto::sirm::Control, 0)) != GENCP_SUCCESS ||
        (s = control_->Read32(sirm + proto::sirm::Info, info)) != GENCP_SUCCESS ||
        (s = control_->Read64(sirm + proto::sirm::RequiredPayloadSize, payload)) != GENCP_SUCCESS ||
        (s = control_->Read32(sirm + proto::sirm::RequiredLeaderSize, leaderSize)) !=
            GENCP_SUCCESS ||
        (s = control_->Read32(sirm + proto::sirm::RequiredTrailerSize, trailerSize)) !=
            GENCP_SUCCESS)
        return s;
    const uint32_t alignShift = info >> 24;
    if (alignShift > 16 || payload > kMaxPayload || leaderSize > 65536 || trailerSize > 65536)
        return U3V_STATUS_SI_REGISTERS_INCONSISTENT;
    alignment_ = 1u << alignShift;
    payloadSize_ = payload;
    plan_ = proto::PlanTransfers(payload, std::max(transferSize_.load(), alignment_), alignment_);
    const uint32_t maxLeader =
        RoundUp(std::max<uint32_t>(leaderSize, proto::kImageLeaderSize), alignment_);
    const uint32_t maxTrailer =
        RoundUp(std::max<uint32_t>(trailerSize, proto::kImageTrailerSize), alignment_);
    if ((s = control_->Write32(sirm + proto::sirm::MaximumLeaderSize, maxLeader)) !=
            GENCP_SUCCESS ||
        (s = control_->Write32(sirm + proto::sirm::PayloadTransferSize, plan_.transferSize)) !=
            GENCP_SUCCESS ||
        (s = control_->Write32(sirm + proto::sirm::PayloadTransferCount, plan_.count)) !=
            GENCP_SUCCESS ||
        (s = control_->Write32(sirm + proto::sirm::PayloadFinalTransfer1Size, plan_.final1)) !=
            GENCP_SUCCESS ||
        (s = control_->Write32(sirm + proto::sirm::PayloadFinalTransfer2Size, plan_.final2)) !=
            GENCP_SUCCESS ||
        (s = control_->Write32(sirm + proto::sirm::MaximumTrailerSize, maxTrailer)) !=
            GENCP_SUCCESS ||
        (s = control_->Write32(sirm + proto::sirm::Control, 1)) != GENCP_SUCCESS)
        return s;
    leaderBuffer_.assign(maxLeader, 0);
    trailerBuffer_.assign(maxTrailer, 0);
    scratch_.clear(); // sized on first need
    running_ = true;
    framesLeft_ = frames;
    delivered_ = lost_ = 0;
    resync_ = false;
    haveLastBlock_ = false;
    brokenUnread_ = 0;
    return GENCP_SUCCESS;
}

U3V_STATUS U3vStream::Stop(uint32_t* delivered, uint32_t* lost) {
    Cancel(); // a GetImage waiting for a frame returns at once
    tarsel::MutexLocker lock(mutex_);
    U3V_STATUS s = GENCP_SUCCESS;
    if (running_) {
        s = control_->Write32(control_->SirmAddress() + proto::sirm::Control, 0);
        running_ = false;
    }
    if (delivered) *delivered = delivered_;
    if (lost) *lost = lost_;
    return s;
}

void U3vStream::Statistics(U3V_STREAM_STATISTICS* out) const {
    out->completed = completed_.load(std::memory_order_relaxed);
    out->incomplete = incomplete_.load(std::memory_order_relaxed);
    out->lostFrames = lostFrames_.load(std::memory_order_relaxed);
}

void U3vStream::Broken(bool known) {
    ++lost_;
    incomplete_.fetch_add(1, std::memory_order_relaxed);
    if (!known) ++brokenUnread_;
}

void U3vStream::SeeBlock(uint64_t blockId) {
    // Ids the device skipped are images that never came, less the broken ones whose leader we
    // could not read. A lower id is a device that counts anew.
    if (haveLastBlock_ && blockId > lastBlockId_ + 1) {
        uint64_t gap = blockId - lastBlockId_ - 1;
        gap -= std::min(gap, brokenUnread_);
        lostFrames_.fetch_add(gap, std::memory_order_relaxed);
        lost_ += static_cast<uint32_t>(std::min<uint64_t>(gap, UINT32_MAX - lost_));
    }
    brokenUnread_ = 0;
    haveLastBlock_ = true;
    lastBlockId_ = blockId;
}

U3V_STATUS U3vStream::StreamError(TransferResult result, bool midFrame) {
    switch (result) {
    case TransferResult::Timeout:
        if (midFrame) {
            resync_ = true;
            Broken(true);
            return DS_STATUS_IMAGE_MISSING_PACKETS;
        }
        return DS_STATUS_IMAGE_TIMEOUT;
    case TransferResult::Stall:
        // The block in flight is lost; clear the halt so the next image can come. One already
        // being skipped is counted already.
        transport_->ClearStreamHalt();
        if (midFrame || !resync_) Broken(midFrame);
        resync_ = true;
        return U3V_STATUS_DSI_ENDPOINT_HALTED;
    case TransferResult::Disconnected:
        return DS_STATUS_DEVICE_NOT_FOUND;
    case TransferResult::Cancelled:
        return stopping_ ? DS_STATUS_STREAM_INTERFACE_NOT_OPEN : DS_STATUS_IMAGE_TIMEOUT;
    case TransferResult::Overflow:
        if (midFrame || !resync_) Broken(midFrame);
        resync_ = true;
        return DS_STATUS_IMAGE_MISSING_PACKETS;
    default:
        return DS_STATUS_ERROR_CALL_FUNCTION;
    }
}

U3V_STATUS U3vStream::ReadLeader(proto::Leader& leader, Clock::time_point deadline) {
    for (;;) {
        const uint32_t wait = RemainingMs(deadline);
        if (wait == 0) return DS_STATUS_IMAGE_TIMEOUT;
        size_t received = 0;
        TransferResult r = transport_->StreamIn(leaderBuffer_, &received, wait);
        if (r == TransferResult::Overflow && resync_)
            continue; // payload of a block we lost track of
        if (r != TransferResult::Ok) return StreamError(r, false);
        auto parsed = proto::ParseLeader(std::span(leaderBuffer_).first(received), leader);
        if (parsed == proto::StreamParseError::None) {
            resync_ = false;
            return GENCP_SUCCESS;
        }
        if (resync_) continue; // still inside the lost block: payload or its trailer
        resync_ = true;
        Broken(false);
        return DS_STATUS_IMAGE_MISSING_PACKETS;
    }
}

U3V_STATUS U3vStream::GetImage(uint8_t* payload, uint32_t timeoutMs, U3V_IMAGE_INFO* info) {
    uint64_t capacity;
    {
        tarsel::MutexLocker lock(mutex_);
        capacity = payloadSize_;
    }
    return GetImage(payload, capacity, timeoutMs, info);
}

U3V_STATUS U3vStream::GetImage(uint8_t* payload, uint64_t capacity, uint32_t timeoutMs,
                               U3V_IMAGE_INFO* info) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    tarsel::MutexLocker lock(mutex_);
    if (!running_) return DS_STATUS_STREAM_INTERFACE_NOT_OPEN;
    if (framesLeft_ == 0) return DS_STATUS_NO_IMAGE_AVAILABLE;
    if (!payload && capacity > 0) return GENCP_INVALID_PARAMETER;

    proto::Leader leader;
    U3V_STATUS s = ReadLeader(leader, deadline);
    if (s != GENCP_SUCCESS) return s;
    SeeBlock(leader.blockId);

    // Payload: the planned transfers, straight into the caller's memory while they fit; a
    // transfer that would cross the end of the buffer goes through scratch memory.
    uint64_t received = 0;
    bool overflowed = false;
    bool trailerInPayload = false;
    proto::Trailer trailer;
    const uint32_t transfers = plan_.count + (plan_.final1 ? 1 : 0) + (plan_.final2 ? 1 : 0);
    for (uint32_t i = 0; i < transfers; ++i) {
        const uint32_t size =
            i < plan_.count ? plan_.transferSize
                            : (i == plan_.count && plan_.final1 ? plan_.final1 : plan_.final2);
        const bool direct = received + size <= capacity;
        uint8_t* target = direct ? payload + received : nullptr;
        if (!direct) {
            if (scratch_.size() < size) scratch_.resize(size);
            target = scratch_.data();
        }
        size_t got = 0;
        const uint32_t wait = std::max<uint32_t>(RemainingMs(deadline), 1);
        TransferResult r = transport_->StreamIn(std::span(target, size), &got, wait);
        if (r != TransferResult::Ok) return StreamError(r, true);
        if (!direct) {
            if (received < capacity)
                std::memcpy(payload + received, target,
                            static_cast<size_t>(std::min<uint64_t>(got, capacity - received)));
            if (received + got > capacity) overflowed = true;
        }
        if (got < size) {
            // A short transfer ends the payload: normally with its last bytes, otherwise early,
            // and then it may already be the trailer.
            const bool complete = received + got == payloadSize_;
            if (!complete && got >= proto::kImageTrailerSize && got <= trailerBuffer_.size() &&
                proto::GetLE(std::span<const uint8_t>(target, got), 0, 4) ==
                    proto::kTrailerPrefix) {
                std::memcpy(trailerBuffer_.data(), target, got);
                trailerInPayload = proto::ParseTrailer(std::span(trailerBuffer_).first(got),
                                                       trailer) == proto::StreamParseError::None;
                if (!trailerInPayload) {
                    resync_ = true;
                    Broken(true);
                    return DS_STATUS_IMAGE_MISSING_PACKETS;
                }
            } else {
                received += got;
            }
            break;
        }
        received += got;
    }
    received = std::min(received, capacity);

    if (!trailerInPayload) {
        size_t got = 0;
        const uint32_t wait = std::max<uint32_t>(RemainingMs(deadline), 1);
        TransferResult r = transport_->StreamIn(trailerBuffer_, &got, wait);
        if (r != TransferResult::Ok) return StreamError(r, true);
        if (proto::ParseTrailer(std::span(trailerBuffer_).first(got), trailer) !=
            proto::StreamParseError::None) {
            resync_ = true;
            Broken(true);
            // A full transfer where the trailer belongs is more payload than was configured.
            return got == trailerBuffer_.size() ? U3V_STATUS_DATA_DISCARDED
                                                : DS_STATUS_IMAGE_MISSING_PACKETS;
        }
    }
    if (overflowed) {
        Broken(true);
        return U3V_STATUS_DATA_DISCARDED;
    }
    if (trailer.blockId != leader.blockId || trailer.validPayloadSize > received ||
        trailerInPayload) {
        Broken(true);
        return DS_STATUS_IMAGE_MISSING_PACKETS;
    }
    if (trailer.status != GENCP_SUCCESS) {
        Broken(true);
        return trailer.status;
    }
    if (info) {
        info->blockId = leader.blockId;
        info->timestamp = leader.timestamp;
        info->pixelFormat = leader.pixelFormat;
        info->sizeX = leader.sizeX;
        info->sizeY = trailer.sizeY;
        info->offsetX = leader.offsetX;
        info->offsetY = leader.offsetY;
        info->paddingX = leader.paddingX;
        info->payloadSize = trailer.validPayloadSize;
        info->trailerStatus = trailer.status;
    }
    ++delivered_;
    // A block that ends early is still handed out, as a shorter image, but is no whole one.
    (trailer.validPayloadSize < payloadSize_ ? incomplete_ : completed_)
        .fetch_add(1, std::memory_order_relaxed);
    if (framesLeft_ != 0xFFFFFFFF) --framesLeft_;
    return GENCP_SUCCESS;
}
