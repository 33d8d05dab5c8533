// End to end against a real GigE Vision peer that nobody here wrote: tarsel grab with
// ethcam.cti (enabled by TARSEL_ENABLE_PRODUCERS) on Debian's fake camera on 127.0.0.1, and a
// grab whose camera goes away in the middle.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostdir.h"

extern char** environ;

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

constexpr const char* kCamera = "/usr/bin/arv-fake-gv-camera-0.8";
constexpr const char* kTool = "/usr/bin/arv-tool-0.8";

// A child process with its output discarded, ended when the object goes (also when a test
// fails), or earlier by Stop.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return pid_ > 0; }
    // Started and not ended yet.
    bool Running() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }

    // SIGKILL: the camera vanishes without a word, as one that is unplugged.
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Waits up to `limit` for the child to end; its exit status, or -1.
    int Wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

// Whether 127.0.0.1:3956 is free for the camera this test starts: a test must never talk to a
// camera some other program serves there.
bool GvcpPortFree() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3956);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

class EthcamPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kCamera, X_OK) != 0 || access(kTool, X_OK) != 0)
            GTEST_SKIP() << "aravis-tools / aravis-tools-cli are not installed";
        if (!GvcpPortFree()) GTEST_SKIP() << "another program serves 127.0.0.1:3956";
        dir.write("bin/.keep", "");
        dir.copyIn(TARSEL_TOOL, "bin/tarsel");
        dir.copyIn(TARSEL_LIBRARY, "bin/libTarsel.so");
        dir.copyIn(ETHCAM_PRODUCER, "bin/ethcam.cti");
        camera = std::make_unique<Child>(std::vector<std::string>{kCamera, "-i", "127.0.0.1"});
        ASSERT_TRUE(camera->Started());
        // The fake camera keeps its settings between connections: set every one the grab
        // depends on, retrying while it starts.
        bool configured = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!configured && std::chrono::steady_clock::now() < deadline) {
            Child tool({kTool, "-a", "127.0.0.1", "control", "Width=64", "Height=48",
                        "PixelFormat=Mono8", "GevSCPSPacketSize=1500"});
            configured = tool.Wait(std::chrono::seconds(10)) == 0;
            if (!configured) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ASSERT_TRUE(configured) << "the fake camera did not take its settings";
        ASSERT_TRUE(camera->Running()) << "the fake camera ended (127.0.0.1:3956 taken?)";
    }

    RunResult Grab(const std::vector<std::string>& args) {
        std::vector<std::string> all{"grab"};
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::Run(dir.path() + "/bin/tarsel", all,
                                {{"TARSEL_ENABLE_PRODUCERS", "ethcam.cti"},
                                 {"TARSEL_GEV_INTERFACES", "lo"},
                                 {"TARSEL_SIMULATE", ""},
                                 {"TARSEL_DEBUG", ""},
                                 {"TARSEL_GEV_PACKET_SIZE", ""}},
                                60000);
    }

    TempDir dir;
    std::unique_ptr<Child> camera;
};

// Index 0 is the fake camera: ethcam.cti is the only producer beside the tool.
TEST_F(EthcamPeer, GrabsFramesWithTheirCounters) {
    const RunResult r = Grab({"0", "--count", "20"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("frames received: 20\n"), std::string::npos) << r.out;
    const size_t at = r.out.find("completed frames: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_GE(std::stol(r.out.substr(at + 18)), 20) << r.out;
    EXPECT_NE(r.out.find("lost packets: "), std::string::npos) << r.out;
}

// The camera vanishes while frames flow: the grab ends with an error that says so, within the
// run's time limit, instead of hanging.
TEST_F(EthcamPeer, AGrabWhoseCameraVanishesEndsWithAnError) {
    auto grab = std::async(std::launch::async, [this] { return Grab({"0", "--count", "100000"}); });
    // Frames flow for a while first (the grab needs far longer than this for its count).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    camera->Stop();
    const RunResult r = grab.get();
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("no frame for 2 s (the camera stopped sending or was disconnected)"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(r.out.find("frames received: 0\n"), std::string::npos) << r.out;
}

} // namespace
