// The shared stream record's base operations and the callback thread.
#include "core/stream/hwstream.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "platform/debug.h"
#include "tarsel.h"

namespace {

bool onWorker(const HwStreamThread* record) {
    return record && record->worker && record->worker->id.load() == std::this_thread::get_id();
}

// Starts the record's thread running its start routine on its stream.
void startThread(HwStreamThread* record) {
    if (!record || !record->routine) return;
    auto routine = record->routine;
    HwStream* stream = record->argument;
    // Everything the thread reads is set before it starts.
    auto worker = std::make_shared<HwStreamWorker>();
    record->abandoned = false;
    record->worker = worker;
    if (!record->thread.Start([routine, stream, worker](const std::atomic<bool>& run) {
            worker->id = std::this_thread::get_id();
            routine(stream, run, *worker);
        }))
        platform::DebugOutput("stream: the callback thread could not start\n");
}

// Clears the run flag and waits for the thread within the bound. A thread that is still busy
// after the bound (inside the caller's callback) is released and marked abandoned. A call from
// the thread itself only flags the stop: the loop ends when the callback returns.
void stopThread(HwStreamThread* record) {
    if (!record || !record->routine) return;
    if (onWorker(record)) {
        record->worker->stopped = true;
        return;
    }
    if (!record->thread.Running()) return;
    if (!record->thread.Stop(tarsel::kStreamThreadStopMs)) {
        record->abandoned = true;
        platform::DebugOutput("stream: the frame callback did not return within 2000 ms; its "
                              "buffers are freed when it does\n");
    }
}

// Destroys every buffer of both lists and `extra` once; with an abandoned thread the records go
// to it.
void destroyBuffers(HwStream& stream, HwStreamThread* record, std::vector<HwBuffer*> extra = {}) {
    std::vector<HwBuffer*> records = std::move(extra);
    while (stream.queued.count)
        records.push_back(hwlist::RemoveFirst(stream.queued));
    while (stream.announced.count)
        records.push_back(hwlist::RemoveFirst(stream.announced));
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    if (record && record->abandoned && record->worker) {
        tarsel::MutexLocker guard(record->worker->lock);
        auto& orphans = record->worker->orphans;
        orphans.insert(orphans.end(), records.begin(), records.end());
        return;
    }
    for (HwBuffer* buffer : records)
        delete buffer;
}

bool abandoned(const HwStreamThread* record) {
    return record && record->abandoned;
}

// Sleeps for a caller's time-out; "for ever" values are clamped so the clock cannot overflow.
void sleepMs(uint64_t timeoutMs) {
    constexpr uint64_t kMaxMs = 1000ull * 60 * 60 * 24 * 365;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, kMaxMs)));
}

} // namespace

// Base operations of the shared record.

// Releases everything the core gave the stream. Derived classes have already stopped the
// callback thread (it calls their Pop), so this stop only covers a base that never ran one.
HwStream::~HwStream() {
    stopThread(thread);
    // An abandoned thread read these when it started; leave them alone.
    if (!abandoned(thread)) {
        callback = nullptr;
        userData = nullptr;
    }
    destroyBuffers(*this, thread);
    // A record whose thread stopped itself from inside its callback stays allocated: its thread
    // still runs the last lines of the loop (it only reads its own run flag).
    if (onWorker(thread)) thread = nullptr;
    delete thread;
    thread = nullptr;
    delete counterLock;
    counterLock = nullptr;
}

int HwStream::Run() {
    startThread(thread);
    return GC_ERR_SUCCESS;
}

int HwStream::Stop() {
    stopThread(thread);
    return GC_ERR_SUCCESS;
}

void HwStream::Notify() {
    if (readyEvent) readyEvent->Set();
}

HwBuffer* HwStream::Pop(uint64_t timeoutMs) {
    HwBuffer* buffer = hwlist::RemoveFirst(queued);
    if (buffer || timeoutMs == 0) return buffer;
    if (readyEvent)
        readyEvent->Wait(timeoutMs);
    else
        sleepMs(timeoutMs);
    return hwlist::RemoveFirst(queued);
}

void HwStream::Deliver(HwBuffer* buffer) {
    hwlist::Append(queued, buffer);
    Notify();
}

void HwStream::Push(HwBuffer*) {}

int HwStream::Reserved() {
    return 0;
}

// HwStreamBase

HwStreamBase::HwStreamBase(HwDevice* device_, StreamCallbackFn callback_, void* userData_) {
    counterLock = new HwCriticalSection;
    device = device_;
    if (callback_) {
        callback = callback_;
        userData = userData_;
        thread = new HwStreamThread;
        thread->routine = &HwStreamBase::WorkerLoop;
        thread->argument = this;
    }
}

int HwStreamBase::WorkerLoop(HwStream* stream, const std::atomic<bool>& run,
                             HwStreamWorker& worker) {
    auto* self = static_cast<HwStreamBase*>(stream);
    // Both stay fixed while the thread runs.
    const StreamCallbackFn callback = self->callback;
    void* const userData = self->userData;
    while (run && !worker.stopped) {
        HwBuffer* buffer = self->Pop(tarsel::kStreamWorkerPopMs);
        if (!buffer || !callback) continue;
        callback(buffer, userData);
        // After a stop the buffer may be gone and the stream with it: touch neither.
        if (!run || worker.stopped) break;
        self->Push(buffer);
    }
    return 0;
}

int HwStreamBase::Statistics(TarselStreamStatistics*) {
    return GC_ERR_NOT_IMPLEMENTED;
}

void HwStreamBase::SetRunning(bool on) {
    std::atomic_ref<uint8_t>(running).store(on ? 1 : 0, std::memory_order_release);
}

void HwStreamBase::StartCallbackThread() {
    startThread(thread);
}

void HwStreamBase::StopCallbackThread() {
    stopThread(thread);
}

HwStreamBase::~HwStreamBase() {
    StopCallbackThread();
    DestroyBuffers();
}

void HwStreamBase::DestroyBuffers() {
    std::vector<HwBuffer*> accepted;
    {
        tarsel::MutexLocker guard(acceptedLock_);
        accepted.swap(accepted_);
    }
    destroyBuffers(*this, thread, std::move(accepted));
}

void HwStreamBase::Accept(HwBuffer* buffer) {
    tarsel::MutexLocker guard(acceptedLock_);
    if (std::find(accepted_.begin(), accepted_.end(), buffer) != accepted_.end()) return;
    accepted_.push_back(buffer);
    hwlist::Append(announced, buffer);
}

std::vector<HwBuffer*> HwStreamBase::Announced() {
    std::vector<HwBuffer*> buffers;
    HwLockGuard guard(announced.lock);
    for (auto* node = announced.sentinel.next; node != &announced.sentinel; node = node->next)
        buffers.push_back(node->value);
    return buffers;
}

void HwStreamBase::Withhold(HwBuffer* buffer) {
    {
        tarsel::MutexLocker guard(acceptedLock_);
        std::erase(accepted_, buffer);
    }
    HwDList<HwBuffer*>::Node* found = nullptr;
    {
        HwLockGuard guard(announced.lock);
        for (auto* node = announced.sentinel.next; node != &announced.sentinel; node = node->next)
            if (node->value == buffer) {
                node->prev->next = node->next;
                node->next->prev = node->prev;
                --announced.count;
                found = node;
                break;
            }
    }
    delete found;
}

void HwStreamBase::ResetFrameCounter() {
    HwLockGuard guard(*counterLock);
    frameCounter = 0;
}

// HwStreamProducter

HwStreamProducter::HwStreamProducter(HwDevice* device_, StreamCallbackFn callback_, void* userData_)
    : HwStreamBase(device_, callback_, userData_) {}

HwStreamProducter::~HwStreamProducter() {
    StopCallbackThread();
}

HwBuffer* HwStreamProducter::Pop(uint64_t timeoutMs) {
    if (timeoutMs != 0 && queued.empty()) sleepMs(timeoutMs);
    return nullptr;
}

void HwStreamProducter::Push(HwBuffer* buffer) {
    if (buffer) Accept(buffer);
}
