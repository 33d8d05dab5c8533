#include "fake_streams.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

namespace vyn::test {

FakeStreams::FakeStreams() {
    sample = [](int64_t x, int64_t y, uint64_t frame) {
        return static_cast<uint16_t>((x + 2 * y + static_cast<int64_t>(frame)) & 0xFF);
    };
}

FakeStreams::~FakeStreams() {
    for (Stream* stream : streams_) {
        release(*stream);
        delete stream;
    }
    for (Buffer* buffer : unowned_)
        delete buffer;
}

void FakeStreams::record(const std::string& call) {
    log_.push_back(call);
}

std::vector<std::string> FakeStreams::log() const {
    std::lock_guard lock(lock_);
    return log_;
}

int FakeStreams::count(const std::string& call) const {
    std::lock_guard lock(lock_);
    return static_cast<int>(std::count(log_.begin(), log_.end(), call));
}

std::vector<SavedImage> FakeStreams::saved() const {
    std::lock_guard lock(lock_);
    return saved_;
}

int FakeStreams::liveStreams() const {
    std::lock_guard lock(lock_);
    return static_cast<int>(
        std::count_if(streams_.begin(), streams_.end(), [](Stream* s) { return !s->deleted; }));
}

HwStream* FakeStreams::streamNew(void*, void*, HwDevice*) {
    std::lock_guard lock(lock_);
    record("StreamNew");
    if (failStreamNew) return nullptr;
    auto* stream = new Stream();
    streams_.push_back(stream);
    return reinterpret_cast<HwStream*>(stream);
}

int FakeStreams::streamRun(HwStream* handle) {
    std::lock_guard lock(lock_);
    record("StreamRun");
    auto* stream = reinterpret_cast<Stream*>(handle);
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    if (runResult < 0) return runResult;
    stream->running = true;
    return runResult;
}

void FakeStreams::release(Stream& stream) {
    for (Buffer* buffer : stream.held)
        delete buffer;
    stream.held.clear();
    stream.queue.clear();
}

int FakeStreams::streamStop(HwStream* handle) {
    std::lock_guard lock(lock_);
    record("StreamStop");
    auto* stream = reinterpret_cast<Stream*>(handle);
    if (!stream || !stream->running) return GC_ERR_RESOURCE_IN_USE;
    stream->running = false;
    release(*stream);
    wake_.notify_all();
    return 0;
}

int FakeStreams::streamDelete(HwStream* handle) {
    std::lock_guard lock(lock_);
    record("StreamDelete");
    auto* stream = reinterpret_cast<Stream*>(handle);
    if (!stream) return 0;
    release(*stream);
    stream->deleted = true;
    wake_.notify_all();
    return 0;
}

HwBuffer* FakeStreams::bufferNew(int size, void* data) {
    std::lock_guard lock(lock_);
    record("BufferNew");
    if (size <= 0 || !data) return nullptr;
    for (Stream* stream : streams_)
        if (!stream->deleted)
            for (Buffer* held : stream->held)
                if (held->memory == data) memoryReused_ = true;
    auto* buffer = new Buffer();
    buffer->memory = data;
    buffer->size = static_cast<size_t>(size);
    unowned_.push_back(buffer);
    return reinterpret_cast<HwBuffer*>(buffer);
}

int FakeStreams::bufferPush(HwStream* handle, HwBuffer* raw) {
    std::lock_guard lock(lock_);
    record("BufferPush");
    auto* stream = reinterpret_cast<Stream*>(handle);
    auto* buffer = reinterpret_cast<Buffer*>(raw);
    if (!stream || !buffer) return GC_ERR_INVALID_HANDLE;
    const auto unowned = std::find(unowned_.begin(), unowned_.end(), buffer);
    if (unowned != unowned_.end()) {
        unowned_.erase(unowned);
        stream->held.push_back(buffer);
    }
    stream->queue.push_back(buffer);
    wake_.notify_all();
    return 0;
}

void FakeStreams::fill(Buffer& buffer) {
    buffer.width = width;
    buffer.height = height;
    buffer.pixelFormat = pixelFormat;
    buffer.frameId = nextFrame_++;
    const bool wide = (((buffer.pixelFormat >> 16) & 0xFF) > 8) || buffer.pixelFormat == 10;
    const size_t bytes = static_cast<size_t>(buffer.width * buffer.height) * (wide ? 2 : 1);
    if (bytes > buffer.size) return; // the camera grew past the buffer: nothing written
    auto* out = static_cast<uint8_t*>(buffer.memory);
    for (int64_t y = 0; y < buffer.height; ++y)
        for (int64_t x = 0; x < buffer.width; ++x) {
            const uint16_t v = sample(x, y, buffer.frameId);
            const size_t i = static_cast<size_t>(y * buffer.width + x);
            if (wide)
                std::memcpy(out + 2 * i, &v, 2);
            else
                out[i] = static_cast<uint8_t>(v);
        }
}

HwBuffer* FakeStreams::bufferPop(HwStream* handle, uint64_t timeoutMs) {
    auto* stream = reinterpret_cast<Stream*>(handle);
    std::this_thread::sleep_for(std::min(framePeriod, std::chrono::milliseconds(timeoutMs)));
    std::unique_lock lock(lock_);
    if (!stream || stream->deleted || !stream->running || stream->queue.empty()) return nullptr;
    Buffer* buffer = stream->queue.front();
    stream->queue.pop_front();
    fill(*buffer);
    ++stream->delivered;
    ++delivered_;
    return reinterpret_cast<HwBuffer*>(buffer);
}

void* FakeStreams::bufferData(HwBuffer* raw, size_t* size) {
    auto* buffer = reinterpret_cast<Buffer*>(raw);
    if (!buffer) return nullptr;
    if (size) *size = buffer->size;
    return buffer->memory;
}

int FakeStreams::getBufferInfo(HwBuffer* raw, int command, int* type, void* value, size_t* size) {
    auto* buffer = reinterpret_cast<Buffer*>(raw);
    if (!buffer || !size) return GC_ERR_INVALID_PARAMETER;
    uint64_t v = 0;
    switch (command) {
    case TARSEL_BUFFER_INFO_WIDTH:
        v = static_cast<uint64_t>(buffer->width);
        break;
    case TARSEL_BUFFER_INFO_HEIGHT:
        v = static_cast<uint64_t>(buffer->height);
        break;
    case TARSEL_BUFFER_INFO_PIXEL_FORMAT:
        v = buffer->pixelFormat;
        break;
    case TARSEL_BUFFER_INFO_FRAME_ID:
        v = buffer->frameId;
        break;
    default:
        return GC_ERR_NOT_IMPLEMENTED;
    }
    if (type)
        *type = command == TARSEL_BUFFER_INFO_FRAME_ID || command == TARSEL_BUFFER_INFO_PIXEL_FORMAT
                    ? 8
                    : 12;
    if (!value) {
        *size = sizeof v;
        return GC_ERR_NO_DATA;
    }
    if (*size < sizeof v) return GC_ERR_BUFFER_TOO_SMALL;
    std::memcpy(value, &v, sizeof v);
    return 0;
}

int FakeStreams::saveImage(void* data, int width, int height, int pixelFormat, const char* path) {
    if (beforeSave) beforeSave();
    SavedImage image{path ? path : "", width, height, pixelFormat, {}};
    const int bits = (pixelFormat >> 16) & 0xFF;
    const size_t bytes = static_cast<size_t>(width) * height * ((bits + 7) / 8);
    if (data)
        image.firstBytes.assign(static_cast<uint8_t*>(data),
                                static_cast<uint8_t*>(data) + std::min<size_t>(16, bytes));
    {
        std::lock_guard lock(lock_);
        record("SaveImage");
        saved_.push_back(image);
    }
    if (saveResult != 0) return saveResult;
    // Outside the lock, as the library's writer shares nothing with its streams.
    if (writeFiles && path) {
        std::ofstream out(path, std::ios::binary);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
        if (!out) return GC_ERR_ERROR;
    }
    return 0;
}

int FakeStreams::streamGetStatistics(HwStream* handle, TarselStreamStatistics* statistics) {
    std::lock_guard lock(lock_);
    ++statisticsCalls_;
    auto* stream = reinterpret_cast<Stream*>(handle);
    if (!stream || !statistics) return GC_ERR_NOT_INITIALIZED;
    if (stream->deleted) {
        statisticsOfDeleted_ = true;
        return GC_ERR_INVALID_HANDLE;
    }
    if (statisticsResult != 0) return statisticsResult;
    *statistics = counters;
    statistics->completed = stream->delivered;
    return 0;
}

} // namespace vyn::test
