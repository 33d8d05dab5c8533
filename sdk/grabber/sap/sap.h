// The acquisition-server SDK as grabsap.cti uses it: servers by index (server 0 is the host's
// own, without acquisition resources; each board is a server after it), acquisitions of a
// server's resource configured by a file, buffer objects over external memory, and a transfer
// from an acquisition into a buffer object that calls back after every frame.
//
// Objects are created in two steps, as the plug-in expects: the constructor only records the
// arguments, Create() reaches the board. Failures are results, never exceptions. On a machine
// with the maker's SDK, the plug-in is built against its classes instead of these; the calls,
// their order and the parameter numbers stay the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hwthread.h"
#include "sdk/grabber/board.h"

namespace sap {

inline constexpr int kResourceAcq = 0;
inline constexpr size_t kMaxServerName = 30;

// Acquisition parameters by number.
inline constexpr uint32_t kPrmLabel = 0x00060004;        // read only: the configuration's label
inline constexpr uint32_t kPrmOutputFormat = 0x08280004; // read only: the buffer format
inline constexpr uint32_t kPrmCropLeft = 0x08110004;
inline constexpr uint32_t kPrmCropTop = 0x08120004;
inline constexpr uint32_t kPrmCropWidth = 0x08130004;
inline constexpr uint32_t kPrmCropHeight = 0x08140004;
inline constexpr uint32_t kPrmPixelsPerClock = 0x00310004; // read only: the configuration's taps
inline constexpr uint32_t kPrmHorizontalActive = 0x000A0004;

// Buffer formats: bytes per pixel in the upper byte.
inline constexpr int32_t kFormatMono8 = 0x0101;
inline constexpr int32_t kFormatMono16 = 0x0201;
inline int BytesPerPixel(int32_t format) {
    return (format >> 8) & 0xFF;
}
// Buffers over memory the caller owns and keeps.
inline constexpr int kBufferScatterGather = 32;

int GetServerCount();
// Writes at most size - 1 characters and the terminating zero; false for a server that does
// not exist or a null or empty name buffer.
bool GetServerName(int server, char* name, size_t size);
int GetResourceCount(int server, int resourceType);

struct Location {
    Location(const char* serverName, int resourceIndex);
    char server[kMaxServerName + 1] = {};
    int resource = 0;
};

class Acquisition {
public:
    Acquisition(const Location& location, const char* configFile);
    ~Acquisition();
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    // The file the next Create() loads (a created acquisition loads it at once).
    bool SetConfigFile(const char* configFile);
    bool Create();
    bool Destroy();
    bool Created() const { return engine_ != nullptr; }
    bool GetParameter(uint32_t id, int32_t* value) const;
    bool SetParameter(uint32_t id, int32_t value);
    // No acquisition event is ever registered by the plug-in; this clears any.
    bool UnregisterCallback();
    // The reason of the last failure.
    const std::string& LastError() const { return error_; }

    grabber::Acquisition* Engine() const { return engine_.get(); }

private:
    void ApplyWindow();

    Location location_;
    std::string configFile_;
    std::unique_ptr<grabber::Acquisition> engine_;
    std::map<uint32_t, int32_t> parameters_;
    std::string error_;
};

class Buffer {
public:
    // `count` buffers of width x height pixels of `format` at the given addresses.
    Buffer(int count, void* const* addresses, int width, int height, int format, int type);
    bool Create();
    bool Destroy();
    int GetCount() const { return static_cast<int>(addresses_.size()); }
    uint64_t ElementBytes() const;
    // The buffer the last completed transfer wrote.
    int GetIndex() const;

private:
    friend class Transfer;
    void SetIndex(int index);

    std::vector<void*> addresses_;
    int width_, height_, format_, type_;
    bool created_ = false;
    mutable tarsel::Mutex mutex_;
    int index_ TARSEL_GUARDED_BY(mutex_) = 0;
};

class Transfer {
public:
    using Callback = void (*)(void* context);
    // Frames of `acquisition` into `buffer`; `callback` runs on the board's thread after each.
    Transfer(Acquisition* acquisition, Buffer* buffer, Callback callback, void* context);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool Create();
    bool Destroy();
    bool Grab();   // continuous
    bool Freeze(); // stop after the frame in progress
    // Waits until a frozen transfer has ended; false when it has not within timeoutMs.
    bool Wait(int timeoutMs);
    bool Abort();

private:
    Acquisition* acquisition_;
    Buffer* buffer_;
    Callback callback_;
    void* context_;
    bool created_ = false;
};

namespace testing {
// Acquisitions whose Create() the board accepted and Destroy() has not released yet.
int LiveAcquisitions();
} // namespace testing

} // namespace sap
