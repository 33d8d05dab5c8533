/*
 * Moves camera frames into announced buffers and hands them out through the new-buffer event.
 * Queue puts an Idle buffer into input_; the thread in Run takes it as Filling, renders into it
 * and appends it to output_; EventData pops it and makes it Idle again. mutex_ guards the buffers,
 * queues, counters and flags, and changed_ wakes the waiters in EventData. control_ is taken
 * before mutex_ and serialises Start, Stop and Close, which manage the thread. Close is final: a
 * later Queue, Start or Info reports an invalid handle.
 */
#include "stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>

#include "sim/camera.h"
#include "sim/sensor.h"

namespace tarselsim {

namespace {

using Clock = std::chrono::steady_clock;

// How long the acquisition thread waits for a frame before it looks at its stop flag again
// (Interrupt wakes it sooner).
constexpr auto kFramePoll = std::chrono::milliseconds(100);

// Timeouts beyond this are waits without end (and never overflow the clock).
constexpr uint64_t kLongestTimeoutMs = uint64_t{1} << 40;

std::string Hex(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

} // namespace

Stream::Stream(sim::Camera& camera, void* handle, void* parentHandle)
    : camera_(camera), handle_(handle), parentHandle_(parentHandle) {}

// Destroying a joinable std::thread would terminate the process, so the destructor goes through
// Close, which joins it. After an explicit Close this does nothing more.
Stream::~Stream() {
    Close();
}

GC_ERROR Stream::Closed(const Call& call) {
    return call.Fail(GC_ERR_INVALID_HANDLE, "the data stream is closed");
}

// The caller holds mutex_. The result stays valid while other buffers come and go, since buffers_
// holds them by unique_ptr, and ends with Revoke or Close.
Stream::Buffer* Stream::Find(void* hBuffer) {
    for (auto& b : buffers_)
        if (b->handle == hBuffer) return b.get();
    return nullptr;
}

// The answer holds for the moment only: the lock is released on return, and another thread may
// then revoke the buffer.
GC_ERROR Stream::CheckBuffer(const Call& call, BUFFER_HANDLE hBuffer) {
    tarsel::MutexLocker lock(mutex_);
    if (closed_) return Closed(call);
    if (!Find(hBuffer))
        return call.Fail(GC_ERR_INVALID_HANDLE, "unknown buffer handle " + Hex(hBuffer));
    return GC_ERR_SUCCESS;
}

GC_ERROR Stream::Announce(const Call& call, void* base, size_t size, void* user, bool owned,
                          BUFFER_HANDLE* phBuffer) {
    if (!phBuffer) return call.Fail(GC_ERR_INVALID_PARAMETER, "the handle pointer is null");
    if (!owned && !base) return call.Fail(GC_ERR_INVALID_PARAMETER, "the buffer pointer is null");
    if (size == 0) return call.Fail(GC_ERR_INVALID_PARAMETER, "the buffer size is 0");
    // Prepared before the lock is taken, so that allocating and zeroing a large buffer does not
    // hold up the acquisition thread.
    auto buffer = std::make_unique<Buffer>();
    if (owned) {
        buffer->owned.reset(new uint8_t[size]());
        base = buffer->owned.get();
    }
    buffer->handle = NewHandle();
    buffer->base = static_cast<uint8_t*>(base);
    buffer->size = size;
    buffer->user = user;
    tarsel::MutexLocker lock(mutex_);
    if (closed_) return Closed(call);
    // Memory allocated just above is distinct from that of every live buffer, so only a caller's
    // pointer needs the comparison.
    if (!owned)
        for (const auto& b : buffers_)
            if (b->base == base)
                return call.Fail(GC_ERR_RESOURCE_IN_USE,
                                 "the memory at " + Hex(base) + " is announced already");
    *phBuffer = buffer->handle;
    buffers_.push_back(std::move(buffer));
    return GC_ERR_SUCCESS;
}

GC_ERROR Stream::Revoke(const Call& call, BUFFER_HANDLE hBuffer, void** pBuffer, void** pPrivate) {
    // Lives outside the locked block: the fields are still read after the erase, and the memory is
    // freed on return without holding mutex_.
    std::unique_ptr<Buffer> revoked;
    {
        tarsel::MutexLocker lock(mutex_);
        if (closed_) return Closed(call);
        Buffer* b = Find(hBuffer);
        if (!b) return call.Fail(GC_ERR_INVALID_HANDLE, "unknown buffer handle " + Hex(hBuffer));
        // input_ and output_ hold raw pointers, and Run writes into a Filling buffer without the
        // lock, so only an Idle one can be taken away.
        if (b->state != State::Idle)
            return call.Fail(GC_ERR_BUSY, b->state == State::Filling
                                              ? "the buffer is being filled"
                                              : "the buffer is queued or awaits delivery");
        auto it = std::find_if(buffers_.begin(), buffers_.end(),
                               [b](const auto& p) { return p.get() == b; });
        revoked = std::move(*it);
        buffers_.erase(it);
    }
    // Memory the stream allocated is freed with the Buffer, so the caller gets null instead of a
    // pointer about to dangle; memory it announced itself is handed back.
    if (pBuffer) *pBuffer = revoked->owned ? nullptr : revoked->base;
    if (pPrivate) *pPrivate = revoked->user;
    return GC_ERR_SUCCESS;
}

GC_ERROR Stream::Queue(const Call& call, BUFFER_HANDLE hBuffer) {
    tarsel::MutexLocker lock(mutex_);
    if (closed_) return Closed(call);
    Buffer* b = Find(hBuffer);
    if (!b) return call.Fail(GC_ERR_INVALID_HANDLE, "unknown buffer handle " + Hex(hBuffer));
    // Keeps a buffer in one queue at a time and only once. A second entry would let Run overwrite
    // it while the consumer reads the first delivery.
    if (b->state != State::Idle)
        return call.Fail(GC_ERR_RESOURCE_IN_USE,
                         "the buffer is queued, being filled or awaits delivery already");
    b->state = State::Queued;
    // Marks the old frame as stale. The filled flag and the image fields keep their values until
    // Run writes the next frame.
    b->newData = false;
    input_.push_back(b);
    return GC_ERR_SUCCESS;
}

// A Filling buffer is in neither queue, so no operation here touches it; Run still appends it to
// output_ afterwards, even after ACQ_QUEUE_ALL_DISCARD.
GC_ERROR Stream::Flush(const Call& call, ACQ_QUEUE_TYPE operation) {
    tarsel::MutexLocker lock(mutex_);
    if (closed_) return Closed(call);
    auto toInput = [this](Buffer* b) TARSEL_REQUIRES(mutex_) {
        b->state = State::Queued;
        b->newData = false;
        input_.push_back(b);
    };
    auto idleToInput = [&]() TARSEL_REQUIRES(mutex_) {
        for (auto& b : buffers_)
            if (b->state == State::Idle) toInput(b.get());
    };
    auto discard = [](std::deque<Buffer*>& queue) {
        for (Buffer* b : queue)
            b->state = State::Idle;
        queue.clear();
    };
    switch (operation) {
    case ACQ_QUEUE_INPUT_TO_OUTPUT:
        // These buffers reach the consumer without a new frame, and newData == false is how it can
        // tell. Each counts as a fired event, just like a frame delivered by Run.
        for (Buffer* b : input_) {
            b->state = State::Output;
            b->newData = false;
            output_.push_back(b);
            if (eventHandle_) ++eventsFired_;
        }
        input_.clear();
        changed_.notify_all();
        return GC_ERR_SUCCESS;
    case ACQ_QUEUE_OUTPUT_DISCARD:
        discard(output_);
        return GC_ERR_SUCCESS;
    case ACQ_QUEUE_ALL_TO_INPUT:
        // Buffers already queued stay in front, then come the undelivered ones, oldest first, then
        // the Idle ones in announce order: input [A], output [B, C] and Idle D give [A, B, C, D].
        for (Buffer* b : output_)
            toInput(b);
        output_.clear();
        idleToInput();
        return GC_ERR_SUCCESS;
    case ACQ_QUEUE_UNQUEUED_TO_INPUT:
        idleToInput();
        return GC_ERR_SUCCESS;
    case ACQ_QUEUE_ALL_DISCARD:
        discard(input_);
        discard(output_);
        return GC_ERR_SUCCESS;
    default:
        return call.Fail(GC_ERR_INVALID_PARAMETER,
                         "unknown queue operation " + std::to_string(operation));
    }
}

GC_ERROR Stream::Start(const Call& call, ACQ_START_FLAGS flags, uint64_t count) {
    if (flags != ACQ_START_FLAGS_DEFAULT)
        return call.Fail(GC_ERR_INVALID_PARAMETER,
                         "unsupported start flags " + std::to_string(flags));
    if (count == 0)
        return call.Fail(GC_ERR_INVALID_PARAMETER,
                         "the number of buffers to acquire is 0 (GENTL_INFINITE for no end)");
    // Held to the end, so that Stop or Close cannot come between setting started_ and creating the
    // thread, when there would be nothing to join yet.
    std::lock_guard control(control_);
    {
        tarsel::MutexLocker lock(mutex_);
        if (closed_) return Closed(call);
        if (started_) return call.Fail(GC_ERR_RESOURCE_IN_USE, "acquisition is started already");
    }
    // A thread that ended by itself after its frame count has still to be joined.
    if (thread_.joinable()) thread_.join();
    {
        tarsel::MutexLocker lock(mutex_);
        // The old thread is joined by now, so the cleared stopRequested_ cannot revive it, and its
        // closing SetStreamLocked(false) cannot undo the lock taken below.
        started_ = true;
        stopRequested_ = false;
        remaining_ = count;
    }
    // As a real transport configures its stream for the current payload size, the image format
    // stays fixed until the stream stops.
    camera_.SetStreamLocked(true);
    thread_ = std::thread([this] { Run(); });
    return GC_ERR_SUCCESS;
}

GC_ERROR Stream::Stop(const Call& call, ACQ_STOP_FLAGS flags) {
    // Both flags act alike: a frame already being rendered is finished and put into output_ before
    // the thread ends.
    if (flags != ACQ_STOP_FLAGS_DEFAULT && flags != ACQ_STOP_FLAGS_KILL)
        return call.Fail(GC_ERR_INVALID_PARAMETER,
                         "unsupported stop flags " + std::to_string(flags));
    std::lock_guard control(control_);
    {
        tarsel::MutexLocker lock(mutex_);
        if (closed_) return Closed(call);
        // An acquisition that reached its frame count has cleared started_ itself, so a Stop after
        // it ends here; the thread is then joined by the next Start or by Close.
        if (!started_) return call.Fail(GC_ERR_RESOURCE_IN_USE, "acquisition is not started");
        started_ = false;
        stopRequested_ = true;
    }
    // The flags are set before the wake-up, otherwise the thread could look at them too early and
    // wait again. mutex_ is free during the join because Run needs it to finish.
    camera_.Interrupt();
    if (thread_.joinable()) thread_.join();
    return GC_ERR_SUCCESS;
}

void Stream::Close() {
    std::lock_guard control(control_);
    {
        tarsel::MutexLocker lock(mutex_);
        if (closed_) return;
        closed_ = true;
        started_ = false;
        stopRequested_ = true;
        // Without this an endless wait in EventData would never notice closed_ and return
        // GC_ERR_ABORT.
        changed_.notify_all();
    }
    camera_.Interrupt();
    if (thread_.joinable()) thread_.join();
    // The buffers may go only after the join, since Run may have been rendering into one until
    // then. The queues are emptied with them because they point into buffers_.
    tarsel::MutexLocker lock(mutex_);
    input_.clear();
    output_.clear();
    buffers_.clear();
    eventHandle_ = nullptr;
}

void Stream::Run() {
    for (;;) {
        {
            tarsel::MutexLocker lock(mutex_);
            if (stopRequested_ || !started_) break;
        }
        auto frame = camera_.WaitFrame(Clock::now() + kFramePoll);
        // No frame came before the poll deadline, or the wait was interrupted; either way the
        // flags are looked at again.
        if (!frame) continue;
        Buffer* buffer = nullptr;
        uint64_t frameId = 0;
        {
            tarsel::MutexLocker lock(mutex_);
            // A stop requested during the wait drops this frame before it is counted or takes a
            // buffer.
            if (stopRequested_) break;
            // Frames lost for want of a buffer are numbered too, so the consumer sees a loss as a
            // gap: if frame 3 finds input_ empty, the delivered ids run 1, 2, 4. Start does not
            // reset the counter, so ids go on after a restart.
            frameId = ++framesSeen_;
            if (input_.empty()) {
                ++underrun_;
                continue;
            }
            buffer = input_.front();
            input_.pop_front();
            buffer->state = State::Filling;
        }
        // The buffer is ours while Filling: revoke refuses it and close joins this thread before
        // it lets the memory go, so it is rendered into without the lock.
        const sim::FrameSource& source = *frame->source;
        const size_t payload = source.PayloadSize();
        // A buffer smaller than the payload gets the start of the image: payload 1000 and size 600
        // give filled = 600 and incomplete = true.
        const size_t filled = std::min(payload, buffer->size);
        source.Render(frame->id, 0, std::span<uint8_t>(buffer->base, filled));
        const auto& config = source.Config();

        // Description, state and queue entry change under one lock, so that BufferInfo and
        // EventData never see a buffer half updated.
        tarsel::MutexLocker lock(mutex_);
        buffer->filled = true;
        buffer->newData = true;
        buffer->incomplete = filled < payload;
        buffer->sizeFilled = filled;
        buffer->width = config.width;
        buffer->height = config.height;
        buffer->offsetX = config.offsetX;
        buffer->offsetY = config.offsetY;
        buffer->rowBytes = source.RowBytes();
        buffer->pixelFormat = config.pixelFormat;
        buffer->frameId = frameId;
        buffer->timestampNs = frame->timestampNs;
        buffer->state = State::Output;
        output_.push_back(buffer);
        ++delivered_;
        if (eventHandle_) ++eventsFired_;
        // Only delivered frames use up the count, not underruns. With remaining_ at 1, this
        // delivery brings it to 0 and ends the acquisition; GENTL_INFINITE is left untouched.
        if (remaining_ != GENTL_INFINITE && --remaining_ == 0) started_ = false;
        changed_.notify_all();
        // Taken after the thread's own limit or after a Stop or Close that came during rendering.
        if (!started_) break;
    }
    // Every break leads here, so the image format is released before a join of this thread can
    // return.
    camera_.SetStreamLocked(false);
}

// Indexes follow the announce order and close up after a revoke: of three buffers, revoking number
// 0 turns 1 and 2 into 0 and 1.
GC_ERROR Stream::BufferId(const Call& call, uint32_t index, BUFFER_HANDLE* phBuffer) {
    if (!phBuffer) return call.Fail(GC_ERR_INVALID_PARAMETER, "the handle pointer is null");
    tarsel::MutexLocker lock(mutex_);
    if (closed_) return Closed(call);
    if (index >= buffers_.size())
        return call.Fail(GC_ERR_INVALID_INDEX, "index " + std::to_string(index) + " of " +
                                                   std::to_string(buffers_.size()) +
                                                   " announced buffers");
    *phBuffer = buffers_[index]->handle;
    return GC_ERR_SUCCESS;
}

GC_ERROR Stream::Info(const Call& call, STREAM_INFO_CMD cmd, INFO_DATATYPE* piType, void* pBuffer,
                      size_t* piSize) {
    // Filled under the lock but handed out after it, so that PutInfo writes to the caller's memory
    // without holding mutex_.
    InfoValue value;
    {
        tarsel::MutexLocker lock(mutex_);
        if (closed_) return Closed(call);
        switch (cmd) {
        case STREAM_INFO_ID:
            value = Text(kStreamId);
            break;
        case STREAM_INFO_NUM_DELIVERED:
            value = UInt64(delivered_);
            break;
        case STREAM_INFO_NUM_UNDERRUN:
            value = UInt64(underrun_);
            break;
        case STREAM_INFO_NUM_ANNOUNCED:
            value = UInt64(buffers_.size());
            break;
        case STREAM_INFO_NUM_QUEUED:
            value = UInt64(input_.size());
            break;
        case STREAM_INFO_NUM_AWAIT_DELIVERY:
            value = UInt64(output_.size());
            break;
        case STREAM_INFO_NUM_STARTED:
            // Covers the delivered frames and the underruns, plus one while a frame is being
            // rendered.
            value = UInt64(framesSeen_);
            break;
        case STREAM_INFO_PAYLOAD_SIZE:
            value = SizeT(static_cast<size_t>(camera_.PayloadSize()));
            break;
        case STREAM_INFO_IS_GRABBING:
            value = Bool8(started_);
            break;
        case STREAM_INFO_DEFINES_PAYLOADSIZE:
            value = Bool8(false);
            break;
        case STREAM_INFO_TLTYPE:
            value = Text(TLTypeCustomName);
            break;
        case STREAM_INFO_NUM_CHUNKS_MAX:
            value = SizeT(0);
            break;
        case STREAM_INFO_BUF_ANNOUNCE_MIN:
        case STREAM_INFO_BUF_ALIGNMENT:
            // One answer fits both queries: a single buffer is enough, and an alignment of 1
            // accepts any address.
            value = SizeT(1);
            break;
        default:
            return call.Fail(GC_ERR_NOT_IMPLEMENTED,
                             "unknown stream information command " + std::to_string(cmd));
        }
    }
    return PutInfo(call, "stream information " + std::to_string(cmd), value, piType, pBuffer,
                   piSize);
}

GC_ERROR Stream::BufferInfo(const Call& call, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD cmd,
                            INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    InfoValue value;
    {
        tarsel::MutexLocker lock(mutex_);
        if (closed_) return Closed(call);
        const Buffer* b = Find(hBuffer);
        if (!b) return call.Fail(GC_ERR_INVALID_HANDLE, "unknown buffer handle " + Hex(hBuffer));
        switch (cmd) {
        case BUFFER_INFO_BASE:
            value = Pointer(b->base);
            break;
        case BUFFER_INFO_SIZE:
            value = SizeT(b->size);
            break;
        case BUFFER_INFO_USER_PTR:
            value = Pointer(b->user);
            break;
        case BUFFER_INFO_TIMESTAMP:
        case BUFFER_INFO_TIMESTAMP_NS:
            value = UInt64(b->timestampNs);
            break;
        case BUFFER_INFO_NEW_DATA:
            value = Bool8(b->newData);
            break;
        case BUFFER_INFO_IS_QUEUED:
            // Still true in output_, until EventData hands the buffer over or a flush discards it.
            // A Filling buffer shows up under BUFFER_INFO_IS_ACQUIRING instead.
            value = Bool8(b->state == State::Queued || b->state == State::Output);
            break;
        case BUFFER_INFO_IS_ACQUIRING:
            value = Bool8(b->state == State::Filling);
            break;
        case BUFFER_INFO_IS_INCOMPLETE:
            value = Bool8(b->incomplete);
            break;
        case BUFFER_INFO_TLTYPE:
            value = Text(TLTypeCustomName);
            break;
        case BUFFER_INFO_SIZE_FILLED:
        case BUFFER_INFO_DATA_SIZE:
            value = SizeT(b->sizeFilled);
            break;
        case BUFFER_INFO_WIDTH:
            value = SizeT(b->width);
            break;
        case BUFFER_INFO_HEIGHT:
            value = SizeT(b->height);
            break;
        case BUFFER_INFO_XOFFSET:
            value = SizeT(b->offsetX);
            break;
        case BUFFER_INFO_YOFFSET:
            value = SizeT(b->offsetY);
            break;
        case BUFFER_INFO_XPADDING:
        case BUFFER_INFO_YPADDING:
        case BUFFER_INFO_IMAGEOFFSET:
            value = SizeT(0);
            break;
        case BUFFER_INFO_FRAMEID:
            value = UInt64(b->frameId);
            break;
        case BUFFER_INFO_IMAGEPRESENT:
            // Stays true once a first frame has been written, even when the buffer is queued
            // again; newData tells whether the content is fresh.
            value = Bool8(b->filled);
            break;
        case BUFFER_INFO_PAYLOADTYPE:
            value = SizeT(PAYLOAD_TYPE_IMAGE);
            break;
        case BUFFER_INFO_PIXELFORMAT:
            value = UInt64(b->pixelFormat);
            break;
        case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
            value = UInt64(PIXELFORMAT_NAMESPACE_PFNC_32BIT);
            break;
        case BUFFER_INFO_DELIVERED_IMAGEHEIGHT:
            // Counts complete rows only: 1000 bytes filled at 300 per row give 3. The rowBytes
            // test prevents a division by zero.
            value = SizeT(b->incomplete && b->rowBytes ? b->sizeFilled / b->rowBytes : b->height);
            break;
        case BUFFER_INFO_PIXEL_ENDIANNESS:
            value = Int32(PIXELENDIANNESS_LITTLE);
            break;
        case BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE:
        case BUFFER_INFO_CHUNKLAYOUTID:
        case BUFFER_INFO_FILENAME:
            return call.Fail(GC_ERR_NOT_AVAILABLE, "the frames carry no chunks and no file name");
        default:
            return call.Fail(GC_ERR_NOT_IMPLEMENTED,
                             "unknown buffer information command " + std::to_string(cmd));
        }
    }
    return PutInfo(call, "buffer information " + std::to_string(cmd), value, piType, pBuffer,
                   piSize);
}

GC_ERROR Stream::RegisterEvent(const Call& call, void* eventHandle) {
    tarsel::MutexLocker lock(mutex_);
    if (closed_) return Closed(call);
    if (eventHandle_)
        return call.Fail(GC_ERR_RESOURCE_IN_USE, "EVENT_NEW_BUFFER is registered already");
    eventHandle_ = eventHandle;
    // A kill left over from an earlier registration must not end the first wait of this one.
    pendingKills_ = 0;
    return GC_ERR_SUCCESS;
}

// Returns null when nothing was registered. Waiters wake up, find a different handle and abort,
// while buffers in output_ stay there for a later registration.
void* Stream::UnregisterEvent() {
    tarsel::MutexLocker lock(mutex_);
    void* handle = eventHandle_;
    eventHandle_ = nullptr;
    pendingKills_ = 0;
    changed_.notify_all();
    return handle;
}

GC_ERROR Stream::EventData(const Call& call, void* eventHandle, void* pBuffer, size_t* piSize,
                           uint64_t timeoutMs) {
    if (!pBuffer || !piSize)
        return call.Fail(GC_ERR_INVALID_PARAMETER, "the buffer or size pointer is null");
    // Tested before anything is popped, so a buffer that is too small costs the consumer no frame.
    if (*piSize < sizeof(EVENT_NEW_BUFFER_DATA)) {
        const size_t given = *piSize;
        *piSize = sizeof(EVENT_NEW_BUFFER_DATA);
        return call.Fail(GC_ERR_BUFFER_TOO_SMALL,
                         "EVENT_NEW_BUFFER_DATA needs " +
                             std::to_string(sizeof(EVENT_NEW_BUFFER_DATA)) + " bytes, " +
                             std::to_string(given) + " given");
    }
    const bool endless = timeoutMs >= kLongestTimeoutMs;
    // Fixed once for the whole call, so wake-ups that bring no buffer do not lengthen the wait. An
    // endless wait never reads it, and the 0 keeps the huge timeout out of the addition.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(endless ? 0 : static_cast<int64_t>(timeoutMs));
    tarsel::MutexLocker lock(mutex_);
    for (;;) {
        // Repeated after every wake-up. Closing, unregistering and a kill come before a ready
        // buffer, which then stays in output_.
        if (closed_) return call.Fail(GC_ERR_ABORT, "the data stream was closed");
        if (eventHandle_ != eventHandle)
            return call.Fail(GC_ERR_ABORT, "the event was unregistered");
        if (pendingKills_ > 0) {
            // One kill ends one wait. A kill sent while nobody waits is kept and ends the next
            // call.
            --pendingKills_;
            return call.Fail(GC_ERR_ABORT, "EventKill ended the wait");
        }
        if (!output_.empty()) {
            Buffer* b = output_.front();
            output_.pop_front();
            // Idle means that Run cannot touch the buffer, so the consumer may read its data until
            // the buffer is queued or flushed back to input_.
            b->state = State::Idle;
            EVENT_NEW_BUFFER_DATA data{b->handle, b->user};
            std::memcpy(pBuffer, &data, sizeof data);
            *piSize = sizeof data;
            return GC_ERR_SUCCESS;
        }
        if (endless) {
            changed_.wait(lock);
        } else {
            // Comes after the look at output_, so a timeout of 0 works as a poll: a ready buffer
            // is returned, otherwise GC_ERR_TIMEOUT at once.
            if (Clock::now() >= deadline)
                return call.Fail(GC_ERR_TIMEOUT,
                                 "no new buffer within " + std::to_string(timeoutMs) + " ms");
            changed_.wait_until(lock, deadline);
        }
    }
}

GC_ERROR Stream::EventInfo(const Call& call, EVENT_INFO_CMD cmd, INFO_DATATYPE* piType,
                           void* pBuffer, size_t* piSize) {
    InfoValue value;
    {
        tarsel::MutexLocker lock(mutex_);
        if (closed_) return Closed(call);
        switch (cmd) {
        case EVENT_EVENT_TYPE:
            value = Int32(EVENT_NEW_BUFFER);
            break;
        case EVENT_NUM_IN_QUEUE:
            value = UInt64(output_.size());
            break;
        case EVENT_NUM_FIRED:
            // Grows only while an event is registered, and includes buffers moved to output_ by
            // ACQ_QUEUE_INPUT_TO_OUTPUT.
            value = UInt64(eventsFired_);
            break;
        case EVENT_SIZE_MAX:
            value = SizeT(sizeof(EVENT_NEW_BUFFER_DATA));
            break;
        case EVENT_INFO_DATA_SIZE_MAX:
            value = SizeT(sizeof(void*));
            break;
        default:
            return call.Fail(GC_ERR_NOT_IMPLEMENTED,
                             "unknown event information command " + std::to_string(cmd));
        }
    }
    return PutInfo(call, "event information " + std::to_string(cmd), value, piType, pBuffer,
                   piSize);
}

// Drops the waiting deliveries but leaves eventsFired_ as it is. The buffers become Idle and must
// be queued again before they can be filled.
GC_ERROR Stream::EventFlush(const Call& call) {
    tarsel::MutexLocker lock(mutex_);
    if (closed_) return Closed(call);
    for (Buffer* b : output_)
        b->state = State::Idle;
    output_.clear();
    return GC_ERR_SUCCESS;
}

GC_ERROR Stream::EventKill(const Call& call) {
    tarsel::MutexLocker lock(mutex_);
    if (closed_) return Closed(call);
    ++pendingKills_;
    // All waiters wake, but the first to get the lock uses up the kill and the others go back to
    // waiting.
    changed_.notify_all();
    return GC_ERR_SUCCESS;
}

} // namespace tarselsim
