// G1Port over an in-test plug-in table: the description asked for twice, the device number, the
// register rule with this port's source name and lines, the handles released at destruction,
// commands of the GigE kind returning without waiting, and the plumbing of the optional entry
// points: stream statistics and FORCEIP with the device list rebuilt afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/hwdescriptor.h"
#include "core/device/hwdevicebase.h"
#include "core/ioDriver/hwportg1.h"
#include "core/system/hwsystem.h"
#include "genicam/exceptions.h"
#include "port_test_xml.h"
#include "tarsel.h"

namespace {

constexpr const char (&kXml)[sizeof kPortTestXml] = kPortTestXml;

constexpr uint64_t kTriggerAddress = 0x200;

// What the in-test plug-in does and what it saw.
struct Plugin {
    std::string text = kXml;
    size_t length = sizeof kXml - 1; // what the first HWGetXml reports
    char fill = '\0';                // what the plug-in writes after the text
    int copyStatus = 0;              // result of the second HWGetXml
    int readStatus = 0;
    int writeStatus = 0;
    bool commandDoneAfterRead = false; // the trigger register reads done once read after a write

    std::vector<int> opened;
    std::vector<bool> bufferWasNull;
    std::vector<size_t> sizesPassed;
    bool bufferWasZeroed = false;
    int closes = 0;
    void* closedDevice = nullptr;
    void* closedControl = nullptr;
    int triggerReadsAfterWrite = 0;
    std::map<uint64_t, std::vector<uint8_t>> memory;

    // Devices the plug-in's discovery reports, and FORCEIP.
    std::vector<std::string> names;
    int discoveries = 0;
    int forceIpStatus = 0;
    std::vector<std::vector<uint32_t>> forceIps; // index, ip, subnet, gateway
    std::string renamedAfterForceIp;             // the name the forced device gets
    std::vector<HwStream*> statisticsStreams;
};

Plugin* gPlugin = nullptr;
int gDevice, gControl;

int OpenDevice(int index, void** device, void** control) {
    gPlugin->opened.push_back(index);
    *device = &gDevice;
    *control = &gControl;
    return 0;
}

int DevClose(void* device, void* control) {
    ++gPlugin->closes;
    gPlugin->closedDevice = device;
    gPlugin->closedControl = control;
    return 0;
}

// The GigE form: the caller's buffer itself.
int GetXml(void*, void* xml, size_t* size) {
    auto* buffer = static_cast<char*>(xml);
    gPlugin->bufferWasNull.push_back(buffer == nullptr);
    gPlugin->sizesPassed.push_back(*size);
    if (!buffer || *size < gPlugin->length) {
        *size = gPlugin->length;
        return -1016;
    }
    bool zeroed = true;
    for (size_t i = 0; i < *size; ++i)
        zeroed = zeroed && buffer[i] == '\0';
    gPlugin->bufferWasZeroed = zeroed;
    std::memcpy(buffer, gPlugin->text.data(), std::min(gPlugin->length, gPlugin->text.size()));
    for (size_t i = gPlugin->length; i < *size; ++i)
        buffer[i] = gPlugin->fill;
    return gPlugin->copyStatus;
}

int ReadPort(void*, uint64_t address, void* buffer, size_t* length) {
    auto& bytes = gPlugin->memory[address];
    bytes.resize(*length);
    if (address == kTriggerAddress) {
        ++gPlugin->triggerReadsAfterWrite;
        if (gPlugin->commandDoneAfterRead) std::fill(bytes.begin(), bytes.end(), 0);
    }
    std::memcpy(buffer, bytes.data(), *length);
    return gPlugin->readStatus;
}

int WritePort(void*, uint64_t address, const void* buffer, size_t* length) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    gPlugin->memory[address].assign(in, in + *length);
    if (address == kTriggerAddress) gPlugin->triggerReadsAfterWrite = 0;
    return gPlugin->writeStatus;
}

int Discovery(int* count) {
    ++gPlugin->discoveries;
    *count = static_cast<int>(gPlugin->names.size());
    return 0;
}

int Describe(int index, char* text) {
    if (index < 0 || static_cast<size_t>(index) >= gPlugin->names.size()) return -1017;
    std::strcpy(text, gPlugin->names[static_cast<size_t>(index)].c_str());
    return 0;
}

int ForceIp(int index, uint32_t ip, uint32_t subnet, uint32_t gateway) {
    gPlugin->forceIps.push_back({static_cast<uint32_t>(index), ip, subnet, gateway});
    if (gPlugin->forceIpStatus == 0 && !gPlugin->renamedAfterForceIp.empty())
        gPlugin->names[static_cast<size_t>(index)] = gPlugin->renamedAfterForceIp;
    return gPlugin->forceIpStatus;
}

int Statistics(HwStream* stream, TarselStreamStatistics* statistics) {
    gPlugin->statisticsStreams.push_back(stream);
    *statistics = TarselStreamStatistics{1, 2, 3, 4, 5, 6, 7};
    return 0;
}

void FillTable(jx_calls& calls) {
    calls.HWDiscoveryDevices = Discovery;
    calls.HWEnsureGrabberServer = Describe;
    calls.HWOpenDevice = OpenDevice;
    calls.HWDevClose = DevClose;
    calls.HWGetXml = GetXml;
    calls.HWReadPort = ReadPort;
    calls.HWWritePort = WritePort;
}

class G1PortTest : public ::testing::Test {
protected:
    void SetUp() override {
        gPlugin = &plugin;
        FillTable(calls);
        entry.calls = &calls;
        entry.kind = tarsel::kKindEthcam;
        entry.portClass = TARSEL_PORT_GIGE;
        entry.name = "G1Cam SN1;0";
    }
    void TearDown() override {
        device.reset();
        gPlugin = nullptr;
    }
    int Open() {
        device.reset(tarsel::NewDevice(tarsel::PortType::G1, entry, nullptr, nullptr));
        if (!device) return -1;
        return device->Open();
    }
    tarsel::HwDeviceBase& Base() { return dynamic_cast<tarsel::HwDeviceBase&>(*device); }
    tarsel::G1Port* Port() { return dynamic_cast<tarsel::G1Port*>(Base().Port()); }
    HwFeature* Feature(const char* name) {
        HwFeature* feature = nullptr;
        EXPECT_EQ(GetFeature(device.get(), &feature, name), 0) << name;
        return feature;
    }

    Plugin plugin;
    jx_calls calls{};
    tarsel::HwDescriptor entry;
    std::unique_ptr<HwDevice> device;
};

TEST_F(G1PortTest, TheDescriptionIsAskedForTwice) {
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(plugin.bufferWasNull, (std::vector<bool>{true, false}));
    // The second call gets a zeroed buffer of length + 1 bytes, and is told so.
    ASSERT_EQ(plugin.sizesPassed.size(), 2u);
    EXPECT_EQ(plugin.sizesPassed[1], plugin.length + 1);
    EXPECT_TRUE(plugin.bufferWasZeroed);
    EXPECT_EQ(Base().Xml(), kXml);
}

// The plug-in need not terminate the text: the copy ends at the length it reported.
TEST_F(G1PortTest, AnUnterminatedDescriptionEndsAtItsLength) {
    plugin.fill = 'X';
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Base().Xml(), kXml);
}

TEST_F(G1PortTest, TheDeviceNumberIsTheLowByteOfTheIndex) {
    for (const int index : {0, 3, 258}) {
        SCOPED_TRACE(index);
        plugin.opened.clear();
        entry.index = index;
        ASSERT_EQ(Open(), 0);
        ASSERT_NE(Port(), nullptr);
        EXPECT_EQ(Port()->DeviceNumber(), static_cast<uint8_t>(index % 256));
        EXPECT_EQ(plugin.opened, std::vector<int>{index}) << "the plug-in gets the index itself";
        device.reset();
    }
}

TEST_F(G1PortTest, NoDescriptionNoDevice) {
    const struct {
        const char* name;
        size_t length;
        int copyStatus;
    } cases[] = {{"no length", 0, 0}, {"copy failed", sizeof kXml - 1, -1003}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plugin = Plugin{};
        plugin.length = c.length;
        plugin.copyStatus = c.copyStatus;
        EXPECT_NE(Open(), 0);
        device.reset();
        EXPECT_EQ(plugin.closes, 1) << "the plug-in's handles are released even so";
    }
}

TEST_F(G1PortTest, DestructionReleasesBothHandles) {
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(plugin.closes, 0);
    device.reset();
    EXPECT_EQ(plugin.closes, 1);
    EXPECT_EQ(plugin.closedDevice, &gDevice);
    EXPECT_EQ(plugin.closedControl, &gControl);
}

TEST_F(G1PortTest, RegisterFailuresNameThisPort) {
    ASSERT_EQ(Open(), 0);
    uint8_t bytes[8] = {};
    plugin.readStatus = 0x8003;
    try {
        Port()->Read(bytes, 0x100, 4);
        FAIL() << "no error";
    } catch (const genicam::RuntimeException& e) {
        EXPECT_EQ(e.GetDescription(),
                  "Unable to perform read register at address 0x100 with length 4");
        EXPECT_EQ(e.GetSourceFileName(), "ioDriver\\hwportg1");
        EXPECT_EQ(e.GetSourceLine(), 99u);
    }
    plugin.writeStatus = 0x8004;
    try {
        Port()->Write(bytes, 0x1234, 8);
        FAIL() << "no error";
    } catch (const genicam::RuntimeException& e) {
        EXPECT_EQ(e.GetDescription(),
                  "Unable to perform write register at address 0x1234 with length 8");
        EXPECT_EQ(e.GetSourceFileName(), "ioDriver\\hwportg1");
        EXPECT_EQ(e.GetSourceLine(), 114u);
    }
}

TEST_F(G1PortTest, FeatureAccessGoesThroughThePlugin) {
    plugin.memory[0x100] = {0x00, 0x00, 0x02, 0x80};
    ASSERT_EQ(Open(), 0);
    int type = 0;
    int64_t value = 0;
    size_t size = sizeof value;
    ASSERT_EQ(GetPropertyInfo(Feature("Width"), 6, &type, &value, &size), 0);
    EXPECT_EQ(value, 640);
    value = 1234;
    ASSERT_EQ(SetPropertyInfo(Feature("Width"), 6, &value, &size), 0);
    EXPECT_EQ(plugin.memory[0x100], (std::vector<uint8_t>{0x00, 0x00, 0x04, 0xD2}));
}

// The camera reports completion itself: the trigger register never reads done here, and the
// command still returns success (a wait would end in a time-out) without asking.
TEST_F(G1PortTest, CommandsOfTheGigEKindDoNotWait) {
    ASSERT_EQ(Open(), 0);
    int64_t value = 1;
    size_t size = sizeof value;
    EXPECT_EQ(SetPropertyInfo(Feature("Trigger"), 6, &value, &size), 0);
    EXPECT_EQ(plugin.memory[kTriggerAddress], (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(plugin.triggerReadsAfterWrite, 0);
}

// The same device under another kind asks until the command is done.
TEST_F(G1PortTest, CommandsOfOtherKindsWaitForCompletion) {
    entry.kind = 0x4000;
    plugin.commandDoneAfterRead = true;
    ASSERT_EQ(Open(), 0);
    int64_t value = 1;
    size_t size = sizeof value;
    EXPECT_EQ(SetPropertyInfo(Feature("Trigger"), 6, &value, &size), 0);
    EXPECT_GE(plugin.triggerReadsAfterWrite, 1);
}

// --- stream statistics ------------------------------------------------------------------------

TEST_F(G1PortTest, StatisticsComeFromTheStreamsPlugin) {
    tarsel::HwOptionalCalls optional;
    ASSERT_EQ(Open(), 0);
    HwStream* stream = StreamNew(nullptr, nullptr, device.get());
    ASSERT_NE(stream, nullptr);
    TarselStreamStatistics s{};
    EXPECT_EQ(StreamGetStatistics(stream, &s), -1003) << "a plug-in without statistics";
    StreamDelete(stream);

    optional.HWDSGetStatistics = Statistics;
    entry.optional = &optional;
    stream = StreamNew(nullptr, nullptr, device.get());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(StreamGetStatistics(stream, &s), 0);
    EXPECT_EQ(plugin.statisticsStreams, std::vector<HwStream*>{stream}) << "the stream handle";
    EXPECT_EQ(s.completed, 1u);
    EXPECT_EQ(s.incomplete, 2u);
    EXPECT_EQ(s.resendRequests, 3u);
    EXPECT_EQ(s.resentPackets, 4u);
    EXPECT_EQ(s.lostPackets, 5u);
    EXPECT_EQ(s.overruns, 6u);
    EXPECT_EQ(s.lostFrames, 7u);
    EXPECT_EQ(StreamGetStatistics(stream, nullptr), -1002);
    EXPECT_EQ(StreamGetStatistics(nullptr, &s), -1002);
    StreamDelete(stream);
}

// --- FORCEIP and the rebuilt device list ------------------------------------------------------

// The system's device list with two rows bound to in-test tables: usbcam with one camera and
// ethcam with the cameras of `plugin.names`.
class ForceIpTest : public ::testing::Test {
protected:
    void SetUp() override {
        gPlugin = &plugin;
        plugin.names = {"G1Cam SN1 (needs Force IP);0", "G1Cam SN2;1"};
        auto& rows = tarsel::System().producers();
        usbRow = &rows[2];
        gigeRow = &rows[9];
        ASSERT_STREQ(usbRow->fileName, "usbcam.cti");
        ASSERT_STREQ(gigeRow->fileName, "ethcam.cti");
        FillTable(*reinterpret_cast<jx_calls*>(gigeRow->table));
        gigeRow->optional.HWForceIp = ForceIp;
        reinterpret_cast<jx_calls*>(usbRow->table)->HWDiscoveryDevices = [](int* count) {
            *count = 1;
            return 0;
        };
        reinterpret_cast<jx_calls*>(usbRow->table)->HWEnsureGrabberServer = [](int, char* text) {
            std::strcpy(text, "U3Cam;1");
            return 0;
        };
        // Filled as discovery fills it: the GigE row after the USB3 row, whatever the order of
        // the calls.
        ASSERT_EQ(tarsel::System().RebuildRow(gigeRow->table), 0);
        ASSERT_EQ(tarsel::System().RebuildRow(usbRow->table), 0);
        plugin.discoveries = 0;
    }
    void TearDown() override {
        device.reset();
        tarsel::DeviceList& list = tarsel::System().devices();
        list.deleteAll();
        list.clear();
        for (tarsel::ProducerEntry* row : {usbRow, gigeRow}) {
            std::fill(row->table, row->table + row->tableSize, nullptr);
            row->optional = {};
        }
        gPlugin = nullptr;
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const tarsel::HwDescriptor* d : tarsel::System().devices())
            names.push_back(d->name);
        return names;
    }

    Plugin plugin;
    tarsel::ProducerEntry* usbRow = nullptr;
    tarsel::ProducerEntry* gigeRow = nullptr;
    std::unique_ptr<HwDevice> device;
};

TEST_F(ForceIpTest, TheRebuildKeepsTheTableOrder) {
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"U3Cam;1", "G1Cam SN1 (needs Force IP);0", "G1Cam SN2;1"}));
    const tarsel::DeviceList& list = tarsel::System().devices();
    EXPECT_EQ(list.at(0)->optional, &usbRow->optional);
    EXPECT_EQ(list.at(1)->portClass, TARSEL_PORT_GIGE);
    EXPECT_EQ(list.at(1)->kind, tarsel::kKindEthcam);
    EXPECT_EQ(list.at(2)->index, 1);
}

TEST_F(ForceIpTest, TheCameraGetsItsAddressAndTheListIsRebuilt) {
    plugin.renamedAfterForceIp = "G1Cam SN1;0";
    tarsel::HwDescriptor* usb = tarsel::System().devices().at(0);
    tarsel::HwDescriptor* before = tarsel::System().devices().at(1);
    EXPECT_EQ(DeviceForceIp(1, "192.168.1.10", "255.255.255.0", "192.168.1.1"), 0);
    ASSERT_EQ(plugin.forceIps.size(), 1u);
    EXPECT_EQ(plugin.forceIps[0], (std::vector<uint32_t>{0, 0xC0A8010A, 0xFFFFFF00, 0xC0A80101}))
        << "the producer's index and host-order addresses";
    EXPECT_EQ(plugin.discoveries, 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"U3Cam;1", "G1Cam SN1;0", "G1Cam SN2;1"}));
    EXPECT_EQ(tarsel::System().devices().at(0), usb) << "other rows are left alone";
    // An entry a caller looked at before stays readable.
    EXPECT_EQ(before->name, "G1Cam SN1 (needs Force IP);0");
    // No gateway.
    EXPECT_EQ(DeviceForceIp(2, "10.0.0.2", "255.0.0.0", ""), 0);
    EXPECT_EQ(DeviceForceIp(2, "10.0.0.2", "255.0.0.0", nullptr), 0);
    EXPECT_EQ(plugin.forceIps[2], (std::vector<uint32_t>{1, 0x0A000002, 0xFF000000, 0}));
}

TEST_F(ForceIpTest, ACameraThatDoesNotAnswerChangesNothing) {
    plugin.forceIpStatus = -1011;
    tarsel::HwDescriptor* before = tarsel::System().devices().at(1);
    EXPECT_EQ(DeviceForceIp(1, "192.168.1.10", "255.255.255.0", ""), -1011);
    EXPECT_EQ(plugin.discoveries, 0);
    EXPECT_EQ(tarsel::System().devices().at(1), before);
}

TEST_F(ForceIpTest, OnlyGigEEntriesOfTheListTakeIt) {
    EXPECT_EQ(DeviceForceIp(-1, "10.0.0.2", "255.0.0.0", ""), -1017);
    EXPECT_EQ(DeviceForceIp(3, "10.0.0.2", "255.0.0.0", ""), -1017);
    EXPECT_EQ(DeviceForceIp(0, "10.0.0.2", "255.0.0.0", ""), -1003) << "a USB3 camera";
    gigeRow->optional.HWForceIp = nullptr;
    EXPECT_EQ(DeviceForceIp(1, "10.0.0.2", "255.0.0.0", ""), -1003) << "a plug-in without it";
    EXPECT_TRUE(plugin.forceIps.empty());
}

TEST_F(ForceIpTest, AddressesParseStrictly) {
    const struct {
        const char* ip;
        const char* subnet;
        const char* gateway;
    } cases[] = {
        {"192.168.1", "255.255.255.0", ""},  {"192.168.1.1.1", "255.255.255.0", ""},
        {"256.1.1.1", "255.255.255.0", ""},  {"1.2.3.04", "255.255.255.0", ""},
        {"1.2.3.4 ", "255.255.255.0", ""},   {" 1.2.3.4", "255.255.255.0", ""},
        {"1.2.3.+4", "255.255.255.0", ""},   {"1.2.3.-4", "255.255.255.0", ""},
        {"1..3.4", "255.255.255.0", ""},     {"1.2.3.", "255.255.255.0", ""},
        {"a.b.c.d", "255.255.255.0", ""},    {"0x1.2.3.4", "255.255.255.0", ""},
        {"1.2.3.1000", "255.255.255.0", ""}, {"", "255.255.255.0", ""},
        {nullptr, "255.255.255.0", ""},      {"1.2.3.4", nullptr, ""},
        {"1.2.3.4", "255.255.255", ""},      {"1.2.3.4", "255.255.255.0", "1.2.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ip ? c.ip : "(null)") + " / " +
                     (c.subnet ? c.subnet : "(null)") + " / " + c.gateway);
        EXPECT_EQ(DeviceForceIp(1, c.ip, c.subnet, c.gateway), -1009);
    }
    EXPECT_TRUE(plugin.forceIps.empty());
    EXPECT_EQ(DeviceForceIp(1, "0.0.0.0", "255.255.255.255", "10.0.0.0"), 0) << "bounds parse";
    EXPECT_EQ(plugin.forceIps[0], (std::vector<uint32_t>{0, 0, 0xFFFFFFFF, 0x0A000000}));
}

// An open device keeps its entry through a rebuild and goes on working; its own camera cannot
// be given another address under it.
TEST_F(ForceIpTest, OpenDevicesKeepTheirEntries) {
    HwDevice* opened = nullptr;
    ASSERT_EQ(DeviceOpen(&opened, nullptr, nullptr, "G1Cam SN2;1"), 0);
    device.reset(opened);
    tarsel::HwDescriptor* held = tarsel::System().devices().at(2);
    ASSERT_EQ(&device->Descriptor(), held);
    EXPECT_EQ(DeviceForceIp(2, "10.0.0.2", "255.0.0.0", ""), -1004);
    EXPECT_TRUE(plugin.forceIps.empty());

    plugin.renamedAfterForceIp = "G1Cam SN1;0";
    EXPECT_EQ(DeviceForceIp(1, "10.0.0.3", "255.0.0.0", ""), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"U3Cam;1", "G1Cam SN1;0", "G1Cam SN2;1"}));
    EXPECT_EQ(tarsel::System().devices().at(2), held);
    HwFeature* width = nullptr;
    ASSERT_EQ(GetFeature(device.get(), &width, "Width"), 0);
    int64_t value = 256;
    size_t size = sizeof value;
    EXPECT_EQ(SetPropertyInfo(width, 6, &value, &size), 0);
    EXPECT_EQ(plugin.memory[0x100], (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x00}));

    // Once closed, the entry is an ordinary one again.
    device.reset();
    EXPECT_EQ(DeviceForceIp(2, "10.0.0.2", "255.0.0.0", ""), 0);
}

} // namespace
