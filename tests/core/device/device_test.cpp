// Devices of the custom port through the exported functions: opening and closing, the feature
// list, property reads and writes, re-reads and reports, and the poller. The register producer
// (built as vidcap.cti beside this program) serves the descriptions in ../Config.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/device/hwdevice.h"
#include "core/system/hwsystem.h"
#include "platform/debug.h"
#include "platform/process.h"
#include "register_producer.h"
#include "tarsel.h"

namespace {

using namespace std::chrono_literals;

// Null until ProducerEnvironment::SetUp has run, then points into the loaded producer module. The
// state carries its own mutex, which Configure, Locked and the fixture's SetUp take before they
// touch a device script.
regproducer::State* gProducer = nullptr;

// Debug texts of the library, captured for the whole run.
std::mutex gDebugMutex;
// Grows with each text the sink receives until ClearDebug empties it. Read or change it only under
// gDebugMutex, because the library may write from its poller thread while a test is searching the
// text.
std::string gDebug;

// Returns a copy made under the lock, so a test can search it while the library goes on logging.
std::string DebugText() {
    std::lock_guard guard(gDebugMutex);
    return gDebug;
}
void ClearDebug() {
    std::lock_guard guard(gDebugMutex);
    gDebug.clear();
}

// Runs once before the first test. It installs the debug sink, makes the library load the producer
// by enumerating, and then finds the producer's state for the tests to script.
class ProducerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The library reads TARSEL_ENABLE_PRODUCERS when it is loaded: the test's environment
        // (CMake) sets it to "vidcap.cti".
        platform::SetDebugSink([](std::string_view text) {
            std::lock_guard guard(gDebugMutex);
            gDebug.append(text);
        });
        // Enumeration has to come before the dlopen below: it is the call that makes the library
        // load the producer, and RTLD_NOLOAD finds only a module that is already loaded.
        int count = 0;
        ASSERT_EQ(EnumDevices(&count), 0);
        ASSERT_EQ(count, regproducer::kDeviceCount);
        // The producer is loaded by now; reach its state through the same module.
        const std::string path = platform::ExecutableDir() + "vidcap.cti";
        // RTLD_NOLOAD returns the copy the library uses or null, so a wrong path fails here
        // instead of loading a second module with a separate state. The handle is not closed,
        // which keeps a reference on the module for as long as gProducer is used.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module, nullptr) << path;
        auto state =
            reinterpret_cast<RegisterProducerState_t>(dlsym(module, "RegisterProducerState"));
        ASSERT_NE(state, nullptr);
        gProducer = state();
    }
};
// The initialiser registers the environment during static initialisation, before main starts the
// tests. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ProducerEnvironment);

struct Event {
    int event;
    std::string name;
    std::thread::id thread;
};

// Collects FeatureNotify calls from any thread.
class Events {
public:
    // Static so that it fits the C callback; the context is the Events pointer given to Open. The
    // name is stored as a std::string, so the record does not depend on how long the library keeps
    // its text. Waiters are woken after the lock is released, so they need not block on it at
    // once.
    static void Notify(int event, const char* name, void* context) {
        auto* self = static_cast<Events*>(context);
        {
            std::lock_guard guard(self->mutex_);
            self->events_.push_back({event, name, std::this_thread::get_id()});
        }
        self->cond_.notify_all();
    }
    // Empties the list as it returns it, so a later call sees only what arrived since. Tests use
    // this to drop earlier reports before the step they want to observe.
    std::vector<Event> Take() {
        std::lock_guard guard(mutex_);
        return std::exchange(events_, {});
    }
    // Filters after taking everything: events of other kinds are discarded too, not left for a
    // later call.
    std::vector<std::string> TakeNames(int event) {
        std::vector<std::string> names;
        for (const Event& e : Take())
            if (e.event == event) names.push_back(e.name);
        return names;
    }
    // Waits up to `limit` for an event matching `match`.
    bool WaitFor(const std::function<bool(const Event&)>& match, std::chrono::milliseconds limit) {
        // The whole list is searched on each wake-up, so an event that arrived before the call
        // also counts, and nothing is removed. Call Take first when only new events should match.
        // The predicate runs with mutex_ held and must not call back into this object.
        std::unique_lock guard(mutex_);
        return cond_.wait_for(guard, limit, [&] {
            for (const Event& e : events_)
                if (match(e)) return true;
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Event> events_;
};

std::string DeviceName(int index) {
    return "regcam-" + std::to_string(index);
}

// Does no locking and no range check. Callers hold gProducer->mutex, as Configure and Locked do,
// and pass an index below kDeviceCount.
regproducer::Device& Script(int index) {
    return gProducer->devices[index];
}

// Linux lists one directory per thread under /proc/self/task. Names starting with a dot are
// skipped, which leaves out "." and "..". The result is 0 if the directory can't be opened.
int ThreadCount() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// Binary mode keeps line ends as they are, which the CR LF comparison depends on. A file that
// can't be opened gives an empty string, so callers check for that.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Built from the executable's directory, so the tests do not depend on the working directory they
// are started from.
std::string ConfigDir() {
    return platform::ExecutableDir() + "../Config/";
}

// Gives each test a freshly reset producer and closes whatever handles the test leaves open. Open
// records handles in devices_, Close takes them out again, and TearDown closes the rest, also
// after a failed ASSERT.
class DeviceTest : public ::testing::Test {
protected:
    // ClearDebug takes gDebugMutex while the producer's mutex is held, which sets the lock order:
    // code holding gDebugMutex must not go on to take the producer's mutex.
    void SetUp() override {
        std::lock_guard guard(gProducer->mutex);
        gProducer->Reset();
        ClearDebug();
    }
    // GoogleTest calls this before the fixture's members are destroyed, so callbacks that arrive
    // during closing still find a live Events object.
    void TearDown() override {
        for (HwDevice* d : devices_)
            DeviceClose(d);
    }

    // Opens device `index`; the handle is closed at the end of the test.
    int Open(int index, HwDevice** device, Events* events = nullptr) {
        *device = nullptr;
        // The callback and its context are given together or are both null. A refused or failed
        // open can still hand back a handle, so the line after next records it by the pointer and
        // not by the result.
        const int r = DeviceOpen(device, events ? &Events::Notify : nullptr, events,
                                 DeviceName(index).c_str());
        if (*device) devices_.push_back(*device);
        return r;
    }
    void Close(HwDevice* device) {
        // Taken off the list before closing, so TearDown does not close the same handle a second
        // time.
        std::erase(devices_, device);
        DeviceClose(device);
    }
    // The change runs with the producer's mutex held, so it must not call Configure or Locked
    // itself. It runs before the call returns, which is why lambdas may capture locals by
    // reference.
    void Configure(int index, const std::function<void(regproducer::Device&)>& change) {
        std::lock_guard guard(gProducer->mutex);
        change(Script(index));
    }
    // The result is returned by value, so it is copied while the lock is held and can be examined
    // afterwards without it. Callers name T explicitly because it can't be deduced from a lambda.
    template <class T> T Locked(const std::function<T(regproducer::Device&)>& get, int index) {
        std::lock_guard guard(gProducer->mutex);
        return get(Script(index));
    }

    // Uses EXPECT because ASSERT can't be used in a function that returns a value. On failure the
    // test goes on with the pointer as the call left it, which started as null.
    HwFeature* Feature(HwDevice* device, const char* name) {
        HwFeature* f = nullptr;
        EXPECT_EQ(GetFeature(device, &f, name), 0) << name;
        return f;
    }
    // Follows the list from "Root" through GetFeatureNext and collects property 1, the name. The
    // end of the list shows as a non-zero result, at which point the next pointer has to be null.
    // Without a "Root" the result is empty.
    std::vector<std::string> Walk(HwDevice* device) {
        std::vector<std::string> names;
        HwFeature* f = nullptr;
        if (GetFeature(device, &f, "Root") != 0) return names;
        while (f) {
            names.push_back(Text(f, 1));
            HwFeature* next = nullptr;
            if (GetFeatureNext(f, &next) != 0) {
                EXPECT_EQ(next, nullptr);
                break;
            }
            f = next;
        }
        return names;
    }
    // Asks twice: a null buffer is answered with GC_ERR_INVALID_BUFFER and the needed size, then
    // the second call fills a buffer of that size. The final resize drops the terminator that the
    // size includes. A failure gives "<error>", which then shows up in the comparison.
    std::string Text(HwFeature* f, int property) {
        size_t size = 0;
        int type = 0;
        if (GetPropertyInfo(f, property, &type, nullptr, &size) != GC_ERR_INVALID_BUFFER)
            return "<error>";
        std::string text(size, 'x');
        if (GetPropertyInfo(f, property, &type, text.data(), &size) != 0) return "<error>";
        text.resize(std::strlen(text.c_str()));
        return text;
    }
    // The value starts at 0, so a read narrower than 8 bytes leaves the upper bytes clear and, on
    // a little-endian machine, a non-negative number comes out right. Pass `status` when a failure
    // is to be examined by the caller; without it a failure is recorded here.
    int64_t Int(HwFeature* f, int property = 6, size_t width = 8, int* status = nullptr) {
        int64_t v = 0;
        int type = 0;
        const int r = GetPropertyInfo(f, property, &type, &v, &width);
        if (status)
            *status = r;
        else
            EXPECT_EQ(r, 0) << "property " << property;
        return v;
    }
    // Hands over the low `width` bytes of v, assuming a little-endian machine: 0x0114 with width 1
    // passes only 0x14. The width is a by-value copy, so a size written back by the library is not
    // seen by the caller.
    int SetInt(HwFeature* f, int64_t v, size_t width = 8) {
        return SetPropertyInfo(f, 6, &v, &width);
    }
    int SetDouble(HwFeature* f, double v) {
        size_t width = sizeof v;
        return SetPropertyInfo(f, 6, &v, &width);
    }

    // Outlives the devices: they are closed in TearDown.
    Events events;
    std::vector<HwDevice*> devices_;
};

// --- opening, the description and the feature list ----------------------------------------

TEST_F(DeviceTest, OpensWalksAndResetsTheCamera) {
    HwDevice* device;
    ASSERT_EQ(Open(0, &device), 0);
    const std::vector<std::string> names = Walk(device);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "Root");
    // Gives the position in the walk, or end() for a missing name. The presence checks below and
    // the order comparisons both build on it.
    auto pos = [&](const std::string& n) { return std::find(names.begin(), names.end(), n); };
    for (const char* present :
         {"DeviceControl", "Width", "Height", "PixelFormat", "ReverseX", "GainSelector", "Gain",
          "DeviceUserID", "LUTReg", "UserSetLoad", "AcquisitionStart", "StuckCommand",
          "TLParamsLocked", "ProbeValue", "DeviceTemperature", "ExposureTime"})
        EXPECT_NE(pos(present), names.end()) << present;
    // The CoaXPress bootstrap category and what is below it are left out, and so is a feature
    // whose first read fails.
    for (const char* absent : {"Bootstrap", "CxpValue", "BrokenValue", "WidthReg"})
        EXPECT_EQ(pos(absent), names.end()) << absent;
    // Categories stand before their features.
    EXPECT_LT(pos("ImageFormatControl"), pos("Width"));
    EXPECT_LT(pos("Width"), pos("PixelFormat"));

    // "ResetReg" is a register: 00 00 00 01 written once.
    const auto writes = Locked<std::vector<std::pair<uint64_t, std::vector<uint8_t>>>>(
        [](regproducer::Device& d) { return d.writes; }, 0);
    ASSERT_FALSE(writes.empty());
    // Checking the front entry also proves the order: the reset is the first write the device
    // sees, ahead of anything else done while opening.
    EXPECT_EQ(writes.front().first, 0x300u);
    EXPECT_EQ(writes.front().second, (std::vector<uint8_t>{0, 0, 0, 1}));

    HwFeature* feature = nullptr;
    EXPECT_EQ(GetFeature(device, &feature, "NoSuchFeature"), GC_ERR_NOT_IMPLEMENTED);
    // A prefix of "Width" is not accepted, so the lookup compares whole names.
    EXPECT_EQ(GetFeature(device, &feature, "Widt"), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(GetFeature(device, nullptr, "Width"), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GetFeature(nullptr, &feature, "Width"), GC_ERR_NOT_INITIALIZED);
    HwFeature* next = reinterpret_cast<HwFeature*>(1);
    EXPECT_EQ(GetFeatureNext(nullptr, &next), GC_ERR_INVALID_HANDLE);

    Close(device);
    EXPECT_EQ(Locked<int>([](regproducer::Device& d) { return d.closes; }, 0), 1);
}

TEST_F(DeviceTest, NonRegisterResetAndNoPolledFeatureWritesNothingAndStartsNoThread) {
    Configure(1, [](regproducer::Device& d) { d.description = "MiniCam"; });
    // Counted just before the open, so a poller thread started by the open would raise the second
    // count by one.
    const int before = ThreadCount();
    HwDevice* device;
    ASSERT_EQ(Open(1, &device), 0);
    EXPECT_EQ(ThreadCount(), before);
    EXPECT_TRUE(Locked<bool>([](regproducer::Device& d) { return d.writes.empty(); }, 1));
    EXPECT_EQ(Walk(device), (std::vector<std::string>{"Root", "Width", "ResetReg"}));
}

TEST_F(DeviceTest, DescriptionWithCrLfEqualsTheOneWithLf) {
    const std::string lf = ReadFile(ConfigDir() + "TestCam.xml");
    ASSERT_FALSE(lf.empty());
    std::string crlf;
    for (char c : lf) {
        // Puts a CR before each LF, so the two files differ in nothing but their line ends.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the device is opened and the library reads it.
    std::ofstream(ConfigDir() + "TestCamCrlf.xml", std::ios::binary) << crlf;
    Configure(1, [](regproducer::Device& d) { d.description = "TestCamCrlf"; });

    HwDevice* a;
    HwDevice* b;
    ASSERT_EQ(Open(0, &a), 0);
    ASSERT_EQ(Open(1, &b), 0);
    auto xml = [](HwDevice* d) {
        size_t size = 0;
        // With no buffer the call reports the size, including the terminator that is checked and
        // popped below. The one-byte-short attempt uses its own variable, so the call can't
        // disturb the size used for the real read.
        EXPECT_EQ(GetXml(d, nullptr, &size), GC_ERR_INVALID_BUFFER);
        std::string text(size, 'x');
        size_t small = size - 1;
        EXPECT_EQ(GetXml(d, text.data(), &small), GC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(GetXml(d, text.data(), &size), 0);
        EXPECT_EQ(text.back(), '\0');
        text.pop_back();
        return text;
    };
    const std::string fromLf = xml(a);
    EXPECT_EQ(fromLf, xml(b));
    // The returned text has no line breaks left at all, which is how both files can end up equal.
    EXPECT_EQ(fromLf.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(fromLf.find("<RegisterDescription"), std::string::npos);
    EXPECT_NE(DebugText().find("../Config/TestCamCrlf.xml"), std::string::npos);
    EXPECT_EQ(GetXml(nullptr, nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
}

// A description name from the producer that is not a plain base name of an existing file
// fails the open; the handle is still released and the entry is free again.
TEST_F(DeviceTest, RejectsDescriptionNamesThatAreNotPlainFileNames) {
    for (const char* name : {"../Config/TestCam", "/tmp/TestCam", "sub\\TestCam", "Test\nCam", "..",
                             "NoSuchCam", ""}) {
        SCOPED_TRACE(name);
        // Entry 2 is used on each pass, so the Close at the end of the loop body matters: without
        // it the next open could find the entry still held.
        Configure(2, [&](regproducer::Device& d) { d.description = name; });
        HwDevice* device;
        // The open fails but still yields a handle. Calls on that handle answer
        // GC_ERR_NOT_INITIALIZED, and it still has to be closed.
        EXPECT_EQ(Open(2, &device), GC_ERR_NOT_INITIALIZED);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(GetXml(device, nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
        HwFeature* f = nullptr;
        EXPECT_EQ(GetFeature(device, &f, "Root"), GC_ERR_NOT_INITIALIZED);
        Close(device);
    }
    Configure(2, [](regproducer::Device& d) { d.description = "TestCam"; });
    HwDevice* device;
    EXPECT_EQ(Open(2, &device), 0);
}

TEST_F(DeviceTest, PortThatFailsToConnectGivesNotInitializedAndFreesTheEntry) {
    // The producer refuses the connection with GC_ERR_IO, but the caller sees the library's own
    // GC_ERR_NOT_INITIALIZED.
    Configure(0, [](regproducer::Device& d) { d.openStatus = GC_ERR_IO; });
    HwDevice* device;
    EXPECT_EQ(Open(0, &device), GC_ERR_NOT_INITIALIZED);
    ASSERT_NE(device, nullptr);
    Close(device);
    // HWDevClose is only owed for a device the producer opened.
    EXPECT_EQ(Locked<int>([](regproducer::Device& d) { return d.closes; }, 0), 0);
    Configure(0, [](regproducer::Device& d) { d.openStatus = 0; });
    EXPECT_EQ(Open(0, &device), 0);
}

// Only the device that holds the entry frees it: closing the handle of a second, refused open
// leaves the first device's claim alone.
TEST_F(DeviceTest, SecondOpenIsRefusedAndItsCloseKeepsTheEntryHeld) {
    HwDevice* first;
    HwDevice* second;
    HwDevice* third;
    ASSERT_EQ(Open(0, &first), 0);
    EXPECT_EQ(Open(0, &second), GC_ERR_RESOURCE_IN_USE);
    ASSERT_NE(second, nullptr);
    Close(second);
    EXPECT_EQ(Open(0, &third), GC_ERR_RESOURCE_IN_USE);
    Close(third);
    // The refused opens did not reach the producer: its count is still the one from the first
    // open.
    EXPECT_EQ(Locked<int>([](regproducer::Device& d) { return d.opens; }, 0), 1);
    Close(first);
    EXPECT_EQ(Open(0, &first), 0);
}

TEST_F(DeviceTest, NullControlHandleReadsAndWritesNothingAndReportsNothing) {
    // The register holds 64 while the control handle is null, so the 0 read below can't be a value
    // fetched from it. The read and write counters then confirm that nothing reached the device.
    Configure(1, [](regproducer::Device& d) {
        d.description = "MiniCam";
        d.nullControl = true;
        d.Put32(0x100, 64);
    });
    HwDevice* device;
    ASSERT_EQ(Open(1, &device), 0);
    HwFeature* reset = Feature(device, "ResetReg");
    int status = 0;
    EXPECT_EQ(Int(reset, 6, 8, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(SetInt(reset, 5), 0);
    EXPECT_EQ(Locked<int>([](regproducer::Device& d) { return d.reads; }, 1), 0);
    EXPECT_TRUE(Locked<bool>([](regproducer::Device& d) { return d.writes.empty(); }, 1));
    EXPECT_EQ(DebugText().find("Unable to perform"), std::string::npos);
}

TEST_F(DeviceTest, FailedRegisterWriteReportsAddressAndLength) {
    HwDevice* device;
    ASSERT_EQ(Open(0, &device), 0);
    // Opening this description already logs a failed read, so the text is cleared to leave only
    // what the write below reports.
    ClearDebug();
    EXPECT_EQ(SetInt(Feature(device, "ProbeValue"), 7, 4), GC_ERR_INVALID_PARAMETER);
    const std::string debug = DebugText();
    EXPECT_NE(debug.find("Unable to perform write register at address 0x1000 with length 4"),
              std::string::npos)
        << debug;
    EXPECT_NE(debug.find("ioDriver\\hwportcustom"), std::string::npos) << debug;
    // A failed read is reported with its own text (the first read of BrokenValue at open).
}

TEST_F(DeviceTest, FailedRegisterReadAtOpenIsReportedWithTheReadText) {
    HwDevice* device;
    ASSERT_EQ(Open(0, &device), 0);
    EXPECT_NE(DebugText().find("Unable to perform read register at address 0xf00 with length 4"),
              std::string::npos)
        << DebugText();
}

// --- reading properties --------------------------------------------------------------------

TEST_F(DeviceTest, PropertyTables) {
    // 0x11234 needs more than 16 bits, so a two-byte read, which gives 0x1234, can be told from a
    // full one. It is set before opening so that the first read already finds it.
    Configure(0, [](regproducer::Device& d) { d.Put32(0x104, 0x11234); }); // Height
    HwDevice* device;
    ASSERT_EQ(Open(0, &device), 0);

    struct TypeCase {
        const char* feature;
        int interfaceType;
    };
    for (const TypeCase& c : std::vector<TypeCase>{{"Width", 2},
                                                   {"ReverseX", 3},
                                                   {"AcquisitionStart", 4},
                                                   {"Gain", 5},
                                                   {"DeviceUserID", 6},
                                                   {"LUTReg", 7},
                                                   {"Root", 8},
                                                   {"PixelFormat", 9}}) {
        int type = 0;
        // Starts at -1, which is no expected code, so a call that succeeds without storing
        // anything is noticed.
        int32_t code = -1;
        size_t four = 4;
        EXPECT_EQ(GetPropertyInfo(Feature(device, c.feature), 0, &type, &code, &four), 0);
        EXPECT_EQ(type, INFO_DATATYPE_INT32);
        EXPECT_EQ(code, c.interfaceType) << c.feature;
    }

    struct IntCase {
        const char* feature;
        int property;
        size_t width;
        int status;
        int64_t value;
        int type;
    };
    // Each row gives feature, property, buffer width, status, value and reported type. The type is
    // checked on failures too: a missing increment for "Gain" still reports FLOAT64, while rows
    // with type 0 end with the variable as it started.
    const std::vector<IntCase> ints = {
        {"Height", 6, 8, 0, 0x11234, INFO_DATATYPE_INT64},
        {"Height", 6, 2, 0, 0x1234, INFO_DATATYPE_INT64}, // low 16 bits
        {"Height", 6, 3, GC_ERR_INVALID_PARAMETER, 0, INFO_DATATYPE_INT64},
        {"Height", 10, 4, 0, 4, INFO_DATATYPE_INT64}, // hex number
        {"Width", 7, 8, 0, 4, INFO_DATATYPE_INT64},
        {"Width", 8, 4, 0, 200, INFO_DATATYPE_INT64},
        {"Width", 9, 1, 0, 8, INFO_DATATYPE_INT64},
        {"Width", 1000, 8, GC_ERR_NO_DATA, 0, INFO_DATATYPE_INT64},
        {"ReverseX", 6, 1, 0, 0, INFO_DATATYPE_BOOL8},
        {"ReverseX", 8, 8, 0, 0, INFO_DATATYPE_BOOL8},
        {"ReverseX", 10, 8, GC_ERR_NO_DATA, 0, INFO_DATATYPE_BOOL8},
        {"PixelFormat", 6, 8, 0, 0, INFO_DATATYPE_INT64},
        {"PixelFormat", 7, 8, 0, 0, INFO_DATATYPE_INT64},
        {"PixelFormat", 8, 8, 0, 4, INFO_DATATYPE_INT64},
        {"PixelFormat", 9, 8, 0, 1, INFO_DATATYPE_INT64},
        {"PixelFormat", 10, 8, GC_ERR_NO_DATA, 0, INFO_DATATYPE_INT64},
        {"PixelFormat", 1001, 8, 0, 0x01080001, INFO_DATATYPE_INT64},
        {"Gain", 9, 8, GC_ERR_INVALID_VALUE, 0, INFO_DATATYPE_FLOAT64},
        {"Gain", 10, 8, GC_ERR_NO_DATA, 0, INFO_DATATYPE_FLOAT64},
        {"DeviceUserID", 7, 8, GC_ERR_INVALID_PARAMETER, 0, INFO_DATATYPE_STRING},
        {"LUTReg", 8, 8, GC_ERR_INVALID_PARAMETER, 0, INFO_DATATYPE_STRING},
        {"Root", 6, 8, GC_ERR_INVALID_PARAMETER, 0, 0},
        {"Width", 11, 8, GC_ERR_NOT_IMPLEMENTED, 0, 0},
        {"Width", 999, 8, GC_ERR_NOT_IMPLEMENTED, 0, 0},
        {"Width", -1, 8, GC_ERR_NOT_IMPLEMENTED, 0, 0},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(std::string(c.feature) + " property " + std::to_string(c.property) +
                     " width " + std::to_string(c.width));
        int64_t v = 0;
        int type = 0;
        size_t width = c.width;
        EXPECT_EQ(GetPropertyInfo(Feature(device, c.feature), c.property, &type, &v, &width),
                  c.status);
        // The width must come back unchanged for these numeric reads, whether they succeed or
        // fail.
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(type, c.type);
        if (c.status == 0) {
            // Both numbers are reduced to their low `width` bytes, so whatever lies above them is
            // ignored. For width 2 the shift is 64 - 16 = 48 bits: 0x1234 moves up and back and
            // stays 0x1234. Shifting left as unsigned avoids signed overflow; width 8 needs no
            // reduction.
            int64_t expected = c.value;
            if (c.width < 8) // the stored bytes, sign-extended back for comparison
                expected =
                    static_cast<int64_t>(static_cast<uint64_t>(c.value) << (64 - 8 * c.width)) >>
                    (64 - 8 * c.width);
            int64_t got = v;
            if (c.width < 8)
                got = static_cast<int64_t>(static_cast<uint64_t>(v) << (64 - 8 * c.width)) >>
                      (64 - 8 * c.width);
            EXPECT_EQ(got, expected);
        }
    }

    // Floats: 8 bytes double, 4 bytes single precision.
    HwFeature* gain = Feature(device, "Gain");
    double d = 0;
    size_t eight = 8;
    int type = 0;
    EXPECT_EQ(GetPropertyInfo(gain, 8, &type, &d, &eight), 0);
    EXPECT_EQ(d, 3.0);
    float f = 0;
    size_t four = 4;
    EXPECT_EQ(GetPropertyInfo(gain, 6, &type, &f, &four), 0);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(GetPropertyInfo(gain, 6, &type, nullptr, &four), GC_ERR_INVALID_BUFFER);

    // Texts by the copy-out rule.
    EXPECT_EQ(Text(Feature(device, "PixelFormat"), 2), "Pixel Format");
    EXPECT_EQ(Text(Feature(device, "Width"), 1), "Width");
    EXPECT_EQ(Text(Feature(device, "DeviceUserID"), 6), "cam");

    // Access and visibility.
    EXPECT_EQ(Int(Feature(device, "Width"), 4, 4), 4);
    EXPECT_EQ(Int(Feature(device, "DeviceTemperature"), 4, 4), 3);
    EXPECT_EQ(Int(Feature(device, "DeviceTemperature"), 5, 4), 1);
    EXPECT_EQ(Int(Feature(device, "TLParamsLocked"), 5, 4), 3);

    // Enumeration entry names by position, given through `type`.
    HwFeature* pixel = Feature(device, "PixelFormat");
    // The valid positions are 0 to 4, as the minimum and maximum in the table above show, so these
    // two lie just outside.
    for (int64_t position : {int64_t{-1}, int64_t{5}}) {
        size_t size = 64;
        char text[64];
        EXPECT_EQ(GetPropertyInfo(pixel, 1000, reinterpret_cast<int*>(&position), text, &size),
                  GC_ERR_INVALID_PARAMETER);
    }
    // For this property `type` is an input that points to a 64-bit position, hence the int64_t and
    // the cast. The caller must fill it in before the call.
    int64_t position = 4;
    char text[64] = {};
    size_t size = sizeof text;
    EXPECT_EQ(GetPropertyInfo(pixel, 1000, reinterpret_cast<int*>(&position), text, &size), 0);
    EXPECT_STREQ(text, "BGR 8");
    EXPECT_EQ(position, 4); // not written

    // Commands give 0 and write nothing.
    type = 77;
    // 77 and 55 are markers: they must survive the call, which shows that success on a command
    // does not mean a value was stored.
    int64_t untouched = 55;
    eight = 8;
    EXPECT_EQ(GetPropertyInfo(Feature(device, "UserSetLoad"), 6, &type, &untouched, &eight), 0);
    EXPECT_EQ(type, 77);
    EXPECT_EQ(untouched, 55);
    EXPECT_EQ(GetPropertyInfo(nullptr, 0, &type, &untouched, &eight), GC_ERR_NOT_IMPLEMENTED);
}

TEST_F(DeviceTest, RegisterValueBypassesTheCache) {
    HwDevice* device;
    ASSERT_EQ(Open(0, &device), 0);
    HwFeature* lut = Feature(device, "LUTReg");
    int type = 0;
    size_t size = 0;
    EXPECT_EQ(GetPropertyInfo(lut, 6, &type, nullptr, &size), GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(size, 8u);
    uint8_t bytes[8] = {};
    size_t seven = 7;
    EXPECT_EQ(GetPropertyInfo(lut, 6, &type, bytes, &seven), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(GetPropertyInfo(lut, 6, &type, bytes, &size), 0);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    // The bytes change in the producer's memory without any write through the library, so a value
    // kept from the earlier read would be out of date. Getting the new text proves the second read
    // went to the device.
    Configure(0, [](regproducer::Device& d) { d.PutText(0x700, "ABCDEFGH"); });
    EXPECT_EQ(GetPropertyInfo(lut, 6, &type, bytes, &size), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 8), "ABCDEFGH");
}

// --- writing -------------------------------------------------------------------------------

TEST_F(DeviceTest, WritesCheckRangesSnapAndConvert) {
    HwDevice* device;
    ASSERT_EQ(Open(0, &device), 0);
    // Looks at the producer's memory directly, so the checks see what reached the device and not
    // what the library remembers.
    auto reg32 = [&](uint64_t a) {
        return Locked<uint32_t>([a](regproducer::Device& d) { return d.Get32(a); }, 0);
    };

    HwFeature* width = Feature(device, "Width");
    // The range is 4 to 200 in steps of 8. (107 - 4) / 8 is 12 with 7 left over, so the value is
    // rounded down to the step and not to the nearest one, which would be 108.
    EXPECT_EQ(SetInt(width, 107), 0);
    EXPECT_EQ(reg32(0x100), 100u); // 4 + 12 * 8
    EXPECT_EQ(Int(width), 100);
    // The range is checked before snapping: 201 would snap to 196, which is valid, yet it is
    // refused.
    EXPECT_EQ(SetInt(width, 201), GC_ERR_INVALID_VALUE);
    EXPECT_EQ(SetInt(width, 3), GC_ERR_INVALID_VALUE);
    EXPECT_EQ(SetInt(width, 20, 3), GC_ERR_INVALID_PARAMETER);
    // Taken whole, 0x0114 is 276 and above the maximum. Success shows that only the one byte given
    // by the width was used.
    EXPECT_EQ(SetInt(width, 0x0114, 1), 0); // one byte: 0x14 = 20, snapped to 20
    EXPECT_EQ(reg32(0x100), 20u);
    EXPECT_EQ(reg32(0x100), 20u);

    HwFeature* gain = Feature(device, "Gain");
    // The maximum is 3.0. The read that follows shows that a refused write leaves the old value in
    // place.
    EXPECT_EQ(SetDouble(gain, 3.5), GC_ERR_INVALID_VALUE);
    double now = 0;
    size_t eight = 8;
    int type = 0;
    GetPropertyInfo(gain, 6, &type, &now, &eight);
    EXPECT_EQ(now, 1.0);
    // 2.5 is exact in single and in double precision, so the comparison after the conversion can
    // be exact.
    float single = 2.5f;
    size_t four = 4;
    EXPECT_EQ(SetPropertyInfo(gain, 6, &single, &four), 0);
    GetPropertyInfo(gain, 6, &type, &now, &eight);
    EXPECT_EQ(now, 2.5);

    HwFeature* text = Feature(device, "DeviceUserID"); // at most 16 bytes
    // Sixteen characters and the terminator make 17 bytes, one over the limit. The text is refused
    // instead of being cut, and the size comes back as the 16 bytes allowed.
    char longer[17] = "0123456789abcdef";
    size_t size = 17;
    EXPECT_EQ(SetPropertyInfo(text, 6, longer, &size), GC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(size, 16u);
    // The array is zero-filled behind "left", so all 16 bytes can be offered and the text still
    // ends at the first zero.
    char name[16] = "left";
    size = 16;
    EXPECT_EQ(SetPropertyInfo(text, 6, name, &size), 0);
    EXPECT_EQ(Text(text, 6), "left");

    HwFeature* pixel = Feature(device, "PixelFormat");
    // Enumerations are written by position, not by register value: position 4 puts that entry's
    // value 35127317 in the register, and reading gives 4 again.
    EXPECT_EQ(SetInt(pixel, 4, 4), 0);
    EXPECT_EQ(reg32(0x108), 35127317u);
    EXPECT_EQ(Int(pixel), 4);
    EXPECT_EQ(SetInt(pixel, 5), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(SetInt(pixel, -1), GC_ERR_INVALID_PARAMETER);

    HwFeature* lut = Feature(device, "LUTReg"); // 8 bytes
    Configure(0, [](regproducer::Device& d) { d.PutText(0x700, "ABCDEFGH"); });
    // A short write to a register replaces only the leading bytes: "xyz" over "ABCDEFGH" leaves
    // "DEFGH" standing.
    size = 3;
    EXPECT_EQ(SetPropertyInfo(lut, 6, "xyz", &size), 0);
    EXPECT_EQ(Locked<std::string>(
                  [](regproducer::Device& d) {
                      std::string s;
                      for (int i = 0; i < 8; ++i)
                          s += static_cast<char>(d.memory[0x700 + i]);
                      return s;
                  },
                  0),
              "xyzDEFGH");
    // Unlike a text that is too long, register data is cut to the register's length and the call
    // succeeds. The size then tells how many of the 10 bytes were taken.
    size = 10;
    EXPECT_EQ(SetPropertyInfo(lut, 6, "0123456789", &size), 0);
    EXPECT_EQ(size, 8u);

    HwFeature* reverse = Feature(device, "ReverseX");
    // A boolean given as 2 arrives in the register as 1.
    EXPECT_EQ(SetInt(reverse, 2, 1), 0);
    EXPECT_EQ(reg32(0x11C), 1u);
}

TEST_F(DeviceTest, WriteRefusals) {
    HwDevice* device;
    ASSERT_EQ(Open(0, &device), 0);
    HwFeature* width = Feature(device, "Width");
    int64_t v = 8;
    size_t size = 8;
    // Properties that exist but can't be set give GC_ERR_ACCESS_DENIED, while unknown numbers such
    // as 11 and -1 give GC_ERR_NOT_IMPLEMENTED. Property 1000 belongs to the second group when
    // written, although it can be read on enumerations.
    EXPECT_EQ(SetPropertyInfo(width, 7, &v, &size), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(SetPropertyInfo(width, 0, &v, &size), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(SetPropertyInfo(width, 10, &v, &size), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(SetPropertyInfo(width, 11, &v, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(SetPropertyInfo(width, 1000, &v, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(SetPropertyInfo(width, -1, &v, &size), GC_ERR_NOT_IMPLEMENTED);
    // With both arguments null the buffer error is returned, so the buffer is checked before the
    // feature. The next line shows the answer when only the feature is null.
    EXPECT_EQ(SetPropertyInfo(nullptr, 6, nullptr, &size), GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(SetPropertyInfo(nullptr, 6, &v, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(SetPropertyInfo(Feature(device, "DeviceTemperature"), 6, &v, &size),
              GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(SetPropertyInfo(Feature(device, "Root"), 6, &v, &size), GC_ERR_ACCESS_DENIED);
}

// The design waits for ever; a command the device never reports done gives a time-out.
TEST_F(DeviceTest, CommandWaitsForCompletionWithinALimit) {
    HwDevice* device;
    ASSERT_EQ(Open(0, &device, &events), 0);
    EXPECT_EQ(SetInt(Feature(device, "AcquisitionStart"), 1), 0);
    // Re-read after an acquisition command: the image geometry that exists on this device.
    EXPECT_EQ(events.TakeNames(TARSEL_EVENT_REREAD),
              (std::vector<std::string>{"Width", "Height", "PixelFormat"}));
    // A command that times out is not followed by the re-read that a completed one triggers.
    EXPECT_EQ(SetInt(Feature(device, "StuckCommand"), 1), GC_ERR_TIMEOUT);
    EXPECT_TRUE(events.TakeNames(TARSEL_EVENT_REREAD).empty());
}

// The USB3 and GigE producers report completion themselves: their commands return at once.
TEST_F(DeviceTest, CommandsOfProducersThatCompleteThemselvesDoNotWait) {
    for (int32_t kind : {0x1001, 0x4001}) {
        SCOPED_TRACE(kind);
        // A copy, so changing the kind leaves the system's own device list alone. The device works
        // on this very object, as the inUse checks show, so the entry is declared before the
        // device and outlives it.
        tarsel::HwDescriptor entry = *tarsel::System().devices().at(3);
        entry.kind = kind;
        // The flag is shared with the device code, so it is read under the entry lock, just as it
        // is cleared under it below.
        auto inUse = [&entry] {
            tarsel::MutexLocker guard(tarsel::EntryLock());
            return entry.inUse;
        };
        {
            tarsel::MutexLocker guard(tarsel::EntryLock());
            entry.inUse = false;
        }
        // Made directly and not through DeviceOpen, so the unique_ptr is the owner and the handle
        // must not be put into devices_.
        std::unique_ptr<HwDevice> device(
            tarsel::NewDevice(tarsel::PortType::Custom, entry, nullptr, nullptr));
        ASSERT_EQ(device->Open(), 0);
        EXPECT_TRUE(inUse());
        // The same command ran into GC_ERR_TIMEOUT in the test before; a result of 0 here means
        // its completion was not waited for.
        EXPECT_EQ(SetInt(Feature(device.get(), "StuckCommand"), 1), 0);
        // Destroying the device is what gives the entry back, so it has to happen before the flag
        // is checked.
        device.reset();
        EXPECT_FALSE(inUse());
    }
}

// --- re-reading and reporting --------------------------------------------------------------

// The selected features first, in their order, then every other feature that reads through
// the written one, in list order (LinkedMode stands before ModeSelector and ExposureTime), each
// once and never the written feature itself.
TEST_F(DeviceTest, WritesReportTheirDependentsThenWhatElseTheyChanged) {
    HwDevice* device;
    ASSERT_EQ(Open(0, &device, &events), 0);
    // Drops whatever was reported while opening, so the first case sees only its own events.
    events.Take();
    struct Case {
        const char* written;
        std::vector<std::string> reported;
    };
    for (const Case& c : std::vector<Case>{{"GainSelector", {"Gain"}},
                                           {"ModeSelector", {"ExposureTime", "LinkedMode"}},
                                           {"LinkedMode", {"ExposureTime", "ModeSelector"}},
                                           {"ReverseX", {}},
                                           {"ExposureTime", {}}}) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(SetInt(Feature(device, c.written), 1), 0);
        // No waiting is needed: re-read reports are made on the writing thread, before
        // SetPropertyInfo returns. The thread check below holds the library to that.
        const std::vector<Event> got = events.Take();
        std::vector<std::string> names;
        for (const Event& e : got) {
            if (e.event == TARSEL_EVENT_POLLED)
                continue; // the poller may report its feature meanwhile on a slow machine
            EXPECT_EQ(e.event, TARSEL_EVENT_REREAD);
            EXPECT_EQ(e.thread, std::this_thread::get_id());
            names.push_back(e.name);
        }
        EXPECT_EQ(names, c.reported);
    }
}

TEST_F(DeviceTest, UserSetLoadRereadsAndReportsEveryValueFeature) {
    HwDevice* device;
    ASSERT_EQ(Open(0, &device, &events), 0);
    // Clearing the writes removes those made while opening, such as the reset, so that the lock
    // sequence checked at the end comes from the command alone.
    Configure(0, [](regproducer::Device& d) {
        d.writes.clear();
        d.Put32(0x100, 36); // the user set changed the width behind the cache
    });
    events.Take();
    EXPECT_EQ(SetInt(Feature(device, "UserSetLoad"), 1), 0);
    const std::vector<std::string> reported = events.TakeNames(TARSEL_EVENT_REREAD);
    std::vector<std::string> expected;
    // The expected list is built from the walk, so the order of the reports is checked as well.
    // Kinds 2, 3, 4, 5 and 9 are kept, which includes commands; strings (6), registers (7) and
    // categories (8) are left out.
    for (const std::string& name : Walk(device)) {
        int32_t kind = 0;
        size_t four = 4;
        int type = 0;
        GetPropertyInfo(Feature(device, name.c_str()), 0, &type, &kind, &four);
        if (kind == 2 || kind == 3 || kind == 4 || kind == 5 || kind == 9) expected.push_back(name);
    }
    EXPECT_EQ(reported, expected);
    // 36 was placed in the register behind the library's back, so reading it here shows that the
    // old cached width is gone.
    EXPECT_EQ(Int(Feature(device, "Width")), 36);
    EXPECT_NE(DebugText().find("refresh xml callback UserSetLoad"), std::string::npos);
    // TLParamsLocked held at 1 while reading, then back to 0.
    std::vector<uint32_t> locks;
    // Keeps the four-byte writes to 0x600, the lock's register. Registers are big-endian here, as
    // the reset's 00 00 00 01 shows, so the value 1 or 0 sits in the last byte.
    for (const auto& [address, bytes] :
         Locked<std::vector<std::pair<uint64_t, std::vector<uint8_t>>>>(
             [](regproducer::Device& d) { return d.writes; }, 0))
        if (address == 0x600 && bytes.size() == 4) locks.push_back(bytes[3]);
    EXPECT_EQ(locks, (std::vector<uint32_t>{1, 0}));
}

// --- polling -------------------------------------------------------------------------------

TEST_F(DeviceTest, PollerReportsChangesAndPausesWhileParametersAreLocked) {
    HwDevice* device;
    ASSERT_EQ(Open(0, &device, &events), 0);
    // Accepts a report only if it comes from another thread than the test's, so a re-read on the
    // calling thread can't satisfy the wait.
    auto polled = [](const Event& e) {
        return e.event == TARSEL_EVENT_POLLED && e.name == "DeviceTemperature" &&
               e.thread != std::this_thread::get_id();
    };
    Configure(0, [](regproducer::Device& d) { d.Put32(0x200, 55); });
    ASSERT_TRUE(events.WaitFor(polled, 5s));
    EXPECT_EQ(Int(Feature(device, "DeviceTemperature")), 55);
    for (const Event& e : events.Take())
        EXPECT_EQ(e.name, "DeviceTemperature"); // the fan's polling time is 0

    // The order matters: lock, let a running poll finish, drop its report, and only then change
    // the register. Otherwise a late report of the earlier poll could be taken for polling during
    // the lock.
    EXPECT_EQ(SetInt(Feature(device, "TLParamsLocked"), 1), 0);
    std::this_thread::sleep_for(300ms); // a poll already under way may still report
    events.Take();
    Configure(0, [](regproducer::Device& d) { d.Put32(0x200, 60); });
    EXPECT_FALSE(events.WaitFor(polled, 600ms));

    // The change to 60 was made during the lock and not reported then, so unlocking must be enough
    // for the poller to find and report it.
    EXPECT_EQ(SetInt(Feature(device, "TLParamsLocked"), 0), 0);
    EXPECT_TRUE(events.WaitFor(polled, 5s));
}

// What the poller changes is reported from its own thread with event 0 and is never taken for
// what a write changed, even when it lands while the write waits for its command to complete
// (the node map is free meanwhile).
TEST_F(DeviceTest, PolledChangesDuringAWriteAreNotReportedAsRereads) {
    HwDevice* device;
    ASSERT_EQ(Open(0, &device, &events), 0);
    HwFeature* start = Feature(device, "AcquisitionStart");
    int polledCount = 0;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    // Commands are repeated until five poller reports have arrived among them. Without this count
    // the test could pass with no poll falling near a write; the time limit ends it if the poller
    // stays silent.
    while (polledCount < 5 && std::chrono::steady_clock::now() < limit) {
        ASSERT_EQ(SetInt(start, 1), 0);
        for (const Event& e : events.Take()) {
            if (e.event == TARSEL_EVENT_POLLED) {
                EXPECT_EQ(e.name, "DeviceTemperature");
                EXPECT_NE(e.thread, std::this_thread::get_id());
                ++polledCount;
                continue;
            }
            EXPECT_TRUE(e.name == "Width" || e.name == "Height" || e.name == "PixelFormat")
                << e.name << " reported as re-read";
        }
    }
    EXPECT_GE(polledCount, 5);
}

// Closing never waits for ever on a poller stuck in a slow device, and never frees what the
// poller still uses: the entry stays held until the poller has let go of the port.
TEST_F(DeviceTest, CloseDuringASlowPollIsBoundedAndReleasesLater) {
    HwDevice* device;
    ASSERT_EQ(Open(0, &device, &events), 0);
    // Taken after the open, so a higher count later means that something has read since. With no
    // calls from the test in between, that is the poller.
    const int readsBefore = Locked<int>([](regproducer::Device& d) { return d.reads; }, 0);
    Configure(0, [](regproducer::Device& d) {
        // 0x200 is the register of "DeviceTemperature", the feature that is polled. Its read now
        // takes 3.5 seconds, long enough for the close below to fall inside it.
        d.slowAddress = 0x200;
        d.slowMs = 3500;
    });
    // Let the poller enter the slow read.
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (Locked<int>([](regproducer::Device& d) { return d.reads; }, 0) == readsBefore &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(300ms);
    Close(device);
    // Discards reports from before the close finished. The last check of the test then shows that
    // no poller report came after this point, although the slow read was still to end.
    events.Take();
    // Once the poller has finished, the port is released and the entry is free.
    bool reopened = false;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!reopened && std::chrono::steady_clock::now() < until) {
        HwDevice* again;
        // Removes the delay so that the reopened device is not held up by slow reads as well.
        Configure(0, [](regproducer::Device& d) { d.slowMs = 0; });
        // Opened without an Events object, so these devices can't add to the events checked at the
        // end. While the entry is held the open is refused, and closing that refused handle does
        // not release it.
        const int r = Open(0, &again);
        if (r == 0)
            reopened = true;
        else
            Close(again);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(reopened);
    // The one close belongs to the first device. Refused opens owe none, and the reopened device
    // stays open until TearDown.
    EXPECT_EQ(Locked<int>([](regproducer::Device& d) { return d.closes; }, 0), 1);
    EXPECT_TRUE(events.TakeNames(TARSEL_EVENT_POLLED).empty());
}

} // namespace
