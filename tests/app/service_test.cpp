// The service tools' shared access to the camera, on the real library with the simulated USB3
// camera (the test's environment asks for it); without a camera every test skips.
#include "connection/tarsel_library.h"
#include "factory/write_and_wait.h"
#include "gui_support.h"
#include "opened_camera.h"

#include <gtest/gtest.h>

namespace vyn {
namespace {

using namespace std::chrono_literals;

class ServiceAccess : public ::testing::Test {
protected:
    void SetUp() override {
        int count = 0;
        library.enumDevices(&count);
        if (count <= 0) GTEST_SKIP() << "no camera found (the library offers no device)";
        camera = std::make_unique<test::OpenedCamera>(library);
        ASSERT_NE(camera->device, nullptr);
    }
    TarselLibrary library;
    std::unique_ptr<test::OpenedCamera> camera;
};

TEST_F(ServiceAccess, RegistersReadAndWriteAsRawBytes) {
    const FeatureAccess& access = camera->access();
    HwFeature* lut = camera->feature("LUTReg");
    ASSERT_NE(lut, nullptr);
    size_t length = 0;
    ASSERT_EQ(access.registerLength(lut, &length), 0);
    EXPECT_EQ(length, 16384u);

    std::vector<uint8_t> small(100);
    EXPECT_EQ(access.readBytes(lut, small.data(), small.size()), GC_ERR_BUFFER_TOO_SMALL);

    // A shorter write replaces the first bytes only.
    const std::vector<uint8_t> head = {9, 0, 0, 0, 8, 0, 0, 0};
    ASSERT_EQ(access.writeBytes(lut, head.data(), head.size()), 0);
    std::vector<uint8_t> table;
    ASSERT_EQ(access.readBytes(lut, &table), 0);
    ASSERT_EQ(table.size(), 16384u);
    EXPECT_EQ(std::vector<uint8_t>(table.begin(), table.begin() + 8), head);
    EXPECT_EQ(table[8], 2) << "entry 2 keeps its identity value";

    EXPECT_EQ(camera->feature("NoSuchReg"), nullptr);
}

TEST_F(ServiceAccess, BigEndianValuesAndTheWaitForTheCamera) {
    const FeatureAccess& access = camera->access();
    HwFeature* state = camera->feature("FFCStateReg");
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(access.writeBigEndian32(state, 1), 0);
    EXPECT_EQ(camera->read("FFCStateReg"), (std::vector<uint8_t>{0, 0, 0, 1}));

    // The simulated camera works on a command for three seconds.
    std::vector<int32_t> seen;
    const WaitPolicy brief{50ms, 300ms};
    EXPECT_EQ(writeAndWait(access, camera->device, brief), WaitResult::TimedOut);
    const WaitPolicy patient{100ms, 10s};
    EXPECT_EQ(writeAndWait(access, camera->device, patient,
                           [&](int32_t status) { seen.push_back(status); }),
              WaitResult::Done);
    ASSERT_FALSE(seen.empty());
    EXPECT_GE(seen.back(), 100);
    uint32_t status = 0;
    ASSERT_EQ(access.readBigEndian32(camera->feature("DevStatusReg"), &status), 0);
    EXPECT_EQ(status, 100u);
}

} // namespace
} // namespace vyn
