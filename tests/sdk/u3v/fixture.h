// An open simulated camera: device, control channel, and access to its emulated transport
// for fault injection.
#pragma once

#include "sdk/u3v/emulated.h"
#include "sdk/u3v/u3v.h"
#include "sim/registers.h"

#include <gtest/gtest.h>

// The emulated device outlives a single test, so its state is reset both before and after each
// one.
class U3vFixture : public testing::Test {
protected:
    void SetUp() override {
        uint16_t count = 0;
        ASSERT_EQ(U3V_DiscoveryDevices(&count), GENCP_SUCCESS);
        // The first simulated camera (a real one may be listed before it).
        bool found = false;
        // The loop ends at the first match before another call can overwrite info_, which then
        // describes the camera to open.
        for (uint16_t n = 1; n <= count && !found; ++n)
            found = U3V_GetDeviceInfo(n, &info_) == GENCP_SUCCESS && info_.simulated;
        ASSERT_TRUE(found);
        // Relies on the first simulated camera in the discovery list being element 0 here;
        // otherwise faults would be set on a different device than the one the handles use.
        emulated_ = u3v::emu::Devices().at(0);
        emulated_->Camera().SetDescriptionOptions({});
        ASSERT_EQ(U3V_OpenDevice(info_.devicePath, &device_, nullptr, 0), GENCP_SUCCESS);
        ASSERT_EQ(U3V_OpenControl(device_, &control_), GENCP_SUCCESS);
        // Factory settings for every test.
        ASSERT_EQ(WriteU32(sim::reg::AcquisitionStop, 1), GENCP_SUCCESS);
        ASSERT_EQ(WriteU32(sim::reg::TLParamsLocked, 0), GENCP_SUCCESS);
        // The selector is written before the load, which acts on the selected set. Tests that
        // expect a width of 2448 depend on this, as others change it.
        ASSERT_EQ(WriteU32(sim::reg::UserSetSelector, 0), GENCP_SUCCESS);
        ASSERT_EQ(WriteU32(sim::reg::UserSetLoad, 1), GENCP_SUCCESS);
    }
    // Faults are cleared and the connection restored first, because the closes must succeed.
    // Handles then close in the order stream, control, device; stream_ stays null unless a test
    // opens one.
    void TearDown() override {
        emulated_->SetControlFaults({});
        emulated_->SetStreamFaults({});
        emulated_->SetConnected(true);
        emulated_->Camera().SetDescriptionOptions({});
        if (stream_) {
            EXPECT_EQ(U3V_CloseStream(stream_), GENCP_SUCCESS);
        }
        if (control_) {
            EXPECT_EQ(U3V_CloseControl(control_), GENCP_SUCCESS);
        }
        if (device_) {
            EXPECT_EQ(U3V_CloseDevice(device_), GENCP_SUCCESS);
        }
    }
    // Sends the value low byte first whatever the host's byte order: 640 (0x280) goes out as 80 02
    // 00 00.
    U3V_STATUS WriteU32(uint64_t address, uint32_t value) {
        uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        return U3V_WriteMem(control_, address, 4, b);
    }
    // Assigns value even when the read fails, so look at the status before using it.
    U3V_STATUS ReadU32(uint64_t address, uint32_t& value) {
        uint8_t b[4] = {};
        U3V_STATUS s = U3V_ReadMem(control_, address, 4, b);
        value = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24);
        return s;
    }

    U3V_DEVICE_INFO info_{};
    std::shared_ptr<u3v::emu::EmulatedDevice> emulated_;
    U3V_HDEVICE device_ = nullptr;
    U3V_HCONTROL control_ = nullptr;
    U3V_HSTREAM stream_ = nullptr;
};
