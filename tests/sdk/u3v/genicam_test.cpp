// The whole control path a producer uses: the description read through the manifest, loaded
// into our engine, and every feature reached through U3V register access.
#include "fixture.h"

#include "genicam/genapi.h"
#include "genicam/walk.h"

#include <cstring>

namespace {

// The port a USB3 producer gives the node map: register access over the control channel.
class U3vPort : public genicam::IPort {
public:
    explicit U3vPort(U3V_HCONTROL control) : control_(control) {}
    void Read(void* buffer, int64_t address, int64_t length) override {
        auto* out = static_cast<uint8_t*>(buffer);
        for (int64_t done = 0; done < length; done += 512) {
            auto n = static_cast<uint16_t>(std::min<int64_t>(512, length - done));
            U3V_STATUS s =
                U3V_ReadMem(control_, static_cast<uint64_t>(address + done), n, out + done);
            if (s != GENCP_SUCCESS)
                genicam::Throw<genicam::RuntimeException>("read failed: " +
                                                          std::string(U3V_StatusName(s)));
        }
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        auto* in = static_cast<const uint8_t*>(buffer);
        for (int64_t done = 0; done < length; done += 512) {
            auto n = static_cast<uint16_t>(std::min<int64_t>(512, length - done));
            U3V_STATUS s =
                U3V_WriteMem(control_, static_cast<uint64_t>(address + done), n, in + done);
            if (s != GENCP_SUCCESS)
                genicam::Throw<genicam::RuntimeException>("write failed: " +
                                                          std::string(U3V_StatusName(s)));
        }
    }
    genicam::EAccessMode GetAccessMode() const override { return genicam::RW; }

private:
    U3V_HCONTROL control_;
};

class GenicamTest : public U3vFixture {
protected:
    void SetUp() override {
        U3vFixture::SetUp();
        if (HasFatalFailure()) return;
        const char* text = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(U3V_ReadXml(control_, &text, &length, 0), GENCP_SUCCESS);
        ASSERT_NO_THROW(map_.LoadFromXml(std::string_view(text, length)));
        port_ = U3vPort(control_);
        ASSERT_TRUE(map_.Connect(&port_));
    }
    void TearDown() override {
        map_.Destroy();
        U3vFixture::TearDown();
    }
    U3vPort port_{nullptr};
    genicam::NodeMapRef map_;
};

TEST_F(GenicamTest, EveryFeatureCanBeVisitedAndRead) {
    std::vector<std::string> lines;
    bool ok = false;
    ASSERT_NO_THROW(
        ok = genicam::WalkFeatures(*map_.GetNodeMap(), [&](int depth, genicam::INode* node) {
            lines.push_back(genicam::WalkLine(depth, node));
        }));
    EXPECT_TRUE(ok);
    EXPECT_GE(lines.size(), 50u);
    auto* vendor = map_.Get<genicam::IString>("DeviceVendorName");
    ASSERT_NE(vendor, nullptr);
    EXPECT_EQ(vendor->GetValue(), "Orvane");
    auto* temperature = map_.Get<genicam::IInteger>("DeviceTemperature");
    ASSERT_NE(temperature, nullptr);
    EXPECT_GE(temperature->GetValue(), 38);
}

TEST_F(GenicamTest, FeaturesDriveTheCamera) {
    auto* width = map_.Get<genicam::IInteger>("Width");
    auto* offsetX = map_.Get<genicam::IInteger>("OffsetX");
    auto* payload = map_.Get<genicam::IInteger>("PayloadSize");
    auto* format = map_.Get<genicam::IEnumeration>("PixelFormat");
    auto* exposure = map_.Get<genicam::IFloat>("ExposureTime");
    auto* locked = map_.Get<genicam::IInteger>("TLParamsLocked");
    auto* start = map_.Get<genicam::ICommand>("AcquisitionStart");
    auto* stop = map_.Get<genicam::ICommand>("AcquisitionStop");
    auto* lut = map_.Get<genicam::IRegister>("LUTReg");
    ASSERT_TRUE(width && offsetX && payload && format && exposure && locked && start && stop &&
                lut);

    EXPECT_EQ(width->GetInc(), 8);
    width->SetValue(1024);
    offsetX->SetValue(64);
    EXPECT_EQ(width->GetMax(), 2448 - 64); // follows the offset
    format->FromString("Mono12");
    EXPECT_EQ(payload->GetValue(), 1024 * 2048 * 2);
    exposure->SetValue(1234.5);
    EXPECT_DOUBLE_EQ(exposure->GetValue(), 1234.5);
    EXPECT_THROW(width->SetValue(1025), genicam::GenericException);

    locked->SetValue(1);
    EXPECT_FALSE(genicam::IsWritable(width));
    start->Execute();
    EXPECT_TRUE(emulated_->Camera().Acquiring());
    stop->Execute();
    locked->SetValue(0);
    EXPECT_TRUE(genicam::IsWritable(width));

    EXPECT_EQ(lut->GetLength(), 16384);
    std::vector<uint8_t> table(16384);
    lut->Get(table.data(), 16384);
    EXPECT_EQ(table[4 * 7], 7); // identity table, little-endian entries
}

} // namespace
