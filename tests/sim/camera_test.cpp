#include "sim/camera.h"
#include "sim/pixel_formats.h"
#include "sim/registers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;
using sim::MemStatus;
namespace reg = sim::reg;

class CameraTest : public testing::Test {
protected:
    uint64_t ReadInt(uint64_t address, size_t n = 4) {
        uint8_t b[8] = {};
        EXPECT_EQ(camera_.Read(address, std::span(b, n)), MemStatus::Ok);
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v |= uint64_t{b[i]} << (8 * i);
        return v;
    }
    MemStatus WriteInt(uint64_t address, uint64_t value, size_t n = 4) {
        uint8_t b[8];
        for (size_t i = 0; i < n; ++i)
            b[i] = static_cast<uint8_t>(value >> (8 * i));
        return camera_.Write(address, std::span<const uint8_t>(b, n));
    }
    uint32_t ReadBE(uint64_t address) {
        uint8_t b[4];
        EXPECT_EQ(camera_.Read(address, b), MemStatus::Ok);
        return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    }
    MemStatus WriteBytes(uint64_t address, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> v(bytes);
        return camera_.Write(address, v);
    }
    sim::Camera camera_{0};
};

TEST_F(CameraTest, PayloadFollowsSizeAndFormat) {
    EXPECT_EQ(WriteInt(reg::Width, 640), MemStatus::Ok);
    EXPECT_EQ(WriteInt(reg::Height, 480), MemStatus::Ok);
    EXPECT_EQ(ReadInt(reg::PayloadSize), 640u * 480u);
    EXPECT_EQ(WriteInt(reg::PixelFormat, sim::pfnc::Mono12), MemStatus::Ok);
    EXPECT_EQ(ReadInt(reg::PayloadSize), 640u * 480u * 2u);
    EXPECT_EQ(camera_.CurrentSource()->PayloadSize(), 640u * 480u * 2u);
    EXPECT_EQ(ReadInt(reg::ColorType), 1u);
    EXPECT_EQ(WriteInt(reg::PixelFormat, sim::pfnc::BayerGB8), MemStatus::Ok);
    EXPECT_EQ(ReadInt(reg::ColorType), 47u);
}

struct BadWrite {
    const char* what;
    uint64_t address;
    uint64_t value;
    MemStatus expected;
};

class CameraBadWriteTest : public CameraTest, public testing::WithParamInterface<BadWrite> {};

TEST_P(CameraBadWriteTest, IsRefusedAndChangesNothing) {
    const auto& p = GetParam();
    uint64_t before = ReadInt(p.address);
    EXPECT_EQ(WriteInt(p.address, p.value), p.expected) << p.what;
    EXPECT_EQ(ReadInt(p.address), before) << p.what;
}

INSTANTIATE_TEST_SUITE_P(
    Values, CameraBadWriteTest,
    testing::Values(
        BadWrite{"width not a step", reg::Width, 641, MemStatus::InvalidParameter},
        BadWrite{"width beyond the sensor", reg::Width, 4096, MemStatus::InvalidParameter},
        BadWrite{"width too small", reg::Width, 8, MemStatus::InvalidParameter},
        BadWrite{"odd height", reg::Height, 479, MemStatus::InvalidParameter},
        BadWrite{"offset pushes past the sensor", reg::OffsetX, 8, MemStatus::InvalidParameter},
        BadWrite{"unknown pixel format", reg::PixelFormat, 0x02180015, MemStatus::InvalidParameter},
        BadWrite{"gain out of range", reg::Gain, 16, MemStatus::InvalidParameter},
        BadWrite{"read-only sensor width", reg::SensorWidth, 100, MemStatus::WriteProtect},
        BadWrite{"read-only payload", reg::PayloadSize, 100, MemStatus::WriteProtect}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(CameraTest, AccessOutsideRegistersIsRefused) {
    uint8_t b[8];
    EXPECT_EQ(camera_.Read(reg::Width + 2, std::span(b, 4)),
              MemStatus::InvalidAddress); // straddles two
    EXPECT_EQ(camera_.Read(sim::kRegisterBase + 0x0F00, std::span(b, 4)),
              MemStatus::InvalidAddress);
    EXPECT_EQ(camera_.Read(~0ull - 2, std::span(b, 8)), MemStatus::InvalidAddress);
    EXPECT_EQ(camera_.Read(reg::AcquisitionStart, std::span(b, 4)), MemStatus::AccessDenied);
    EXPECT_EQ(camera_.Write(sim::abrm::SerialNumber, std::span(b, 4)), MemStatus::WriteProtect);
}

TEST_F(CameraTest, ImageFormatIsLockedWhileStreamingOrLocked) {
    EXPECT_EQ(WriteInt(reg::TLParamsLocked, 1), MemStatus::Ok);
    EXPECT_EQ(WriteInt(reg::Width, 640), MemStatus::AccessDenied);
    EXPECT_EQ(WriteInt(reg::TLParamsLocked, 0), MemStatus::Ok);
    EXPECT_EQ(WriteInt(reg::AcquisitionStart, 1), MemStatus::Ok);
    EXPECT_TRUE(camera_.Acquiring());
    EXPECT_EQ(WriteInt(reg::PixelFormat, sim::pfnc::Mono10), MemStatus::AccessDenied);
    EXPECT_EQ(WriteInt(reg::Gain, 3), MemStatus::Ok); // not an image-format feature
    EXPECT_EQ(WriteInt(reg::AcquisitionStop, 1), MemStatus::Ok);
    EXPECT_EQ(WriteInt(reg::Width, 640), MemStatus::Ok);
}

TEST_F(CameraTest, CommandRegistersRunAJobThatClimbsTo100) {
    camera_.SetJobDuration(300ms);
    EXPECT_EQ(ReadBE(reg::DevStatusReg), 100u); // idle
    for (uint64_t command :
         {reg::FirmwareEraseReg, reg::FFCStateReg, reg::NoiseReg, reg::PRNUReg}) {
        ASSERT_EQ(WriteBytes(command, {0, 0, 0, 1}), MemStatus::Ok);
        uint32_t first = ReadBE(reg::DevStatusReg);
        EXPECT_LT(first, 100u);
        uint32_t last = first;
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (last < 100 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            uint32_t now = ReadBE(reg::DevStatusReg);
            EXPECT_GE(now, last); // never goes back
            last = now;
        }
        EXPECT_EQ(last, 100u);
    }
    EXPECT_EQ(camera_.CommandCount("FFCStateReg"), 1);
}

TEST_F(CameraTest, ServiceRegistersKeepTheirBytes) {
    std::vector<uint8_t> ffc(sim::kFfcBytes);
    for (size_t i = 0; i < ffc.size(); ++i)
        ffc[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(camera_.Write(reg::FFCDATAReg, ffc), MemStatus::Ok);
    std::vector<uint8_t> back(ffc.size());
    ASSERT_EQ(camera_.Read(reg::FFCDATAReg, back), MemStatus::Ok);
    EXPECT_EQ(back, ffc);
    // Firmware arrives in 512-byte pieces at increasing addresses.
    std::vector<uint8_t> piece(512, 0x5A);
    ASSERT_EQ(camera_.Write(reg::FirmwareReg + 1024, piece), MemStatus::Ok);
    std::vector<uint8_t> check(4);
    ASSERT_EQ(camera_.Read(reg::FirmwareReg + 1024 + 508, check), MemStatus::Ok);
    EXPECT_EQ(check, std::vector<uint8_t>(4, 0x5A));
    // Power-on values the tools rely on.
    EXPECT_EQ(ReadBE(reg::ADGainReg), 30u);
    EXPECT_EQ(ReadInt(reg::DPNCReg), 4u);              // threshold mode, little-endian word
    EXPECT_EQ(ReadInt(reg::LUTReg + 4 * 1000), 1000u); // identity table
}

TEST_F(CameraTest, SerialNumberRegisterRenamesTheDevice) {
    std::vector<uint8_t> sn(64, 0);
    std::memcpy(sn.data(), "AB123", 5);
    ASSERT_EQ(camera_.Write(reg::SNReg, sn), MemStatus::Ok);
    EXPECT_EQ(camera_.GetIdentity().serial, "AB123");
    char abrm[64];
    ASSERT_EQ(
        camera_.Read(sim::abrm::SerialNumber, std::span(reinterpret_cast<uint8_t*>(abrm), 64)),
        MemStatus::Ok);
    EXPECT_STREQ(abrm, "AB123");
}

// A transport's test settings must reach what a host reads first: the bootstrap texts and
// times, and the manifest that sizes the description.
TEST_F(CameraTest, TransportSettingsReachBootstrapAndManifest) {
    sim::Identity id = camera_.GetIdentity();
    id.model = "Line Model 7";
    camera_.SetIdentity(id);
    camera_.SetMaxResponseTime(750);
    const std::string text = "<RegisterDescription/>";
    camera_.SetDescriptionText(text);

    char model[64];
    ASSERT_EQ(camera_.Read(sim::abrm::ModelName, std::span(reinterpret_cast<uint8_t*>(model), 64)),
              MemStatus::Ok);
    EXPECT_STREQ(model, "Line Model 7");
    EXPECT_EQ(camera_.GetIdentity().serial, "SIM00001"); // the rest of the identity stays
    EXPECT_EQ(ReadInt(sim::abrm::MaxDeviceResponseTime), 750u);
    const uint64_t entry = sim::kManifestAddress + 8;
    EXPECT_EQ(ReadInt(entry + 8, 8), sim::kXmlFileAddress);
    EXPECT_EQ(ReadInt(entry + 16, 8), text.size());
    std::string served(text.size(), '\0');
    ASSERT_EQ(camera_.Read(sim::kXmlFileAddress,
                           std::span(reinterpret_cast<uint8_t*>(served.data()), served.size())),
              MemStatus::Ok);
    EXPECT_EQ(served, text);
    uint8_t past[1];
    EXPECT_EQ(camera_.Read(sim::kXmlFileAddress + text.size(), past), MemStatus::InvalidAddress);

    camera_.SetDescriptionText("");
    EXPECT_EQ(ReadInt(entry + 16, 8), sim::Camera::Description().size());
}

// Loading a set brings its derived registers along: the colour type follows the pixel format.
TEST_F(CameraTest, UserSetsSaveAndLoad) {
    ASSERT_EQ(WriteInt(reg::Width, 640), MemStatus::Ok);
    ASSERT_EQ(WriteInt(reg::PixelFormat, sim::pfnc::BayerBG8), MemStatus::Ok);
    ASSERT_EQ(WriteInt(reg::UserSetSave, 1), MemStatus::AccessDenied); // Default is read-only
    ASSERT_EQ(WriteInt(reg::UserSetSelector, 1), MemStatus::Ok);
    ASSERT_EQ(WriteInt(reg::UserSetSave, 1), MemStatus::Ok);
    ASSERT_EQ(WriteInt(reg::UserSetSelector, 0), MemStatus::Ok);
    ASSERT_EQ(WriteInt(reg::UserSetLoad, 1), MemStatus::Ok);
    EXPECT_EQ(ReadInt(reg::Width), 2448u);
    EXPECT_EQ(ReadInt(reg::ColorType), 1u);
    EXPECT_EQ(ReadInt(reg::PayloadSize), 2448u * 2048u);
    ASSERT_EQ(WriteInt(reg::UserSetSelector, 1), MemStatus::Ok);
    ASSERT_EQ(WriteInt(reg::UserSetLoad, 1), MemStatus::Ok);
    EXPECT_EQ(ReadInt(reg::Width), 640u);
    EXPECT_EQ(ReadInt(reg::ColorType), 46u);
    EXPECT_EQ(ReadInt(reg::PayloadSize), 640u * 2048u);
}

TEST_F(CameraTest, LookupTableShapesTheOutput) {
    ASSERT_EQ(WriteInt(reg::Width, 64), MemStatus::Ok);
    ASSERT_EQ(WriteInt(reg::Height, 8), MemStatus::Ok);
    std::vector<uint8_t> lut(sim::kLutBytes);
    for (uint32_t i = 0; i < sim::kLutEntries; ++i) {
        uint32_t v = 4095 - i; // inverting table
        for (int b = 0; b < 4; ++b)
            lut[4 * i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    auto plain = camera_.CurrentSource();
    ASSERT_EQ(camera_.Write(reg::LUTReg, lut), MemStatus::Ok);
    auto inverted = camera_.CurrentSource();
    std::vector<uint8_t> a(plain->PayloadSize()), b(inverted->PayloadSize());
    plain->Render(5, 0, a);
    inverted->Render(5, 0, b);
    int matching = 0;
    for (size_t i = 0; i < a.size(); ++i)
        matching += (b[i] == 255 - a[i]);
    EXPECT_GE(matching, static_cast<int>(a.size()) - 4); // defect pixels keep their levels
}

TEST_F(CameraTest, FramesComeOnlyWhileAcquiring) {
    auto soon = [] { return std::chrono::steady_clock::now() + 50ms; };
    EXPECT_FALSE(camera_.WaitFrame(soon()));
    ASSERT_EQ(WriteInt(reg::AcquisitionFrameRateEnable, 0), MemStatus::Ok);
    ASSERT_EQ(WriteInt(reg::AcquisitionStart, 1), MemStatus::Ok);
    auto f1 = camera_.WaitFrame(soon());
    auto f2 = camera_.WaitFrame(soon());
    ASSERT_TRUE(f1 && f2);
    EXPECT_EQ(f2->id, f1->id + 1);
    EXPECT_GT(f2->timestampNs, f1->timestampNs);
    ASSERT_EQ(WriteInt(reg::AcquisitionStop, 1), MemStatus::Ok);
    EXPECT_FALSE(camera_.WaitFrame(soon()));
    // Single frame: one start, one frame.
    ASSERT_EQ(WriteInt(reg::AcquisitionMode, 1), MemStatus::Ok);
    ASSERT_EQ(WriteInt(reg::AcquisitionStart, 1), MemStatus::Ok);
    EXPECT_TRUE(camera_.WaitFrame(soon()));
    EXPECT_FALSE(camera_.WaitFrame(soon()));
}

TEST_F(CameraTest, InterruptEndsAWait) {
    std::thread t([&] {
        std::this_thread::sleep_for(30ms);
        camera_.Interrupt();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(camera_.WaitFrame(start + 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    t.join();
}

} // namespace
