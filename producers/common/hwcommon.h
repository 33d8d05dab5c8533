// Helpers the producer plug-ins share over the stream record of include/hwproducer.h.
//
// Every list operation takes that list's lock (when the list has one) and only that lock: a
// buffer moves between lists by removal under one lock and insertion under the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "hwlistmoves.h"
#include "hwproducer.h"

namespace hwcommon {

using hwlist::BufferList;

// The list moves shared with the core (include/hwlistmoves.h): Append at the end, RemoveFirst
// (null when empty), Count under the lock.
using hwlist::Append;
using hwlist::Count;
using hwlist::RemoveFirst;

// The stream's running flag as the core last set it (SDK threads read it without a lock).
bool Running(const HwStream* stream);
// Counts one delivered frame and records the completed ring element, under counterLock.
void CountFrame(HwStream* stream, int64_t lastIndex);
// A completion that names no ring element: frameCounter + 1 under counterLock, then readyEvent.
void CompleteFrame(HwStream* stream);
// lastIndex and frameCounter, read under counterLock.
int64_t LastIndex(HwStream* stream);
int64_t FrameCounter(HwStream* stream);

// A pointer member of the stream record (producerHandle, the slots) that the popping thread
// reads while the caller's thread sets it up.
void* LoadSlot(void* const& slot);
void StoreSlot(void*& slot, void* value);

// The event-record size test of HWEventGetData: 16 to 24 bytes (8 is rejected).
bool EventRecordSizeOk(const size_t* size);
// Writes the first 16 bytes of an event record: the buffer handle, then the buffer address.
void FillEventRecord(void* record, HwBuffer* buffer);

// Queue model (free buffers wait in `queued`, oldest first).
// Announce: -1009 when nothing was pushed; otherwise moves queued into announced, then numbers
// every buffer of announced from 0 in list order (handle = its own address, format and size from
// the arguments) and moves it to queued. 0.
int QueueAnnounce(HwStream* stream, uint64_t pixelFormat, uint64_t width, uint64_t height);
// Queue: -1002 for a null stream; 0 and nothing done for a null or never-announced buffer;
// -1009 for a negative index; otherwise appends the buffer to queued. 0.
int QueueBuffer(HwStream* stream, HwBuffer* buffer);

// Ring model (the whole ring stays in `announced`, in index order).
// Called for ring element i; sets the buffer's handle (the default is the buffer's address) and
// registers its payload with the SDK.
using RingElementFn = std::function<void(HwBuffer& buffer, int64_t index)>;
// Announce: -1009 when nothing was pushed; otherwise numbers the buffers of announced from 0,
// writes format and size, and calls `element` for each. 0.
int RingAnnounce(HwStream* stream, uint64_t pixelFormat, uint64_t width, uint64_t height,
                 const RingElementFn& element = {});
// The buffer of announced whose index (compared as 32-bit signed) equals `index`, or null.
HwBuffer* RingFind(HwStream* stream, int64_t index);

} // namespace hwcommon
