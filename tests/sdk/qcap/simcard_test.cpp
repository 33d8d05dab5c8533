// The simulated capture cards: their place in the enumeration, the argument checks of every
// call, frames that show the camera's picture as YUYV, and the run/stop cycle.
#include "sdk/qcap/qcap.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/sdisim/sdisim.h"
#include "sim/camera.h"
#include "sim/pixel_formats.h"
#include "sim/registers.h"
#include "sim/sensor.h"

namespace {

using namespace std::chrono_literals;

// Drives the capture API against two simulated cameras and compares what the preview callback
// receives with what the camera model renders. The fixture creates devices, each with a Recorder
// as its callback context, and a test runs the device and starts the camera by a register write.
// Frames arrive on the device's thread, where the Recorder copies the first few and counts calls
// on entry and on return; the test thread waits on those counts. Pictures are checked by searching
// for the frame id whose rendering gives the same luma. Devices must be destroyed before their
// recorders, and the cameras are put back to a stopped Mono8 state after each test.
constexpr uint64_t kSimulatedId = 0x5344490000000000ull;
// YUYV takes two bytes per pixel, so a frame is 4147200 bytes.
constexpr size_t kFrameBytes = 2 * 1920 * 1080;
// Only a failing test waits this long, since WaitFor returns as soon as its count is reached.
constexpr auto kFrameLimit = 10s;
// Long enough for several frames at 30 per second: a device that still delivers shows it.
constexpr auto kQuietPeriod = 300ms;

// What a device's preview function received, on the device's thread.
class Recorder {
public:
    struct Frame {
        double sampleTime = 0;
        std::vector<uint8_t> bytes;
    };

    // `keep` limits the copies, not the counting: later calls still raise the counters but leave
    // their frames out, so at about 4 MB each a long run does not fill memory.
    explicit Recorder(size_t keep = 2) : keep_(keep) {}

    // Plain function that fits the API's callback type. `context` must be the Recorder given at
    // registration, and it has to outlive the device's calls.
    static void Preview(double sampleTime, uint8_t* frame, size_t length, void* context) {
        static_cast<Recorder*>(context)->Add(sampleTime, frame, length);
    }

    // True once `count` calls have returned; false at the time limit.
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex_);
        // Counts calls that have returned, so the recorded frame and the `after` hook of those
        // calls are complete. The count runs from construction and is not reset between runs.
        return changed_.wait_for(lock, kFrameLimit, [&] { return left_ >= count; });
    }
    size_t Calls() {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    bool InsideCall() {
        std::lock_guard lock(mutex_);
        // The counters differ exactly while a call is between its entry and its return.
        return entered_ != left_;
    }
    std::vector<Frame> Frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Runs on the device's thread after each recorded frame.
    std::function<void()> after;

private:
    void Add(double sampleTime, const uint8_t* frame, size_t length) {
        {
            // The lock covers only the bookkeeping. It is free during the sleep and the hook, so
            // that the test thread can see a call in progress through InsideCall.
            std::lock_guard lock(mutex_);
            ++entered_;
            if (frames_.size() < keep_) frames_.push_back({sampleTime, {frame, frame + length}});
        }
        // A stop that does not wait for the call to return finds it still running.
        std::this_thread::sleep_for(5ms);
        // Read without the lock, so a test has to set `after` before it runs the device.
        if (after) after();
        std::lock_guard lock(mutex_);
        ++left_;
        changed_.notify_all();
    }

    const size_t keep_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t entered_ = 0, left_ = 0;
    std::vector<Frame> frames_;
};

// Registers are written low byte first: 0x01020304 goes out as 04 03 02 01.
sim::MemStatus WriteU32(sim::Camera& camera, uint64_t address, uint32_t value) {
    const std::array<uint8_t, 4> bytes = {
        static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return camera.Write(address, bytes);
}

// The luma the card must show for frame `id` of `source`: each sample shifted down to 8 bits.
std::vector<uint8_t> ExpectedLuma(const sim::FrameSource& source, uint64_t id, size_t firstRow,
                                  size_t rows, int shift) {
    const size_t rowBytes = source.RowBytes();
    std::vector<uint8_t> raw(rowBytes * rows);
    // Render takes a byte offset into the frame, so a few rows can be produced without the rest;
    // FrameIdOf uses this to test row 0 alone.
    source.Render(id, firstRow * rowBytes, raw);
    // One byte for Mono8 and two for Mono10 and Mono12, whose samples each fill a 16-bit word.
    const size_t bytesPerSample = rowBytes / source.Config().width;
    std::vector<uint8_t> luma(raw.size() / bytesPerSample);
    for (size_t i = 0; i < luma.size(); ++i) {
        // Two-byte samples have the low byte first. For Mono10 the bytes FF 03 give 0x3FF, and a
        // shift by 2 leaves 0xFF.
        const unsigned sample =
            bytesPerSample == 1 ? raw[i] : raw[2 * i] | (unsigned{raw[2 * i + 1]} << 8);
        luma[i] = static_cast<uint8_t>(sample >> shift);
    }
    return luma;
}

// The id of the frame of `source` whose picture is the even bytes of `yuyv`, or nothing. The
// first row picks the candidates, the whole frame decides.
std::optional<uint64_t> FrameIdOf(const sim::FrameSource& source, const std::vector<uint8_t>& yuyv,
                                  int shift) {
    const size_t width = source.Config().width;
    const size_t height = source.Config().height;
    // A buffer of another size is no frame of this source, and the copy below relies on there
    // being two bytes for each pixel.
    if (yuyv.size() != 2 * width * height) return std::nullopt;
    std::vector<uint8_t> luma(width * height);
    for (size_t i = 0; i < luma.size(); ++i)
        luma[i] = yuyv[2 * i];
    // The bound ends the search for a picture that matches nothing. The lowest matching id is
    // returned.
    for (uint64_t id = 0; id < 100000; ++id) {
        if (std::memcmp(ExpectedLuma(source, id, 0, 1, shift).data(), luma.data(), width) != 0)
            continue;
        // Rendering a whole frame is costly, so it is done only for ids whose first row already
        // agrees.
        if (ExpectedLuma(source, id, 0, height, shift) == luma) return id;
    }
    return std::nullopt;
}

// In YUYV the odd bytes carry the chroma, and a grey picture has the same neutral value in all of
// them. An empty buffer gives 0, so the caller checks the size first.
size_t OddBytesOtherThan(const std::vector<uint8_t>& yuyv, uint8_t value) {
    size_t count = 0;
    for (size_t i = 1; i < yuyv.size(); i += 2)
        count += yuyv[i] != value;
    return count;
}

class SimulatedCardTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body but not TearDown, which is why the camera
        // pointers start as null and are tested there.
        ASSERT_EQ(sdisim::CameraCount(), 2);
        for (int k = 0; k < 2; ++k) {
            cameras_[k] = sdisim::CameraAt(k);
            ASSERT_NE(cameras_[k], nullptr);
        }
    }
    void TearDown() override {
        // Devices go first, while the recorders their callbacks point to are still alive.
        for (qcap::Device* d : devices_)
            EXPECT_EQ(qcap::Destroy(d), qcap::kOk);
        for (sim::Camera* c : cameras_) {
            if (!c) continue;
            EXPECT_EQ(WriteU32(*c, sim::reg::AcquisitionStop, 1), sim::MemStatus::Ok);
            // The cameras are shared by the tests. Later ones that set no format, such as
            // TwoCardsShowTheirOwnCameras, compare with shift 0 and so depend on Mono8 being
            // restored.
            EXPECT_EQ(WriteU32(*c, sim::reg::PixelFormat, sim::pfnc::Mono8), sim::MemStatus::Ok);
        }
    }

    // Both pointers are borrowed: the fixture destroys the device and owns the recorder. `device`
    // is null when creation failed, so tests check it before use.
    struct Card {
        qcap::Device* device = nullptr;
        Recorder* recorder = nullptr;
    };
    // A device on card `index` with a recorder of its own; both live until TearDown, which
    // destroys the device first.
    Card Create(uint32_t index, int previewFrames = 1) {
        Card card;
        // Held by unique_ptr so that the address given to the device stays the same when the
        // vector grows with a second card.
        card.recorder = recorders_.emplace_back(std::make_unique<Recorder>()).get();
        EXPECT_EQ(qcap::CreateDevice("CY3014 USB", index, nullptr, previewFrames, 0, &card.device),
                  qcap::kOk);
        if (!card.device) return card;
        EXPECT_EQ(
            qcap::RegisterVideoPreviewCallback(card.device, &Recorder::Preview, card.recorder),
            qcap::kOk);
        devices_.push_back(card.device);
        return card;
    }
    // Must be called before a test destroys a device itself; otherwise TearDown would destroy it a
    // second time.
    void Forget(qcap::Device* device) { std::erase(devices_, device); }
    // What the camera's host does over the serial line before frames flow.
    void StartAcquisition(int k) {
        // A failed ASSERT leaves only this helper, and the test goes on to fail where it waits for
        // frames.
        ASSERT_EQ(WriteU32(*cameras_[k], sim::reg::AcquisitionStart, 1), sim::MemStatus::Ok);
    }

    std::array<sim::Camera*, 2> cameras_{};
    std::vector<std::unique_ptr<Recorder>> recorders_;
    std::vector<qcap::Device*> devices_;
};

TEST_F(SimulatedCardTest, EnumerationListsTheSimulatedCardsFirst) {
    std::vector<uint64_t> ids;
    ASSERT_EQ(qcap::EnumerateDevices(&ids), qcap::kOk);
    // At least two, as other capture devices may follow the simulated ones in the list.
    ASSERT_GE(ids.size(), 2u);
    for (uint32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("card " + std::to_string(k));
        // The low bits hold the card's index, so the ids of the two cards differ only in the last
        // bit.
        EXPECT_EQ(ids[k], kSimulatedId | k);
        qcap::DeviceInfo info;
        ASSERT_EQ(qcap::GetDeviceInfo(k, &info), qcap::kOk);
        EXPECT_EQ(info.id, ids[k]);
        EXPECT_EQ(info.name, "Simulated SDI capture " + std::to_string(k));
        EXPECT_EQ(info.location, "simulated:" + std::to_string(k));
    }
}

TEST_F(SimulatedCardTest, EveryCallChecksItsArguments) {
    std::vector<uint64_t> ids;
    ASSERT_EQ(qcap::EnumerateDevices(&ids), qcap::kOk);
    // The number of devices is the first index that is out of range, whatever else the machine has
    // attached.
    const auto past = static_cast<uint32_t>(ids.size());
    // A real device, so that in the "register no function" row the missing function is the only
    // thing wrong.
    const Card card = Create(0);
    qcap::Device* const device = card.device;
    Recorder* const recorder = card.recorder;
    ASSERT_NE(device, nullptr);
    qcap::DeviceInfo info;
    // Only a recognizable non-null value for comparison; it is not a device and must not be passed
    // to a call or dereferenced.
    auto* const stale = reinterpret_cast<qcap::Device*>(recorder);
    qcap::Device* out = stale;
    auto create = [&](const char* model, uint32_t index, int audio) {
        return qcap::CreateDevice(model, index, nullptr, 1, audio, &out);
    };
    struct Case {
        const char* name;
        std::function<qcap::Status()> call;
        qcap::Status expected;
        bool clearsHandle = false; // a failed creation leaves no stale handle behind
    };
    const Case cases[] = {
        {"enumerate into null", [&] { return qcap::EnumerateDevices(nullptr); },
         qcap::kInvalidArgument},
        {"info into null", [&] { return qcap::GetDeviceInfo(0, nullptr); }, qcap::kInvalidArgument},
        {"info past the end", [&] { return qcap::GetDeviceInfo(past, &info); }, qcap::kNoDevice},
        {"create past the end", [&] { return create("CY3014 USB", past, 0); }, qcap::kNoDevice,
         true},
        {"create far past the end", [&] { return create("CY3014 USB", 0xFFFFFFFF, 0); },
         qcap::kNoDevice, true},
        {"create with no model", [&] { return create(nullptr, 0, 0); }, qcap::kInvalidArgument,
         true},
        {"create into null",
         [&] { return qcap::CreateDevice("CY3014 USB", 0, nullptr, 1, 0, nullptr); },
         qcap::kInvalidArgument},
        {"create with sound", [&] { return create("CY3014 USB", 0, 1); }, qcap::kUnsupported, true},
        {"register on null",
         [&] { return qcap::RegisterVideoPreviewCallback(nullptr, &Recorder::Preview, nullptr); },
         qcap::kInvalidArgument},
        {"register no function",
         [&] { return qcap::RegisterVideoPreviewCallback(device, nullptr, nullptr); },
         qcap::kInvalidArgument},
        {"run null", [&] { return qcap::Run(nullptr); }, qcap::kInvalidArgument},
        {"stop null", [&] { return qcap::Stop(nullptr); }, qcap::kInvalidArgument},
        {"destroy null", [&] { return qcap::Destroy(nullptr); }, qcap::kInvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row, so a handle cleared by one row cannot make the next one pass.
        // Rows that do not use `out` expect to find it unchanged.
        out = stale;
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(out, c.clearsHandle ? nullptr : stale);
    }
}

// The shift is the sample depth less 8: 0 for Mono8, 2 for Mono10 and 4 for Mono12.
struct FormatCase {
    const char* name;
    uint32_t pixelFormat;
    int shift; // the sample's most significant 8 bits
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

// SimulatedCardTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class FrameFormatTest : public SimulatedCardTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(FrameFormatTest, FramesShowTheCamerasPictureAsYuyv) {
    sim::Camera& camera = *cameras_[0];
    // The format is set before the acquisition starts, so both recorded frames have it.
    ASSERT_EQ(WriteU32(camera, sim::reg::PixelFormat, GetParam().pixelFormat), sim::MemStatus::Ok);
    const Card card = Create(0);
    qcap::Device* const device = card.device;
    Recorder* const recorder = card.recorder;
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(qcap::Run(device), qcap::kOk);
    StartAcquisition(0);
    ASSERT_TRUE(recorder->WaitFor(2)) << "no frames";
    ASSERT_EQ(qcap::Stop(device), qcap::kOk);

    const auto source = camera.CurrentSource();
    ASSERT_EQ(source->Config().pixelFormat, GetParam().pixelFormat);
    const std::vector<Recorder::Frame> frames = recorder->Frames();
    // More than two calls may have come before the stop, but the Recorder keeps two by default.
    ASSERT_EQ(frames.size(), 2u);
    std::optional<uint64_t> previousId;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const std::vector<uint8_t>& bytes = frames[i].bytes;
        // Fatal because the chroma check would pass on an empty buffer.
        ASSERT_EQ(bytes.size(), kFrameBytes);
        EXPECT_EQ(OddBytesOtherThan(bytes, 0x80), 0u);
        const std::optional<uint64_t> id = FrameIdOf(*source, bytes, GetParam().shift);
        ASSERT_TRUE(id.has_value()) << "the luma is not a frame the camera renders";
        if (previousId) {
            // Frames may be skipped between the two, but the same picture must not be shown twice,
            // nor an older one after a newer.
            EXPECT_GT(*id, *previousId);
        }
        previousId = id;
    }
    EXPECT_GT(frames[1].sampleTime, frames[0].sampleTime);
}

INSTANTIATE_TEST_SUITE_P(Formats, FrameFormatTest,
                         testing::Values(FormatCase{"Mono8", sim::pfnc::Mono8, 0},
                                         FormatCase{"Mono10", sim::pfnc::Mono10, 2},
                                         FormatCase{"Mono12", sim::pfnc::Mono12, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatedCardTest, TwoCardsShowTheirOwnCameras) {
    Card cards[2];
    for (uint32_t k = 0; k < 2; ++k) {
        cards[k] = Create(k);
        ASSERT_NE(cards[k].device, nullptr);
        ASSERT_EQ(qcap::Run(cards[k].device), qcap::kOk);
        // Both cards are started before either is checked, so they deliver at the same time.
        StartAcquisition(static_cast<int>(k));
    }
    for (uint32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("card " + std::to_string(k));
        ASSERT_TRUE(cards[k].recorder->WaitFor(1));
        const auto frames = cards[k].recorder->Frames();
        ASSERT_FALSE(frames.empty());
        EXPECT_TRUE(FrameIdOf(*cameras_[k]->CurrentSource(), frames[0].bytes, 0).has_value());
    }
}

TEST_F(SimulatedCardTest, StopEndsTheCallsAndRunStartsThemAgain) {
    const Card card = Create(0);
    qcap::Device* const device = card.device;
    Recorder* const recorder = card.recorder;
    ASSERT_NE(device, nullptr);
    // The camera is started once and keeps running through both rounds, so pauses in the calls
    // come from the device alone.
    StartAcquisition(0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The Recorder's counts go on across rounds, so each round waits for two calls beyond
        // those already made.
        const size_t before = recorder->Calls();
        ASSERT_EQ(qcap::Run(device), qcap::kOk);
        EXPECT_EQ(qcap::Run(device), qcap::kOk) << "a second run";
        ASSERT_TRUE(recorder->WaitFor(before + 2));
        ASSERT_EQ(qcap::Stop(device), qcap::kOk);
        EXPECT_FALSE(recorder->InsideCall()) << "stop returned during a preview call";
        const size_t stopped = recorder->Calls();
        // Stopping a stopped device succeeds, just as running a running one does above.
        EXPECT_EQ(qcap::Stop(device), qcap::kOk) << "a second stop";
        std::this_thread::sleep_for(kQuietPeriod);
        EXPECT_EQ(recorder->Calls(), stopped) << "a call after stop";
    }
}

TEST_F(SimulatedCardTest, DestroyStopsARunningDevice) {
    const Card card = Create(0);
    qcap::Device* const device = card.device;
    Recorder* const recorder = card.recorder;
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(qcap::Run(device), qcap::kOk);
    StartAcquisition(0);
    ASSERT_TRUE(recorder->WaitFor(1));
    // Taken off the list first, because this test destroys the device itself.
    Forget(device);
    ASSERT_EQ(qcap::Destroy(device), qcap::kOk);
    // The Recorder still belongs to the fixture, so it can be asked after the device is gone.
    // Destroy has to wait for a running call just as Stop does.
    EXPECT_FALSE(recorder->InsideCall());
    const size_t destroyed = recorder->Calls();
    std::this_thread::sleep_for(kQuietPeriod);
    EXPECT_EQ(recorder->Calls(), destroyed);
}

TEST_F(SimulatedCardTest, PreviewNotAskedForGivesNoCalls) {
    const Card card = Create(0, /*previewFrames=*/0);
    qcap::Device* const device = card.device;
    Recorder* const recorder = card.recorder;
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(qcap::Run(device), qcap::kOk);
    StartAcquisition(0);
    // There is no call to wait for, so the test lets several frame periods pass instead. The
    // device is left running and TearDown destroys it.
    std::this_thread::sleep_for(kQuietPeriod);
    EXPECT_EQ(recorder->Calls(), 0u);
}

TEST_F(SimulatedCardTest, StopFromThePreviewFunctionIsRefused) {
    const Card card = Create(0);
    qcap::Device* const device = card.device;
    Recorder* const recorder = card.recorder;
    ASSERT_NE(device, nullptr);
    // Shared with the device's thread, which may outlive this body when an assertion fails.
    struct Seen {
        std::mutex mutex;
        std::vector<qcap::Status> statuses;
    };
    auto seen = std::make_shared<Seen>();
    // The lambda shares ownership of `seen`, which keeps the mutex and the statuses alive as long
    // as the hook exists.
    recorder->after = [device, seen] {
        // Stop returns only after the current call has ended, so from inside that call it would
        // wait for itself. Both functions are expected to answer kError instead.
        const qcap::Status stop = qcap::Stop(device);
        const qcap::Status destroy = qcap::Destroy(device);
        std::lock_guard lock(seen->mutex);
        // Keeps the answers of the first call only, since the hook runs again for each later
        // frame.
        if (seen->statuses.empty()) seen->statuses = {stop, destroy};
    };
    ASSERT_EQ(qcap::Run(device), qcap::kOk);
    StartAcquisition(0);
    ASSERT_TRUE(recorder->WaitFor(1));
    // From the test thread the same device still stops normally, so the refused Destroy has left
    // it usable.
    ASSERT_EQ(qcap::Stop(device), qcap::kOk);
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->statuses, (std::vector<qcap::Status>{qcap::kError, qcap::kError}));
}

} // namespace
