// tarselsim.cti through its GenTL functions only, as a consumer sees it: loaded with dlopen,
// every name bound with dlsym, two simulated cameras (TARSELSIM_DEVICES=2 from the test's
// environment).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "gentl_client.h"
#include "sim/camera.h"
#include "sim/pixel_formats.h"
#include "sim/registers.h"

namespace {

using namespace tarselsim_test;

// Drives the producer from library start down through system, interface, device, stream and single
// buffers, checking status codes, texts, counters and delivered pixels. The base fixture opens the
// library and one interface, OpenDevice adds a device and its port, and StreamTest adds a
// configured stream with its event. Expected identities, the description and the pixels come from
// separate sim::Camera objects inside the test. Camera registers keep their values after the
// library closes, so tests that depend on a register write it first. TearDown closes the library,
// which also ends the handles a test left open.
constexpr uint64_t kWaitMs = 5000; // bound of every wait for a frame

// The function-local static loads the library at the first call and keeps it for the rest of the
// process. All tests therefore share one loaded copy, and whatever the producer keeps beyond
// GCCloseLib carries over from one test to the next.
GenTL& Lib() {
    static GenTL lib(TARSELSIM_CTI);
    return lib;
}

// Each test gets a new fixture object, so the handles start out null. dev and port stay null until
// OpenDevice is called, and the port helpers and DeviceString depend on that call having been
// made.
class TarselSimTest : public ::testing::Test {
protected:
    GenTL& gt = Lib();
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE dev = nullptr;
    PORT_HANDLE port = nullptr;

    // The order follows the module tree: library, system, interface list, interface, device list.
    // Both lists are refreshed before an id from them is opened. A test that closes the library
    // itself may call this again to get new handles.
    void SetUp() override {
        ASSERT_TRUE(gt.Loaded());
        ASSERT_EQ(gt.GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(gt.TLOpen(&tl), GC_ERR_SUCCESS);
        ASSERT_EQ(gt.TLUpdateInterfaceList(tl, nullptr, 0), GC_ERR_SUCCESS);
        ASSERT_EQ(gt.TLOpenInterface(tl, "TarselSimIF0", &iface), GC_ERR_SUCCESS);
        ASSERT_EQ(gt.IFUpdateDeviceList(iface, nullptr, 0), GC_ERR_SUCCESS);
    }
    // Handles are not closed one by one, because GCCloseLib invalidates them together. It has to
    // succeed here, so a test that closes the library must initialise it again before it returns.
    void TearDown() override { EXPECT_EQ(gt.GCCloseLib(), GC_ERR_SUCCESS); }

    // Results go into dev and port rather than a return value, since the ASSERT macros need a void
    // function. A second call overwrites both fields, which is how tests reopen a device after
    // closing it.
    void OpenDevice(const char* id = "TarselSimCam0") {
        ASSERT_EQ(gt.IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
        ASSERT_EQ(gt.DevGetPort(dev, &port), GC_ERR_SUCCESS);
    }
    // Hands back the status instead of asserting success, because several tests expect a refusal.
    // The byte count that the call writes back is dropped here; tests that care about it call
    // GCWritePort directly.
    GC_ERROR Write(uint64_t address, std::vector<uint8_t> bytes) {
        size_t size = bytes.size();
        return gt.GCWritePort(port, address, bytes.data(), &size);
    }
    GC_ERROR WriteU32(uint64_t address, uint32_t value) { return Write(address, LE32(value)); }
    // Registers are little-endian, so the lowest address holds the lowest byte: 40 01 00 00 gives
    // 0x40 + (0x01 << 8) = 320. The top byte is widened to uint32_t first, because a value of 0x80
    // or more shifted by 24 would not fit an int.
    uint32_t ReadU32(uint64_t address) {
        uint8_t b[4] = {};
        size_t size = 4;
        EXPECT_EQ(gt.GCReadPort(port, address, b, &size), GC_ERR_SUCCESS);
        return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24);
    }
    std::string DeviceString(DEVICE_INFO_CMD cmd) {
        return QueryString([&](void* b, size_t* s) {
            INFO_DATATYPE type = 0;
            return gt.DevGetInfo(dev, cmd, &type, b, s);
        });
    }
};

// ---- loading, library information, initialisation -------------------------------------------

TEST_F(TarselSimTest, EveryGenTLFunctionIsExported) {
    // The streamed message is evaluated only if the expectation fails, which means the list has at
    // least one entry, so front() is not reached on an empty list.
    EXPECT_TRUE(gt.missing.empty()) << "first missing: " << gt.missing.front();
    EXPECT_EQ(gt.bound, 57);
}

struct TextInfo {
    TL_INFO_CMD cmd;
    const char* text;
};

// Combines the fixture with a parameter, so each text runs as a test of its own with a freshly
// initialised library.
class LibraryTextInfo : public TarselSimTest, public ::testing::WithParamInterface<TextInfo> {};

TEST_P(LibraryTextInfo, GCGetInfoAndTLGetInfoAgree) {
    const auto& p = GetParam();
    // The same command goes first to the library without a handle and then to the opened system.
    // Both have to give the same text and report the string type.
    for (bool viaSystem : {false, true}) {
        const std::string text = QueryString([&](void* b, size_t* s) {
            INFO_DATATYPE type = 0;
            GC_ERROR status =
                viaSystem ? gt.TLGetInfo(tl, p.cmd, &type, b, s) : gt.GCGetInfo(p.cmd, &type, b, s);
            EXPECT_EQ(type, INFO_DATATYPE_STRING);
            return status;
        });
        EXPECT_EQ(text, p.text) << "command " << p.cmd << (viaSystem ? " (TLGetInfo)" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strings, LibraryTextInfo,
    ::testing::Values(TextInfo{TL_INFO_ID, "TarselSim"}, TextInfo{TL_INFO_VENDOR, "Tarsel"},
                      TextInfo{TL_INFO_MODEL, "TarselSim"}, TextInfo{TL_INFO_VERSION, "1.0"},
                      TextInfo{TL_INFO_TLTYPE, "Custom"}, TextInfo{TL_INFO_NAME, "tarselsim.cti"},
                      TextInfo{TL_INFO_DISPLAYNAME, "Tarsel simulated cameras"}));

// The numeric values are read together with their expected data type, since a consumer relies on
// the reported type to interpret the bytes.
TEST_F(TarselSimTest, LibraryNumbersAndTheSizeRule) {
    EXPECT_EQ(QueryValue<int32_t>(INFO_DATATYPE_INT32,
                                  [&](INFO_DATATYPE* t, void* b, size_t* s) {
                                      return gt.GCGetInfo(TL_INFO_CHAR_ENCODING, t, b, s);
                                  }),
              TL_CHAR_ENCODING_ASCII);
    EXPECT_EQ(QueryValue<uint32_t>(INFO_DATATYPE_UINT32,
                                   [&](INFO_DATATYPE* t, void* b, size_t* s) {
                                       return gt.GCGetInfo(TL_INFO_GENTL_VER_MAJOR, t, b, s);
                                   }),
              1u);
    EXPECT_EQ(QueryValue<uint32_t>(INFO_DATATYPE_UINT32,
                                   [&](INFO_DATATYPE* t, void* b, size_t* s) {
                                       return gt.GCGetInfo(TL_INFO_GENTL_VER_MINOR, t, b, s);
                                   }),
              6u);
    const std::string path = QueryString(
        [&](void* b, size_t* s) { return gt.GCGetInfo(TL_INFO_PATHNAME, nullptr, b, s); });
    // This is the same path that Lib() passed to the loader, so the producer has to report its own
    // location exactly as it was loaded.
    EXPECT_EQ(path, TARSELSIM_CTI);

    // The size query counts the NUL; one byte less is too small and writes nothing.
    INFO_DATATYPE type = 0;
    size_t size = 0;
    ASSERT_EQ(gt.GCGetInfo(TL_INFO_ID, &type, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, sizeof "TarselSim");
    // The text has 9 characters and needs 10 bytes with its NUL, so this array is exactly one byte
    // short. It is filled with 'x' beforehand so that a partial write would show.
    char small[9];
    std::memset(small, 'x', sizeof small);
    size = sizeof small;
    EXPECT_EQ(gt.GCGetInfo(TL_INFO_ID, &type, small, &size), GC_ERR_BUFFER_TOO_SMALL);
    // The length is passed explicitly because the untouched array holds no NUL to end the string.
    EXPECT_EQ(std::string(small, sizeof small), std::string(9, 'x'));
    EXPECT_EQ(gt.GCGetInfo(TL_INFO_ID, &type, small, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(gt.GCGetInfo(12345, &type, nullptr, &size), GC_ERR_NOT_IMPLEMENTED);
}

TEST_F(TarselSimTest, OnlyInfoAndLastErrorWorkBeforeInitialisation) {
    // Closes what SetUp opened, so the calls below meet a loaded but uninitialised library. The
    // error text of the refused TLOpen must still be readable in that state.
    ASSERT_EQ(gt.GCCloseLib(), GC_ERR_SUCCESS);
    TL_HANDLE other = nullptr;
    EXPECT_EQ(gt.TLOpen(&other), GC_ERR_NOT_INITIALIZED);
    EXPECT_NE(gt.LastErrorText().find("TLOpen"), std::string::npos) << gt.LastErrorText();
    EXPECT_EQ(gt.GCCloseLib(), GC_ERR_NOT_INITIALIZED);
    size_t size = 0;
    EXPECT_EQ(gt.GCGetInfo(TL_INFO_ID, nullptr, nullptr, &size), GC_ERR_SUCCESS);
    // Handles of the closed library are gone.
    uint32_t count = 0;
    // Initialising again serves two purposes: the old system handle can be shown to stay invalid
    // in the new session, and the close in TearDown finds an open library.
    ASSERT_EQ(gt.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(gt.TLGetNumInterfaces(tl, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(gt.GCInitLib(), GC_ERR_RESOURCE_IN_USE);
}

TEST_F(TarselSimTest, LastErrorIsPerThreadAndNamesTheCall) {
    DEV_HANDLE d = nullptr;
    // An id that does not exist is an easy way to leave a known code and text behind for the
    // checks that follow.
    EXPECT_EQ(gt.IFOpenDevice(iface, "x", DEVICE_ACCESS_CONTROL, &d), GC_ERR_INVALID_ID);
    GC_ERROR code = 0;
    size_t size = 0;
    ASSERT_EQ(gt.GCGetLastError(&code, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_INVALID_ID);
    EXPECT_EQ(gt.LastErrorText(), "IFOpenDevice: unknown device id 'x'");
    // Asking with a buffer too small keeps the error; the code pointer may be null.
    char small[4];
    size = sizeof small;
    EXPECT_EQ(gt.GCGetLastError(nullptr, small, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(gt.LastErrorText(), "IFOpenDevice: unknown device id 'x'");

    std::string other;
    // A new thread has made no failing call, so it must see success and an empty text although the
    // main thread holds an error. The code starts at -1, so a call that wrote nothing would show
    // up as \"code -1\". The join comes before the string is read, which keeps the two threads
    // from touching it at once.
    std::thread([&] {
        GC_ERROR c = -1;
        size_t s = 0;
        gt.GCGetLastError(&c, nullptr, &s);
        other = c == GC_ERR_SUCCESS ? gt.LastErrorText() : "code " + std::to_string(c);
    }).join();
    EXPECT_EQ(other, "");
}

// ---- discovery -------------------------------------------------------------------------------

TEST_F(TarselSimTest, SystemInterfaceAndTwoDevices) {
    TL_HANDLE second = nullptr;
    // The system is a single instance: while the handle from SetUp is open, a second open is
    // refused rather than given another handle. The interface follows the same rule further down.
    EXPECT_EQ(gt.TLOpen(&second), GC_ERR_RESOURCE_IN_USE);
    uint32_t count = 0;
    ASSERT_EQ(gt.TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(
        QueryString([&](void* b, size_t* s) { return gt.TLGetInterfaceID(tl, 0, (char*)b, s); }),
        "TarselSimIF0");
    size_t size = 0;
    EXPECT_EQ(gt.TLGetInterfaceID(tl, 1, nullptr, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(QueryString([&](void* b, size_t* s) {
                  return gt.TLGetInterfaceInfo(tl, "TarselSimIF0", INTERFACE_INFO_TLTYPE, nullptr,
                                               b, s);
              }),
              "Custom");
    EXPECT_EQ(QueryString([&](void* b, size_t* s) {
                  return gt.IFGetInfo(iface, INTERFACE_INFO_ID, nullptr, b, s);
              }),
              "TarselSimIF0");
    IF_HANDLE again = nullptr;
    EXPECT_EQ(gt.TLOpenInterface(tl, "TarselSimIF0", &again), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(gt.TLOpenInterface(tl, "nope", &again), GC_ERR_INVALID_ID);

    ASSERT_EQ(gt.IFGetNumDevices(iface, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 2u);
    for (uint32_t j = 0; j < 2; ++j) {
        const std::string id = QueryString(
            [&](void* b, size_t* s) { return gt.IFGetDeviceID(iface, j, (char*)b, s); });
        EXPECT_EQ(id, "TarselSimCam" + std::to_string(j));
        // A camera object built here with the same index supplies the expected identity, so the
        // texts are not repeated in the test. It is separate from the camera inside the producer.
        sim::Camera reference(static_cast<int>(j));
        const sim::Identity identity = reference.GetIdentity();
        auto info = [&](DEVICE_INFO_CMD cmd) {
            return QueryString([&](void* b, size_t* s) {
                return gt.IFGetDeviceInfo(iface, id.c_str(), cmd, nullptr, b, s);
            });
        };
        EXPECT_EQ(info(DEVICE_INFO_ID), id);
        EXPECT_EQ(info(DEVICE_INFO_VENDOR), identity.vendor);
        EXPECT_EQ(info(DEVICE_INFO_MODEL), identity.model);
        EXPECT_EQ(info(DEVICE_INFO_SERIAL_NUMBER), identity.serial);
        EXPECT_EQ(info(DEVICE_INFO_VERSION), identity.version);
        EXPECT_EQ(info(DEVICE_INFO_TLTYPE), "Custom");
        EXPECT_NE(info(DEVICE_INFO_DISPLAYNAME).find(identity.serial), std::string::npos);
    }
    EXPECT_EQ(gt.IFGetDeviceID(iface, 2, nullptr, &size), GC_ERR_INVALID_INDEX);

    // Asks again on each call, so the same expression can follow the status of one device:
    // read-write when free, open read-write after a control open, read-write again after DevClose,
    // and open read-only at the end.
    auto access = [&] {
        return QueryValue<int32_t>(INFO_DATATYPE_INT32, [&](INFO_DATATYPE* t, void* b, size_t* s) {
            return gt.IFGetDeviceInfo(iface, "TarselSimCam1", DEVICE_INFO_ACCESS_STATUS, t, b, s);
        });
    };
    EXPECT_EQ(access(), DEVICE_ACCESS_STATUS_READWRITE);
    OpenDevice("TarselSimCam1");
    EXPECT_EQ(access(), DEVICE_ACCESS_STATUS_OPEN_READWRITE);
    DEV_HANDLE twice = nullptr;
    // The device is already open for control, so even a request for exclusive access is turned
    // down. The first handle stays usable, as the two queries after it show.
    EXPECT_EQ(gt.IFOpenDevice(iface, "TarselSimCam1", DEVICE_ACCESS_EXCLUSIVE, &twice),
              GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(DeviceString(DEVICE_INFO_ID), "TarselSimCam1");
    EXPECT_EQ(DeviceString(DEVICE_INFO_SERIAL_NUMBER), sim::Camera(1).GetIdentity().serial);
    ASSERT_EQ(gt.DevClose(dev), GC_ERR_SUCCESS);
    EXPECT_EQ(access(), DEVICE_ACCESS_STATUS_READWRITE);
    ASSERT_EQ(gt.IFOpenDevice(iface, "TarselSimCam1", DEVICE_ACCESS_READONLY, &dev),
              GC_ERR_SUCCESS);
    EXPECT_EQ(access(), DEVICE_ACCESS_STATUS_OPEN_READONLY);
}

TEST_F(TarselSimTest, ParentsOfEachModule) {
    OpenDevice();
    DS_HANDLE ds = nullptr;
    ASSERT_EQ(gt.DevOpenDataStream(dev, "Stream0", &ds), GC_ERR_SUCCESS);
    // One untyped variable can receive the parent of any module and be compared with the handle
    // that opened it. The handles must be identical, not merely refer to the same module.
    void* parent = nullptr;
    ASSERT_EQ(gt.IFGetParentTL(iface, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, tl);
    ASSERT_EQ(gt.DevGetParentIF(dev, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, iface);
    ASSERT_EQ(gt.DSGetParentDev(ds, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, dev);
}

struct DeviceCountCase {
    const char* value; // null: unset
    uint32_t count;
};

// Each case changes the process environment, which outlives the test, so the variable must be put
// back.
class DeviceCount : public TarselSimTest, public ::testing::WithParamInterface<DeviceCountCase> {
protected:
    // Restores the two devices before the base class closes the library. Without it, later tests
    // in the same process would find another device count when their SetUp refreshes the list.
    void TearDown() override {
        setenv("TARSELSIM_DEVICES", "2", 1);
        TarselSimTest::TearDown();
    }
};

TEST_P(DeviceCount, IsReadAtEachListUpdate) {
    if (GetParam().value)
        setenv("TARSELSIM_DEVICES", GetParam().value, 1);
    else
        unsetenv("TARSELSIM_DEVICES");
    bool8_t changed = 0;
    ASSERT_EQ(gt.IFUpdateDeviceList(iface, &changed, 0), GC_ERR_SUCCESS);
    // SetUp already listed two devices, so the change flag must be set exactly when the new count
    // differs from 2. None of the listed cases gives 2, so each of them expects a change.
    EXPECT_EQ(changed != 0, GetParam().count != 2);
    uint32_t count = 99;
    ASSERT_EQ(gt.IFGetNumDevices(iface, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, GetParam().count);
    if (count > 0) {
        // Ids count from 0, so with 16 devices the last one is TarselSimCam16 minus one,
        // TarselSimCam15, and TarselSimCam16 must be unknown. With 0 devices there is no last one
        // to open, and TarselSimCam0 is already beyond the list.
        const std::string last = "TarselSimCam" + std::to_string(count - 1);
        DEV_HANDLE d = nullptr;
        EXPECT_EQ(gt.IFOpenDevice(iface, last.c_str(), DEVICE_ACCESS_CONTROL, &d), GC_ERR_SUCCESS);
    }
    const std::string beyond = "TarselSimCam" + std::to_string(count);
    DEV_HANDLE d = nullptr;
    EXPECT_EQ(gt.IFOpenDevice(iface, beyond.c_str(), DEVICE_ACCESS_CONTROL, &d), GC_ERR_INVALID_ID);
}

// Numbers are clamped to the range 0 to 16, so 17 gives 16 and -4 gives 0. An unset variable or
// text that is not entirely a number, such as \"2x\", falls back to one device.
INSTANTIATE_TEST_SUITE_P(Environment, DeviceCount,
                         ::testing::Values(DeviceCountCase{nullptr, 1}, DeviceCountCase{"0", 0},
                                           DeviceCountCase{"3", 3}, DeviceCountCase{"16", 16},
                                           DeviceCountCase{"17", 16}, DeviceCountCase{"-4", 0},
                                           DeviceCountCase{"two", 1}, DeviceCountCase{"2x", 1},
                                           DeviceCountCase{"", 1}));

// ---- the remote device port -----------------------------------------------------------------

TEST_F(TarselSimTest, DescriptionThroughTheUrl) {
    OpenDevice();
    uint32_t urls = 0;
    ASSERT_EQ(gt.GCGetNumPortURLs(port, &urls), GC_ERR_SUCCESS);
    EXPECT_EQ(urls, 1u);
    const std::string_view description = sim::Camera::Description();
    char expected[64];
    // Address and length are written in hexadecimal without a prefix, and the length is that of
    // the description itself. A description of 10000 bytes would end the URL in \";40000;2710\".
    std::snprintf(expected, sizeof expected, "Local:tarselsim.xml;40000;%zX", description.size());
    const std::string url = QueryString([&](void* b, size_t* s) {
        INFO_DATATYPE type = 0;
        return gt.GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, b, s);
    });
    EXPECT_EQ(url, expected);
    EXPECT_EQ(QueryString([&](void* b, size_t* s) { return gt.GCGetPortURL(port, (char*)b, s); }),
              expected);
    size_t size = 0;
    EXPECT_EQ(gt.GCGetPortURLInfo(port, 1, URL_INFO_URL, nullptr, nullptr, &size),
              GC_ERR_INVALID_INDEX);
    for (URL_INFO_CMD cmd :
         {URL_INFO_SCHEMA_VER_MAJOR, URL_INFO_SCHEMA_VER_MINOR, URL_INFO_FILE_VER_MAJOR}) {
        EXPECT_EQ(QueryValue<int32_t>(INFO_DATATYPE_INT32,
                                      [&](INFO_DATATYPE* t, void* b, size_t* s) {
                                          return gt.GCGetPortURLInfo(port, 0, cmd, t, b, s);
                                      }),
                  1)
            << "command " << cmd;
    }

    // Read the file where the URL says, in pieces as a consumer would.
    const size_t semicolon = url.find(';', 6);
    const uint64_t address = std::stoull(url.substr(semicolon + 1), nullptr, 16);
    const size_t length = std::stoull(url.substr(url.rfind(';') + 1), nullptr, 16);
    std::string file(length, '\0');
    for (size_t at = 0; at < length; at += 4096) {
        // The size goes in as the bytes wanted and comes back as the bytes read, so it is set anew
        // for each piece. A file of 10000 bytes is read as 4096, 4096 and 1808.
        size_t piece = std::min<size_t>(4096, length - at);
        ASSERT_EQ(gt.GCReadPort(port, address + at, file.data() + at, &piece), GC_ERR_SUCCESS);
        ASSERT_EQ(piece, std::min<size_t>(4096, length - at));
    }
    EXPECT_EQ(file, description);
}

TEST_F(TarselSimTest, RegistersRoundTripAndRefusalsSayWhere) {
    OpenDevice();
    // An earlier test may have left the camera acquiring or its parameters locked, because
    // register values survive between tests. Both are cleared before the width is written. Two
    // different widths are then used, so a value that merely happened to be there cannot pass for
    // both.
    ASSERT_EQ(WriteU32(sim::reg::AcquisitionStop, 1), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteU32(sim::reg::TLParamsLocked, 0), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteU32(sim::reg::Width, 320), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadU32(sim::reg::Width), 320u);
    ASSERT_EQ(WriteU32(sim::reg::Width, 64), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadU32(sim::reg::Width), 64u);

    uint8_t b[4] = {1, 2, 3, 4};
    size_t size = 4;
    EXPECT_EQ(gt.GCReadPort(port, 0x00F00000, b, &size), GC_ERR_INVALID_ADDRESS);
    // A refused transfer reports 0 bytes done through the size, which is why it is set back to 4
    // before the next call. The error text must name the address that was refused.
    EXPECT_EQ(size, 0u);
    EXPECT_NE(gt.LastErrorText().find("0xF00000"), std::string::npos) << gt.LastErrorText();
    size = 4;
    // This register exists but cannot be written, so the status differs from that of an unmapped
    // address.
    EXPECT_EQ(gt.GCWritePort(port, sim::reg::PayloadSize, b, &size), GC_ERR_IO);
    EXPECT_EQ(size, 0u);
    EXPECT_NE(gt.LastErrorText().find("GCWritePort"), std::string::npos);
    EXPECT_EQ(gt.GCReadPort(port, sim::reg::Width, nullptr, &size), GC_ERR_INVALID_PARAMETER);

    // Stacked: every entry, or the count of those done before the first refusal.
    auto width = LE32(128);
    auto height = LE32(96);
    // The entries hold plain pointers into the two vectors, which therefore have to stay alive and
    // unchanged until the stacked call returns.
    PORT_REGISTER_STACK_ENTRY writes[] = {{sim::reg::Width, width.data(), 4},
                                          {sim::reg::Height, height.data(), 4}};
    size_t entries = 2;
    ASSERT_EQ(gt.GCWritePortStacked(port, writes, &entries), GC_ERR_SUCCESS);
    uint8_t w[4] = {}, h[4] = {}, bad[4] = {};
    PORT_REGISTER_STACK_ENTRY reads[] = {
        {sim::reg::Width, w, 4}, {sim::reg::Height, h, 4}, {0x00F00000, bad, 4}};
    // The count goes in as 3 and comes back as 2: width and height are read, then the unmapped
    // third address stops the call. The first two results must be valid in spite of the error
    // status.
    entries = 3;
    EXPECT_EQ(gt.GCReadPortStacked(port, reads, &entries), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(entries, 2u);
    EXPECT_EQ(std::vector<uint8_t>(w, w + 4), LE32(128));
    EXPECT_EQ(std::vector<uint8_t>(h, h + 4), LE32(96));
}

TEST_F(TarselSimTest, RegisterStateOutlivesTheDeviceHandle) {
    OpenDevice("TarselSimCam1");
    ASSERT_EQ(WriteU32(sim::reg::AcquisitionStop, 1), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteU32(sim::reg::Width, 200), GC_ERR_SUCCESS);
    ASSERT_EQ(gt.GCCloseLib(), GC_ERR_SUCCESS);
    // Called directly to initialise the library again and replace the handles that died with
    // GCCloseLib. The width read back afterwards was written in the previous session, so the
    // camera state does not belong to the device handle.
    SetUp();
    OpenDevice("TarselSimCam1");
    EXPECT_EQ(ReadU32(sim::reg::Width), 200u);
}

TEST_F(TarselSimTest, PortInformation) {
    OpenDevice();
    auto text = [&](PORT_HANDLE p, PORT_INFO_CMD cmd) {
        return QueryString(
            [&](void* b, size_t* s) { return gt.GCGetPortInfo(p, cmd, nullptr, b, s); });
    };
    auto flag = [&](PORT_HANDLE p, PORT_INFO_CMD cmd) {
        return QueryValue<bool8_t>(INFO_DATATYPE_BOOL8, [&](INFO_DATATYPE* t, void* b, size_t* s) {
            return gt.GCGetPortInfo(p, cmd, t, b, s);
        });
    };
    EXPECT_EQ(text(port, PORT_INFO_MODULE), "Device");
    EXPECT_EQ(text(port, PORT_INFO_PORTNAME), "Device");
    EXPECT_EQ(text(port, PORT_INFO_VENDOR), sim::Camera(0).GetIdentity().vendor);
    EXPECT_EQ(text(port, PORT_INFO_TLTYPE), "Custom");
    EXPECT_EQ(flag(port, PORT_INFO_LITTLE_ENDIAN), 1);
    EXPECT_EQ(flag(port, PORT_INFO_BIG_ENDIAN), 0);
    EXPECT_EQ(flag(port, PORT_INFO_ACCESS_READ), 1);
    EXPECT_EQ(flag(port, PORT_INFO_ACCESS_WRITE), 1);
    EXPECT_EQ(flag(port, PORT_INFO_ACCESS_NA), 0);
    EXPECT_EQ(flag(port, PORT_INFO_ACCESS_NI), 0);

    // The producer's own modules have no register space.
    for (void* module :
         {static_cast<void*>(tl), static_cast<void*>(iface), static_cast<void*>(dev)}) {
        uint8_t b[4];
        size_t size = 4;
        EXPECT_EQ(gt.GCReadPort(module, 0, b, &size), GC_ERR_NOT_AVAILABLE);
        uint32_t urls = 9;
        EXPECT_EQ(gt.GCGetNumPortURLs(module, &urls), GC_ERR_SUCCESS);
        EXPECT_EQ(urls, 0u);
    }
    EXPECT_EQ(text(tl, PORT_INFO_MODULE), "TLSystem");
    EXPECT_EQ(text(dev, PORT_INFO_MODULE), "TLDevice");
}

// ---- handles ---------------------------------------------------------------------------------

TEST_F(TarselSimTest, UnknownAndClosedHandlesAreRefused) {
    OpenDevice();
    DS_HANDLE ds = nullptr;
    ASSERT_EQ(gt.DevOpenDataStream(dev, "Stream0", &ds), GC_ERR_SUCCESS);
    EVENT_HANDLE ev = nullptr;
    ASSERT_EQ(gt.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), GC_ERR_SUCCESS);
    BUFFER_HANDLE buf = nullptr;
    ASSERT_EQ(gt.DSAllocAndAnnounceBuffer(ds, 64, nullptr, &buf), GC_ERR_SUCCESS);

    // Every kind of call with a handle of the wrong kind, a made-up one, and (after DevClose)
    // the closed device's own handles.
    int bogusStorage = 0;
    // The address of a local variable is a valid pointer that the producer cannot have handed out
    // as a handle.
    void* const bogus = &bogusStorage;
    // Takes one value for each kind of handle and expects each call to refuse it. The other
    // arguments are well formed, so the handle is what gets refused. The buffer is used together
    // with the stream, so a bad stream is enough for DSQueueBuffer to fail.
    auto refusals = [&](void* d, void* p, void* s, void* e, void* b) {
        uint32_t n = 0;
        size_t size = 8;
        uint8_t bytes[8];
        EVENT_NEW_BUFFER_DATA data;
        size_t dataSize = sizeof data;
        EXPECT_EQ(gt.DevGetNumDataStreams(d, &n), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(gt.DevGetInfo(d, DEVICE_INFO_ID, nullptr, nullptr, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(gt.GCReadPort(p, sim::reg::Width, bytes, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(gt.DSGetInfo(s, STREAM_INFO_ID, nullptr, nullptr, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(gt.DSQueueBuffer(s, b), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(gt.EventGetData(e, &data, &dataSize, 0), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(gt.EventKill(e), GC_ERR_INVALID_HANDLE);
    };
    refusals(bogus, bogus, bogus, bogus, buf);
    refusals(ds, ev, port, dev, buf); // each handle where another kind belongs
    // Here the stream is valid and the buffer is not, the opposite of the mix inside the lambda.
    EXPECT_EQ(gt.DSQueueBuffer(ds, bogus), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(gt.TLClose(iface), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(gt.IFClose(tl), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(gt.DSClose(dev), GC_ERR_INVALID_HANDLE);

    ASSERT_EQ(gt.DevClose(dev), GC_ERR_SUCCESS);
    // Closing the device must also end its port, stream, event and buffer, although none of them
    // was closed by itself. The values are the ones that worked until the line before.
    refusals(dev, port, ds, ev, buf);
    EXPECT_EQ(gt.DevClose(dev), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(gt.DSClose(ds), GC_ERR_INVALID_HANDLE);

    // Null outputs.
    OpenDevice();
    EXPECT_EQ(gt.DevGetPort(dev, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(gt.DevOpenDataStream(dev, "Stream0", nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(gt.TLGetNumInterfaces(tl, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(gt.IFGetNumDevices(iface, nullptr), GC_ERR_INVALID_PARAMETER);
}

// ---- streams ---------------------------------------------------------------------------------

constexpr uint32_t kWidth = 64, kHeight = 48;

// Gives each test an open stream with a small Mono8 image and a registered new-buffer event, but
// no buffers and no acquisition. Tests announce and queue their own buffers and then call
// StartCamera.
class StreamTest : public TarselSimTest {
protected:
    DS_HANDLE ds = nullptr;
    EVENT_HANDLE event = nullptr;
    size_t payload = 0;
    // Owns the memory of the announced buffers. When the outer vector grows it moves the inner
    // ones, whose storage stays where it is, so pointers already given to the producer remain
    // valid. An inner vector must not be resized while it is announced. The field outlives
    // TearDown, so the library is closed before the memory goes away.
    std::vector<std::vector<uint8_t>> memory;

    void SetUp() override {
        TarselSimTest::SetUp();
        OpenDevice();
        // The format cannot be changed while a stream runs, and an earlier test may have left the
        // camera acquiring, so it is stopped before the size and format are written.
        ASSERT_EQ(WriteU32(sim::reg::AcquisitionStop, 1), GC_ERR_SUCCESS);
        ASSERT_EQ(WriteU32(sim::reg::Width, kWidth), GC_ERR_SUCCESS);
        ASSERT_EQ(WriteU32(sim::reg::Height, kHeight), GC_ERR_SUCCESS);
        ASSERT_EQ(WriteU32(sim::reg::PixelFormat, sim::pfnc::Mono8), GC_ERR_SUCCESS);
        ASSERT_EQ(WriteU32(sim::reg::AcquisitionFrameRateEnable, 1), GC_ERR_SUCCESS);
        // At 200 frames per second a frame comes every 5 ms, which keeps the tests short and makes
        // a wait of 300 ms cover about 60 frames. The register takes the eight raw bytes of a
        // double.
        const double rate = 200.0;
        std::vector<uint8_t> bytes(8);
        std::memcpy(bytes.data(), &rate, 8);
        ASSERT_EQ(Write(sim::reg::AcquisitionFrameRate, bytes), GC_ERR_SUCCESS);
        ASSERT_EQ(gt.DevOpenDataStream(dev, "Stream0", &ds), GC_ERR_SUCCESS);
        payload =
            QueryValue<size_t>(INFO_DATATYPE_SIZET, [&](INFO_DATATYPE* t, void* b, size_t* s) {
                return gt.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, t, b, s);
            });
        // Mono8 uses one byte per pixel, so the payload is 64 * 48 = 3072 bytes.
        ASSERT_EQ(payload, size_t{kWidth} * kHeight);
        ASSERT_EQ(gt.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    }
    void TearDown() override {
        // The result is not checked, because some tests end with a port that is already closed.
        // When the port is valid, this keeps the camera from running on into the next test, as
        // closing the library does not reset its registers.
        WriteU32(sim::reg::AcquisitionStop, 1);
        TarselSimTest::TearDown();
    }

    // Allocates zeroed memory, keeps it in the fixture and announces it without queueing it. The
    // newest memory is at memory.back(), which several tests use right afterwards. A failed
    // announcement gives a null handle.
    BUFFER_HANDLE Announce(size_t size, void* user) {
        memory.emplace_back(size, 0);
        BUFFER_HANDLE h = nullptr;
        EXPECT_EQ(gt.DSAnnounceBuffer(ds, memory.back().data(), size, user, &h), GC_ERR_SUCCESS);
        return h;
    }
    // The stream is started before the camera so that it is ready when the first frame arrives.
    // The count limits the stream, not the camera, which goes on acquiring until AcquisitionStop
    // is written.
    void StartCamera(uint64_t count = GENTL_INFINITE) {
        ASSERT_EQ(gt.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, count), GC_ERR_SUCCESS);
        ASSERT_EQ(WriteU32(sim::reg::AcquisitionStart, 1), GC_ERR_SUCCESS);
    }
    // An empty result stands for any failure, a timeout included; the exact code can still be read
    // with GCGetLastError. A timeout of 0 only looks at what is already waiting.
    std::optional<EVENT_NEW_BUFFER_DATA> Next(uint64_t timeoutMs = kWaitMs) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        const GC_ERROR status = gt.EventGetData(event, &data, &size, timeoutMs);
        if (status != GC_ERR_SUCCESS) return std::nullopt;
        EXPECT_EQ(size, sizeof data);
        return data;
    }
    template <typename T> T BufferValue(BUFFER_HANDLE b, BUFFER_INFO_CMD cmd, INFO_DATATYPE type) {
        return QueryValue<T>(type, [&](INFO_DATATYPE* t, void* p, size_t* s) {
            return gt.DSGetBufferInfo(ds, b, cmd, t, p, s);
        });
    }
    size_t BufferSize(BUFFER_HANDLE b, BUFFER_INFO_CMD cmd) {
        return BufferValue<size_t>(b, cmd, INFO_DATATYPE_SIZET);
    }
    bool BufferFlag(BUFFER_HANDLE b, BUFFER_INFO_CMD cmd) {
        return BufferValue<bool8_t>(b, cmd, INFO_DATATYPE_BOOL8) != 0;
    }
    uint64_t StreamCount(STREAM_INFO_CMD cmd) {
        return QueryValue<uint64_t>(
            INFO_DATATYPE_UINT64,
            [&](INFO_DATATYPE* t, void* b, size_t* s) { return gt.DSGetInfo(ds, cmd, t, b, s); });
    }
    bool Grabbing() {
        return QueryValue<bool8_t>(INFO_DATATYPE_BOOL8, [&](INFO_DATATYPE* t, void* b, size_t* s) {
                   return gt.DSGetInfo(ds, STREAM_INFO_IS_GRABBING, t, b, s);
               }) != 0;
    }
};

// The frames as the simulated camera renders them, to compare delivered pixels with.
class Reference {
public:
    // Writes the same width, height and format as StreamTest::SetUp, so equal frame ids render
    // equal pixels. The source is taken after the writes because it has to reflect them.
    Reference() : camera_(0) {
        auto put = [&](uint64_t address, uint32_t value) {
            auto b = LE32(value);
            EXPECT_EQ(camera_.Write(address, b), sim::MemStatus::Ok);
        };
        put(sim::reg::Width, kWidth);
        put(sim::reg::Height, kHeight);
        put(sim::reg::PixelFormat, sim::pfnc::Mono8);
        source_ = camera_.CurrentSource();
    }
    std::vector<uint8_t> Frame(uint64_t id) const {
        std::vector<uint8_t> out(source_->PayloadSize());
        source_->Render(id, 0, out);
        return out;
    }
    // The first camera frame id that renders as `pixels`, searched over a generous window.
    std::optional<uint64_t> Find(std::span<const uint8_t> pixels) const {
        // Each candidate frame is rendered and compared from its start, so the pixels must not be
        // longer than one payload. The temporary frame lives until the comparison is done. The
        // search can be long, which is why the caller uses it for the first buffer alone.
        for (uint64_t id = 0; id < 20000; ++id)
            if (std::equal(pixels.begin(), pixels.end(), Frame(id).begin())) return id;
        return std::nullopt;
    }

private:
    sim::Camera camera_;
    std::shared_ptr<const sim::FrameSource> source_;
};

TEST_F(StreamTest, FramesArriveInConsumerAndProducerBuffersWithTheirDescription) {
    // Only the addresses matter: they are four distinct user pointers, and the values are never
    // read.
    int users[4];
    std::vector<BUFFER_HANDLE> buffers;
    for (int i = 0; i < 3; ++i)
        buffers.push_back(Announce(payload, &users[i]));
    BUFFER_HANDLE allocated = nullptr;
    ASSERT_EQ(gt.DSAllocAndAnnounceBuffer(ds, payload, &users[3], &allocated), GC_ERR_SUCCESS);
    buffers.push_back(allocated);
    for (auto b : buffers)
        ASSERT_EQ(gt.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    EXPECT_EQ(StreamCount(STREAM_INFO_NUM_ANNOUNCED), 4u);
    EXPECT_EQ(StreamCount(STREAM_INFO_NUM_QUEUED), 4u);
    // Buffer indexes follow the order of announcement, whether the memory came from the consumer
    // or the producer.
    for (uint32_t i = 0; i < 4; ++i) {
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(gt.DSGetBufferID(ds, i, &h), GC_ERR_SUCCESS);
        EXPECT_EQ(h, buffers[i]);
    }

    StartCamera();
    EXPECT_TRUE(Grabbing());
    // While the stream runs the image format is locked, as with a real transport.
    EXPECT_NE(WriteU32(sim::reg::Width, 128), GC_ERR_SUCCESS);

    const Reference reference;
    std::optional<uint64_t> firstCameraFrame;
    uint64_t firstFrameId = 0, lastFrameId = 0, lastTimestamp = 0;
    for (int n = 0; n < 10; ++n) {
        auto data = Next();
        ASSERT_TRUE(data) << gt.LastErrorText();
        // A handle that was never announced gives an index of 4, the end of the list, which the
        // assertion rejects before the index is used.
        const auto index =
            std::find(buffers.begin(), buffers.end(), data->BufferHandle) - buffers.begin();
        ASSERT_LT(index, 4);
        EXPECT_EQ(data->pUserPointer, &users[index]);
        const BUFFER_HANDLE b = data->BufferHandle;
        EXPECT_EQ(BufferSize(b, BUFFER_INFO_WIDTH), kWidth);
        EXPECT_EQ(BufferSize(b, BUFFER_INFO_HEIGHT), kHeight);
        EXPECT_EQ(BufferSize(b, BUFFER_INFO_SIZE_FILLED), payload);
        EXPECT_EQ(BufferSize(b, BUFFER_INFO_SIZE), payload);
        EXPECT_EQ(BufferValue<uint64_t>(b, BUFFER_INFO_PIXELFORMAT, INFO_DATATYPE_UINT64),
                  sim::pfnc::Mono8);
        EXPECT_EQ(BufferValue<uint64_t>(b, BUFFER_INFO_PIXELFORMAT_NAMESPACE, INFO_DATATYPE_UINT64),
                  uint64_t{PIXELFORMAT_NAMESPACE_PFNC_32BIT});
        EXPECT_EQ(BufferSize(b, BUFFER_INFO_PAYLOADTYPE), size_t{PAYLOAD_TYPE_IMAGE});
        EXPECT_FALSE(BufferFlag(b, BUFFER_INFO_IS_INCOMPLETE));
        EXPECT_TRUE(BufferFlag(b, BUFFER_INFO_NEW_DATA));
        EXPECT_TRUE(BufferFlag(b, BUFFER_INFO_IMAGEPRESENT));
        EXPECT_FALSE(BufferFlag(b, BUFFER_INFO_IS_QUEUED));
        const uint64_t frameId =
            BufferValue<uint64_t>(b, BUFFER_INFO_FRAMEID, INFO_DATATYPE_UINT64);
        const uint64_t timestamp =
            BufferValue<uint64_t>(b, BUFFER_INFO_TIMESTAMP, INFO_DATATYPE_UINT64);
        if (n > 0) {
            // Both values must grow strictly, but the id may jump by more than one, since a frame
            // may find no free buffer.
            EXPECT_GT(frameId, lastFrameId);
            EXPECT_GT(timestamp, lastTimestamp);
        }
        lastFrameId = frameId;
        lastTimestamp = timestamp;

        // The pixels are the camera's frame: the first match fixes the camera's frame number,
        // every later buffer must be the frame its FRAMEID says.
        void* base = BufferValue<void*>(b, BUFFER_INFO_BASE, INFO_DATATYPE_PTR);
        // The fourth buffer is the producer's own memory, so there is no address in the fixture to
        // compare it with.
        if (index < 3) {
            EXPECT_EQ(base, memory[index].data());
        }
        std::span<const uint8_t> pixels(static_cast<const uint8_t*>(base), payload);
        if (!firstCameraFrame) {
            firstCameraFrame = reference.Find(pixels);
            ASSERT_TRUE(firstCameraFrame) << "the first buffer holds no frame of the camera";
            firstFrameId = frameId;
        } else {
            // Turns the stream's frame id into the camera's by the offset found with the first
            // buffer. If that buffer held camera frame 12 with id 1, a buffer with id 4 must show
            // frame 12 + 4 - 1 = 15. Lost frames do not upset this, since the ids count them too.
            const auto expected = reference.Frame(*firstCameraFrame + frameId - firstFrameId);
            EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), expected.begin()))
                << "buffer " << n << " (frame id " << frameId << ")";
        }
        // Four buffers have to carry ten frames, so each goes back to the queue. This comes last
        // because the producer may overwrite the pixels and the description once the buffer is
        // queued.
        ASSERT_EQ(gt.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(gt.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_FALSE(Grabbing());
    ASSERT_EQ(WriteU32(sim::reg::AcquisitionStop, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteU32(sim::reg::Width, kWidth), GC_ERR_SUCCESS); // unlocked again
    // The stream kept running between the last Next and the stop, so more than ten frames may have
    // been delivered.
    EXPECT_GE(StreamCount(STREAM_INFO_NUM_DELIVERED), 10u);
    EXPECT_EQ(StreamCount(STREAM_INFO_NUM_ANNOUNCED), 4u);
}

TEST_F(StreamTest, ABufferSmallerThanThePayloadIsFilledAsFarAsItGoes) {
    // With a payload of 3072 this is 1539 bytes, chosen so that it does not end on a row: 24 rows
    // of 64 bytes take 1536 and 3 bytes are left over.
    const size_t small = payload / 2 + 3;
    BUFFER_HANDLE b = Announce(small + 16, nullptr);
    // The announced size is what the producer may write: the 16 bytes beyond stay untouched.
    BUFFER_HANDLE h = nullptr;
    // Announce registers the full memory, 16 bytes more than wanted, so the buffer is revoked and
    // the same memory announced again with the smaller size. Revoking works because the buffer was
    // never queued.
    ASSERT_EQ(gt.DSRevokeBuffer(ds, b, nullptr, nullptr), GC_ERR_SUCCESS);
    std::memset(memory.back().data(), 0xA5, memory.back().size());
    ASSERT_EQ(gt.DSAnnounceBuffer(ds, memory.back().data(), small, nullptr, &h), GC_ERR_SUCCESS);
    ASSERT_EQ(gt.DSQueueBuffer(ds, h), GC_ERR_SUCCESS);
    StartCamera();
    auto data = Next();
    ASSERT_TRUE(data) << gt.LastErrorText();
    EXPECT_TRUE(BufferFlag(h, BUFFER_INFO_IS_INCOMPLETE));
    EXPECT_EQ(BufferSize(h, BUFFER_INFO_SIZE_FILLED), small);
    // Only complete rows count: 1539 / 64 gives 24, and the 3 bytes of the next row are left out,
    // although they are part of the filled size.
    EXPECT_EQ(BufferSize(h, BUFFER_INFO_DELIVERED_IMAGEHEIGHT), small / kWidth);
    const auto& bytes = memory.back();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + small, bytes.end()),
              std::vector<uint8_t>(16, 0xA5));
}

TEST_F(StreamTest, FramesWithoutABufferAreCountedAsUnderruns) {
    BUFFER_HANDLE b = Announce(payload, nullptr);
    StartCamera();
    // Nothing queued: frames are lost until a buffer is queued.
    EXPECT_FALSE(Next(300));
    const uint64_t lost = StreamCount(STREAM_INFO_NUM_UNDERRUN);
    EXPECT_GT(lost, 0u);
    ASSERT_EQ(gt.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    auto data = Next();
    ASSERT_TRUE(data) << gt.LastErrorText();
    EXPECT_EQ(data->BufferHandle, b);
    // Frame ids count every frame the stream saw, so the lost ones leave a gap.
    EXPECT_GT(BufferValue<uint64_t>(b, BUFFER_INFO_FRAMEID, INFO_DATATYPE_UINT64), lost);
}

TEST_F(StreamTest, AcquisitionWithACountStopsByItself) {
    std::vector<BUFFER_HANDLE> buffers;
    for (int i = 0; i < 4; ++i) {
        buffers.push_back(Announce(payload, nullptr));
        ASSERT_EQ(gt.DSQueueBuffer(ds, buffers.back()), GC_ERR_SUCCESS);
    }
    StartCamera(2);
    ASSERT_TRUE(Next());
    ASSERT_TRUE(Next());
    // The camera is still acquiring and two buffers are still queued, so the missing third
    // delivery can only come from the count given to the stream.
    EXPECT_FALSE(Next(300));
    EXPECT_EQ(StreamCount(STREAM_INFO_NUM_DELIVERED), 2u);
    EXPECT_EQ(StreamCount(STREAM_INFO_NUM_QUEUED), 2u);
    EXPECT_FALSE(Grabbing());
    ASSERT_EQ(WriteU32(sim::reg::AcquisitionStop, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteU32(sim::reg::Width, kWidth), GC_ERR_SUCCESS); // the stream let go
    // It can start again.
    StartCamera(1);
    EXPECT_TRUE(Next());
}

// The camera is never started here, so no frame changes the state of a buffer between two steps.
// Each refusal depends on the state left by the calls before it, so the order of the steps
// matters.
TEST_F(StreamTest, StateRulesOfBuffersAndAcquisition) {
    BUFFER_HANDLE b = Announce(payload, &payload);
    BUFFER_HANDLE other = nullptr;
    // The memory already belongs to an announced buffer, and the same address may not be announced
    // twice on this stream.
    EXPECT_EQ(gt.DSAnnounceBuffer(ds, memory.back().data(), payload, nullptr, &other),
              GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(gt.DSAnnounceBuffer(ds, nullptr, payload, nullptr, &other), GC_ERR_INVALID_PARAMETER);
    ASSERT_EQ(gt.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    EXPECT_TRUE(BufferFlag(b, BUFFER_INFO_IS_QUEUED));
    EXPECT_EQ(gt.DSQueueBuffer(ds, b), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(gt.DSRevokeBuffer(ds, b, nullptr, nullptr), GC_ERR_BUSY);

    // Stopping a stream that is not running is refused with the same code as starting one that
    // already is.
    EXPECT_EQ(gt.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
    ASSERT_EQ(gt.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_EQ(gt.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
              GC_ERR_RESOURCE_IN_USE);
    ASSERT_EQ(gt.DSStopAcquisition(ds, ACQ_STOP_FLAGS_KILL), GC_ERR_SUCCESS);

    EVENT_HANDLE again = nullptr;
    EXPECT_EQ(gt.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &again), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(gt.GCRegisterEvent(ds, EVENT_ERROR, &again), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(gt.GCRegisterEvent(dev, EVENT_NEW_BUFFER, &again), GC_ERR_NOT_IMPLEMENTED);
    DS_HANDLE second = nullptr;
    EXPECT_EQ(gt.DevOpenDataStream(dev, "Stream0", &second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(gt.DevOpenDataStream(dev, "Stream1", &second), GC_ERR_INVALID_ID);

    size_t size = 0;
    EXPECT_EQ(gt.DSGetBufferInfo(ds, b, 9999, nullptr, nullptr, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(gt.DSGetBufferChunkData(ds, b, nullptr, &size), GC_ERR_NOT_AVAILABLE);

    // Revoking an idle buffer hands back the consumer's memory and pointer; a buffer of the
    // producer's own memory comes back without one.
    ASSERT_EQ(gt.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    void* memoryBack = nullptr;
    void* user = nullptr;
    ASSERT_EQ(gt.DSRevokeBuffer(ds, b, &memoryBack, &user), GC_ERR_SUCCESS);
    EXPECT_EQ(memoryBack, memory.back().data());
    EXPECT_EQ(user, &payload);
    EXPECT_EQ(gt.DSQueueBuffer(ds, b), GC_ERR_INVALID_HANDLE);
    BUFFER_HANDLE allocated = nullptr;
    ASSERT_EQ(gt.DSAllocAndAnnounceBuffer(ds, payload, &user, &allocated), GC_ERR_SUCCESS);
    // Set to something other than null first, so the null found afterwards must have been written
    // by the call.
    memoryBack = &user;
    ASSERT_EQ(gt.DSRevokeBuffer(ds, allocated, &memoryBack, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(memoryBack, nullptr);
}

// One flush operation with the number of buffers expected in the input queue and awaiting delivery
// afterwards.
struct FlushCase {
    ACQ_QUEUE_TYPE operation;
    uint64_t queued, awaiting;
};

class Flush : public StreamTest, public ::testing::WithParamInterface<FlushCase> {};

// Four buffers: two await delivery, one is queued, one is idle.
TEST_P(Flush, MovesTheBuffersItNames) {
    std::vector<BUFFER_HANDLE> b;
    for (int i = 0; i < 4; ++i)
        b.push_back(Announce(payload, nullptr));
    ASSERT_EQ(gt.DSQueueBuffer(ds, b[0]), GC_ERR_SUCCESS);
    ASSERT_EQ(gt.DSQueueBuffer(ds, b[1]), GC_ERR_SUCCESS);
    // Moves the two queued buffers to the output side without any acquisition, so the starting
    // state does not depend on timing. The third buffer must be queued after this step, or it
    // would be moved as well.
    ASSERT_EQ(gt.DSFlushQueue(ds, ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
    ASSERT_EQ(gt.DSQueueBuffer(ds, b[2]), GC_ERR_SUCCESS);
    ASSERT_EQ(StreamCount(STREAM_INFO_NUM_AWAIT_DELIVERY), 2u);

    ASSERT_EQ(gt.DSFlushQueue(ds, GetParam().operation), GC_ERR_SUCCESS);
    EXPECT_EQ(StreamCount(STREAM_INFO_NUM_QUEUED), GetParam().queued);
    EXPECT_EQ(StreamCount(STREAM_INFO_NUM_AWAIT_DELIVERY), GetParam().awaiting);
    // What awaits delivery is what the event hands out, oldest first.
    for (uint64_t i = 0; i < GetParam().awaiting; ++i) {
        auto data = Next(0);
        ASSERT_TRUE(data);
        // These buffers came through a flush and were never filled, so they must not claim to hold
        // new data.
        EXPECT_FALSE(BufferFlag(data->BufferHandle, BUFFER_INFO_NEW_DATA));
    }
    EXPECT_FALSE(Next(0));
}

// The start is two awaiting, one queued, one idle. Input to output makes that 0 queued and 3
// awaiting; discarding the output leaves the queued one alone; all to input queues all 4. Unqueued
// to input adds just the idle buffer, giving 2 and 2, and discarding everything empties both
// queues.
INSTANTIATE_TEST_SUITE_P(Operations, Flush,
                         ::testing::Values(FlushCase{ACQ_QUEUE_INPUT_TO_OUTPUT, 0, 3},
                                           FlushCase{ACQ_QUEUE_OUTPUT_DISCARD, 1, 0},
                                           FlushCase{ACQ_QUEUE_ALL_TO_INPUT, 4, 0},
                                           FlushCase{ACQ_QUEUE_UNQUEUED_TO_INPUT, 2, 2},
                                           FlushCase{ACQ_QUEUE_ALL_DISCARD, 0, 0}));

TEST_F(StreamTest, EventFlushDiscardsDeliveriesAndUnknownQueueOperationsAreRefused) {
    BUFFER_HANDLE b = Announce(payload, nullptr);
    ASSERT_EQ(gt.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    ASSERT_EQ(gt.DSFlushQueue(ds, ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
    uint64_t inQueue =
        QueryValue<uint64_t>(INFO_DATATYPE_UINT64, [&](INFO_DATATYPE* t, void* p, size_t* s) {
            return gt.EventGetInfo(event, EVENT_NUM_IN_QUEUE, t, p, s);
        });
    EXPECT_EQ(inQueue, 1u);
    ASSERT_EQ(gt.EventFlush(event), GC_ERR_SUCCESS);
    EXPECT_FALSE(Next(0));
    EXPECT_EQ(gt.DSQueueBuffer(ds, b), GC_ERR_SUCCESS); // discarded, so free to queue
    EXPECT_EQ(gt.DSFlushQueue(ds, 77), GC_ERR_INVALID_PARAMETER);
}

TEST_F(StreamTest, EventDataRulesAndItsDescription) {
    BUFFER_HANDLE b = Announce(payload, &payload);
    ASSERT_EQ(gt.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    // A queued buffer is not yet a delivery, so the poll runs out at once. Next drops the status,
    // so the timeout is confirmed through the last error.
    EXPECT_FALSE(Next(0));
    GC_ERROR code = 0;
    size_t size = 0;
    gt.GCGetLastError(&code, nullptr, &size);
    EXPECT_EQ(code, GC_ERR_TIMEOUT);

    ASSERT_EQ(gt.DSFlushQueue(ds, ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
    EVENT_NEW_BUFFER_DATA data{};
    // One byte short of the structure. The call must fail without consuming the delivery, so that
    // the consumer can repeat it with enough room.
    size = sizeof data - 1;
    EXPECT_EQ(gt.EventGetData(event, &data, &size, 0), GC_ERR_BUFFER_TOO_SMALL);
    size = sizeof data;
    ASSERT_EQ(gt.EventGetData(event, &data, &size, 0), GC_ERR_SUCCESS); // still there
    EXPECT_EQ(data.BufferHandle, b);
    void* value = nullptr;
    INFO_DATATYPE type = 0;
    size = sizeof value;
    ASSERT_EQ(gt.EventGetDataInfo(event, &data, sizeof data, EVENT_DATA_ID, &type, &value, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_PTR);
    EXPECT_EQ(value, b);
    size = sizeof value;
    ASSERT_EQ(
        gt.EventGetDataInfo(event, &data, sizeof data, EVENT_DATA_VALUE, &type, &value, &size),
        GC_ERR_SUCCESS);
    EXPECT_EQ(value, &payload);
    EXPECT_EQ(QueryValue<size_t>(INFO_DATATYPE_SIZET,
                                 [&](INFO_DATATYPE* t, void* p, size_t* s) {
                                     return gt.EventGetInfo(event, EVENT_SIZE_MAX, t, p, s);
                                 }),
              sizeof data);

    // Unregistering also ends the event handle, so the next wait is refused as an invalid handle.
    // The second unregister passes a valid stream and fails because nothing is registered for that
    // event type any more.
    ASSERT_EQ(gt.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    size = sizeof data;
    EXPECT_EQ(gt.EventGetData(event, &data, &size, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(gt.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), GC_ERR_INVALID_ID);
}

// A consumer waits without end on one thread; another thread ends the wait.
class WaitEnd : public StreamTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WaitEnd, AnEndlessWaitEndsWithAbort) {
    const std::string how = GetParam();
    BUFFER_HANDLE b = Announce(payload, nullptr);
    ASSERT_EQ(gt.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    ASSERT_EQ(gt.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // The camera does not acquire: no frame will come.
    auto waiter = std::async(std::launch::async, [&] {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        return gt.EventGetData(event, &data, &size, GENTL_INFINITE);
    });
    // Registers stay usable while the wait goes on (and the waiter is most likely waiting by
    // the time the wait is ended; if not, its call comes too late and is refused instead).
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(ReadU32(sim::reg::Width), kWidth);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Starts as an error, so a parameter that matches none of the names below fails the check
    // instead of passing unnoticed.
    GC_ERROR ending = GC_ERR_ERROR;
    if (how == "kill") ending = gt.EventKill(event);
    if (how == "close") ending = gt.DSClose(ds);
    if (how == "unregister") ending = gt.GCUnregisterEvent(ds, EVENT_NEW_BUFFER);
    if (how == "closelib") ending = gt.GCCloseLib();
    EXPECT_EQ(ending, GC_ERR_SUCCESS);
    // The wait is bounded because the destructor of a future from std::async blocks until its
    // thread has finished. A waiter that never returned would hang the whole run instead of
    // failing one test.
    const bool ended = waiter.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) gt.GCCloseLib(); // releases the waiter before the test fails
    ASSERT_TRUE(ended);
    const GC_ERROR status = waiter.get();
    if (how == "kill") {
        EXPECT_EQ(status, GC_ERR_ABORT);
    } else {
        // Apart from a kill, the handle or the whole library is gone too. A waiter that arrives
        // late is then told so instead of being aborted, and either answer ends the wait.
        EXPECT_TRUE(status == GC_ERR_ABORT || status == GC_ERR_INVALID_HANDLE ||
                    status == GC_ERR_NOT_INITIALIZED)
            << status;
    }
    if (how == "closelib") {
        ASSERT_EQ(gt.GCInitLib(), GC_ERR_SUCCESS); // for TearDown
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, WaitEnd,
                         ::testing::Values("kill", "close", "unregister", "closelib"));

TEST_F(StreamTest, CloseDuringAcquisitionStopsAndRevokesEverything) {
    std::vector<BUFFER_HANDLE> buffers;
    for (int i = 0; i < 3; ++i) {
        buffers.push_back(Announce(payload, nullptr));
        ASSERT_EQ(gt.DSQueueBuffer(ds, buffers.back()), GC_ERR_SUCCESS);
    }
    StartCamera();
    // One delivered frame proves that the stream is really running before it is closed under load.
    ASSERT_TRUE(Next());
    // Close with buffers queued and the camera running; afterwards no byte of consumer memory
    // changes (checked under the sanitizers too: the memory is freed right away).
    ASSERT_EQ(gt.DevClose(dev), GC_ERR_SUCCESS);
    const auto snapshot = memory;
    ASSERT_EQ(WriteU32(sim::reg::AcquisitionStop, 1), GC_ERR_INVALID_HANDLE);
    // At 200 frames per second these 50 ms span about ten frames, enough for a late write into the
    // buffers to show up against the copy.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(memory, snapshot);
    memory.clear();
    // The device opens again with a fresh stream.
    OpenDevice();
    // The earlier stop was refused because its port had closed with the device. The camera keeps
    // its registers, so it is stopped here through the new port before a stream is opened again.
    ASSERT_EQ(WriteU32(sim::reg::AcquisitionStop, 1), GC_ERR_SUCCESS);
    ASSERT_EQ(gt.DevOpenDataStream(dev, "Stream0", &ds), GC_ERR_SUCCESS);
    // The new stream starts without buffers, so the old announcements must have ended with the
    // device and have to be made again by the consumer.
    EXPECT_EQ(StreamCount(STREAM_INFO_NUM_ANNOUNCED), 0u);
}

} // namespace
