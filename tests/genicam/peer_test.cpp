// Peer test: the description served by Debian's fake GigE Vision camera on 127.0.0.1, fetched
// with arv-tool, loads and walks.
#include "genicam/genapi.h"
#include "genicam/walk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the fake camera as one child process and the tool as another, again and again, until the
// tool's captured output holds the closing tag of a description or 30 seconds are over. The text
// from its first '<' on is then loaded into a node map, which is connected to a memory port and
// walked, so the walk itself never talks to the camera process. Child owns each process: the
// constructor spawns it, ReadAll drains its pipe, and the destructor closes the pipe and ends and
// reaps the process.
extern char** environ;

namespace genicam {
namespace {

constexpr const char* kCamera = "/usr/bin/arv-fake-gv-camera-0.8";
constexpr const char* kTool = "/usr/bin/arv-tool-0.8";

// A child process that is killed when the object goes.
class Child {
public:
    explicit Child(std::vector<std::string> argv, bool capture) {
        int fds[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Without capture, or when pipe() fails, both ends stay -1 and ReadAll returns empty text
        // at once.
        if (capture && pipe(fds) == 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
            // If the child kept this read end, its writes could block on a full pipe after the
            // parent has stopped reading, instead of failing.
            posix_spawn_file_actions_addclose(&actions, fds[0]);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (!capture) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        // posix_spawn needs a null after the last argument. The pointers borrow from argv, which
        // outlives the call.
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its own write end, or read() would never report end of file and
        // ReadAll would wait out its whole limit.
        if (fds[1] >= 0) close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        if (out_ >= 0) close(out_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // waitpid gives 0 while the child still runs, so SIGTERM gets up to 100 waits of 20
            // ms, about two seconds.
            for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // A child already reaped by the loop gives -1 here, not 0, so SIGKILL cannot hit a
            // process id that is no longer ours.
            if (waitpid(pid_, nullptr, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
    }
    bool Started() const { return pid_ > 0; }

    // Everything the child writes until it closes its output or the deadline passes.
    std::string ReadAll(std::chrono::milliseconds limit) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buf[65536];
        while (out_ >= 0) {
            // The time left is worked out anew in each round, so output that trickles in cannot
            // stretch the limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        return text;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

TEST(FakeGigECamera, DescriptionLoadsAndWalks) {
    if (access(kCamera, X_OK) != 0 || access(kTool, X_OK) != 0) {
        GTEST_SKIP() << "aravis-tools / aravis-tools-cli are not installed";
    }
    Child camera({kCamera, "-i", "127.0.0.1"}, false);
    ASSERT_TRUE(camera.Started());

    std::string xml;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        Child tool({kTool, "-a", "127.0.0.1", "genicam"}, true);
        ASSERT_TRUE(tool.Started());
        xml = tool.ReadAll(std::chrono::seconds(10));
        if (xml.find("</RegisterDescription>") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // camera still starting
    }
    const size_t start = xml.find('<');
    ASSERT_NE(start, std::string::npos) << "no description from the fake camera";
    xml.erase(0, start);

    NodeMapRef map;
    ASSERT_NO_THROW(map.LoadFromXml(xml));
    MemoryPort port;
    ASSERT_TRUE(map.Connect(&port));
    size_t features = 0;
    bool sawWidth = false;
    ASSERT_TRUE(WalkFeatures(*map.GetNodeMap(), [&](int depth, INode* n) {
        ++features;
        // rfind with position 0 is a test for the start of the line: at depth 2 it must begin with
        // "2" and a tab.
        EXPECT_EQ(WalkLine(depth, n).rfind(std::to_string(depth) + "\t", 0), 0u);
        if (n->GetName() == "Width") sawWidth = true;
    }));
    EXPECT_GT(features, 10u);
    EXPECT_TRUE(sawWidth);
}

} // namespace
} // namespace genicam
