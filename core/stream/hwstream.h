// The stream family behind the stream handles of the function interface.
//
// HwStream (include/hwproducer.h) is the record shared with the producer plug-ins; the classes
// here add the core's behaviour: HwStreamProducter (a stream without an image source),
// HwStreamCustom<P> (a stream fed by a producer plug-in through its jx_calls table) and
// HwStreamConsumer<P> (a stream of a standard GenTL producer).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "hwlistmoves.h" // list moves: each takes only the one list's lock
#include "hwproducer.h"
#include "hwthread.h"
#include "platform/thread.h"
#include "tarsel.h"

class HwDevice;

// Port tags of the producer streams; the port classes themselves live with the devices.
namespace tarsel {
class ClPort;
class U3Port;
class G1Port;
class CustomPort;
class ConsumerPort;
} // namespace tarsel

struct tl_calls;

using StreamCallbackFn = void (*)(HwBuffer*, void*);

// What a running callback thread shares with its stream. The thread holds a reference, so this
// outlives a stream that gave up waiting for it.
struct HwStreamWorker {
    std::atomic<std::thread::id> id{}; // the thread's own id, set when it starts
    std::atomic<bool> stopped{false};  // a stop from inside the callback
    tarsel::Mutex lock;
    // Buffer records that a stop could not free because the thread might still hold one; freed
    // with the last reference, which the thread drops when it ends.
    std::vector<HwBuffer*> orphans TARSEL_GUARDED_BY(lock);
    ~HwStreamWorker() {
        for (HwBuffer* buffer : orphans)
            delete buffer;
    }
};

// The callback thread of a stream: the worker loop pops with 500 ms, hands each buffer to the
// callback and pushes it back.
struct HwStreamThread {
    platform::StoppableThread thread;
    int (*routine)(HwStream* stream, const std::atomic<bool>& run,
                   HwStreamWorker& worker) = nullptr;
    HwStream* argument = nullptr;
    // Set when a stop gave up waiting (the callback kept the thread longer than the bound).
    bool abandoned = false;
    std::shared_ptr<HwStreamWorker> worker; // of the last start; shared with that thread
};

namespace tarsel {

// Bound of a callback-thread stop.
inline constexpr uint64_t kStreamThreadStopMs = 2000;
// Time-out of the worker loop's pops: a stop is noticed within this time.
inline constexpr uint64_t kStreamWorkerPopMs = 500;

// Reads and writes of the shared `running` flag: plug-in threads read it without a lock.
inline bool StreamRunning(const HwStream& stream) {
    return std::atomic_ref<const uint8_t>(stream.running).load(std::memory_order_acquire) != 0;
}

// Creates the stream class that matches the device's PortClass; null for other classes.
HwStream* NewStream(HwDevice* device, StreamCallbackFn callback, void* userData);

} // namespace tarsel

// What the core adds to the shared record. Stream classes derive from this.
class HwStreamBase : public HwStream {
public:
    // Stops the callback thread and destroys every buffer the stream holds or has accepted.
    ~HwStreamBase() override;

    // The stream's transport counters: 0, or -1003 when its producer keeps none (the base).
    virtual int Statistics(TarselStreamStatistics* statistics);

    // The worker loop of the callback thread (the thread record's start routine).
    static int WorkerLoop(HwStream* stream, const std::atomic<bool>& run, HwStreamWorker& worker);

protected:
    HwStreamBase(HwDevice* device, StreamCallbackFn callback, void* userData);

    void SetRunning(bool on);
    void StartCallbackThread();
    // Stops the callback thread within the bound. Safe to call from the callback itself.
    void StopCallbackThread();
    // Removes every buffer from queued, then from announced, one list lock at a time, and
    // destroys each record once, together with every record the stream accepted by Push (those
    // the caller or the callback thread still held). While an abandoned callback thread may
    // still hold a buffer the records go to it, to be freed when it ends.
    void DestroyBuffers();
    void ResetFrameCounter();
    // Keeps a buffer that Push accepted for the first time in announced, once, and remembers it.
    void Accept(HwBuffer* buffer);
    // The buffers of announced, in order, read under its lock.
    std::vector<HwBuffer*> Announced();
    // Takes a buffer out of announced and out of the stream's care without destroying it: its
    // memory may still be written by a producer that would not give it back.
    void Withhold(HwBuffer* buffer);

private:
    tarsel::Mutex acceptedLock_;
    std::vector<HwBuffer*> accepted_ TARSEL_GUARDED_BY(acceptedLock_);
};

// A stream without an image source: Run and Stop only drive the callback thread, Push keeps the
// buffer, Pop never yields one.
class HwStreamProducter : public HwStreamBase {
public:
    HwStreamProducter(HwDevice* device, StreamCallbackFn callback, void* userData);
    ~HwStreamProducter() override;

    HwBuffer* Pop(uint64_t timeoutMs) override;
    void Push(HwBuffer* buffer) override;
};

// A stream fed by a producer plug-in. Construction opens the plug-in's data stream; the stream
// runs once: Stop closes the data stream and destroys the buffers.
template <typename P> class HwStreamCustom : public HwStreamBase {
public:
    HwStreamCustom(HwDevice* device, StreamCallbackFn callback, void* userData);
    ~HwStreamCustom() override;

    int Run() override;
    int Stop() override;
    HwBuffer* Pop(uint64_t timeoutMs) override;
    void Push(HwBuffer* buffer) override;
    // Through the producer's HWDSGetStatistics; -1003 when it does not export one.
    int Statistics(TarselStreamStatistics* statistics) override;

    // Life of a producer stream; the one place where calls are checked against it.
    enum class State { Idle, Running, Closed };
    enum class Op { Run, Stop };
    // 0 when `op` is allowed in `state`; otherwise the status the call returns.
    static int Check(State state, Op op);
    State state() const { return state_; }

private:
    int64_t featureOrZero(const char* name);
    void closeDataStream();

    const jx_calls* calls = nullptr;
    HWDSGetStatistics_t statistics_ = nullptr;
    void* deviceHandle = nullptr;
    void* controlHandle = nullptr;
    State state_ = State::Idle; // written by the caller's thread only
};

// A stream of a standard GenTL producer. Construction opens the device's first data stream and
// registers for its new-buffer events; buffers are announced at their first Push. The data
// stream and its buffers survive Stop: the caller pushes the buffers again before the next Run.
template <typename P> class HwStreamConsumer : public HwStreamBase {
public:
    HwStreamConsumer(HwDevice* device, StreamCallbackFn callback, void* userData);
    // Stops a running stream, then flushes, revokes and closes the data stream.
    ~HwStreamConsumer() override;

    int Run() override;
    int Stop() override;
    HwBuffer* Pop(uint64_t timeoutMs) override;
    void Push(HwBuffer* buffer) override;
    // The producer's delivered and underrun counts where it answers them, with the incomplete
    // buffers and frame-id gaps seen here; -1003 when the producer tells none of it.
    int Statistics(TarselStreamStatistics* statistics) override;

private:
    // One line on standard error: "Error: ", the message, ":" and the producer's last error.
    void report(const char* message) const;
    // Frame number and time stamp of every delivery; format and size until a format is known.
    // True when the producer told the frame number.
    bool refresh(HwBuffer* buffer);
    void flushQueues();
    // Counts a delivered buffer: incomplete or not, and the frame ids it skipped (`answeredId`:
    // its frame number, read by refresh, is the producer's).
    void count(HwBuffer* buffer, bool answeredId);
    bool streamInfo(int command, uint64_t* value) const;

    const tl_calls* calls = nullptr;
    void* deviceHandle = nullptr;
    void* newBufferEvent = nullptr;

    struct Counters {
        uint64_t popped = 0, incomplete = 0, gaps = 0;
        bool told = false; // a buffer answered whether it is incomplete or its frame id
        bool haveLastId = false;
        uint64_t lastId = 0;
    };
    mutable tarsel::Mutex countersMutex;
    Counters counters TARSEL_GUARDED_BY(countersMutex);
};

extern template class HwStreamConsumer<tarsel::ConsumerPort>;
extern template class HwStreamCustom<tarsel::ClPort>;
extern template class HwStreamCustom<tarsel::U3Port>;
extern template class HwStreamCustom<tarsel::G1Port>;
extern template class HwStreamCustom<tarsel::CustomPort>;
