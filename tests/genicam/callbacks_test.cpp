// Change propagation: invalidation of dependents, pInvalidator, callbacks inside the lock,
// polling, and concurrent use from a poller thread.
#include "fixture.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace genicam {
namespace {

const char* kCamera = R"(
<Integer Name="Width"><pValue>WidthReg</pValue></Integer>
<IntReg Name="WidthReg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort></IntReg>
<IntReg Name="Height"><Address>4</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort></IntReg>
<IntSwissKnife Name="Payload"><pVariable Name="W">Width</pVariable>
  <pVariable Name="H">Height</pVariable><Formula>W*H</Formula></IntSwissKnife>
<IntReg Name="Status"><Address>8</Address><Length>4</Length><AccessMode>RO</AccessMode>
  <pPort>Device</pPort><pInvalidator>Height</pInvalidator></IntReg>
<Integer Name="Temperature"><pValue>TempReg</pValue></Integer>
<IntReg Name="TempReg"><Address>12</Address><Length>4</Length><AccessMode>RO</AccessMode>
  <pPort>Device</pPort><PollingTime>500</PollingTime></IntReg>
)";

class Callbacks : public test::MapFixture {
protected:
    void SetUp() override { Load(kCamera); }
    CallbackHandle Count(const std::string& node, std::vector<std::string>& log) {
        return map.GetNode(node)->RegisterCallback(
            [&log](INode* n) { log.push_back(n->GetName()); });
    }
};

TEST_F(Callbacks, WriteFiresTheNodeAndEverythingReadingFromIt) {
    std::vector<std::string> log;
    Count("Width", log);
    Count("Payload", log);
    Count("Height", log);
    Get<IInteger>("Width").SetValue(10);
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"Payload", "Width"}));
    log.clear();
    Get<IInteger>("Height").SetValue(3);
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"Height", "Payload"}));
    EXPECT_EQ(Get<IInteger>("Payload").GetValue(), 30);
}

TEST_F(Callbacks, InvalidatorForcesAReadFromTheDevice) {
    auto& status = Get<IInteger>("Status");
    EXPECT_EQ(status.GetValue(), 0);
    Poke32(8, 7);                    // the device changed it behind our back
    EXPECT_EQ(status.GetValue(), 0); // cached
    std::vector<std::string> log;
    Count("Status", log);
    Get<IInteger>("Height").SetValue(1);
    EXPECT_EQ(log, std::vector<std::string>{"Status"});
    EXPECT_EQ(status.GetValue(), 7);
}

TEST_F(Callbacks, CallbacksRunInsideTheLockAndMayUseTheMap) {
    bool lockedElsewhere = true;
    int64_t payloadSeen = -1;
    map.GetNode("Payload")->RegisterCallback([&](INode*) {
        auto other = std::async(std::launch::async, [&] {
            const bool got = map.GetLock().try_lock();
            if (got) map.GetLock().unlock();
            return got;
        });
        lockedElsewhere = !other.get();
        payloadSeen = Get<IInteger>("Payload").GetValue(); // re-entrant
    });
    Poke32(4, 2);
    Get<IInteger>("Width").SetValue(5);
    EXPECT_TRUE(lockedElsewhere);
    EXPECT_EQ(payloadSeen, 10);
}

TEST_F(Callbacks, DeregisterStopsCallsAndWorksFromInsideACallback) {
    std::vector<std::string> log;
    CallbackHandle h = Count("Width", log);
    INode* width = map.GetNode("Width");
    CallbackHandle self = 0;
    int selfCalls = 0;
    self = width->RegisterCallback([&](INode* n) {
        ++selfCalls;
        EXPECT_TRUE(n->DeregisterCallback(self));
    });
    EXPECT_NE(h, self);
    Get<IInteger>("Width").SetValue(1);
    Get<IInteger>("Width").SetValue(2);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_TRUE(Deregister(width, h));
    EXPECT_FALSE(Deregister(width, h));
    EXPECT_FALSE(width->DeregisterCallback(0));
    Get<IInteger>("Width").SetValue(3);
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(Callbacks, PollCountsDownAndInvalidatesWhenDue) {
    EXPECT_EQ(map.GetNode("TempReg")->GetPollingTime(), 500);
    EXPECT_EQ(map.GetNode("Temperature")->GetPollingTime(), -1);
    std::vector<std::string> log;
    Count("Temperature", log);
    auto& t = Get<IInteger>("Temperature");
    EXPECT_EQ(t.GetValue(), 0);
    Poke32(12, 41);
    map.Poll(200);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(t.GetValue(), 0);
    map.Poll(300);
    EXPECT_EQ(log, std::vector<std::string>{"Temperature"});
    EXPECT_EQ(t.GetValue(), 41);
    map.Poll(499);
    EXPECT_EQ(log.size(), 1u);
    map.Poll(1);
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(Callbacks, ExplicitInvalidationFiresToo) {
    std::vector<std::string> log;
    Count("Payload", log);
    map.GetNode("Height")->InvalidateNode();
    EXPECT_EQ(log, std::vector<std::string>{"Payload"});
}

TEST_F(Callbacks, PollerThreadAndCallerShareTheMapSafely) {
    std::atomic<int> fired{0};
    map.GetNode("Temperature")->RegisterCallback([&](INode*) { ++fired; });
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            map.Poll(100);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto& width = Get<IInteger>("Width");
    auto& temp = Get<IInteger>("Temperature");
    for (int i = 0; i < 2000; ++i) {
        width.SetValue(i);
        EXPECT_EQ(width.GetValue(), i);
        temp.GetValue();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fired < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    poller.join();
    EXPECT_GE(fired.load(), 3);
}

} // namespace
} // namespace genicam
