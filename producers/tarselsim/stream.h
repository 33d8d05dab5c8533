// The data stream of one simulated camera: announced buffers, the input pool and the output
// queue, the acquisition thread that renders frames into the buffers, and the new-buffer event.
//
// Thread safety: every member may be called from any thread. `mutex_` guards the buffers, the
// queues, the counters and the event state; it is never held while rendering, waiting for a
// frame or joining the thread. `control_` serialises start, stop and close (which join the
// thread); the thread itself never takes it. Lock order: control_ before mutex_.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gentl.h"
#include "hwthread.h"
#include "info.h"

namespace sim {
class Camera;
}

namespace tarselsim {

inline constexpr const char* kStreamId = "Stream0";

// Makes a handle value: never reused during the library's life, never dereferenced.
void* NewHandle();

class Stream {
public:
    Stream(sim::Camera& camera, void* handle, void* parentHandle);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    void* Handle() const { return handle_; }
    void* ParentHandle() const { return parentHandle_; }

    GC_ERROR Announce(const Call& call, void* base, size_t size, void* user, bool owned,
                      BUFFER_HANDLE* phBuffer);
    GC_ERROR Revoke(const Call& call, BUFFER_HANDLE hBuffer, void** pBuffer, void** pPrivate);
    GC_ERROR Queue(const Call& call, BUFFER_HANDLE hBuffer);
    GC_ERROR Flush(const Call& call, ACQ_QUEUE_TYPE operation);
    GC_ERROR Start(const Call& call, ACQ_START_FLAGS flags, uint64_t count);
    GC_ERROR Stop(const Call& call, ACQ_STOP_FLAGS flags);
    GC_ERROR BufferId(const Call& call, uint32_t index, BUFFER_HANDLE* phBuffer);
    GC_ERROR Info(const Call& call, STREAM_INFO_CMD cmd, INFO_DATATYPE* piType, void* pBuffer,
                  size_t* piSize);
    GC_ERROR BufferInfo(const Call& call, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD cmd,
                        INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    // Checks that hBuffer is announced here (for the entry points that support no buffer
    // feature but must still reject foreign handles).
    GC_ERROR CheckBuffer(const Call& call, BUFFER_HANDLE hBuffer);

    // The new-buffer event. RegisterEvent fails when one is registered already.
    GC_ERROR RegisterEvent(const Call& call, void* eventHandle);
    // The handle of the event that was unregistered, or null (nothing registered).
    void* UnregisterEvent();
    GC_ERROR EventData(const Call& call, void* eventHandle, void* pBuffer, size_t* piSize,
                       uint64_t timeoutMs);
    GC_ERROR EventInfo(const Call& call, EVENT_INFO_CMD cmd, INFO_DATATYPE* piType, void* pBuffer,
                       size_t* piSize);
    GC_ERROR EventFlush(const Call& call);
    GC_ERROR EventKill(const Call& call);

    // Stops acquisition, wakes every waiter, revokes every buffer and frees the producer's
    // memory. Afterwards every call fails with GC_ERR_INVALID_HANDLE and consumer memory is
    // never touched again. Idempotent.
    void Close();

private:
    enum class State { Idle, Queued, Filling, Output };
    struct Buffer {
        void* handle = nullptr;
        uint8_t* base = nullptr;
        size_t size = 0;
        void* user = nullptr;
        std::unique_ptr<uint8_t[]> owned; // producer memory (DSAllocAndAnnounceBuffer)
        State state = State::Idle;
        // The last frame rendered into the buffer.
        bool filled = false;
        bool newData = false;
        bool incomplete = false;
        size_t sizeFilled = 0;
        size_t width = 0, height = 0, offsetX = 0, offsetY = 0, rowBytes = 0;
        uint64_t pixelFormat = 0;
        uint64_t frameId = 0;
        uint64_t timestampNs = 0;
    };

    void Run();
    Buffer* Find(void* hBuffer) TARSEL_REQUIRES(mutex_);
    static GC_ERROR Closed(const Call& call);

    sim::Camera& camera_;
    void* const handle_;
    void* const parentHandle_;

    std::mutex control_; // serialises Start, Stop and Close
    std::thread thread_; // under control_

    mutable tarsel::Mutex mutex_; // guards everything below
    tarsel::ConditionVariable changed_;
    bool closed_ TARSEL_GUARDED_BY(mutex_) = false;
    bool started_ TARSEL_GUARDED_BY(mutex_) = false;
    bool stopRequested_ TARSEL_GUARDED_BY(mutex_) = false;
    uint64_t remaining_ TARSEL_GUARDED_BY(mutex_) = 0; // frames left, GENTL_INFINITE: no end
    std::vector<std::unique_ptr<Buffer>> buffers_ TARSEL_GUARDED_BY(mutex_); // announce order
    std::deque<Buffer*> input_ TARSEL_GUARDED_BY(mutex_);
    std::deque<Buffer*> output_ TARSEL_GUARDED_BY(mutex_);
    uint64_t framesSeen_ TARSEL_GUARDED_BY(mutex_) = 0; // every frame since the stream opened
    uint64_t delivered_ TARSEL_GUARDED_BY(mutex_) = 0;
    uint64_t underrun_ TARSEL_GUARDED_BY(mutex_) = 0;
    void* eventHandle_ TARSEL_GUARDED_BY(mutex_) = nullptr;
    uint64_t eventsFired_ TARSEL_GUARDED_BY(mutex_) = 0;
    uint64_t pendingKills_ TARSEL_GUARDED_BY(mutex_) = 0;
};

} // namespace tarselsim
