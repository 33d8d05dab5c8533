/*
 * Keeps a stream record's counters, pointer slots and buffer lists consistent between the threads
 * that share them. The counters are guarded by counterLock, while the running flag and the slots
 * use atomic access without a lock. In the queue model, announcing drains announced into queued
 * and QueueBuffer appends there again; in the ring model the buffers stay in announced and are
 * looked up by index. Announcing comes first in both, as it sets the index and handle the later
 * calls go by.
 */
#include "hwcommon.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace hwcommon {

namespace {

constexpr int kInvalidParameter = -1009;
constexpr int kNotInitialized = -1002;

} // namespace

bool Running(const HwStream* stream) {
    return stream &&
           std::atomic_ref<const uint8_t>(stream->running).load(std::memory_order_acquire) != 0;
}

void CountFrame(HwStream* stream, int64_t lastIndex) {
    HwLockGuard guard(stream->counterLock);
    stream->lastIndex = lastIndex;
    ++stream->frameCounter;
}

void CompleteFrame(HwStream* stream) {
    {
        HwLockGuard guard(stream->counterLock);
        ++stream->frameCounter;
    }
    // Set after the lock is released, so a woken thread finds the new count and need not wait for
    // counterLock.
    if (stream->readyEvent) stream->readyEvent->Set();
}

void* LoadSlot(void* const& slot) {
    return std::atomic_ref<void* const>(slot).load(std::memory_order_acquire);
}

// The release store pairs with the acquire load in LoadSlot: a thread that sees the new pointer
// also sees what was written to its target beforehand.
void StoreSlot(void*& slot, void* value) {
    std::atomic_ref<void*>(slot).store(value, std::memory_order_release);
}

int64_t LastIndex(HwStream* stream) {
    HwLockGuard guard(stream->counterLock);
    return stream->lastIndex;
}

int64_t FrameCounter(HwStream* stream) {
    HwLockGuard guard(stream->counterLock);
    return stream->frameCounter;
}

// Sizes 16 to 23 pass the three-low-bits rule; 24 has long been accepted too. Every accepted size
// holds the 16 bytes that are written.
bool EventRecordSizeOk(const size_t* size) {
    // The first test clears the low three bits, so 16 to 23 give 16; the second clears only bit 3,
    // so 24 gives 16 while 25 gives 17 and fails.
    return size && ((*size & ~size_t{7}) == 16 || (*size & ~size_t{8}) == 16);
}

void FillEventRecord(void* record, HwBuffer* buffer) {
    auto* words = static_cast<uintptr_t*>(record);
    words[0] = buffer->handle;
    words[1] = reinterpret_cast<uintptr_t>(buffer);
}

int QueueAnnounce(HwStream* stream, uint64_t pixelFormat, uint64_t width, uint64_t height) {
    if (!stream) return kNotInitialized;
    // Only announced is counted: buffers left in queued do not make an announce succeed by
    // themselves, and the counter then keeps its value.
    if (static_cast<int64_t>(Count(stream->announced)) <= 0) return kInvalidParameter;
    {
        HwLockGuard guard(stream->counterLock);
        stream->frameCounter = 0;
    }
    // Buffers left over from an earlier run rejoin the set behind the ones pushed since.
    while (HwBuffer* buffer = RemoveFirst(stream->queued))
        Append(stream->announced, buffer);
    int64_t index = 0;
    while (HwBuffer* buffer = RemoveFirst(stream->announced)) {
        buffer->handle = reinterpret_cast<uintptr_t>(buffer);
        buffer->pixelFormat = pixelFormat;
        buffer->width = width;
        buffer->height = height;
        buffer->index = index++;
        Append(stream->queued, buffer);
    }
    return 0;
}

int QueueBuffer(HwStream* stream, HwBuffer* buffer) {
    if (!stream) return kNotInitialized;
    if (!buffer || buffer->handle == 0) return 0;
    // Only the low 32 bits count, so an index of 0x80000000 is negative here.
    if (static_cast<int32_t>(buffer->index) < 0) return kInvalidParameter;
    Append(stream->queued, buffer);
    return 0;
}

int RingAnnounce(HwStream* stream, uint64_t pixelFormat, uint64_t width, uint64_t height,
                 const RingElementFn& element) {
    if (!stream) return kNotInitialized;
    if (static_cast<int64_t>(Count(stream->announced)) <= 0) return kInvalidParameter;
    {
        HwLockGuard guard(stream->counterLock);
        stream->frameCounter = 0;
    }
    // The ring is numbered under the list's lock; SDK registration runs outside it.
    std::vector<HwBuffer*> ring;
    {
        HwLockGuard guard(stream->announced.lock);
        int64_t index = 0;
        for (auto* node = stream->announced.sentinel.next; node != &stream->announced.sentinel;
             node = node->next) {
            HwBuffer* buffer = node->value;
            // An empty node uses up no index, so the ring's numbers stay contiguous.
            if (!buffer) continue;
            buffer->index = index++;
            buffer->handle = reinterpret_cast<uintptr_t>(buffer);
            buffer->pixelFormat = pixelFormat;
            buffer->width = width;
            buffer->height = height;
            ring.push_back(buffer);
        }
    }
    // Runs after the defaults are written, so the callback can replace the handle.
    if (element)
        for (HwBuffer* buffer : ring)
            element(*buffer, buffer->index);
    return 0;
}

HwBuffer* RingFind(HwStream* stream, int64_t index) {
    if (!stream) return nullptr;
    const auto wanted = static_cast<int32_t>(index);
    // The lock covers only the search; the caller uses the returned buffer without it.
    HwLockGuard guard(stream->announced.lock);
    for (auto* node = stream->announced.sentinel.next; node != &stream->announced.sentinel;
         node = node->next)
        if (node->value && static_cast<int32_t>(node->value->index) == wanted) return node->value;
    return nullptr;
}

} // namespace hwcommon
