// hwlistmoves.h - moving buffers in and out of the shared buffer lists of hwproducer.h.
//
// Tarsel's streams and the producer plug-ins link and unlink the same lists, so both use these
// moves. Each one takes only its own list's lock (when the list has one): a buffer moves from
// one list to another by removal under one lock and insertion under the other, never with both
// held. Nodes come from the shared run-time allocator and are allocated and freed outside the
// lock. Header-only, so plug-ins still link nothing of Tarsel.
#ifndef HWLISTMOVES_H
#define HWLISTMOVES_H

#include <cstdint>

#include "hwproducer.h"

namespace hwlist {

using BufferList = HwDList<HwBuffer*>;

// Appends a buffer at the end.
inline void Append(BufferList& list, HwBuffer* buffer) {
    auto* node = new BufferList::Node{nullptr, nullptr, buffer};
    HwLockGuard guard(list.lock);
    node->next = &list.sentinel;
    node->prev = list.sentinel.prev;
    list.sentinel.prev->next = node;
    list.sentinel.prev = node;
    ++list.count;
}

// Removes the first node and returns its buffer; null when the list is empty.
inline HwBuffer* RemoveFirst(BufferList& list) {
    BufferList::Node* node = nullptr;
    {
        HwLockGuard guard(list.lock);
        if (list.sentinel.next == &list.sentinel) return nullptr;
        node = list.sentinel.next;
        --list.count;
        // The analyzer loses the neighbours' links across repeated removals and reports the
        // previous node freed; every removal relinks both neighbours first.
        node->prev->next = node->next; // NOLINT(clang-analyzer-cplusplus.NewDelete)
        node->next->prev = node->prev;
    }
    HwBuffer* buffer = node->value;
    delete node;
    return buffer;
}

// The element count, read under the lock (size() reads it without).
inline uint64_t Count(BufferList& list) {
    HwLockGuard guard(list.lock);
    return list.count;
}

// Whether the list holds `buffer`, looked up under the lock.
inline bool Contains(BufferList& list, const HwBuffer* buffer) {
    HwLockGuard guard(list.lock);
    for (auto* node = list.sentinel.next; node != &list.sentinel; node = node->next)
        if (node->value == buffer) return true;
    return false;
}

} // namespace hwlist

#endif // HWLISTMOVES_H
