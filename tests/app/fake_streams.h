// fake_streams.h - an in-memory frame source behind StreamApi: streams that fill the
// caller's buffers with a known picture at a set period, a call log, and an image writer that
// writes the bytes it is given (or reports a chosen status, such as a full disk).
#ifndef VYN_TESTS_FAKE_STREAMS_H
#define VYN_TESTS_FAKE_STREAMS_H

#include "acquisition/stream_api.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vyn::test {

struct SavedImage {
    std::string path;
    int width = 0, height = 0, format = 0;
    std::vector<uint8_t> firstBytes; // the first 16 bytes given
};

class FakeStreams : public StreamApi {
public:
    FakeStreams();
    ~FakeStreams() override;

    // The frames produced: size, PFNC format and the sample at (x, y) of frame n.
    std::atomic<int64_t> width{64}, height{48};
    std::atomic<uint64_t> pixelFormat{0x01080001};
    std::function<uint16_t(int64_t x, int64_t y, uint64_t frame)> sample;
    std::chrono::milliseconds framePeriod{5};

    // Failure switches.
    bool failStreamNew = false;
    int runResult = 0;
    int saveResult = 0; // 0: write the file; otherwise return this status
    bool writeFiles = true;
    // Called first by every SaveImage, outside the fake's lock: a slow or stalled disk.
    std::function<void()> beforeSave;
    // Transport counters: StreamGetStatistics answers `statisticsResult`, and on 0 gives
    // `counters` with `completed` replaced by the frames that stream delivered.
    std::atomic<int> statisticsResult{0};
    TarselStreamStatistics counters{};

    // Calls in order: "StreamNew", "BufferNew", "BufferPush", "StreamRun", "Pop", "StreamStop",
    // "StreamDelete", "SaveImage".
    std::vector<std::string> log() const;
    int count(const std::string& call) const;
    std::vector<SavedImage> saved() const;
    int liveStreams() const;
    uint64_t framesDelivered() const { return delivered_.load(); }
    // A BufferNew over memory that a stream not yet deleted still holds.
    bool memoryReused() const { return memoryReused_.load(); }
    int statisticsCalls() const { return statisticsCalls_.load(); }
    // StreamGetStatistics on a stream already deleted (a use after free in the library).
    bool statisticsOfDeletedStream() const { return statisticsOfDeleted_.load(); }

    HwStream* streamNew(void* callback, void* context, HwDevice* device) override;
    int streamRun(HwStream* stream) override;
    int streamStop(HwStream* stream) override;
    int streamDelete(HwStream* stream) override;
    HwBuffer* bufferNew(int size, void* data) override;
    HwBuffer* bufferPop(HwStream* stream, uint64_t timeoutMs) override;
    int bufferPush(HwStream* stream, HwBuffer* buffer) override;
    void* bufferData(HwBuffer* buffer, size_t* size) override;
    int getBufferInfo(HwBuffer* buffer, int command, int* type, void* value, size_t* size) override;
    int saveImage(void* data, int width, int height, int pixelFormat, const char* path) override;
    int streamGetStatistics(HwStream* stream, TarselStreamStatistics* statistics) override;

private:
    struct Buffer {
        void* memory = nullptr;
        size_t size = 0;
        int64_t width = 0, height = 0;
        uint64_t pixelFormat = 0, frameId = 0;
    };
    struct Stream {
        bool running = false;
        bool deleted = false;
        std::vector<Buffer*> held; // accepted through Push, released at stop and deletion
        std::deque<Buffer*> queue; // waiting to be filled
        uint64_t delivered = 0;
    };
    void record(const std::string& call);
    void fill(Buffer& buffer);
    void release(Stream& stream);

    mutable std::mutex lock_; // guards everything below
    std::condition_variable wake_;
    std::vector<std::string> log_;
    std::vector<Stream*> streams_;
    std::vector<Buffer*> unowned_;
    std::vector<SavedImage> saved_;
    uint64_t nextFrame_ = 1;
    std::atomic<uint64_t> delivered_{0};
    std::atomic<bool> memoryReused_{false};
    std::atomic<int> statisticsCalls_{0};
    std::atomic<bool> statisticsOfDeleted_{false};
};

} // namespace vyn::test

#endif
