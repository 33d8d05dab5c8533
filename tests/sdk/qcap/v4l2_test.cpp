// The layer without simulation: only the system's V4L2 capture devices, none of them found in
// a directory of things named like video nodes; and a real device when one is named.
#include "sdk/qcap/qcap.h"
#include "sdk/qcap/v4l2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks V4L2 device discovery, opening and streaming through the qcap calls. One test looks at
// what the system enumerates and expects no simulated identity. The fixture's tests point
// discovery at a temporary directory of decoys, where names may match but nothing may be offered
// or opened as a capture device. The last test streams from a device named in the environment. A
// position in the list of enumerated ids is the index that GetDeviceInfo and CreateDevice take, so
// enumeration comes first.
constexpr uint64_t kSimulatedIdMask = 0xFFFFFF0000000000ull;
constexpr uint64_t kSimulatedId = 0x5344490000000000ull;

TEST(QcapWithoutSimulation, NoSimulatedCard) {
    std::vector<uint64_t> ids;
    ASSERT_EQ(qcap::EnumerateDevices(&ids), qcap::kOk);
    for (uint32_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE("device " + std::to_string(i));
        // The mask keeps the top 24 bits, so an id such as 0x5344490000000001 counts as simulated
        // whatever its low 40 bits hold.
        EXPECT_NE(ids[i] & kSimulatedIdMask, kSimulatedId);
        qcap::DeviceInfo info;
        ASSERT_EQ(qcap::GetDeviceInfo(i, &info), qcap::kOk);
        EXPECT_FALSE(info.location.starts_with("simulated:")) << info.location;
    }
}

// A directory standing in for /dev, with entries that are named like video nodes and are not.
class FakeDeviceDirectory : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and dir_
        // can be taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "qcap-devXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        qcap::testing::SetDeviceDirectory(dir_.string());
    }
    void TearDown() override {
        qcap::testing::SetDeviceDirectory("");
        // With an error_code, remove_all reports a failed cleanup there instead of throwing out of
        // TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    void File(const std::string& name) { std::ofstream(dir_ / name) << "not a device\n"; }

    fs::path dir_;
};

TEST_F(FakeDeviceDirectory, NodesAreTakenInNumberOrder) {
    // Created out of order, and with a two-digit number, because sorting as text would put video10
    // before video2. The files are plain text, so VideoNodePaths is held to choosing by name
    // alone.
    for (const char* name : {"video10", "video2", "video0", "video", "videox", "video1a", "radio0"})
        File(name);
    const std::vector<std::string> expected = {
        (dir_ / "video0").string(), (dir_ / "video2").string(), (dir_ / "video10").string()};
    EXPECT_EQ(qcap::VideoNodePaths(dir_.string()), expected);
}

TEST_F(FakeDeviceDirectory, ThingsThatAreNoCaptureDeviceGiveNoDevice) {
    File("video0");                                          // a regular file
    fs::create_symlink("/dev/null", dir_ / "video1");        // a character device that is no node
    ASSERT_EQ(::mkfifo((dir_ / "video2").c_str(), 0600), 0); // opening it would block
    fs::create_directory(dir_ / "video3");
    fs::create_symlink(dir_ / "absent", dir_ / "video4"); // dangling

    EXPECT_TRUE(qcap::VideoCaptureNodes().empty());
    // Starts with stale entries, so an empty result shows that enumeration replaces the contents
    // rather than appending to them.
    std::vector<uint64_t> ids{1, 2, 3};
    ASSERT_EQ(qcap::EnumerateDevices(&ids), qcap::kOk);
    EXPECT_TRUE(ids.empty());
    qcap::DeviceInfo info;
    EXPECT_EQ(qcap::GetDeviceInfo(0, &info), qcap::kNoDevice);
    qcap::Device* device = nullptr;
    EXPECT_EQ(qcap::CreateDevice("CY3014 USB", 0, nullptr, 1, 0, &device), qcap::kNoDevice);
    EXPECT_EQ(device, nullptr);
}

TEST_F(FakeDeviceDirectory, OpeningWhatIsNoCaptureNodeFails) {
    File("video0");
    ASSERT_EQ(::mkfifo((dir_ / "video1").c_str(), 0600), 0);
    // /dev/null is a character device, so a check of the file type alone would let it through.
    for (const std::string& path : {std::string("/dev/null"), (dir_ / "video0").string(),
                                    (dir_ / "video1").string(), (dir_ / "absent").string()}) {
        SCOPED_TRACE(path);
        qcap::Preview preview(true);
        std::unique_ptr<qcap::Backend> backend;
        EXPECT_EQ(qcap::OpenVideoNode(path, preview, &backend), qcap::kError);
        EXPECT_EQ(backend, nullptr);
    }
}

// A real capture device, named by TARSEL_QCAP_DEVICE=/dev/videoN; skipped without one.
TEST(QcapHardware, RealDeviceStreams) {
    const char* wanted = std::getenv("TARSEL_QCAP_DEVICE");
    if (!wanted || !*wanted) GTEST_SKIP() << "TARSEL_QCAP_DEVICE names no device";
    std::vector<uint64_t> ids;
    ASSERT_EQ(qcap::EnumerateDevices(&ids), qcap::kOk);
    uint32_t index = 0;
    qcap::DeviceInfo info;
    // The size test comes first, so no lookup is made past the end. When all lookups succeed and
    // no location matches, index ends at ids.size() and the assertion below fails the test.
    while (index < ids.size() && qcap::GetDeviceInfo(index, &info) == qcap::kOk &&
           info.location != wanted)
        ++index;
    ASSERT_LT(index, ids.size()) << wanted << " is not a streaming capture device";

    struct Seen {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<double> times;
        std::vector<size_t> lengths;
    } seen;
    // The lambda captures nothing so that it can serve as a plain callback; its state arrives
    // through context.
    auto preview = [](double sampleTime, uint8_t*, size_t length, void* context) {
        auto* s = static_cast<Seen*>(context);
        std::lock_guard lock(s->mutex);
        s->times.push_back(sampleTime);
        s->lengths.push_back(length);
        s->changed.notify_all();
    };
    qcap::Device* device = nullptr;
    ASSERT_EQ(qcap::CreateDevice("CY3014 USB", index, nullptr, 1, 0, &device), qcap::kOk);
    ASSERT_EQ(qcap::RegisterVideoPreviewCallback(device, preview, &seen), qcap::kOk);
    // The second round shows that a stopped device can run again with the callback still
    // registered.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        size_t before = 0;
        {
            std::lock_guard lock(seen.mutex);
            before = seen.times.size();
        }
        ASSERT_EQ(qcap::Run(device), qcap::kOk);
        bool got = false;
        {
            std::unique_lock lock(seen.mutex);
            // Counts only this round's frames: if 5 were seen before, it waits for 8. The
            // predicate also covers frames that arrived before the wait began.
            got = seen.changed.wait_for(lock, 10s, [&] { return seen.times.size() >= before + 3; });
        }
        // Stops before asserting on got, since a failed ASSERT leaves the test at once.
        EXPECT_EQ(qcap::Stop(device), qcap::kOk);
        ASSERT_TRUE(got) << "no frames";
    }
    EXPECT_EQ(qcap::Destroy(device), qcap::kOk);
    // Read without the mutex, which relies on no callback arriving after Destroy has returned. The
    // times of both rounds are in one list, so they must also rise across the restart.
    for (size_t i = 0; i < seen.lengths.size(); ++i) {
        EXPECT_GT(seen.lengths[i], 0u);
        EXPECT_EQ(seen.lengths[i] % 4, 0u) << "not whole YUYV pixel pairs";
        if (i > 0) {
            EXPECT_GT(seen.times[i], seen.times[i - 1]);
        }
    }
}

} // namespace
