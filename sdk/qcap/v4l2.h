// The system's video-capture devices, through V4L2.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/qcap/backend.h"

namespace qcap {

struct VideoNode {
    uint64_t id = 0;  // the device number (st_rdev)
    std::string name; // the driver's card name
    std::string path; // "/dev/video0"
};

// The nodes of the device directory that capture video and stream it, in number order.
std::vector<VideoNode> VideoCaptureNodes();

// The entries of `directory` named "video" and a number, ordered by the number (video2 before
// video10), whatever their kind.
std::vector<std::string> VideoNodePaths(const std::string& directory);

// Opens the node at `path` for 4:2:2 capture at its current size.
Status OpenVideoNode(const std::string& path, Preview& preview, std::unique_ptr<Backend>* backend);

namespace testing {
// Enumerates `directory` in place of /dev; an empty text restores /dev.
void SetDeviceDirectory(std::string directory);
} // namespace testing

} // namespace qcap
