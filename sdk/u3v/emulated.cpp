/*
 * Plays a USB3 Vision camera in memory, so host code can run against it through the ordinary
 * transport interface. On the control side, ControlOut runs a command at once and queues its
 * acknowledge, which ControlIn hands out when it falls due. On the stream side, each StreamIn call
 * is one USB transfer, and the calls step through leader, payload and trailer for each frame. The
 * host has to write a valid transfer layout and switch the stream on through the control side
 * before image data flows. Control and stream state have separate mutexes, and the flags both
 * sides need are atomics. Injected faults are counters used up as replies and frames are built.
 */
#include "sdk/u3v/emulated.h"

#include "sdk/u3v/u3v.h"
#include "sim/simulate.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace u3v::emu {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using proto::GetLE;
using proto::PutLE;

namespace {

// A status outside the listed cases ends as GENCP_ERROR, so the host still gets a failure code.
uint16_t ToGenCP(sim::MemStatus status) {
    switch (status) {
    case sim::MemStatus::Ok:
        return GENCP_SUCCESS;
    case sim::MemStatus::InvalidAddress:
        return GENCP_INVALID_ADDRESS;
    case sim::MemStatus::InvalidParameter:
        return GENCP_INVALID_PARAMETER;
    case sim::MemStatus::WriteProtect:
        return GENCP_WRITE_PROTECT;
    case sim::MemStatus::AccessDenied:
        return GENCP_ACCESS_DENIED;
    case sim::MemStatus::Busy:
        return GENCP_BUSY;
    }
    return GENCP_ERROR;
}

// Uses up one count of a fault and tells whether it applies now: a counter of 2 gives true, true,
// then false. The counter is a plain int, so the caller must hold the mutex that guards it.
bool Take(int& counter) {
    if (counter <= 0) return false;
    --counter;
    return true;
}

// Indexes start at 0 and the names at 1, so index 0 becomes "sim-usb3-1".
std::string PathOf(int index) {
    return "sim-usb3-" + std::to_string(index + 1);
}

// The unplug seam for tests and demonstrations: while the file TARSEL_SIM_UNPLUG names exists,
// every emulated device is unplugged (as SetConnected(false)), and it is plugged back when the
// file goes. Looked at from the transfers themselves, at most every 100 ms.
void FollowUnplugFile() {
    static std::atomic<int64_t> nextCheckNs{0};
    static std::atomic<bool> unplugged{false};
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    int64_t due = nextCheckNs.load();
    // The exchange lets a single thread win each 100 ms slot; a thread that loses the race returns
    // as if the check were not yet due. The initial value of 0 makes the first call check at once.
    if (now < due || !nextCheckNs.compare_exchange_strong(due, now + 100'000'000)) return;
    const char* path = std::getenv("TARSEL_SIM_UNPLUG");
    if (!path || !*path) return;
    const bool gone = ::access(path, F_OK) == 0;
    // Only a change of the file's state acts on the devices. A state set directly with
    // SetConnected therefore stays while the file neither appears nor goes.
    if (gone == unplugged.exchange(gone)) return;
    for (const auto& d : Devices())
        d->SetConnected(!gone);
}

} // namespace

EmulatedDevice::EmulatedDevice(int index) : path_(PathOf(index)), camera_(index) {
    camera_.SetTechnologyBootstrapAddress(kSbrmAddress);
    // This announces the same 1024 bytes as kAlignment, which EnableStream enforces, so the two
    // must change together.
    PutLE(sirm_, proto::sirm::Info, uint32_t{10} << 24, 4); // payload alignment 2^10
    PutLE(sirm_, proto::sirm::RequiredLeaderSize, proto::kImageLeaderSize, 4);
    PutLE(sirm_, proto::sirm::RequiredTrailerSize, proto::kImageTrailerSize, 4);
}

DeviceEntry EmulatedDevice::Entry() const {
    sim::Identity id = const_cast<sim::Camera&>(camera_).GetIdentity();
    DeviceEntry e;
    e.path = path_;
    e.speed = 4; // SuperSpeed
    e.simulated = true;
    e.vendor = id.vendor;
    e.model = id.model;
    e.serial = id.serial;
    e.version = id.version;
    e.family = id.family;
    return e;
}

// Replaces the whole set, so counts left from an earlier set are gone, and an endless "pending"
// answer stops. Replies already queued are still delivered.
void EmulatedDevice::SetControlFaults(const ControlFaults& faults) {
    tarsel::MutexLocker lock(controlMutex_);
    controlFaults_ = faults;
    endlessRequest_.reset();
}

void EmulatedDevice::SetStreamFaults(const StreamFaults& faults) {
    tarsel::MutexLocker lock(streamMutex_);
    streamFaults_ = faults;
}

// Works on atomics and notifications without taking either mutex, since a stream transfer holds
// streamMutex_ while it waits. Setting cancelled_ ends the stream side's sleep loops, Interrupt is
// for a wait inside the camera, and the notification is for ControlIn. Plugging back clears
// cancelled_, or stream transfers would go on failing.
void EmulatedDevice::SetConnected(bool connected) {
    connected_ = connected;
    if (!connected) {
        cancelled_ = true;
        camera_.Interrupt();
        replyReady_.notify_all();
    } else {
        cancelled_ = false;
    }
}

// ---- control -------------------------------------------------------------------------------

uint16_t EmulatedDevice::ReadMemory(uint64_t address, std::span<uint8_t> out) {
    if (address >= kSbrmAddress && address < kSbrmAddress + 0x10000) {
        uint8_t map[proto::sbrm::Size] = {};
        PutLE(map, proto::sbrm::U3VVersion, 0x00010000, 4);
        PutLE(map, proto::sbrm::MaxCommandTransferLength, kMaxCommandTransfer, 4);
        PutLE(map, proto::sbrm::MaxAckTransferLength, kMaxAckTransfer, 4);
        PutLE(map, proto::sbrm::NumberOfStreamChannels, 1, 4);
        PutLE(map, proto::sbrm::SIRMAddress, kSirmAddress, 8);
        PutLE(map, proto::sbrm::SIRMLength, proto::sirm::Size, 4);
        PutLE(map, proto::sbrm::CurrentSpeed, 0x8, 4); // SuperSpeed
        uint64_t offset = address - kSbrmAddress;
        if (offset + out.size() > sizeof map) return GENCP_INVALID_ADDRESS;
        std::memcpy(out.data(), map + offset, out.size());
        return GENCP_SUCCESS;
    }
    if (address >= kSirmAddress && address < kSirmAddress + 0x10000) {
        uint64_t offset = address - kSirmAddress;
        if (offset + out.size() > proto::sirm::Size) return GENCP_INVALID_ADDRESS;
        // These two registers are refreshed on each read because their values live elsewhere: the
        // payload size in the camera and the enable bit in streamEnabled_. The stored bytes may be
        // stale between reads.
        PutLE(sirm_, proto::sirm::RequiredPayloadSize, camera_.PayloadSize(), 8);
        PutLE(sirm_, proto::sirm::Control, streamEnabled_ ? 1 : 0, 4);
        std::memcpy(out.data(), sirm_ + offset, out.size());
        return GENCP_SUCCESS;
    }
    return ToGenCP(camera_.Read(address, out));
}

// Switching on checks the layout the host has written to the SIRM, so the sizes must be written
// before the control register. A refused request leaves streamEnabled_ as it was. Switching off
// succeeds without checks.
uint16_t EmulatedDevice::EnableStream(bool enable) {
    if (!enable) {
        streamEnabled_ = false;
        camera_.SetStreamLocked(false);
        return GENCP_SUCCESS;
    }
    const uint32_t transfer =
        static_cast<uint32_t>(GetLE(sirm_, proto::sirm::PayloadTransferSize, 4));
    const uint32_t count =
        static_cast<uint32_t>(GetLE(sirm_, proto::sirm::PayloadTransferCount, 4));
    const uint32_t final1 =
        static_cast<uint32_t>(GetLE(sirm_, proto::sirm::PayloadFinalTransfer1Size, 4));
    const uint32_t final2 =
        static_cast<uint32_t>(GetLE(sirm_, proto::sirm::PayloadFinalTransfer2Size, 4));
    const uint32_t maxLeader =
        static_cast<uint32_t>(GetLE(sirm_, proto::sirm::MaximumLeaderSize, 4));
    const uint32_t maxTrailer =
        static_cast<uint32_t>(GetLE(sirm_, proto::sirm::MaximumTrailerSize, 4));
    // Each payload transfer must be a multiple of 1024 bytes. The final transfers may be 0,
    // meaning unused, but the main transfer size may not.
    if (transfer == 0 || transfer % kAlignment || final1 % kAlignment || final2 % kAlignment)
        return U3V_STATUS_SI_PAYLOAD_SIZE_NOT_ALIGNED;
    // The sum is done in 64 bits because the product can pass 32: 0x20000 times 0x8000 is 2^32,
    // which would wrap to 0. As an example, 4 transfers of 65536 plus two final ones of 1024 hold
    // 264192 bytes, so a payload of 264193 is refused.
    const uint64_t capacity = uint64_t{transfer} * count + final1 + final2;
    if (capacity < camera_.PayloadSize() || maxLeader < proto::kImageLeaderSize ||
        maxTrailer < proto::kImageTrailerSize)
        return U3V_STATUS_SI_REGISTERS_INCONSISTENT;
    streamEnabled_ = true;
    camera_.SetStreamLocked(true);
    return GENCP_SUCCESS;
}

uint16_t EmulatedDevice::WriteMemory(uint64_t address, std::span<const uint8_t> in) {
    if (address >= kSbrmAddress && address < kSbrmAddress + 0x10000) return GENCP_WRITE_PROTECT;
    if (address >= kSirmAddress && address < kSirmAddress + 0x10000) {
        uint64_t offset = address - kSirmAddress;
        if (offset + in.size() > proto::sirm::Size) return GENCP_INVALID_ADDRESS;
        // True when the written range touches any of the control register's four bytes. Such a
        // write must cover exactly that register, so an 8-byte write starting 4 bytes before it is
        // refused whole. This comes before the tests below, which judge by offset alone.
        if (offset < proto::sirm::Control + 4 && offset + in.size() > proto::sirm::Control) {
            if (offset != proto::sirm::Control || in.size() != 4) return GENCP_INVALID_PARAMETER;
            return EnableStream((GetLE(in, 0, 4) & 1) != 0);
        }
        if (offset < proto::sirm::MaximumLeaderSize)
            return GENCP_WRITE_PROTECT;                 // info and required sizes are the device's
        // EnableStream checked these sizes once, and refusing changes here keeps that check valid
        // until the stream is switched off.
        if (streamEnabled_) return GENCP_ACCESS_DENIED; // the layout is fixed while the stream runs
        std::memcpy(sirm_ + offset, in.data(), in.size());
        return GENCP_SUCCESS;
    }
    return ToGenCP(camera_.Write(address, in));
}

// Runs one command and fills `data` with the body of its acknowledge; the return value is the
// status for the header.
uint16_t EmulatedDevice::Execute(const proto::Command& cmd, std::vector<uint8_t>& data) {
    switch (cmd.header.commandId) {
    case proto::kReadMemCmd: {
        if (cmd.data.size() != 12) return GENCP_INVALID_HEADER;
        uint64_t address = GetLE(cmd.data, 0, 8);
        uint16_t length = static_cast<uint16_t>(GetLE(cmd.data, 10, 2));
        // The data and the header together must fit in one acknowledge of kMaxAckTransfer bytes.
        // Longer reads have to be split by the host.
        if (length > kMaxAckTransfer - proto::kHeaderSize) return GENCP_INVALID_PARAMETER;
        data.assign(length, 0);
        uint16_t status = ReadMemory(address, data);
        // A failed read is answered with an empty body, not with the zeros put there by assign.
        if (status != GENCP_SUCCESS) data.clear();
        return status;
    }
    case proto::kWriteMemCmd: {
        if (cmd.data.size() < 8) return GENCP_INVALID_HEADER;
        uint64_t address = GetLE(cmd.data, 0, 8);
        auto payload = cmd.data.subspan(8);
        uint16_t status = WriteMemory(address, payload);
        // A write is answered by four bytes, with the number of bytes written in the last two. It
        // is 0 on failure, as a write is either taken whole or refused.
        data.assign(4, 0);
        PutLE(data, 2, status == GENCP_SUCCESS ? payload.size() : 0, 2);
        return status;
    }
    default:
        return GENCP_NOT_IMPLEMENTED;
    }
}

// The command takes effect here, before any acknowledge fault is considered. A write whose
// acknowledge is dropped or damaged has still changed memory, which matters when a host repeats
// it.
TransferResult EmulatedDevice::ControlOut(std::span<const uint8_t> bytes) {
    FollowUnplugFile();
    if (!connected_) return TransferResult::Disconnected;
    if (bytes.size() > kMaxCommandTransfer)
        return TransferResult::Stall; // the device would refuse an oversized command
    proto::Command cmd;
    proto::ParseError parsed = proto::ParseCommand(bytes, cmd);
    tarsel::MutexLocker lock(controlMutex_);
    ++commandCount_;
    largestCommand_ = std::max<uint64_t>(largestCommand_, bytes.size());
    // The transfer itself succeeded, so the host learns of the problem only by getting no
    // acknowledge. The bytes still count in CommandCount.
    if (parsed == proto::ParseError::Short || parsed == proto::ParseError::WrongPrefix)
        return TransferResult::Ok; // not a command: a device ignores it
    std::vector<uint8_t> data;
    uint16_t status = parsed == proto::ParseError::None ? Execute(cmd, data) : GENCP_INVALID_HEADER;
    // A command without an acknowledge request has run by now, but it uses up no fault counts.
    if (!(cmd.header.flags & proto::kFlagRequestAck)) return TransferResult::Ok;

    ControlFaults& f = controlFaults_;
    endlessRequest_.reset(); // a new command ends the pending answers to the last one
    // The order of these tests matters: a dropped or endlessly pending answer returns early and
    // leaves the later counts alone. The faults further down combine, so one acknowledge can have
    // both a wrong id and a wrong prefix.
    if (Take(f.dropAck)) return TransferResult::Ok;
    auto now = Clock::now();
    if (Take(f.pendingOnly)) {
        endlessRequest_ = cmd.header.requestId;
        // Due at once, so the next ControlIn makes the first pending acknowledge without delay.
        nextPending_ = now;
        replyReady_.notify_all();
        return TransferResult::Ok;
    }
    auto ready = now;
    if (Take(f.pendingAcks)) {
        uint8_t pending[4] = {};
        PutLE(pending, 2, f.pendingTimeoutMs, 2);
        proto::AckHeader ph{GENCP_SUCCESS, proto::kPendingAck, 4, cmd.header.requestId};
        // The queue is first in, first out, so the pending acknowledge precedes the real one even
        // with a delay of 0. With ackDelayMs at 200, the host can read "pending" at once and the
        // result 200 ms later.
        replies_.push_back({now, proto::BuildAck(ph, pending)});
        ready = now + std::chrono::milliseconds(f.ackDelayMs);
    }
    proto::AckHeader h{status, static_cast<uint16_t>(cmd.header.commandId + 1),
                       static_cast<uint16_t>(data.size()), cmd.header.requestId};
    if (Take(f.oversizeAck)) {
        data.resize(data.size() + 16, 0xAB);
        // The header's length grows with the body, so the acknowledge agrees with itself and is
        // wrong only against what the command asked for.
        h.length = static_cast<uint16_t>(data.size());
    }
    if (Take(f.wrongAckId)) h.ackId = static_cast<uint16_t>(h.ackId + 0x10);
    if (Take(f.wrongRequestId)) h.requestId = static_cast<uint16_t>(h.requestId + 1000);
    auto reply = proto::BuildAck(h, data);
    // Header fields are falsified before BuildAck, while the prefix and the length cut are applied
    // to the finished bytes.
    if (Take(f.wrongPrefix)) PutLE(reply, 0, 0x56555633, 4);
    if (Take(f.shortAck)) reply.resize(6);
    replies_.push_back({ready, std::move(reply)});
    replyReady_.notify_all();
    return TransferResult::Ok;
}

// Waits for the oldest reply to fall due. A timeout leaves replies in the queue, so a late
// acknowledge turns up in a later call and the host must match request ids.
TransferResult EmulatedDevice::ControlIn(std::span<uint8_t> buffer, size_t* received,
                                         uint32_t timeoutMs) {
    FollowUnplugFile();
    *received = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    tarsel::MutexLocker lock(controlMutex_);
    for (;;) {
        if (!connected_) return TransferResult::Disconnected;
        auto now = Clock::now();
        // A pending acknowledge is made only when the queue is empty, so a host that reads slowly
        // doesn't find a pile of them.
        if (endlessRequest_ && replies_.empty() && nextPending_ <= now) {
            const uint16_t timeoutMs = controlFaults_.pendingTimeoutMs;
            uint8_t pending[4] = {};
            PutLE(pending, 2, timeoutMs, 2);
            proto::AckHeader ph{GENCP_SUCCESS, proto::kPendingAck, 4, *endlessRequest_};
            replies_.push_back({now, proto::BuildAck(ph, pending)});
            // Half of 50 gives one every 25 ms. The lower limit of 1 keeps a timeout of 0 or 1
            // from making the next one due immediately.
            nextPending_ = now + std::chrono::milliseconds(std::max(1, timeoutMs / 2));
        }
        // Tested before the deadline, so a call with a timeout of 0 still gets a reply that is
        // already due.
        if (!replies_.empty() && replies_.front().ready <= now) break;
        if (now >= deadline) return TransferResult::Timeout;
        // Only the front reply counts, because replies leave in order. The wait releases
        // controlMutex_, which lets ControlOut queue a reply meanwhile, and the loop checks
        // everything again after each wake-up.
        auto wakeAt = replies_.empty() ? deadline : std::min(deadline, replies_.front().ready);
        if (endlessRequest_) wakeAt = std::min(wakeAt, nextPending_);
        replyReady_.wait_until(lock, wakeAt);
    }
    PendingReply reply = std::move(replies_.front());
    replies_.pop_front();
    size_t n = std::min(buffer.size(), reply.bytes.size());
    std::memcpy(buffer.data(), reply.bytes.data(), n);
    *received = n;
    // A reply too large for the buffer has already left the queue, so the bytes that did not fit
    // are lost.
    return reply.bytes.size() > buffer.size() ? TransferResult::Overflow : TransferResult::Ok;
}

// ---- stream --------------------------------------------------------------------------------

void EmulatedDevice::ResetStream() {
    tarsel::MutexLocker lock(streamMutex_);
    phase_ = Phase::Leader;
    frame_ = {};
    cancelled_ = false;
    halted_ = 0;
}

// Must not take streamMutex_: the transfer to be ended holds it. The flag is set before the
// interrupt so that a woken transfer finds it. It stays set, failing later transfers too, until
// ResetStream or a reconnect clears it.
void EmulatedDevice::CancelStream() {
    cancelled_ = true;
    camera_.Interrupt();
}

TransferResult EmulatedDevice::ClearStreamHalt() {
    if (!connected_) return TransferResult::Disconnected;
    tarsel::MutexLocker lock(streamMutex_);
    halted_ = 0;
    phase_ = Phase::Leader; // a halted pipe loses the block in flight
    return TransferResult::Ok;
}

// Waits for a frame, writes its leader, and fixes how many payload bytes will follow and which
// trailer faults apply. StreamIn and SendTrailer work from that state.
TransferResult EmulatedDevice::SendLeader(std::span<uint8_t> buffer, size_t* received,
                                          Clock::time_point deadline) {
    StreamFaults& f = streamFaults_;
    for (;;) {
        if (f.frameDelayMs) {
            // Sleeps in steps of at most 5 ms so that a cancel is noticed soon. The delay starts
            // anew in each call, so a delay of 300 ms with a transfer timeout of 100 ms times out
            // on each call.
            auto ready = Clock::now() + std::chrono::milliseconds(f.frameDelayMs);
            while (Clock::now() < std::min(ready, deadline) && !cancelled_)
                std::this_thread::sleep_for(
                    std::min<Clock::duration>(5ms, std::min(ready, deadline) - Clock::now()));
            if (cancelled_) return TransferResult::Cancelled;
            if (Clock::now() < ready) return TransferResult::Timeout;
        }
        auto frame = camera_.WaitFrame(deadline);
        if (cancelled_) return TransferResult::Cancelled;
        if (!connected_) return TransferResult::Disconnected;
        if (!frame) return TransferResult::Timeout;
        // The frame is taken from the camera and thrown away, so its block id never reaches the
        // host. The next pass waits against the same deadline.
        if (Take(f.dropFrames)) continue;
        frame_ = std::move(*frame);
        break;
    }
    const auto& config = frame_.source->Config();
    proto::Leader l;
    l.leaderSize = static_cast<uint16_t>(proto::kImageLeaderSize);
    l.blockId = frame_.id;
    l.payloadType = proto::kPayloadTypeImage;
    l.timestamp = frame_.timestampNs;
    l.pixelFormat = config.pixelFormat;
    l.sizeX = config.width;
    l.sizeY = config.height;
    l.offsetX = config.offsetX;
    l.offsetY = config.offsetY;
    if (Take(f.leaderSizeTooLarge)) l.leaderSize = 0xFFF0;
    // Nothing is written and phase_ stays at Leader, so this frame is given up and the next
    // transfer waits for another.
    if (buffer.size() < proto::kImageLeaderSize) {
        *received = buffer.size();
        return TransferResult::Overflow;
    }
    proto::BuildLeader(l, buffer);
    if (Take(f.badLeaderPrefix)) PutLE(buffer, 0, 0x12345678, 4);
    *received = proto::kImageLeaderSize;

    payloadTotal_ = frame_.source->PayloadSize();
    // At most one of these payload faults applies to a frame, and the others keep their counts. A
    // payload of 307200 bytes becomes 0, 306200 or 372736; one of 1000 bytes or fewer shortens to
    // 0.
    if (Take(f.dropPayload))
        payloadTotal_ = 0;
    else if (Take(f.shortPayload))
        payloadTotal_ = payloadTotal_ > 1000 ? payloadTotal_ - 1000 : 0;
    else if (Take(f.oversizePayload))
        payloadTotal_ += 64 * 1024;
    payloadSent_ = 0;
    // Decided with the leader and kept, so faults set in the middle of a frame do not alter its
    // trailer in these two respects.
    trailerBlockIdFault_ = Take(f.trailerBlockIdMismatch);
    trailerSizeFault_ = Take(f.trailerPayloadTooLarge);
    phase_ = Phase::Payload;
    return TransferResult::Ok;
}

TransferResult EmulatedDevice::SendTrailer(std::span<uint8_t> buffer, size_t* received) {
    // Set first, so the next transfer starts a new frame even when this trailer does not fit the
    // buffer.
    phase_ = Phase::Leader;
    // Filler beyond the real image does not count as valid: 372736 bytes sent of a 307200-byte
    // image give 307200.
    const uint64_t valid = std::min<uint64_t>(payloadSent_, frame_.source->PayloadSize());
    proto::Trailer t;
    t.trailerSize = static_cast<uint16_t>(proto::kImageTrailerSize);
    t.blockId = trailerBlockIdFault_ ? frame_.id + 7 : frame_.id;
    t.status = 0;
    t.validPayloadSize = trailerSizeFault_ ? valid + (1u << 20) : valid;
    // Counts whole rows only: 306200 bytes at 640 per row give 478. The minimum of 1 prevents a
    // division by zero.
    t.sizeY = static_cast<uint32_t>(valid / std::max<size_t>(1, frame_.source->RowBytes()));
    frame_.source.reset();
    if (buffer.size() < proto::kImageTrailerSize) {
        *received = buffer.size();
        return TransferResult::Overflow;
    }
    proto::BuildTrailer(t, buffer);
    if (Take(streamFaults_.badTrailerPrefix)) PutLE(buffer, 0, 0x87654321, 4);
    *received = proto::kImageTrailerSize;
    return TransferResult::Ok;
}

// Holds streamMutex_ for the whole transfer, waits included. Code that must interrupt it can
// therefore use only the atomics and the camera.
TransferResult EmulatedDevice::StreamIn(std::span<uint8_t> buffer, size_t* received,
                                        uint32_t timeoutMs) {
    FollowUnplugFile();
    *received = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    tarsel::MutexLocker lock(streamMutex_);
    if (!connected_) return TransferResult::Disconnected;
    if (cancelled_) return TransferResult::Cancelled;
    // A halt lasts until ClearStreamHalt or ResetStream. While it lasts, the left side decides
    // alone, so repeated attempts use up no further stall counts.
    if (halted_ || Take(streamFaults_.stall)) {
        halted_ = 1;
        return TransferResult::Stall;
    }
    // Polls every 2 ms, because the enabling write arrives through the control side under the
    // other mutex. If the stream is switched on in time, this same transfer goes on with what is
    // left of its timeout.
    if (!streamEnabled_) {
        // Nothing is sent while the streaming interface is disabled.
        while (Clock::now() < deadline && !cancelled_ && connected_ && !streamEnabled_)
            std::this_thread::sleep_for(std::min<Clock::duration>(2ms, deadline - Clock::now()));
        if (!streamEnabled_)
            return cancelled_ ? TransferResult::Cancelled : TransferResult::Timeout;
    }
    switch (phase_) {
    case Phase::Leader:
        return SendLeader(buffer, received, deadline);
    case Phase::Payload: {
        // Holds only for a total of 0, since reaching any larger total moves phase_ to Trailer
        // below.
        if (payloadSent_ == payloadTotal_)
            return SendTrailer(buffer, received); // the trailer comes where payload was expected
        // The host's buffer sizes cut the payload: a total of 100000 bytes read with 65536-byte
        // buffers arrives as 65536 and then 34464.
        const uint64_t n = std::min<uint64_t>(buffer.size(), payloadTotal_ - payloadSent_);
        auto out = buffer.first(static_cast<size_t>(n));
        const uint64_t real = frame_.source->PayloadSize();
        if (payloadSent_ < real) {
            // Splits a transfer that crosses the end of the real image. With 262144 of 307200
            // bytes sent and n at 65536, 45056 bytes are rendered and 20480 are filler.
            const size_t inFrame = static_cast<size_t>(std::min<uint64_t>(n, real - payloadSent_));
            const sim::FrameSource::CpuTimer timer; // the simulator's CPU, apart from the host's
            frame_.source->Render(frame_.id, static_cast<size_t>(payloadSent_), out.first(inFrame));
            if (inFrame < n) std::memset(out.data() + inFrame, 0xEE, n - inFrame);
        } else {
            std::memset(out.data(), 0xEE, n);
        }
        payloadSent_ += n;
        *received = static_cast<size_t>(n);
        if (payloadSent_ == payloadTotal_) phase_ = Phase::Trailer;
        return TransferResult::Ok;
    }
    case Phase::Trailer:
        return SendTrailer(buffer, received);
    }
    return TransferResult::Error;
}

// ---- the transport and backend ----------------------------------------------------------------

namespace {

// Keeps no state besides the shared pointer, so transports opened on one device share its reply
// queue and stream position.
class EmulatedTransport final : public Transport {
public:
    explicit EmulatedTransport(std::shared_ptr<EmulatedDevice> device)
        : device_(std::move(device)) {}

    // The timeout is ignored, because the device runs the command within the call.
    TransferResult ControlOut(std::span<const uint8_t> bytes, uint32_t) override {
        return device_->ControlOut(bytes);
    }
    TransferResult ControlIn(std::span<uint8_t> buffer, size_t* received,
                             uint32_t timeoutMs) override {
        return device_->ControlIn(buffer, received, timeoutMs);
    }
    bool HasStream() const override { return true; }
    TransferResult OpenStream() override {
        // Checked before the reset, which would clear the cancelled_ flag that unplugging set.
        if (!device_->Connected()) return TransferResult::Disconnected;
        device_->ResetStream();
        return TransferResult::Ok;
    }
    void CloseStream() override { device_->ResetStream(); }
    TransferResult StreamIn(std::span<uint8_t> buffer, size_t* received,
                            uint32_t timeoutMs) override {
        return device_->StreamIn(buffer, received, timeoutMs);
    }
    TransferResult ClearStreamHalt() override { return device_->ClearStreamHalt(); }
    void CancelStream() override { device_->CancelStream(); }

private:
    std::shared_ptr<EmulatedDevice> device_;
};

class EmulatedBackendImpl final : public Backend {
public:
    std::vector<DeviceEntry> Enumerate() override {
        std::vector<DeviceEntry> entries;
        for (const auto& d : Devices())
            entries.push_back(d->Entry());
        return entries;
    }
    // An unknown path and an unplugged device give the same error. `error` is written only on
    // failure.
    std::unique_ptr<Transport> Open(const std::string& path, uint16_t* error) override {
        FollowUnplugFile();
        for (const auto& d : Devices()) {
            if (d->Path() != path) continue;
            if (!d->Connected()) {
                *error = DS_STATUS_DEVICE_NOT_FOUND;
                return nullptr;
            }
            return std::make_unique<EmulatedTransport>(d);
        }
        *error = DS_STATUS_DEVICE_NOT_FOUND;
        return nullptr;
    }
};

tarsel::Mutex g_devicesMutex;
std::vector<std::shared_ptr<EmulatedDevice>> g_devices TARSEL_GUARDED_BY(g_devicesMutex);

} // namespace

// Grows the list to the wanted count and returns a copy of its first entries, so callers can loop
// without the lock. The list never shrinks: if 3 devices exist and 1 is wanted, the other two are
// kept but left out, and they return unchanged when the count rises. Creating them under the lock
// keeps two threads from making the same index twice.
std::vector<std::shared_ptr<EmulatedDevice>> Devices() {
    const int wanted = sim::SimulatedDeviceCount("usb3");
    tarsel::MutexLocker lock(g_devicesMutex);
    while (static_cast<int>(g_devices.size()) < wanted)
        g_devices.push_back(std::make_shared<EmulatedDevice>(static_cast<int>(g_devices.size())));
    return {g_devices.begin(), g_devices.begin() + std::min<size_t>(g_devices.size(), wanted)};
}

} // namespace u3v::emu

namespace u3v {
// Built on the first call and shared by all callers; the devices themselves live in g_devices.
Backend& EmulatedBackend() {
    static emu::EmulatedBackendImpl backend;
    return backend;
}
} // namespace u3v
