// The imaging library facade: systems as boards, images, and the processing hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "mil_fixture.h"

namespace {

using miltest::Entry;
using miltest::MilBoards;

// Drives the facade through function pointers looked up by ordinal when the test program starts,
// and checks systems, images and live processing on the fixture's two boards. Handles form a chain
// from application to system, and from a system to its digitizers and images. The fixture tests
// free them from the leaves up, because TearDown expects no live object of any kind. In the
// processing test a HookLog travels to the facade as the user pointer; the frame thread fills it
// and the test thread waits on it.
const auto allocApplication = Entry<mil::AllocApplicationFn>(mil::kAllocApplication);
const auto applicationInquire = Entry<mil::InquireFn>(mil::kApplicationInquire);
const auto allocSystem = Entry<mil::AllocSystemFn>(mil::kAllocSystem);
const auto systemComPort = Entry<mil::SystemReadFn>(mil::kSystemComPort);
const auto systemDigitizers = Entry<mil::SystemReadFn>(mil::kSystemDigitizers);
const auto allocDigitizer = Entry<mil::AllocDigitizerFn>(mil::kAllocDigitizer);
const auto allocImage = Entry<mil::AllocImageFn>(mil::kAllocImage);
const auto clearImage = Entry<mil::ClearImageFn>(mil::kClearImage);
const auto copyImage = Entry<mil::CopyImageFn>(mil::kCopyImage);
const auto process = Entry<mil::ProcessFn>(mil::kDigitizerProcess);
const auto hookInformation = Entry<mil::HookInformationFn>(mil::kHookInformation);
const auto freeImage = Entry<mil::FreeFn>(mil::kFreeImage);
const auto freeDigitizer = Entry<mil::FreeFn>(mil::kFreeDigitizer);
const auto freeSystem = Entry<mil::FreeFn>(mil::kFreeSystem);
const auto freeApplication = Entry<mil::FreeFn>(mil::kFreeApplication);

TEST(MilOrdinals, OnlyTheLibrarysOrdinalsResolve) {
    for (int ordinal : {1977, 1819, 1823, 1814, 2014, 2132, 4724, 2004, 1684, 1714, 110,
                        1005, 1980, 126,  1824, 1506, 1507, 123,  142,  275,  102})
        EXPECT_NE(mil::ResolveOrdinal(ordinal), nullptr) << ordinal;
    // Near misses are included: 1978 lies between the valid 1977 and 1980, and -110 is the valid
    // 110 with its sign turned.
    for (int ordinal : {0, 1, 147, 1978, -110})
        EXPECT_EQ(mil::ResolveOrdinal(ordinal), nullptr) << ordinal;
}

TEST_F(MilBoards, SystemsAreTheBoardsByDescriptorAndDeviceNumber) {
    const mil::Id app = allocApplication(mil::kDefault);
    ASSERT_NE(app, mil::kNone);
    EXPECT_EQ(applicationInquire(app, mil::kInstalledSystems, nullptr), 2);
    char text[mil::kTextSize] = {};
    // The result is the text length without the terminator, 14 for "Matrox board 1". Index 2 below
    // is one past the last board and fails.
    EXPECT_EQ(applicationInquire(app, mil::kSystemDescriptor + 1, text), 14);
    EXPECT_STREQ(text, "Matrox board 1");
    EXPECT_EQ(applicationInquire(app, mil::kSystemDescriptor + 2, text), mil::kFailed);

    struct Case {
        const char* descriptor;
        int64_t device;
        int64_t comPort; // which board it is; 0: no system
    };
    // A full board name leaves one candidate, so device 1 under "Matrox board 1" finds nothing.
    // "M_DEFAULT" leaves both boards, so the device number picks from the whole list: 1 gives the
    // board on port 2, and 2 is past the end.
    for (const Case& c : {Case{"Matrox board 1", 0, 2}, Case{"Matrox board 1", 1, 0},
                          Case{"Matrox board 0", mil::kDefault, 1}, Case{"M_DEFAULT", 1, 2},
                          Case{"M_DEFAULT", mil::kDefault, 1}, Case{"M_DEFAULT", 2, 0},
                          Case{"Other board", 0, 0}}) {
        SCOPED_TRACE(std::string(c.descriptor) + " device " + std::to_string(c.device));
        const mil::Id system = allocSystem(app, c.descriptor, c.device, mil::kDefault);
        if (c.comPort == 0) {
            EXPECT_EQ(system, mil::kNone);
            continue;
        }
        ASSERT_NE(system, mil::kNone);
        EXPECT_EQ(systemComPort(system), c.comPort);
        // The port number doubles as the expected channel count, since the fixture gives board 0
        // the pair 1, 1 and board 1 the pair 2, 2. Changing either number there breaks this line.
        EXPECT_EQ(systemDigitizers(system), c.comPort) << "board 1 has two channels";
        EXPECT_EQ(freeSystem(system), mil::kOk);
    }
    EXPECT_EQ(allocSystem(app + 1000, "M_DEFAULT", 0, 0), mil::kNone) << "no such application";
    EXPECT_EQ(freeApplication(app), mil::kOk);
    // A second free of the same id must report failure.
    EXPECT_EQ(freeApplication(app), mil::kFailed);
}

TEST_F(MilBoards, ImagesAreTheLibrarysMemoryClearedAndCopiedWhole) {
    const mil::Id app = allocApplication(mil::kDefault);
    const mil::Id system = allocSystem(app, "M_DEFAULT", mil::kDefault, mil::kDefault);
    ASSERT_NE(system, mil::kNone);
    // One band of 3 x 2 pixels at 16 bits takes 3 * 2 * 2 = 12 bytes.
    const mil::Id wide = allocImage(system, 1, 3, 2, 16, 28);
    ASSERT_NE(wide, mil::kNone);
    EXPECT_EQ(mil::testing::DescribeImage(wide)->bytes, 12u);
    EXPECT_EQ(clearImage(wide, 0x1234), mil::kOk);
    // One byte more than the image, prefilled with a marker, so that a copy running too far shows
    // up in out[12].
    std::vector<uint8_t> out(13, 0xEE);
    EXPECT_EQ(copyImage(wide, out.data()), mil::kOk);
    // The 16-bit value 0x1234 lies in memory low byte first: 0x34 at even offsets, 0x12 at odd
    // ones.
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(out[i], i % 2 ? 0x12 : 0x34) << i;
    EXPECT_EQ(out[12], 0xEE) << "nothing past the image";

    struct Bad {
        int64_t bands, width, height, bits;
    };
    // Each row spoils one property of an otherwise valid image; 12 bits is refused although
    // positive. The last row asks for 2^40 * 2^20 = 2^60 bytes, which still fits in int64_t but
    // cannot be allocated.
    for (const Bad& b : {Bad{0, 4, 4, 8}, Bad{1, 0, 4, 8}, Bad{1, 4, -1, 8}, Bad{1, 4, 4, 0},
                         Bad{1, 4, 4, 12}, Bad{1, int64_t{1} << 40, 1 << 20, 8}})
        EXPECT_EQ(allocImage(system, b.bands, b.width, b.height, b.bits, 28), mil::kNone)
            << b.bands << " " << b.width << "x" << b.height << " " << b.bits;
    EXPECT_EQ(allocImage(system + 1000, 1, 4, 4, 8, 28), mil::kNone) << "no such system";
    EXPECT_EQ(copyImage(wide, nullptr), mil::kFailed);
    EXPECT_EQ(freeImage(wide), mil::kOk);
    EXPECT_EQ(copyImage(wide, out.data()), mil::kFailed) << "freed";
    freeSystem(system);
    freeApplication(app);
}

// What a processing hook saw, on the frame thread.
struct HookLog {
    // Guards modified and otherInformation, which the frame thread writes while the test thread
    // reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<mil::Id> modified;
    // Counts callbacks in which an unknown information code was answered; the test expects it to
    // stay 0.
    int otherInformation = 0;

    // Static, so that it fits a plain function pointer; the log comes back through user. Both
    // queries to the facade run before the lock is taken, so the mutex is held only while
    // recording.
    static int64_t Hook(int64_t type, mil::Id event, void* user) {
        auto* log = static_cast<HookLog*>(user);
        mil::Id id = mil::kNone;
        const bool known = hookInformation(event, mil::kHookModifiedBufferId, &id) == mil::kOk;
        int64_t ignored = 0;
        const bool other = hookInformation(event, 0x1234, &ignored) != mil::kFailed;
        std::lock_guard<std::mutex> guard(log->mutex);
        if (type == mil::kHookModifiedBuffer && known) log->modified.push_back(id);
        if (other) ++log->otherInformation;
        log->changed.notify_all();
        return 0;
    }
    // The predicate is checked under the lock, so hooks that ran before the wait count too and a
    // spurious wakeup does no harm. Returns false after 5 seconds instead of hanging.
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5),
                                [&] { return modified.size() >= n; });
    }
};

TEST_F(MilBoards, ProcessingHooksEveryModifiedImageInRingOrder) {
    const mil::Id app = allocApplication(mil::kDefault);
    const mil::Id system = allocSystem(app, "M_DEFAULT", 1, mil::kDefault);
    ASSERT_NE(system, mil::kNone);
    const std::wstring wideConfig(config.begin(), config.end());
    EXPECT_EQ(allocDigitizer(system, 2, wideConfig.c_str(), mil::kDefault), mil::kNone)
        << "board 1 has channels 0 and 1";
    EXPECT_EQ(allocDigitizer(system, 1, L"/no/such.dcf", mil::kDefault), mil::kNone);
    const mil::Id digitizer = allocDigitizer(system, 1, wideConfig.c_str(), mil::kDefault);
    ASSERT_NE(digitizer, mil::kNone);
    const auto described = mil::testing::DescribeDigitizer(digitizer);
    EXPECT_EQ(described->board, 1u);
    EXPECT_EQ(described->channel, 1u);
    EXPECT_EQ(described->width, kWidth);

    std::vector<mil::Id> images;
    for (int i = 0; i < 3; ++i)
        images.push_back(allocImage(system, 1, kWidth, kHeight, 8, 28));
    // The facade keeps using this address from the frame thread, so the log must outlive the
    // processing.
    HookLog log;
    ASSERT_EQ(process(digitizer, images.data(), 3, mil::kProcessStart, mil::kDefault, HookLog::Hook,
                      &log),
              mil::kOk);
    // The refused start must leave the first processing running: the wait below still needs its
    // frames.
    EXPECT_EQ(process(digitizer, images.data(), 3, mil::kProcessStart, mil::kDefault, HookLog::Hook,
                      &log),
              mil::kFailed)
        << "already processing";
    // Five frames on three images make the ring wrap: images 0, 1, 2, 0, 1.
    ASSERT_TRUE(log.WaitFor(5));
    EXPECT_EQ(process(digitizer, nullptr, 0, mil::kProcessStop, mil::kDefault, nullptr, nullptr),
              mil::kOk);
    EXPECT_FALSE(mil::testing::DescribeDigitizer(digitizer)->processing);
    {
        std::lock_guard<std::mutex> guard(log.mutex);
        // More than five frames may have arrived before the stop, so the whole log is checked;
        // entry 3, for example, must be image 0 again.
        for (size_t k = 0; k < log.modified.size(); ++k)
            EXPECT_EQ(log.modified[k], images[k % 3]) << k;
        EXPECT_EQ(log.otherInformation, 0);
    }
    std::vector<uint8_t> out(kFrame);
    ASSERT_EQ(copyImage(images[0], out.data()), mil::kOk);
    // A pattern frame has one value throughout, so all 64 * 8 = 512 bytes must equal the first.
    EXPECT_EQ(std::count(out.begin(), out.end(), out[0]), static_cast<long>(kFrame))
        << "one frame of the pattern camera";

    // Freeing the digitizer ends a processing that still runs.
    ASSERT_EQ(process(digitizer, images.data(), 3, mil::kProcessStart, mil::kDefault, HookLog::Hook,
                      &log),
              mil::kOk);
    EXPECT_EQ(freeDigitizer(digitizer), mil::kOk);
    // The images go after the digitizer, because until it is freed the processing may still write
    // to them.
    for (mil::Id image : images)
        freeImage(image);
    freeSystem(system);
    freeApplication(app);
}

} // namespace
