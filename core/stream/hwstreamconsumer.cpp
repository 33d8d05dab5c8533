// HwStreamConsumer<P>: the stream of a device served by a standard GenTL producer.
//
// Buffers carry their HwBuffer record as the GenTL user pointer, so a new-buffer event names the
// record directly; Pop only accepts records this stream announced.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core/base/hwdescriptor.h"
#include "core/device/hwdevice.h"
#include "core/ioDriver/tlcalls.h"
#include "core/stream/hwstream.h"
#include "platform/debug.h"

template <typename P>
HwStreamConsumer<P>::HwStreamConsumer(HwDevice* device_, StreamCallbackFn callback_,
                                      void* userData_)
    : HwStreamBase(device_, callback_, userData_) {
    calls = static_cast<const tl_calls*>(device->Descriptor().calls);
    deviceHandle = device->DeviceHandle();
    if (!calls) return;
    uint32_t count = 0;
    if (!calls->DevGetNumDataStreams ||
        calls->DevGetNumDataStreams(deviceHandle, &count) != GC_ERR_SUCCESS) {
        report("Error in DevGetNumDataStreams: ");
        return;
    }
    char id[512] = {};
    size_t size = sizeof id;
    if (!calls->DevGetDataStreamID ||
        calls->DevGetDataStreamID(deviceHandle, 0, id, &size) != GC_ERR_SUCCESS) {
        report("Error in DevGetDataStreamID: ");
        return;
    }
    id[sizeof id - 1] = '\0';
    DS_HANDLE stream = GENTL_INVALID_HANDLE;
    if (!calls->DevOpenDataStream ||
        calls->DevOpenDataStream(deviceHandle, id, &stream) != GC_ERR_SUCCESS) {
        report("Error in DevOpenDataStream: ");
        return;
    }
    producerHandle = stream;
    EVENT_HANDLE event = GENTL_INVALID_HANDLE;
    if (!calls->GCRegisterEvent ||
        calls->GCRegisterEvent(producerHandle, EVENT_NEW_BUFFER, &event) != GC_ERR_SUCCESS) {
        report("Register Event Failed: ");
        return;
    }
    newBufferEvent = event;
}

template <typename P> HwStreamConsumer<P>::~HwStreamConsumer() {
    if (StreamRunning(*this)) Stop();
    StopCallbackThread();
    if (!calls || !producerHandle) return;
    flushQueues();
    // Every buffer goes back to us before the stream closes; one the producer will not give back
    // is freed only if the close succeeds (the producer then no longer touches it).
    std::vector<HwBuffer*> held;
    for (HwBuffer* buffer : Announced()) {
        if (!buffer->handle) continue;
        void* memory = nullptr;
        void* user = nullptr;
        if (!calls->DSRevokeBuffer ||
            calls->DSRevokeBuffer(producerHandle, reinterpret_cast<BUFFER_HANDLE>(buffer->handle),
                                  &memory, &user) != GC_ERR_SUCCESS)
            held.push_back(buffer);
        else
            buffer->handle = 0;
    }
    if (newBufferEvent && calls->GCUnregisterEvent)
        calls->GCUnregisterEvent(producerHandle, EVENT_NEW_BUFFER);
    const int closed = calls->DSClose ? calls->DSClose(producerHandle) : GC_ERR_NOT_IMPLEMENTED;
    if (closed != GC_ERR_SUCCESS && !held.empty()) {
        platform::DebugPrintf("GenTL stream: %zu buffers stay allocated, the producer still "
                              "holds them\n",
                              held.size());
        for (HwBuffer* buffer : held)
            Withhold(buffer);
    }
    producerHandle = nullptr;
    newBufferEvent = nullptr;
}

template <typename P> void HwStreamConsumer<P>::report(const char* message) const {
    std::string line = std::string("Error: ") + message;
    char text[4096] = {};
    size_t size = sizeof text;
    if (calls && calls->GCGetLastError &&
        calls->GCGetLastError(nullptr, text, &size) == GC_ERR_SUCCESS) {
        text[sizeof text - 1] = '\0';
        line += std::string(":") + text;
    } else {
        line += ":No additional information.";
    }
    line += "\n";
    std::fputs(line.c_str(), stderr);
}

template <typename P> void HwStreamConsumer<P>::flushQueues() {
    if (!calls->DSFlushQueue) return;
    calls->DSFlushQueue(producerHandle, ACQ_QUEUE_INPUT_TO_OUTPUT);
    calls->DSFlushQueue(producerHandle, ACQ_QUEUE_OUTPUT_DISCARD);
}

template <typename P> bool HwStreamConsumer<P>::refresh(HwBuffer* buffer) {
    if (!calls || !calls->DSGetBufferInfo || !buffer->handle) return false;
    const auto handle = reinterpret_cast<BUFFER_HANDLE>(buffer->handle);
    const auto read = [&](BUFFER_INFO_CMD command, uint64_t* field) {
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        uint64_t value = 0;
        size_t size = sizeof value;
        if (calls->DSGetBufferInfo(producerHandle, handle, command, &type, &value, &size) !=
            GC_ERR_SUCCESS)
            return false;
        *field = value;
        return true;
    };
    const bool answeredId = read(BUFFER_INFO_FRAMEID, &buffer->frameId);
    read(BUFFER_INFO_TIMESTAMP, &buffer->timestamp);
    if (buffer->pixelFormat == 0) {
        read(BUFFER_INFO_PIXELFORMAT, &buffer->pixelFormat);
        read(BUFFER_INFO_WIDTH, &buffer->width);
        read(BUFFER_INFO_HEIGHT, &buffer->height);
    }
    return answeredId;
}

template <typename P> void HwStreamConsumer<P>::count(HwBuffer* buffer, bool answeredId) {
    bool8_t incomplete = 0;
    bool answeredIncomplete = false;
    const uint64_t frameId = buffer->frameId;
    if (calls->DSGetBufferInfo && buffer->handle) {
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        size_t size = sizeof incomplete;
        answeredIncomplete =
            calls->DSGetBufferInfo(producerHandle, reinterpret_cast<BUFFER_HANDLE>(buffer->handle),
                                   BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete,
                                   &size) == GC_ERR_SUCCESS;
    }
    tarsel::MutexLocker lock(countersMutex);
    ++counters.popped;
    if (answeredIncomplete && incomplete) ++counters.incomplete;
    if (answeredIncomplete || answeredId) counters.told = true;
    if (!answeredId) return;
    // Only forward jumps are gaps; a lower id is a producer that counts anew.
    if (counters.haveLastId && frameId > counters.lastId + 1)
        counters.gaps += frameId - counters.lastId - 1;
    counters.haveLastId = true;
    counters.lastId = frameId;
}

template <typename P> bool HwStreamConsumer<P>::streamInfo(int command, uint64_t* value) const {
    if (!calls->DSGetInfo) return false;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    uint64_t result = 0;
    size_t size = sizeof result;
    if (calls->DSGetInfo(producerHandle, static_cast<STREAM_INFO_CMD>(command), &type, &result,
                         &size) != GC_ERR_SUCCESS)
        return false;
    *value = result;
    return true;
}

template <typename P> int HwStreamConsumer<P>::Statistics(TarselStreamStatistics* statistics) {
    if (!statistics) return GC_ERR_INVALID_PARAMETER;
    if (!calls || !producerHandle) return GC_ERR_NOT_INITIALIZED;
    uint64_t delivered = 0, underruns = 0;
    const bool toldDelivered = streamInfo(STREAM_INFO_NUM_DELIVERED, &delivered);
    const bool toldUnderruns = streamInfo(STREAM_INFO_NUM_UNDERRUN, &underruns);
    Counters seen;
    {
        tarsel::MutexLocker lock(countersMutex);
        seen = counters;
    }
    if (!toldDelivered && !toldUnderruns && !seen.told) return GC_ERR_NOT_IMPLEMENTED;
    if (!toldDelivered) delivered = seen.popped;
    *statistics = TarselStreamStatistics{};
    statistics->completed = delivered > seen.incomplete ? delivered - seen.incomplete : 0;
    statistics->incomplete = seen.incomplete;
    statistics->overruns = underruns;
    // Frames dropped for want of a buffer skip their ids as well: those are overruns.
    statistics->lostFrames = seen.gaps > underruns ? seen.gaps - underruns : 0;
    return GC_ERR_SUCCESS;
}

template <typename P> int HwStreamConsumer<P>::Run() {
    if (StreamRunning(*this)) return GC_ERR_RESOURCE_IN_USE;
    SetRunning(true);
    if (!calls || !calls->DSStartAcquisition ||
        calls->DSStartAcquisition(producerHandle, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) !=
            GC_ERR_SUCCESS) {
        report("DSStartAcquisition failed: ");
        return GC_ERR_ERROR;
    }
    for (HwBuffer* buffer : Announced())
        refresh(buffer);
    if (device->HasFeature("TLParamsLocked")) device->WriteFeatureInteger("TLParamsLocked", 1);
    int result = GC_ERR_SUCCESS;
    if (device->HasFeature("AcquisitionStart")) result = device->ExecuteFeature("AcquisitionStart");
    StartCallbackThread();
    return result;
}

template <typename P> int HwStreamConsumer<P>::Stop() {
    if (!StreamRunning(*this)) return GC_ERR_RESOURCE_IN_USE;
    if (calls && calls->DSStopAcquisition && producerHandle) {
        if (int status = calls->DSStopAcquisition(producerHandle, ACQ_STOP_FLAGS_DEFAULT))
            return status;
    }
    SetRunning(false);
    StopCallbackThread();
    if (calls && producerHandle) flushQueues();
    {
        // Flushed images skip ids without being lost; the next run starts its own sequence.
        tarsel::MutexLocker lock(countersMutex);
        counters.haveLastId = false;
    }
    if (device->HasFeature("TLParamsLocked")) device->WriteFeatureInteger("TLParamsLocked", 0);
    int result = GC_ERR_SUCCESS;
    if (device->HasFeature("AcquisitionStop")) result = device->ExecuteFeature("AcquisitionStop");
    return result;
}

template <typename P> HwBuffer* HwStreamConsumer<P>::Pop(uint64_t timeoutMs) {
    if (!calls || !calls->EventGetData || !newBufferEvent) {
        // No events: every pop is a time-out; keep the caller's pacing.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(timeoutMs, 1000)));
        return nullptr;
    }
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    const int status = calls->EventGetData(newBufferEvent, &data, &size, timeoutMs);
    if (status == GC_ERR_TIMEOUT || status < 0) return nullptr;
    auto* buffer = static_cast<HwBuffer*>(data.pUserPointer);
    // The user pointer comes back from the producer: only a record of ours is handed out.
    if (!buffer || !hwlist::Contains(announced, buffer)) {
        platform::DebugOutput("GenTL stream: a new-buffer event named no buffer of this stream\n");
        return nullptr;
    }
    count(buffer, refresh(buffer));
    return buffer;
}

template <typename P> void HwStreamConsumer<P>::Push(HwBuffer* buffer) {
    if (!buffer || !calls) return;
    if (buffer->handle == 0) {
        BUFFER_HANDLE handle = GENTL_INVALID_HANDLE;
        if (!calls->DSAnnounceBuffer ||
            calls->DSAnnounceBuffer(producerHandle, buffer->data, static_cast<size_t>(buffer->size),
                                    buffer, &handle) != GC_ERR_SUCCESS ||
            !handle) {
            report("Error in DSAnnounceBuffer: ");
            // The stream keeps the record, so that its deletion frees it; a later push of the
            // same buffer tries the announce again.
            Accept(buffer);
            return;
        }
        buffer->handle = reinterpret_cast<uintptr_t>(handle);
        buffer->index = static_cast<int64_t>(hwlist::Count(announced));
        Accept(buffer);
    }
    if (calls->DSQueueBuffer &&
        calls->DSQueueBuffer(producerHandle, reinterpret_cast<BUFFER_HANDLE>(buffer->handle)) !=
            GC_ERR_SUCCESS)
        platform::DebugOutput("GenTL stream: DSQueueBuffer failed\n");
}

template class HwStreamConsumer<tarsel::ConsumerPort>;
