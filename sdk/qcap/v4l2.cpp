// Capture devices of the system: V4L2 video-capture nodes streaming 4:2:2 frames into
// memory-mapped driver buffers.
#include "sdk/qcap/v4l2.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "platform/debug.h"

namespace qcap {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBufferCount = 4;

tarsel::Mutex gDirectoryLock;
std::string gDirectory TARSEL_GUARDED_BY(gDirectoryLock) = "/dev";

std::string DeviceDirectory() {
    tarsel::MutexLocker lock(gDirectoryLock);
    return gDirectory;
}

std::string ErrorText(int error) {
    return std::generic_category().message(error);
}

// ioctl, retried when a signal interrupts it.
int Ioctl(int fd, unsigned long request, void* argument) {
    int result = 0;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

// Opens a character device for capture; -1 for anything else. Only character devices are
// opened at all: a FIFO or a file named like a node must not block or be read.
int OpenCharacterDevice(const std::string& path, struct stat* status) {
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        platform::DebugPrintf("qcap: %s: %s\n", path.c_str(), ErrorText(errno).c_str());
        return -1;
    }
    if (!S_ISCHR(before.st_mode)) {
        platform::DebugPrintf("qcap: %s: not a character device\n", path.c_str());
        return -1;
    }
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        platform::DebugPrintf("qcap: %s: cannot open: %s\n", path.c_str(),
                              ErrorText(errno).c_str());
        return -1;
    }
    // The entry may have been replaced between stat and open.
    if (::fstat(fd, status) != 0 || !S_ISCHR(status->st_mode)) {
        platform::DebugPrintf("qcap: %s: not a character device\n", path.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

bool CapturesAndStreams(const v4l2_capability& capability) {
    // The node's own capabilities, when the driver reports them apart from the whole device's.
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                              ? capability.device_caps
                              : capability.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0;
}

std::string CardName(const v4l2_capability& capability) {
    const char* card = reinterpret_cast<const char*>(capability.card);
    return {card, strnlen(card, sizeof capability.card)};
}

// The number N of an entry named "videoN"; false for other names.
bool NodeNumber(const std::string& name, unsigned* number) {
    constexpr std::string_view kPrefix = "video";
    if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0)
        return false;
    const char* first = name.data() + kPrefix.size();
    const char* last = name.data() + name.size();
    if (!std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; })) return false;
    auto [end, error] = std::from_chars(first, last, *number);
    return error == std::errc() && end == last;
}

// One V4L2 capture node, open from creation to destruction. The frame thread owns the driver's
// buffer queue while it runs; the driving thread only starts and stops streaming around it.
class VideoDevice final : public Backend {
public:
    VideoDevice(Preview& preview, std::string path, int fd)
        : Backend(preview), path_(std::move(path)), fd_(fd) {}
    ~VideoDevice() override {
        Stop();
        for (const Mapping& m : buffers_)
            ::munmap(m.address, m.length);
        ::close(fd_);
    }

    // 4:2:2 at the current size, and the driver's buffers mapped.
    Status Setup() {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(fd_, VIDIOC_G_FMT, &format) != 0) return Fail("VIDIOC_G_FMT");
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        format.fmt.pix.bytesperline = 0; // the driver's own line length
        format.fmt.pix.sizeimage = 0;
        if (Ioctl(fd_, VIDIOC_S_FMT, &format) != 0)
            return Fail("VIDIOC_S_FMT", errno == EINVAL ? kUnsupported : kError);
        if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV) {
            const uint32_t code = format.fmt.pix.pixelformat;
            const char fourcc[5] = {
                static_cast<char>(code & 0xFF), static_cast<char>((code >> 8) & 0xFF),
                static_cast<char>((code >> 16) & 0xFF), static_cast<char>((code >> 24) & 0xFF), 0};
            platform::DebugPrintf("qcap: %s: the driver gives %s frames, not YUYV\n", Name(),
                                  fourcc);
            return kUnsupported;
        }
        v4l2_requestbuffers request{};
        request.count = kBufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(fd_, VIDIOC_REQBUFS, &request) != 0) return Fail("VIDIOC_REQBUFS");
        if (request.count == 0) {
            platform::DebugPrintf("qcap: %s: the driver gives no buffers\n", Name());
            return kError;
        }
        for (uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (Ioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) return Fail("VIDIOC_QUERYBUF");
            void* address = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                                   buffer.m.offset);
            if (address == MAP_FAILED) return Fail("mmap");
            buffers_.push_back({address, buffer.length});
        }
        platform::DebugPrintf("qcap: %s: YUYV %ux%u, %zu buffers\n", Name(), format.fmt.pix.width,
                              format.fmt.pix.height, buffers_.size());
        return kOk;
    }

protected:
    const char* Name() const override { return path_.c_str(); }

    Status StartStreaming() override {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) return Fail("eventfd");
        for (uint32_t i = 0; i < buffers_.size(); ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (Ioctl(fd_, VIDIOC_QBUF, &buffer) != 0) return Abandon(Fail("VIDIOC_QBUF"));
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(fd_, VIDIOC_STREAMON, &type) != 0) return Abandon(Fail("VIDIOC_STREAMON"));
        return kOk;
    }

    void StopStreaming() override {
        // Also takes back every buffer still queued, so that the next run can queue them all.
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(fd_, VIDIOC_STREAMOFF, &type) != 0) Fail("VIDIOC_STREAMOFF");
        ::close(wake_);
        wake_ = -1;
    }

    void Wake() override {
        const uint64_t one = 1;
        while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    void Loop() override {
        while (Running()) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                Fail("poll");
                return;
            }
            if (fds[1].revents != 0) return; // stopped
            if (fds[0].revents != 0 && !Dequeue((fds[0].revents & POLLERR) != 0)) return;
        }
    }

private:
    struct Mapping {
        void* address;
        size_t length;
    };

    // A debug line for the call that failed, with errno's text; returns `status`.
    Status Fail(const char* call, Status status = kError) const {
        const int error = errno;
        platform::DebugPrintf("qcap: %s: %s failed: %s\n", Name(), call, ErrorText(error).c_str());
        return status;
    }

    // Undoes a StartStreaming that failed part-way; returns `status`.
    Status Abandon(Status status) {
        StopStreaming();
        return status;
    }

    // Takes one filled buffer, shows it and gives it back. False when the stream cannot go on
    // (the device went away, or no buffer is left to fill: `failed` is the poll's error flag).
    bool Dequeue(bool failed) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) {
            if (errno == EAGAIN && !failed) return true;
            Fail("VIDIOC_DQBUF");
            return false;
        }
        if (buffer.index >= buffers_.size()) {
            platform::DebugPrintf("qcap: %s: the driver returned buffer %u of %zu\n", Name(),
                                  buffer.index, buffers_.size());
            return false;
        }
        // A buffer flagged with an error may hold a damaged frame: it goes back unseen.
        if ((buffer.flags & V4L2_BUF_FLAG_ERROR) == 0) {
            const Mapping& m = buffers_[buffer.index];
            const int64_t ns = int64_t{buffer.timestamp.tv_sec} * 1'000'000'000 +
                               int64_t{buffer.timestamp.tv_usec} * 1'000;
            preview_.Deliver(static_cast<double>(ns), static_cast<uint8_t*>(m.address),
                             std::min<size_t>(buffer.bytesused, m.length));
        }
        // A buffer that cannot go back is lost; the others keep circulating.
        if (Ioctl(fd_, VIDIOC_QBUF, &buffer) != 0) Fail("VIDIOC_QBUF");
        return true;
    }

    const std::string path_;
    const int fd_;
    int wake_ = -1; // eventfd that ends the frame thread's poll; open while streaming
    std::vector<Mapping> buffers_;
};

} // namespace

std::vector<std::string> VideoNodePaths(const std::string& directory) {
    std::vector<std::pair<unsigned, std::string>> found;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        unsigned number = 0;
        if (NodeNumber(name, &number)) found.emplace_back(number, it->path().string());
    }
    if (error)
        platform::DebugPrintf("qcap: cannot list %s: %s\n", directory.c_str(),
                              error.message().c_str());
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& [number, path] : found)
        paths.push_back(std::move(path));
    return paths;
}

std::vector<VideoNode> VideoCaptureNodes() {
    std::vector<VideoNode> nodes;
    for (const std::string& path : VideoNodePaths(DeviceDirectory())) {
        struct stat status {};
        const int fd = OpenCharacterDevice(path, &status);
        if (fd < 0) continue;
        v4l2_capability capability{};
        const bool queried = Ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0;
        const int error = errno;
        ::close(fd);
        if (!queried) {
            platform::DebugPrintf("qcap: %s: not a V4L2 device: %s\n", path.c_str(),
                                  ErrorText(error).c_str());
        } else if (!CapturesAndStreams(capability)) {
            platform::DebugPrintf("qcap: %s: no streaming video capture\n", path.c_str());
        } else {
            nodes.push_back({static_cast<uint64_t>(status.st_rdev), CardName(capability), path});
        }
    }
    return nodes;
}

Status OpenVideoNode(const std::string& path, Preview& preview, std::unique_ptr<Backend>* backend) {
    struct stat status {};
    const int fd = OpenCharacterDevice(path, &status);
    if (fd < 0) return kError;
    auto device = std::make_unique<VideoDevice>(preview, path, fd);
    if (Status s = device->Setup(); s != kOk) return s;
    *backend = std::move(device);
    return kOk;
}

namespace testing {
void SetDeviceDirectory(std::string directory) {
    tarsel::MutexLocker lock(gDirectoryLock);
    gDirectory = directory.empty() ? "/dev" : std::move(directory);
}
} // namespace testing

} // namespace qcap
