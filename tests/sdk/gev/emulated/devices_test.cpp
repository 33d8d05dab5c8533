// The cameras TARSEL_SIMULATE asks for ("gige:2" here): started on first use, each on a free
// port, kept for the process; none without the variable.
#include "gvcp_client.h"

#include "sdk/gev/emulated.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace gevtest;

TEST(EmulatedDevices, TheEnvironmentDecidesHowManyAnswer) {
    auto devices = gev::emu::Devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_NE(devices[0]->Port(), devices[1]->Port());
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE("camera " + std::to_string(i));
        ASSERT_TRUE(devices[i]->Running());
        EXPECT_NE(devices[i]->Port(), proto::kGvcpPort) << "in-process cameras take free ports";
        GvcpClient host(devices[i]->Port());
        auto r = host.Transact(proto::EncodeDiscovery(host.NextId(), true));
        ASSERT_TRUE(r);
        auto info = proto::DecodeDiscoveryAck(r->payload);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->serial, "SIM0000" + std::to_string(i + 1));
        EXPECT_EQ(info->mac[5], i + 1);
    }
    EXPECT_EQ(gev::emu::Devices(), devices) << "the same cameras on every call";

    // Asking for fewer shows fewer; the cameras themselves stay.
    ::setenv("TARSEL_SIMULATE", "gige", 1);
    auto one = gev::emu::Devices();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], devices[0]);
    ::setenv("TARSEL_SIMULATE", "usb3", 1);
    EXPECT_TRUE(gev::emu::Devices().empty());
    ::unsetenv("TARSEL_SIMULATE");
    EXPECT_TRUE(gev::emu::Devices().empty());
}

} // namespace
