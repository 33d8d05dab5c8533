// Discovery, the control channel and the description over the emulated transport.
#include "fixture.h"

#include "sdk/u3v/objects.h"
#include "sim/camera.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using u3v::emu::ControlFaults;

// The default argument gives an intact zip archive; passing true keeps the description zipped but
// damages it, so the read gets as far as unpacking before it fails.
sim::DescriptionOptions Zipped(bool corrupt = false) {
    sim::DescriptionOptions o;
    o.zipped = true;
    o.corruptZip = corrupt;
    return o;
}
// Changes only the address the manifest gives for the file. The size and the other options keep
// their defaults, so a failure can come only from the address.
sim::DescriptionOptions FileAt(uint64_t address) {
    sim::DescriptionOptions o;
    o.manifestFileAddress = address;
    return o;
}
sim::DescriptionOptions FileSize(uint64_t size) {
    sim::DescriptionOptions o;
    o.manifestFileSize = size;
    return o;
}

// Device numbers run from 1 to count, so the loop starts at 1 and the two numbers just outside
// that range are tried at the end.
TEST(Discovery, ListsTheSimulatedCamerasWithTheirRecords) {
    uint16_t count = 0;
    ASSERT_EQ(U3V_DiscoveryDevices(&count), GENCP_SUCCESS);
    ASSERT_GE(count, 2); // TARSEL_SIMULATE=usb3:2 (plus any real camera)
    int simulated = 0;
    for (uint16_t n = 1; n <= count; ++n) {
        U3V_DEVICE_INFO info;
        ASSERT_EQ(U3V_GetDeviceInfo(n, &info), GENCP_SUCCESS);
        // A real camera may stand anywhere in the list, so the expected names and serials follow
        // the running count of simulated cameras and not n.
        if (!info.simulated) continue;
        ++simulated;
        // The producer reads the three texts at fixed bytes of the record.
        const char* raw = reinterpret_cast<const char*>(&info);
        // The offsets are written out instead of using the member names, so a field added, resized
        // or repacked in U3V_DEVICE_INFO fails here before the producer reads the wrong bytes.
        EXPECT_EQ(std::string(raw + 8), "sim-usb3-" + std::to_string(simulated));
        EXPECT_EQ(std::string(raw + 85), "OVS-2448M Simulated");
        EXPECT_EQ(std::string(raw + 341), simulated == 1 ? "SIM00001" : "SIM00002");
    }
    EXPECT_EQ(simulated, 2);
    U3V_DEVICE_INFO info;
    EXPECT_EQ(U3V_GetDeviceInfo(0, &info), DS_STATUS_DEVICE_NOT_FOUND);
    EXPECT_EQ(U3V_GetDeviceInfo(static_cast<uint16_t>(count + 1), &info),
              DS_STATUS_DEVICE_NOT_FOUND);
}

// The forged handles are plain integers that point at no object, so the library has to recognise
// them without following them. Each kind of handle has its own refusal status: control, device and
// stream.
TEST(Handles, ForgedAndClosedHandlesAreRefused) {
    auto* forged = reinterpret_cast<U3V_HCONTROL>(0x1234);
    uint8_t b[4];
    EXPECT_EQ(U3V_ReadMem(forged, 0, 4, b), DS_STATUS_CONTROL_INTERFACE_NOT_OPEN);
    EXPECT_EQ(U3V_CloseDevice(reinterpret_cast<U3V_HDEVICE>(0x10)), DS_STATUS_INVALID_HANDLE);
    EXPECT_EQ(U3V_GetImage(nullptr, b, 10, nullptr), DS_STATUS_STREAM_INTERFACE_NOT_OPEN);
    EXPECT_EQ(U3V_OpenDevice("no-such-device", nullptr, nullptr, 0), GENCP_INVALID_PARAMETER);
}

// An unknown code gives a null pointer, not an empty string, so callers must test for it before
// printing. 0xC01E is the value just after the last 0xC0xx code checked here and must have no
// name.
TEST(StatusNames, CoverTheTables) {
    EXPECT_STREQ(U3V_StatusName(0xC018), "DS_STATUS_IMAGE_TIMEOUT");
    EXPECT_STREQ(U3V_StatusName(0xC001), "DS_STATUS_ERROR_USB_OPEN");
    EXPECT_STREQ(U3V_StatusName(0xC01D), "DS_STATUS_XML_UNZIP_ERROR");
    EXPECT_STREQ(U3V_StatusName(0x800B), "GENCP_MSG_TIMEOUT");
    EXPECT_STREQ(U3V_StatusName(0xA100), "U3V_STATUS_DATA_DISCARDED");
    EXPECT_EQ(U3V_StatusName(0x1234), nullptr);
    EXPECT_EQ(U3V_StatusName(0xC01E), nullptr);
}

using ControlTest = U3vFixture;

TEST_F(ControlTest, ReadsTheBootstrapAndFeatureRegisters) {
    char vendor[64] = {};
    ASSERT_EQ(U3V_ReadMem(control_, sim::abrm::ManufacturerName, 64, vendor), GENCP_SUCCESS);
    EXPECT_STREQ(vendor, "Orvane");
    uint32_t width = 0;
    // The fixture leaves the width at 2448, so reading back 640 proves that the write reached the
    // register.
    ASSERT_EQ(WriteU32(sim::reg::Width, 640), GENCP_SUCCESS);
    ASSERT_EQ(ReadU32(sim::reg::Width, width), GENCP_SUCCESS);
    EXPECT_EQ(width, 640u);
    // Device refusals come back as their GenCP status.
    EXPECT_EQ(WriteU32(sim::reg::Width, 641), GENCP_INVALID_PARAMETER);
    // These two refusals differ: the first register exists but takes no writes, the second address
    // holds no register at all.
    EXPECT_EQ(WriteU32(sim::reg::SensorWidth, 1), GENCP_WRITE_PROTECT);
    EXPECT_EQ(ReadU32(sim::kRegisterBase + 0xF00, width), GENCP_INVALID_ADDRESS);
}

TEST_F(ControlTest, LongTransfersAreSplitAtTheDeviceLimits) {
    // The loops below move fixed blocks of 512 and 8192 bytes with no handling of a remainder, so
    // kLutBytes has to be a multiple of 8192 or the last block would run past the vectors.
    std::vector<uint8_t> lut(sim::kLutBytes);
    // The pattern repeats every 251 bytes, which divides neither block size, so blocks stored or
    // returned in the wrong place show up: byte 0 holds 0, byte 512 holds 10 and byte 8192 holds
    // 160.
    for (size_t i = 0; i < lut.size(); ++i)
        lut[i] = static_cast<uint8_t>(i % 251);
    // A register write from the producer is at most 512 bytes; the library may also take longer
    // ones.
    for (size_t off = 0; off < lut.size(); off += 512)
        ASSERT_EQ(U3V_WriteMem(control_, sim::reg::LUTReg + off, 512, lut.data() + off),
                  GENCP_SUCCESS);
    // Taken after the writes, so that the difference below counts only the commands of the reads.
    uint64_t before = emulated_->CommandCount();
    std::vector<uint8_t> back(lut.size());
    for (size_t off = 0; off < back.size(); off += 8192)
        ASSERT_EQ(U3V_ReadMem(control_, sim::reg::LUTReg + off, 8192, back.data() + off),
                  GENCP_SUCCESS);
    EXPECT_EQ(back, lut);
    // One 8192-byte read takes at least nine commands, as eight acknowledges carry only 8 x 1012 =
    // 8096 bytes.
    EXPECT_GE(emulated_->CommandCount() - before, 16u); // 1012 data bytes per acknowledge
    EXPECT_LE(emulated_->LargestCommand(), u3v::emu::kMaxCommandTransfer);
}

// The pending acknowledge announces 800 ms, which covers the 500 ms the answer takes. A library
// that ignored the announced time would give up before the answer came.
TEST_F(ControlTest, PendingAcknowledgesExtendTheWait) {
    ControlFaults f;
    f.pendingAcks = 1;
    f.pendingTimeoutMs = 800;
    f.ackDelayMs = 500; // longer than the device's normal response time
    emulated_->SetControlFaults(f);
    uint32_t width = 0;
    EXPECT_EQ(ReadU32(sim::reg::Width, width), GENCP_SUCCESS);
    EXPECT_EQ(width, 2448u);
}

// One fault of the control channel and the status that a 4-byte read must return under it.
struct ControlFaultCase {
    const char* name;
    ControlFaults faults;
    U3V_STATUS expected;
};

class ControlFaultTest : public U3vFixture, public testing::WithParamInterface<ControlFaultCase> {};

// Each bad acknowledge gives its status, leaves the caller's bytes outside the read alone, and
// returns within the device's response time; the next transaction works again.
TEST_P(ControlFaultTest, GivesItsStatusAndRecovers) {
    emulated_->SetControlFaults(GetParam().faults);
    // The read targets bytes 4 to 7, which leaves four guard bytes on each side. The target bytes
    // themselves are not checked, since a failed read promises nothing about them.
    uint8_t buffer[12];
    std::memset(buffer, 0xCC, sizeof buffer);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(U3V_ReadMem(control_, sim::reg::Width, 4, buffer + 4), GetParam().expected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    for (int i : {0, 1, 2, 3, 8, 9, 10, 11})
        EXPECT_EQ(buffer[i], 0xCC) << "byte " << i;
    emulated_->SetControlFaults({});
    uint32_t width = 0;
    // A dropped acknowledge may still be queued behind; the device answers in order.
    U3V_STATUS s = ReadU32(sim::reg::Width, width);
    // One leftover acknowledge may spoil one transaction, so a single retry is allowed; a second
    // failure means the channel has not recovered.
    if (s != GENCP_SUCCESS) s = ReadU32(sim::reg::Width, width);
    EXPECT_EQ(s, GENCP_SUCCESS);
    EXPECT_EQ(width, 2448u);
}

// The pointer to member selects which fault to switch on while the others keep their defaults, so
// each case shows the effect of one fault alone.
ControlFaults Only(int ControlFaults::*field) {
    ControlFaults f;
    f.*field = 1;
    return f;
}

// A wrong acknowledge id, a short one and an oversize one share a status, while a wrong prefix and
// a wrong request id have their own. With a dropped acknowledge nothing arrives to be judged, so
// the wait ends as a timeout.
INSTANTIATE_TEST_SUITE_P(
    Faults, ControlFaultTest,
    testing::Values(
        ControlFaultCase{"WrongPrefix", Only(&ControlFaults::wrongPrefix),
                         DS_STATUS_WRONG_CONTROL_PREFIX},
        ControlFaultCase{"WrongAckId", Only(&ControlFaults::wrongAckId), DS_STATUS_WRONG_ACK},
        ControlFaultCase{"WrongRequestId", Only(&ControlFaults::wrongRequestId),
                         DS_STATUS_WRONG_REQUEST_ID},
        ControlFaultCase{"ShortAck", Only(&ControlFaults::shortAck), DS_STATUS_WRONG_ACK},
        ControlFaultCase{"OversizeAck", Only(&ControlFaults::oversizeAck), DS_STATUS_WRONG_ACK},
        ControlFaultCase{"DroppedAck", Only(&ControlFaults::dropAck), GENCP_MSG_TIMEOUT}),
    [](const auto& info) { return std::string(info.param.name); });

// The control handle outlives the disconnection: the second read uses it without reopening
// anything.
TEST_F(ControlTest, DisconnectedDeviceIsReported) {
    emulated_->SetConnected(false);
    uint32_t v;
    EXPECT_EQ(ReadU32(sim::reg::Width, v), DS_STATUS_DEVICE_NOT_FOUND);
    emulated_->SetConnected(true);
    EXPECT_EQ(ReadU32(sim::reg::Width, v), GENCP_SUCCESS);
}

// Asking for entry 0 gives the same text whether the device stores it plain or zipped, so the
// unpacking stays hidden from the caller. Entries count from 0, and index 2 lies past the two that
// exist.
TEST_F(ControlTest, ReadsThePlainAndTheZippedDescription) {
    const char* text = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(U3V_ReadXml(control_, &text, &length, 0), GENCP_SUCCESS);
    EXPECT_EQ(std::string_view(text, length), sim::Camera::Description());
    // The terminator sits just after the text and is not counted in length.
    EXPECT_EQ(text[length], '\0');
    emulated_->Camera().SetDescriptionOptions(Zipped());
    ASSERT_EQ(U3V_ReadXml(control_, &text, &length, 0), GENCP_SUCCESS);
    EXPECT_EQ(std::string_view(text, length), sim::Camera::Description());
    ASSERT_EQ(U3V_ReadXml(control_, &text, &length, 1), GENCP_SUCCESS); // the other entry: plain
    EXPECT_EQ(std::string_view(text, length), sim::Camera::Description());
    EXPECT_EQ(U3V_ReadXml(control_, &text, &length, 2), DS_STATUS_XML_READ_MEM_ERROR);
}

struct ManifestFaultCase {
    const char* name;
    sim::DescriptionOptions options;
    U3V_STATUS expected;
};

class ManifestFaultTest : public U3vFixture,
                          public testing::WithParamInterface<ManifestFaultCase> {};

// The good read comes first so that there is an earlier text for the failed read to damage.
// Nothing here frees that text: it belongs to the library.
TEST_P(ManifestFaultTest, GivesItsStatusAndKeepsThePreviousText) {
    const char* text = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(U3V_ReadXml(control_, &text, &length, 0), GENCP_SUCCESS);
    const char* good = text;
    uint32_t goodLength = length;
    emulated_->Camera().SetDescriptionOptions(GetParam().options);
    // Starts as null, so the check below holds whether a failed call clears the pointer or leaves
    // it alone, and fails if it hands out a partial text.
    const char* bad = nullptr;
    uint32_t badLength = 0;
    EXPECT_EQ(U3V_ReadXml(control_, &bad, &badLength, 0), GetParam().expected);
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(std::string_view(good, goodLength), sim::Camera::Description()); // still valid
}

// HugeSize also guards against cutting the size to 32 bits: the low 32 bits of 1ull << 40 are 0,
// so a truncated size would give the status of SizeZero instead.
INSTANTIATE_TEST_SUITE_P(
    Faults, ManifestFaultTest,
    testing::Values(
        ManifestFaultCase{"OutsideMemory", FileAt(0x7F000000), DS_STATUS_XML_READ_MEM_ERROR},
        ManifestFaultCase{"SizeBeyondTheFile", FileSize(1u << 21), DS_STATUS_XML_READ_MEM_ERROR},
        ManifestFaultCase{"HugeSize", FileSize(1ull << 40), DS_STATUS_XML_READ_MEM_ERROR},
        ManifestFaultCase{"SizeZero", FileSize(0), DS_STATUS_XML_SIZE_IS_0},
        ManifestFaultCase{"BrokenZip", Zipped(true), DS_STATUS_XML_UNZIP_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that never fails a transfer but answers the description read too slowly: the read as
// a whole stops at its bound with a message naming the device and the bound, the text read
// before stays valid, and the channel works again once the device answers normally (the late
// acknowledge it still sends is passed over).
struct SlowDescriptionCase {
    const char* name;
    ControlFaults faults;
};

// GoogleTest finds this by argument-dependent lookup. Without it a parameter would be printed as
// raw bytes, pointer value included.
void PrintTo(const SlowDescriptionCase& c, std::ostream* os) {
    *os << c.name;
}

std::mutex g_logMutex; // guards g_log
// Global because the log callback receives no context pointer through which a test could pass its
// own list.
std::vector<std::string> g_log;

// Copies the message into a string, so the entry does not depend on how long the caller's buffer
// lives.
void CaptureLog(uint32_t, const char* message) {
    std::lock_guard lock(g_logMutex);
    g_log.emplace_back(message);
}

// Opens the same camera a second time with a log callback, next to the fixture's own handles,
// which were opened without one. The base SetUp must run first because it fills info_ and resets
// the device.
class DescriptionBoundTest : public U3vFixture,
                             public testing::WithParamInterface<SlowDescriptionCase> {
protected:
    void SetUp() override {
        U3vFixture::SetUp();
        {
            // Both cases expect the same message for the same device, so an entry left from the
            // first would let the second pass without logging anything.
            std::lock_guard lock(g_logMutex);
            g_log.clear();
        }
        ASSERT_EQ(U3V_OpenDevice(info_.devicePath, &logged_, CaptureLog, U3V_LOG_ERROR),
                  GENCP_SUCCESS);
        ASSERT_EQ(U3V_OpenControl(logged_, &loggedControl_), GENCP_SUCCESS);
    }
    // Faults go first so that the closes meet a device that answers normally. The handles are
    // tested because SetUp may have stopped before opening them.
    void TearDown() override {
        emulated_->SetControlFaults({});
        if (loggedControl_) {
            EXPECT_EQ(U3V_CloseControl(loggedControl_), GENCP_SUCCESS);
        }
        if (logged_) {
            EXPECT_EQ(U3V_CloseDevice(logged_), GENCP_SUCCESS);
        }
        U3vFixture::TearDown();
    }
    U3V_HDEVICE logged_ = nullptr;
    U3V_HCONTROL loggedControl_ = nullptr;
};

TEST_P(DescriptionBoundTest, StopsAtTheBoundAndNamesTheDevice) {
    const char* good = nullptr;
    uint32_t goodLength = 0;
    // Runs before the bound is lowered and the faults are set, and yields the text that must
    // survive the abandoned read.
    ASSERT_EQ(U3V_ReadXml(loggedControl_, &good, &goodLength, 0), GENCP_SUCCESS);
    // Far below what the slow device needs for the whole file, far above one transaction.
    loggedControl_->SetDescriptionReadBound(400ms);
    emulated_->SetControlFaults(GetParam().faults);
    const char* text = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(U3V_ReadXml(loggedControl_, &text, &length, 0), GENCP_MSG_TIMEOUT);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(std::string_view(good, goodLength), sim::Camera::Description());
    {
        std::lock_guard lock(g_logMutex);
        // The whole message is compared, so a change to its wording in the library has to be made
        // here too. The 400 repeats the bound set above.
        const std::string expected =
            std::string(info_.devicePath) + ": description not read within 400 ms; open abandoned";
        EXPECT_NE(std::find(g_log.begin(), g_log.end(), expected), g_log.end())
            << "no \"" << expected << "\" among " << g_log.size() << " messages";
    }
    // The 400 ms bound stays in force for this last read, so a device without faults must deliver
    // the whole file within it.
    emulated_->SetControlFaults({});
    ASSERT_EQ(U3V_ReadXml(loggedControl_, &text, &length, 0), GENCP_SUCCESS);
    EXPECT_EQ(std::string_view(text, length), sim::Camera::Description());
}

// Here the time passes inside a single transaction, so the bound must also cut short a wait that
// is still being extended, not just be checked between commands.
ControlFaults PendingWithoutEnd() {
    ControlFaults f;
    f.pendingOnly = 1; // the first command of the read; the transaction alone would wait 10 s
    f.pendingTimeoutMs = 100;
    return f;
}
// Here no single wait is long, only their sum: 30 answers at 50 ms take about 1500 ms, and the 400
// ms are used up after about eight. A limit on each transaction alone would not catch this.
ControlFaults OneSlowAnswerAfterAnother() {
    ControlFaults f;
    f.pendingAcks = 1000; // every command; each one answered well inside its own limits
    f.pendingTimeoutMs = 1000;
    f.ackDelayMs = 50; // some 30 commands for the simulated camera's file
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    SlowDevices, DescriptionBoundTest,
    testing::Values(SlowDescriptionCase{"PendingWithoutEnd", PendingWithoutEnd()},
                    SlowDescriptionCase{"OneSlowAnswerAfterAnother", OneSlowAnswerAfterAnother()}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
