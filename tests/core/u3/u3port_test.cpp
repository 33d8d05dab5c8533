// U3Port over an in-test plug-in table: how the description is taken (by the plug-in's own
// pointer, or into a buffer of size + 1), the register rule with this port's source name and
// lines, a port without a control channel, the handles released at destruction, and commands
// of the USB3 kind returning without waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/device/hwdevicebase.h"
#include "core/ioDriver/hwportu3.h"
#include "core/base/hwdescriptor.h"
#include "genicam/exceptions.h"
#include "port_test_xml.h"
#include "tarsel.h"

namespace {

constexpr const char (&kXml)[sizeof kPortTestXml] = kPortTestXml;

// What the in-test plug-in does and what it saw.
struct Plugin {
    bool byPointer = true;
    std::string text = kXml;       // what it hands out or copies
    size_t size = sizeof kXml - 1; // the size it reports
    bool nullControl = false;
    int readStatus = 0;
    int writeStatus = 0;

    int xmlCalls = 0;
    std::vector<bool> targetWasNull;
    bool bufferHadRoom = false; // the second call's buffer held size + 1 zero bytes
    int closes = 0;
    void* closedDevice = nullptr;
    void* closedControl = nullptr;
    int reads = 0;
    int writes = 0;
    std::map<uint64_t, std::vector<uint8_t>> memory;
};

Plugin* gPlugin = nullptr;
int gDevice, gControl;

int OpenDevice(int, void** device, void** control) {
    *device = &gDevice;
    *control = gPlugin->nullControl ? nullptr : &gControl;
    return 0;
}

int DevClose(void* device, void* control) {
    ++gPlugin->closes;
    gPlugin->closedDevice = device;
    gPlugin->closedControl = control;
    return 0;
}

int GetXml(void*, void* xml, size_t* size) {
    ++gPlugin->xmlCalls;
    char** target = static_cast<char**>(xml);
    gPlugin->targetWasNull.push_back(*target == nullptr);
    if (gPlugin->byPointer) {
        *target = gPlugin->text.data();
        *size = gPlugin->size;
        return 0;
    }
    if (!*target) {
        *size = gPlugin->size;
        return -1016;
    }
    // The room the port promised: size bytes and one more, all zero.
    bool room = true;
    for (size_t i = 0; i <= *size; ++i)
        room = room && (*target)[i] == '\0';
    gPlugin->bufferHadRoom = room;
    std::memcpy(*target, gPlugin->text.data(), std::min(*size, gPlugin->text.size()));
    return 0;
}

int ReadPort(void*, uint64_t address, void* buffer, size_t* length) {
    ++gPlugin->reads;
    auto& bytes = gPlugin->memory[address];
    bytes.resize(*length);
    std::memcpy(buffer, bytes.data(), *length);
    return gPlugin->readStatus;
}

int WritePort(void*, uint64_t address, const void* buffer, size_t* length) {
    ++gPlugin->writes;
    const auto* in = static_cast<const uint8_t*>(buffer);
    gPlugin->memory[address].assign(in, in + *length);
    return gPlugin->writeStatus;
}

jx_calls Table() {
    jx_calls calls{};
    calls.HWOpenDevice = OpenDevice;
    calls.HWDevClose = DevClose;
    calls.HWGetXml = GetXml;
    calls.HWReadPort = ReadPort;
    calls.HWWritePort = WritePort;
    return calls;
}

class U3PortTest : public ::testing::Test {
protected:
    void SetUp() override {
        gPlugin = &plugin;
        entry.calls = &calls;
        entry.kind = tarsel::kKindUsbcam;
        entry.portClass = TARSEL_PORT_USB3;
        entry.name = "U3Cam;1";
    }
    void TearDown() override {
        device.reset();
        gPlugin = nullptr;
    }
    int Open() {
        device.reset(tarsel::NewDevice(tarsel::PortType::U3, entry, nullptr, nullptr));
        if (!device) return -1;
        return device->Open();
    }
    tarsel::HwDeviceBase& Base() { return dynamic_cast<tarsel::HwDeviceBase&>(*device); }

    Plugin plugin;
    jx_calls calls = Table();
    tarsel::HwDescriptor entry;
    std::unique_ptr<HwDevice> device;
};

TEST_F(U3PortTest, ADescriptionHandedOutByPointerIsReadOnce) {
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(plugin.xmlCalls, 1);
    EXPECT_EQ(plugin.targetWasNull, std::vector<bool>{true});
    EXPECT_EQ(Base().Xml(), kXml);
}

TEST_F(U3PortTest, ADescriptionCopiedByThePluginGetsABufferOfSizePlusOne) {
    plugin.byPointer = false;
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(plugin.xmlCalls, 2);
    EXPECT_EQ(plugin.targetWasNull, (std::vector<bool>{true, false}));
    EXPECT_TRUE(plugin.bufferHadRoom);
    EXPECT_EQ(Base().Xml(), kXml);
}

// The plug-in's text need not end at `size`: the copy ends there.
TEST_F(U3PortTest, TheDescriptionEndsAtItsSize) {
    for (bool byPointer : {true, false}) {
        SCOPED_TRACE(byPointer);
        plugin = Plugin{};
        plugin.byPointer = byPointer;
        plugin.text = std::string(kXml) + "<trailing bytes that are not XML";
        ASSERT_EQ(Open(), 0);
        EXPECT_EQ(Base().Xml(), kXml);
        device.reset();
    }
}

TEST_F(U3PortTest, NoDescriptionNoDevice) {
    plugin.size = 0;
    EXPECT_NE(Open(), 0);
    device.reset();
    // The plug-in's handles are released even so.
    EXPECT_EQ(plugin.closes, 1);
}

TEST_F(U3PortTest, DestructionReleasesBothHandles) {
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(plugin.closes, 0);
    device.reset();
    EXPECT_EQ(plugin.closes, 1);
    EXPECT_EQ(plugin.closedDevice, &gDevice);
    EXPECT_EQ(plugin.closedControl, &gControl);
}

TEST_F(U3PortTest, RegisterFailuresNameThisPort) {
    ASSERT_EQ(Open(), 0);
    tarsel::HwPort* port = Base().Port();
    ASSERT_NE(port, nullptr);
    uint8_t bytes[4] = {};
    plugin.readStatus = 0xC01A;
    try {
        port->Read(bytes, 0x100, 4);
        FAIL() << "no error";
    } catch (const genicam::RuntimeException& e) {
        EXPECT_EQ(e.GetDescription(),
                  "Unable to perform read register at address 0x100 with length 4");
        EXPECT_EQ(e.GetSourceFileName(), "ioDriver\\hwportu3");
        EXPECT_EQ(e.GetSourceLine(), 95u);
    }
    plugin.writeStatus = 0x8004;
    try {
        port->Write(bytes, 0x200, 4);
        FAIL() << "no error";
    } catch (const genicam::RuntimeException& e) {
        EXPECT_EQ(e.GetDescription(),
                  "Unable to perform write register at address 0x200 with length 4");
        EXPECT_EQ(e.GetSourceFileName(), "ioDriver\\hwportu3");
        EXPECT_EQ(e.GetSourceLine(), 110u);
    }
}

TEST_F(U3PortTest, FeatureAccessGoesThroughThePlugin) {
    plugin.memory[0x100] = {0x00, 0x00, 0x00, 0x40};
    ASSERT_EQ(Open(), 0);
    HwFeature* width = nullptr;
    ASSERT_EQ(GetFeature(device.get(), &width, "Width"), 0);
    int type = 0;
    int64_t value = 0;
    size_t size = sizeof value;
    ASSERT_EQ(GetPropertyInfo(width, 6, &type, &value, &size), 0);
    EXPECT_EQ(value, 64);
    value = 1234;
    ASSERT_EQ(SetPropertyInfo(width, 6, &value, &size), 0);
    EXPECT_EQ(plugin.memory[0x100], (std::vector<uint8_t>{0x00, 0x00, 0x04, 0xD2}));
}

TEST_F(U3PortTest, APortWithoutControlChannelTouchesNothing) {
    plugin.nullControl = true;
    tarsel::U3Port port(&calls);
    uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_NO_THROW(port.Read(bytes, 0x100, 4));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(4, 0));
    EXPECT_NO_THROW(port.Write(bytes, 0x100, 4));
    EXPECT_EQ(plugin.reads, 0);
    EXPECT_EQ(plugin.writes, 0);
}

// The camera reports completion itself: the command register keeps reading "not done" here,
// and still the command returns at once.
TEST_F(U3PortTest, CommandsOfTheUsb3KindDoNotWait) {
    ASSERT_EQ(Open(), 0);
    HwFeature* trigger = nullptr;
    ASSERT_EQ(GetFeature(device.get(), &trigger, "Trigger"), 0);
    int64_t value = 1;
    size_t size = sizeof value;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SetPropertyInfo(trigger, 6, &value, &size), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(plugin.memory[0x200], (std::vector<uint8_t>{0, 0, 0, 1}));
}

} // namespace
