// tarsel grab: the capture program's acquisition cycle on one device, with a summary and
// optional image files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "command.h"
#include "device_access.h"
#include "tarselpixel.h"
#include "tarsel.h"

namespace {

// Runs a timed acquisition on one device and reports how it went. The arguments become an Options,
// the device and its stream are opened, and three buffers are queued; acquire then pops frames,
// hands them to saveFrame when a folder was given, and pushes them back. Stats carries the outcome
// of both to grab, which prints the summary and picks the exit message. Teardown order matters:
// the stream stops before the buffer memory is freed, and is deleted before the device closes.
constexpr int kBufferCount = 3;
constexpr uint64_t kPopTimeoutMs = 500;
// Time without a frame after which the grab gives up: the camera stopped sending or is gone.
constexpr auto kQuietLimit = std::chrono::milliseconds(2000);
// A pop that fails sooner than this (a stream that reports an error at once) is followed by a
// pause, so that waiting out the quiet limit does not spin.
constexpr auto kQuickFailure = std::chrono::milliseconds(50);
// Bounds the retries: with at least 20 ms between them, about 100 failed pops fit into the 2000 ms
// quiet limit.
constexpr auto kQuickFailurePause = std::chrono::milliseconds(20);

struct Options {
    std::string device;
    long count = 100;
    std::string saveDir;
    std::string format;
};

// Options and the device may come in any order, and a repeated option overrides the earlier one.
// On failure `o` may be partly filled, so the caller should use only `error`.
bool parse(const std::vector<std::string>& args, Options* o, std::string* error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Captures `i` by reference and moves it onto the value, so the loop does not see the
        // value as an argument of its own. With "--count 5 cam", `i` goes from 0 to 1 here and the
        // loop continues at 2 with "cam".
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) {
                *error = a + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        std::string text;
        if (a == "--count") {
            if (!value(&text)) return false;
            char* end = nullptr;
            o->count = std::strtol(text.c_str(), &end, 10);
            // `*end` is non-zero when text follows the digits, so "10x" is refused as well as "0"
            // and "-5".
            if (text.empty() || *end || o->count <= 0) {
                *error = "--count takes a positive number";
                return false;
            }
        } else if (a == "--save") {
            if (!value(&o->saveDir)) return false;
        } else if (a == "--format") {
            if (!value(&o->format)) return false;
            if (o->format != "raw" && o->format != "bmp" && o->format != "tif" &&
                o->format != "png" && o->format != "jpg") {
                *error = "--format takes raw, bmp, tif, png or jpg";
                return false;
            }
        } else if (!a.empty() && a[0] == '-') {
            *error = "unknown option " + a;
            return false;
        } else if (o->device.empty()) {
            o->device = a;
        } else {
            *error = "grab takes one device";
            return false;
        }
    }
    if (o->device.empty()) {
        *error = "grab needs a device name (see tarsel list)";
        return false;
    }
    if (!o->format.empty() && o->saveDir.empty()) {
        *error = "--format needs --save DIR";
        return false;
    }
    // From here on a format is set exactly when a folder is; saveFrame relies on this for the file
    // extension.
    if (!o->saveDir.empty() && o->format.empty()) o->format = "raw";
    return true;
}

std::string deviceName(int index) {
    size_t size = 0;
    int type = 0;
    // Asked without a buffer first to learn the size, then again to fill a string of that size.
    GetDeviceInfo(index, TARSEL_DEVICE_INFO_NAME, &type, nullptr, &size);
    std::string name(size, '\0');
    if (GetDeviceInfo(index, TARSEL_DEVICE_INFO_NAME, &type, name.data(), &size) != 0) return {};
    // Cuts at the terminator that may be counted in the size; with none found, substr takes the
    // whole string.
    return name.substr(0, name.find('\0'));
}

// An integer feature's value (8 bytes; the entry value for an enumeration).
bool readInteger(HwDevice* device, const char* name, int property, int64_t* value) {
    HwFeature* feature = nullptr;
    // When the feature is missing `*value` is left untouched, which is why callers that ignore the
    // result start theirs at 0.
    if (GetFeature(device, &feature, name) != 0 || !feature) return false;
    int type = 0;
    size_t size = sizeof *value;
    *value = 0;
    return GetPropertyInfo(feature, property, &type, value, &size) == 0;
}

// Prefers the camera's own PayloadSize and otherwise computes one from the image size. An
// unreadable width or height makes the product 0, which grab refuses.
int64_t payloadSize(HwDevice* device) {
    int64_t payload = 0;
    if (readInteger(device, "PayloadSize", TARSEL_PROP_VALUE, &payload) && payload > 0)
        return payload;
    int64_t width = 0, height = 0, format = 0;
    readInteger(device, "Width", TARSEL_PROP_VALUE, &width);
    readInteger(device, "Height", TARSEL_PROP_VALUE, &height);
    readInteger(device, "PixelFormat", TARSEL_PROP_ENUM_INT_VALUE, &format);
    // Bits 16 to 23 of a GenICam pixel format give the bits per pixel. 0x010C0006 gives 12, which
    // the next line rounds up to 2 bytes; an unreadable format leaves 0 and counts as 8 bits, 1
    // byte.
    const int64_t bits = (format >> 16) & 0xFF;
    return width * height * (((bits ? bits : 8) + 7) / 8); // whole bytes a pixel
}

// Gives 0 on failure, so a caller cannot tell an unreadable item from a true 0; saveFrame treats a
// width or height of 0 as an unknown size.
uint64_t bufferInfo(HwBuffer* buffer, int command) {
    uint64_t value = 0;
    size_t size = sizeof value;
    int type = 0;
    return GetBufferInfo(buffer, command, &type, &value, &size) == 0 ? value : 0;
}

// Filled by acquire and, for the save fields, by saveFrame; grab reads it after teardown.
struct Stats {
    long frames = 0;
    long timeouts = 0;
    // Counts every frame that was not written, including the one that found the disk full.
    long saveFailures = 0;
    bool diskFull = false;
    bool quiet = false; // ended because no frame came within the quiet limit
    double seconds = 0;
};

// What a SaveImage status means, for the message that names it.
std::string saveStatusText(int status) {
    switch (status) {
    case GC_ERR_OUT_OF_MEMORY:
        return "disk full";
    case GC_ERR_NOT_INITIALIZED:
        return "GC_ERR_NOT_INITIALIZED (-1002): the file could not be created";
    case GC_ERR_INVALID_PARAMETER:
        return "GC_ERR_INVALID_PARAMETER (-1009): the file could not be created, or the format "
               "cannot hold this image";
    case GC_ERR_INVALID_VALUE:
        return "GC_ERR_INVALID_VALUE (-1019): the pixel format or the image size is not supported";
    case GC_ERR_ERROR:
        return "GC_ERR_ERROR (-1001): unexpected failure";
    default:
        return "status " + std::to_string(status);
    }
}

// Saves frame `number` as DIR/frame_NNNNNN.<format>, after checking that its memory holds what
// SaveImage will read for its width, height and pixel format. False when the grab must stop
// (the disk is full: every later frame would fail the same way).
bool saveFrame(HwBuffer* buffer, long number, const Options& o, Stats* stats) {
    char file[64];
    // Numbers start at 1, because acquire counts a frame before saving it: the seventh as png is
    // frame_000007.png. Beyond 999999 the number simply gets wider.
    std::snprintf(file, sizeof file, "frame_%06ld.%s", number, o.format.c_str());
    const std::string path = (std::filesystem::path(o.saveDir) / file).string();
    const uint64_t width = bufferInfo(buffer, TARSEL_BUFFER_INFO_WIDTH);
    const uint64_t height = bufferInfo(buffer, TARSEL_BUFFER_INFO_HEIGHT);
    const uint64_t format = bufferInfo(buffer, TARSEL_BUFFER_INFO_PIXEL_FORMAT);
    size_t held = 0;
    void* data = BufferData(buffer, &held);
    // Formats and sizes SaveImage does not take are left to it: it refuses them itself.
    const auto layout = tarsel::image::LayoutOf(static_cast<uint32_t>(format));
    // Without a known layout or a size there is nothing to compare against, so such a frame skips
    // the check and goes straight to SaveImage.
    const bool sized = layout && width > 0 && height > 0;
    const uint64_t needed = sized ? tarsel::image::ImageBytes(*layout, width, height) : 0;
    // SaveImage is passed no length, so a short buffer has to be stopped here. If 307200 bytes are
    // needed and 307199 are held, the frame is skipped.
    if (sized && (needed == 0 || held < needed)) { // 0: beyond 64 bits
        // Only the first failure prints a message, so a long grab does not repeat it for each
        // frame; the total appears at the end.
        if (stats->saveFailures++ == 0) {
            char pixelFormat[32];
            std::snprintf(pixelFormat, sizeof pixelFormat, "0x%08llX",
                          static_cast<unsigned long long>(format));
            std::fprintf(stderr,
                         "tarsel: frame %ld holds %zu bytes, but %llu x %llu pixels of format %s "
                         "need %s; %s not written\n",
                         number, held, static_cast<unsigned long long>(width),
                         static_cast<unsigned long long>(height), pixelFormat,
                         needed ? std::to_string(needed).c_str() : "more than 2^64", path.c_str());
        }
        // True although nothing was written: one bad frame does not end the grab.
        return true;
    }
    const int status = SaveImage(data, static_cast<int>(width), static_cast<int>(height),
                                 static_cast<int>(format), path.c_str());
    if (status == 0) return true;
    // SaveImage reports a full disk with this status. Its message is printed even when an earlier
    // failure already used up the single report below.
    if (status == GC_ERR_OUT_OF_MEMORY) {
        ++stats->saveFailures;
        stats->diskFull = true;
        std::fprintf(stderr, "tarsel: could not write %s: %s\n", path.c_str(),
                     saveStatusText(status).c_str());
        return false;
    }
    if (stats->saveFailures++ == 0)
        std::fprintf(stderr, "tarsel: could not write %s: %s\n", path.c_str(),
                     saveStatusText(status).c_str());
    return true;
}

// Pops until `count` frames arrived or no frame came for the quiet limit; every frame is pushed
// back. Stops early when the disk is full.
Stats acquire(HwStream* stream, const Options& o) {
    using Clock = std::chrono::steady_clock;
    Stats stats;
    const auto start = Clock::now();
    // Starting from `start` gives the first frame the same quiet limit as later ones.
    auto lastFrame = start;
    while (stats.frames < o.count) {
        const auto before = Clock::now();
        HwBuffer* buffer = BufferPop(stream, kPopTimeoutMs);
        if (!buffer) {
            ++stats.timeouts;
            const auto now = Clock::now();
            // The limit is tested only after a failed pop. When each pop waits its full 500 ms,
            // about the fourth in a row ends the grab.
            if (now - lastFrame >= kQuietLimit) {
                stats.quiet = true;
                break;
            }
            if (now - before < kQuickFailure) std::this_thread::sleep_for(kQuickFailurePause);
            continue;
        }
        // Restarts the quiet limit. The clock is read before the save, so time spent saving counts
        // towards it.
        lastFrame = Clock::now();
        ++stats.frames;
        const bool goOn = o.saveDir.empty() || saveFrame(buffer, stats.frames, o, &stats);
        // Pushed only after the save has finished, since the stream may refill the memory once it
        // has the buffer back, and before the break, so that the last frame is returned too.
        BufferPush(stream, buffer);
        if (!goOn) break;
    }
    // Includes a final quiet wait, which lowers the reported rate: 10 frames in 1 s followed by 2
    // s of silence give 10 / 3 = 3.3 frames per second.
    stats.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return stats;
}

// The stream's transport counters, when its producer keeps them.
void printStatistics(const TarselStreamStatistics& s) {
    const auto line = [](const char* name, uint64_t value) {
        std::fprintf(tarselOut(), "%s: %llu\n", name, static_cast<unsigned long long>(value));
    };
    line("completed frames", s.completed);
    line("incomplete frames", s.incomplete);
    line("resend requests", s.resendRequests);
    line("resent packets", s.resentPackets);
    line("lost packets", s.lostPackets);
    line("lost frames", s.lostFrames);
    line("overruns", s.overruns);
}

int grab(const std::vector<std::string>& args) {
    Options o;
    std::string error;
    if (!parse(args, &o, &error)) return tarselFail(error);
    if (!o.saveDir.empty()) {
        std::error_code ec;
        // Done before the device is opened, so an unusable folder costs no acquisition. The return
        // value is no help, being false for a folder that already exists; hence the tests of `ec`
        // and is_directory.
        std::filesystem::create_directories(o.saveDir, ec);
        if (ec || !std::filesystem::is_directory(o.saveDir))
            return tarselFail("cannot use " + o.saveDir + " as the save folder");
    }

    int count = 0;
    tarseltool::Discover(&count);
    // The name as listed; a number that is no device name picks the entry of that index.
    std::string name = o.device;
    bool listed = false;
    for (int i = 0; i < count && !listed; ++i)
        listed = deviceName(i) == name;
    // Names are compared first, so a device whose name is all digits wins over an index. With
    // three devices "2" becomes the name of entry 2, while "3" is out of range and goes to
    // DeviceOpen unchanged.
    if (!listed && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
        std::atol(name.c_str()) < count)
        name = deviceName(std::atoi(name.c_str()));

    HwDevice* device = nullptr;
    int status = DeviceOpen(&device, nullptr, nullptr, name.c_str());
    if (status != 0) {
        DeviceClose(device);
        return tarselFail("cannot open " + o.device + " (status " + std::to_string(status) + ")");
    }
    const int64_t payload = payloadSize(device);
    // The upper bound is there because BufferNew is given the size as an int.
    if (payload <= 0 || payload > INT32_MAX) {
        DeviceClose(device);
        return tarselFail("cannot tell the payload size of " + o.device);
    }
    HwStream* stream = StreamNew(nullptr, nullptr, device);
    if (!stream) {
        DeviceClose(device);
        return tarselFail("the device has no stream");
    }
    // The caller's own memory, one byte more than the payload, as the capture program does.
    std::vector<std::unique_ptr<uint8_t[]>> memory;
    for (int i = 0; i < kBufferCount; ++i) {
        // The vector owns the blocks. Growing it moves the pointers but not the blocks, so
        // addresses already given to BufferNew stay valid.
        memory.emplace_back(new uint8_t[static_cast<size_t>(payload) + 1]());
        if (HwBuffer* buffer = BufferNew(static_cast<int>(payload), memory.back().get()))
            BufferPush(stream, buffer);
    }
    status = StreamRun(stream);
    Stats stats;
    TarselStreamStatistics counters{};
    bool counted = false;
    if (status == 0) {
        stats = acquire(stream, o);
        // Read before the stop, which closes the producer's stream and its counters.
        counted = StreamGetStatistics(stream, &counters) == 0;
    }
    // Reached whether or not the stream started, so both cases share one teardown; the start
    // status is examined only after it.
    StreamStop(stream);
    memory.clear(); // freed after the stop, before the stream goes
    StreamDelete(stream);
    DeviceClose(device);
    if (status != 0)
        return tarselFail("the stream did not start (status " + std::to_string(status) + ")");

    const double fps = stats.seconds > 0 ? stats.frames / stats.seconds : 0;
    FILE* out = tarselOut();
    std::fprintf(out, "frames received: %ld\n", stats.frames);
    std::fprintf(out, "frames per second: %.1f\n", fps);
    // Based on the nominal payload, not on bytes actually received, with 1 MB as 10^6 bytes: 30
    // frames per second of 2000000 bytes print 60.0.
    std::fprintf(out, "MB/s: %.1f\n", fps * static_cast<double>(payload) / 1e6);
    std::fprintf(out, "time-outs: %ld\n", stats.timeouts);
    if (counted) printStatistics(counters);
    // The summary is already out; the first matching problem becomes the error. A full disk is
    // tested before the failure count because it raises that count too.
    if (stats.diskFull)
        return tarselFail("stopped at frame " + std::to_string(stats.frames) + ": disk full");
    if (stats.saveFailures)
        return tarselFail(std::to_string(stats.saveFailures) +
                          (stats.saveFailures == 1 ? " frame" : " frames") + " could not be saved");
    const double quietSeconds = std::chrono::duration<double>(kQuietLimit).count();
    // Tested before `quiet`, which is also set in this case: the count is at least 1, so with no
    // frames the loop can end only through the quiet limit.
    if (stats.frames == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "no frames received (none within %.0f s)", quietSeconds);
        return tarselFail(text);
    }
    if (stats.quiet) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "received %ld of %ld frames: no frame for %.0f s (the camera stopped "
                      "sending or was disconnected)",
                      stats.frames, o.count, quietSeconds);
        return tarselFail(text);
    }
    return 0;
}

const TarselCommand command("grab", "DEVICE [--count N] [--save DIR --format raw|bmp|tif|png|jpg]",
                            "acquire N frames (default 100) with three buffers, print frames, "
                            "frames per second, MB/s, time-outs and the stream's transport "
                            "counters, optionally save each frame; gives up after 2 s without "
                            "a frame",
                            grab);

} // namespace
