// tarselsim_faults.cti: each environment hook does what it says. Every test loads its own copy
// of the producer (a fresh file, so a fresh library with fresh call counts) after setting the
// environment it reads at GCInitLib.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gentl_client.h"
#include "sim/camera.h"
#include "sim/registers.h"

namespace {

using namespace tarselsim_test;
namespace fs = std::filesystem;

// Sets environment variables, loads a private copy of the fault-injecting producer, and compares
// the statuses, texts and trace lines it gives with what the variables ask for. The order is
// fixed: variables first, then Load, then GCInitLib, which reads them. Walk performs a whole
// acquisition as a list of named steps, while Opened goes only as far as the device's port.
// FaultsTest clears these variables around each test and owns the directory that holds the copies.
const char* const kVariables[] = {"TARSELSIM_FAIL", "TARSELSIM_URL", "TARSELSIM_SHORT_READ",
                                  "TARSELSIM_TRACE", "TARSELSIM_DEVICES"};

// Gives each test a clean environment and a directory of its own, both cleared again in TearDown.
class FaultsTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        // Values inherited from the calling shell or an earlier test would inject faults nobody
        // asked for.
        for (const char* v : kVariables)
            unsetenv(v);
        // Test name and process id together keep parallel runs apart. A '/' left in the name would
        // be taken as a directory separator.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_'); // parameterised names have one
        dir = fs::temp_directory_path() /
              ("tarselsim_faults_" + std::to_string(getpid()) + "_" + name);
        // A crashed run with the same process id may have left files behind, and copy_file fails
        // on an existing target.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        for (const char* v : kVariables)
            unsetenv(v);
        fs::remove_all(dir);
    }
    // A fresh copy of the producer, loaded.
    std::unique_ptr<GenTL> Load() {
        // Numbers the copies across all tests of the process. Loading a path that is already
        // loaded would return the same library, with its old call counts and settings.
        static int copies = 0;
        const fs::path copy = dir / ("copy" + std::to_string(++copies) + ".cti");
        fs::copy_file(TARSELSIM_FAULTS_CTI, copy);
        auto gt = std::make_unique<GenTL>(copy.string());
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. A
        // failed load is therefore recorded, and the object is still returned.
        EXPECT_TRUE(gt->Loaded());
        return gt;
    }
};

// A consumer's way through the producer, one named step per call, stopping at the first
// failure.
struct Walk {
    // Only a reference: the loaded library must outlive the walk.
    GenTL& gt;
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE dev = nullptr;
    PORT_HANDLE port = nullptr;
    DS_HANDLE ds = nullptr;
    EVENT_HANDLE event = nullptr;
    BUFFER_HANDLE buffer = nullptr;
    // One frame at one byte per pixel, for the 64 x 48 size that the steps write to the camera.
    std::vector<uint8_t> memory = std::vector<uint8_t>(64 * 48);

    // Sends the value as four bytes, low byte first. Needs the port, so the DevGetPort step must
    // have run.
    GC_ERROR WriteU32(uint64_t address, uint32_t value) {
        auto b = LE32(value);
        size_t size = 4;
        return gt.GCWritePort(port, address, b.data(), &size);
    }

    // Scratch space of the steps.
    size_t size = 0;
    // Receives the counts; the steps do not use them further.
    uint32_t count = 0;
    // Carries an ID from the step that reads it to the open step after it. Later steps overwrite
    // it with the URL and register bytes, so the steps must run in list order.
    char text[64] = {};

    // The lambdas work on this object's members, so the Walk must stay alive and in place while
    // the list is used. Names may repeat, as GCWritePort does for width, height and start. The
    // library is not closed here; that is left to the test.
    std::vector<std::pair<const char*, std::function<GC_ERROR()>>> Steps() {
        return {
            {"GCInitLib", [&] { return gt.GCInitLib(); }},
            {"TLOpen", [&] { return gt.TLOpen(&tl); }},
            {"TLUpdateInterfaceList", [&] { return gt.TLUpdateInterfaceList(tl, nullptr, 0); }},
            {"TLGetNumInterfaces", [&] { return gt.TLGetNumInterfaces(tl, &count); }},
            {"TLGetInterfaceID",
             [&] { return size = sizeof text, gt.TLGetInterfaceID(tl, 0, text, &size); }},
            {"TLOpenInterface", [&] { return gt.TLOpenInterface(tl, text, &iface); }},
            {"IFUpdateDeviceList", [&] { return gt.IFUpdateDeviceList(iface, nullptr, 0); }},
            {"IFGetNumDevices", [&] { return gt.IFGetNumDevices(iface, &count); }},
            {"IFGetDeviceID",
             [&] { return size = sizeof text, gt.IFGetDeviceID(iface, 0, text, &size); }},
            {"IFOpenDevice",
             [&] { return gt.IFOpenDevice(iface, text, DEVICE_ACCESS_CONTROL, &dev); }},
            {"DevGetPort", [&] { return gt.DevGetPort(dev, &port); }},
            {"GCGetPortURLInfo",
             [&] {
                 // The comma expression resets size before the call, because the call before it
                 // may have changed it. The other steps that read into text do the same.
                 return size = sizeof text,
                        gt.GCGetPortURLInfo(port, 0, URL_INFO_URL, nullptr, text, &size);
             }},
            {"GCReadPort",
             [&] { return size = 4, gt.GCReadPort(port, sim::reg::Width, text, &size); }},
            {"GCWritePort", [&] { return WriteU32(sim::reg::Width, 64); }},
            {"GCWritePort", [&] { return WriteU32(sim::reg::Height, 48); }},
            {"DevGetNumDataStreams", [&] { return gt.DevGetNumDataStreams(dev, &count); }},
            {"DevGetDataStreamID",
             [&] { return size = sizeof text, gt.DevGetDataStreamID(dev, 0, text, &size); }},
            {"DevOpenDataStream", [&] { return gt.DevOpenDataStream(dev, text, &ds); }},
            {"GCRegisterEvent", [&] { return gt.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event); }},
            {"DSAnnounceBuffer",
             [&] {
                 // The producer fills this memory directly, so it must not be resized or freed
                 // while the buffer is announced.
                 return gt.DSAnnounceBuffer(ds, memory.data(), memory.size(), nullptr, &buffer);
             }},
            {"DSQueueBuffer", [&] { return gt.DSQueueBuffer(ds, buffer); }},
            {"DSStartAcquisition",
             [&] { return gt.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE); }},
            {"GCWritePort", [&] { return WriteU32(sim::reg::AcquisitionStart, 1); }},
            {"EventGetData",
             [&] {
                 // Waits up to 5 seconds for the frame. Only the status counts; the event's data
                 // are dropped.
                 EVENT_NEW_BUFFER_DATA data;
                 size_t dataSize = sizeof data;
                 return gt.EventGetData(event, &data, &dataSize, 5000);
             }},
            {"DSStopAcquisition", [&] { return gt.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT); }},
            {"DSFlushQueue", [&] { return gt.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD); }},
            {"DSClose", [&] { return gt.DSClose(ds); }},
            {"DevClose", [&] { return gt.DevClose(dev); }},
            {"GCGetLastError",
             [&] {
                 // Stands last, so that the other steps have already passed when this call is the
                 // one made to fail.
                 GC_ERROR code;
                 return size = sizeof text, gt.GCGetLastError(&code, text, &size);
             }},
        };
    }

    // The name and status of the first step that fails ("" when all succeed).
    std::pair<std::string, GC_ERROR> Run() {
        // GC_ERR_SUCCESS is 0, so any other status ends the walk and the remaining steps are not
        // called.
        for (auto& [name, step] : Steps())
            if (GC_ERROR status = step()) return {name, status};
        return {"", GC_ERR_SUCCESS};
    }
};

// The parameter is the name of the call to fail, spelled as in Walk::Steps.
class InjectedFailure : public FaultsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InjectedFailure, FailsTheNamedCallWithItsMessage) {
    const std::string name = GetParam();
    // The unknown name in front must neither match a call nor keep the next entry from being read.
    // Without a number an entry fails the call from its first use, so for GCWritePort the walk
    // ends at the width.
    setenv("TARSELSIM_FAIL", ("NoSuchCall," + name).c_str(), 1);
    auto gt = Load();
    Walk walk{*gt};
    const auto [failed, status] = walk.Run();
    EXPECT_EQ(failed, name);
    EXPECT_EQ(status, GC_ERR_ERROR);
    // When GCGetLastError itself fails, the message cannot be fetched; LastErrorText would give
    // "?".
    if (name != "GCGetLastError") {
        EXPECT_EQ(gt->LastErrorText(), "injected failure of " + name);
    }
    // The status is not checked: in the GCInitLib case the library was never initialised.
    gt->GCCloseLib();
}

// Each name must occur in Walk::Steps; otherwise the walk succeeds and the test fails with an
// empty name.
INSTANTIATE_TEST_SUITE_P(
    Calls, InjectedFailure,
    ::testing::Values("GCInitLib", "TLOpen", "TLUpdateInterfaceList", "TLGetNumInterfaces",
                      "TLGetInterfaceID", "TLOpenInterface", "IFUpdateDeviceList",
                      "IFGetNumDevices", "IFGetDeviceID", "IFOpenDevice", "DevGetPort",
                      "GCGetPortURLInfo", "GCReadPort", "GCWritePort", "DevGetNumDataStreams",
                      "DevGetDataStreamID", "DevOpenDataStream", "GCRegisterEvent",
                      "DSAnnounceBuffer", "DSQueueBuffer", "DSStartAcquisition", "EventGetData",
                      "DSStopAcquisition", "DSFlushQueue", "DSClose", "DevClose",
                      "GCGetLastError"));

TEST_F(FaultsTest, OnlyTheNumberedCallsFailCountedOverTheLibrarysLife) {
    // An entry is a name and the number of the call to fail, counted from 1 for each function. The
    // blank after the first comma must not matter.
    setenv("TARSELSIM_FAIL", "GCInitLib:1, GCWritePort:2,GCWritePort:4", 1);
    auto gt = Load();
    EXPECT_EQ(gt->GCInitLib(), GC_ERR_ERROR);
    EXPECT_EQ(gt->GCInitLib(), GC_ERR_SUCCESS);
    Walk walk{*gt};
    auto steps = walk.Steps();
    std::vector<std::string> failures;
    // Unlike Run, this goes on after a failure, so the list shows every call that failed and the
    // count of writes reaches 3.
    for (size_t i = 1; i < steps.size(); ++i) // GCInitLib is done
        if (steps[i].second() != GC_ERR_SUCCESS) failures.push_back(steps[i].first);
    // Writes 1 and 3 are the image size and the acquisition start; 2 (Height) fails.
    EXPECT_EQ(failures, std::vector<std::string>{"GCWritePort"});
    // The count goes on after GCCloseLib: the fourth write fails, the fifth does not.
    ASSERT_EQ(gt->GCCloseLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(gt->GCInitLib(), GC_ERR_SUCCESS);
    // The handles in the first walk ended with GCCloseLib, so a new walk starts without any.
    Walk again{*gt};
    auto more = again.Steps();
    // Steps 1 to 10 are TLOpen to DevGetPort. None of them writes, so the next write is the
    // fourth.
    for (size_t i = 1; i <= 10; ++i) // up to the port
        ASSERT_EQ(more[i].second(), GC_ERR_SUCCESS) << more[i].first;
    EXPECT_EQ(again.WriteU32(sim::reg::AcquisitionStop, 1), GC_ERR_ERROR);
    EXPECT_EQ(again.WriteU32(sim::reg::AcquisitionStop, 1), GC_ERR_SUCCESS);
    gt->GCCloseLib();
}

// The short way to an open device, using fixed IDs instead of asking for them. It must be declared
// after the GenTL object, so that its destructor calls GCCloseLib while the library is still
// loaded.
struct Opened {
    GenTL& gt;
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE dev = nullptr;
    PORT_HANDLE port = nullptr;

    // EXPECT is used since ASSERT cannot return from a constructor; a failed step is recorded and
    // the next one still runs.
    explicit Opened(GenTL& g) : gt(g) {
        EXPECT_EQ(gt.GCInitLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(gt.TLOpen(&tl), GC_ERR_SUCCESS);
        EXPECT_EQ(gt.TLOpenInterface(tl, "TarselSimIF0", &iface), GC_ERR_SUCCESS);
        EXPECT_EQ(gt.IFUpdateDeviceList(iface, nullptr, 0), GC_ERR_SUCCESS);
        EXPECT_EQ(gt.IFOpenDevice(iface, "TarselSimCam0", DEVICE_ACCESS_CONTROL, &dev),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(gt.DevGetPort(dev, &port), GC_ERR_SUCCESS);
    }
    ~Opened() { gt.GCCloseLib(); }
    // Asks twice, first for the size and then for the text, so the producer must give the same
    // answer both times.
    std::string Url() {
        return QueryString([&](void* b, size_t* s) {
            return gt.GCGetPortURLInfo(port, 0, URL_INFO_URL, nullptr, b, s);
        });
    }
};

TEST_F(FaultsTest, ALocalUrlMovesTheDescriptionWhereItSays) {
    const std::string_view description = sim::Camera::Description();
    const size_t length = description.size() + 16; // 16 bytes past the file's end
    char url[96];
    // Address and length are hexadecimal without a prefix: 20000000 here is the 0x20000000 read
    // from below.
    std::snprintf(url, sizeof url, "Local:moved.xml;20000000;%zX", length);
    setenv("TARSELSIM_URL", url, 1);
    auto gt = Load();
    Opened o(*gt);
    EXPECT_EQ(o.Url(), url);
    // The older call must return the same text as the information query.
    EXPECT_EQ(QueryString([&](void* b, size_t* s) {
                  return gt->GCGetPortURL(o.port, static_cast<char*>(b), s);
              }),
              url);
    EXPECT_EQ(QueryValue<uint64_t>(INFO_DATATYPE_UINT64,
                                   [&](INFO_DATATYPE* t, void* b, size_t* s) {
                                       return gt->GCGetPortURLInfo(o.port, 0, URL_INFO_FILE_SIZE, t,
                                                                   b, s);
                                   }),
              length);

    // Filled with 'x', so the zeros expected at the end can only come from the producer.
    std::string file(length, 'x');
    for (size_t at = 0; at < length; at += 1000) {
        // The last piece is shorter: with 2500 bytes the reads would be 1000, 1000 and 500.
        size_t piece = std::min<size_t>(1000, length - at);
        ASSERT_EQ(gt->GCReadPort(o.port, 0x20000000 + at, file.data() + at, &piece),
                  GC_ERR_SUCCESS);
    }
    EXPECT_EQ(file.substr(0, description.size()), description);
    // Bytes inside the stated length but past the description read as zero instead of failing.
    EXPECT_EQ(file.substr(description.size()), std::string(16, '\0'));
    // Outside the range the camera answers as always.
    uint8_t b[4];
    size_t size = 4;
    // The first address after the range already goes to the camera, which has nothing there.
    EXPECT_EQ(gt->GCReadPort(o.port, 0x20000000 + length, b, &size), GC_ERR_INVALID_ADDRESS);
}

TEST_F(FaultsTest, AnyOtherUrlTextIsReturnedAsItIs) {
    setenv("TARSELSIM_URL", "file:///nowhere/camera.xml", 1);
    auto gt = Load();
    Opened o(*gt);
    EXPECT_EQ(o.Url(), "file:///nowhere/camera.xml");
    size_t size = 0;
    // Text that is not a Local URL names no register address, so there is none to report.
    EXPECT_EQ(
        gt->GCGetPortURLInfo(o.port, 0, URL_INFO_FILE_REGISTER_ADDRESS, nullptr, nullptr, &size),
        GC_ERR_NOT_AVAILABLE);
}

TEST_F(FaultsTest, AShortReadAtTheNamedAddressOnly) {
    setenv("TARSELSIM_SHORT_READ", "1000008", 1); // the Width register
    auto gt = Load();
    Opened o(*gt);
    uint8_t b[4] = {};
    size_t size = 4;
    ASSERT_EQ(gt->GCReadPort(o.port, sim::reg::Width, b, &size), GC_ERR_SUCCESS);
    // The call succeeds and only the reported size is one less than the 4 asked for. All four
    // bytes are still delivered: 2448 is 0x990, so 90 09 00 00.
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), LE32(2448)); // the data are read normally
    // The short read left 3 here, so the size must be set again before the next read.
    size = 4;
    ASSERT_EQ(gt->GCReadPort(o.port, sim::reg::Height, b, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 4u);
}

TEST_F(FaultsTest, TheTraceHasALinePerCall) {
    const fs::path trace = dir / "trace.txt";
    setenv("TARSELSIM_TRACE", trace.c_str(), 1);
    auto gt = Load();
    {
        // The block ends the Opened object, and so calls GCCloseLib, before the trace is read;
        // otherwise the last expected line would be missing.
        Opened o(*gt);
        uint8_t b[100];
        size_t size = sizeof b;
        EXPECT_EQ(gt->GCReadPort(o.port, sim::kXmlFileAddress, b, &size), GC_ERR_SUCCESS);
        DS_HANDLE ds = nullptr;
        ASSERT_EQ(gt->DevOpenDataStream(o.dev, "Stream0", &ds), GC_ERR_SUCCESS);
        EXPECT_EQ(gt->DSFlushQueue(ds, ACQ_QUEUE_UNQUEUED_TO_INPUT), GC_ERR_SUCCESS);
    }
    std::ifstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The first six lines come from Opened's constructor. A port read adds its address and size,
    // and a flush adds the number of its operation; the other lines hold the name alone. The
    // stream is not closed on its own, so no DSClose appears.
    const std::vector<std::string> expected = {
        "GCInitLib",      "TLOpen",     "TLOpenInterface",      "IFUpdateDeviceList",
        "IFOpenDevice",   "DevGetPort", "GCReadPort 40000 100", "DevOpenDataStream",
        "DSFlushQueue 3", "GCCloseLib"};
    EXPECT_EQ(lines, expected);
}

} // namespace
