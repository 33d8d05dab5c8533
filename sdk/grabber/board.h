// The virtual Camera Link board engine behind the five frame-grabber SDK facades.
//
// A board has a name, a type code, acquisition channels and, at the far end of its Camera Link
// cable, a camera (the simulated camera of the serial library clsersim.so, or a test's source).
// An Acquisition is one channel in use: a configuration file sets the image geometry it expects,
// the facade may narrow the window, and once started a frame thread takes each frame the camera
// sends and writes it into the next element of the caller's ring, in order 0, 1, ..., n - 1, 0,
// ... A completion is reported to a callback on the frame thread and to pull waiters.
//
// A ring element is written again one ring cycle after it was filled: a caller that holds a
// buffer longer than that sees it overwritten (Overwrite mode). In Blocking mode an element
// stays out of the ring until Release, and a frame that finds its element held is dropped.
//
// Boards exist only where the environment asks for simulation (TARSEL_SIMULATE names "cl"):
// then each vendor has one board per simulated camera, board j of vendor v cabled to serial
// index v * count + j of clsersim.so. A plain run has no boards.
//
// Thread safety: every member may be called from any thread; callbacks run on the frame thread
// with no engine lock held, and Stop() returns only after the last callback has returned.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace grabber {

// The board vendors, in the order of the simulated serial library's ports.
enum class Vendor : uint32_t { Sapera = 0, MultiCam = 1, Fglib = 2, Acap = 3, Mil = 4 };
inline constexpr uint32_t kVendorCount = 5;

// Image geometry a configuration file sets.
struct Geometry {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 8;
    uint32_t taps = 1;
    std::string configuration; // "Base", "Medium", "Full", ... as the file names it
    uint32_t BytesPerPixel() const { return (bitsPerPixel + 7) / 8; }
    uint64_t FrameBytes() const { return uint64_t{width} * height * BytesPerPixel(); }
};

// Reads a grabber configuration file: "Key=Value" lines, optionally "Key = value;", "[section]"
// headers and ";" or "#" comment lines. Keys are case-insensitive: Width, Height, BitsPerPixel,
// Taps, Configuration. A file that cannot be read, or without a positive Width and Height (at
// most 65535 each) or with BitsPerPixel outside 1..64, gives false and a message naming it.
bool ReadConfigFile(const std::string& path, Geometry* geometry, std::string* error);

// A frame as the camera sends it.
struct CameraFrame {
    uint64_t id = 0;          // the camera's frame counter
    uint64_t timestampNs = 0; // the camera's clock
    uint64_t bytes = 0;       // bytes of the frame written (at most the destination's size)
};

// The camera end of a board's cable.
class Cable {
public:
    virtual ~Cable() = default;
    // Waits until `deadline` for the camera's next frame and writes its first bytes into dst
    // (at most dst.size()). Nothing when no frame came in time or Interrupt() was called.
    virtual std::optional<CameraFrame> Receive(std::chrono::steady_clock::time_point deadline,
                                               std::span<uint8_t> dst) = 0;
    // Ends every Receive at once.
    virtual void Interrupt() = 0;
};

struct BoardInfo {
    std::string name;             // what the SDK reports as the board's (or server's) name
    uint32_t type = 0;            // board type code
    uint32_t channels = 1;        // acquisition resources (channels)
    uint32_t comPort = 0;         // number of the serial port the board offers (0: none)
    std::shared_ptr<Cable> cable; // null: nothing attached
};

// The boards of `vendor`.
std::vector<BoardInfo> Boards(Vendor vendor);

// Tests replace a vendor's boards (an empty list: none); ResetBoards goes back to what the
// environment asks for.
namespace testing {
void SetBoards(Vendor vendor, std::vector<BoardInfo> boards);
void ResetBoards();
// A camera for tests: sends a frame every `period`, frame ids from 0, each frame's bytes all
// equal to (id & 0xFF) and its time stamp (id + 1) * 1000 ns. Frames it sends while nobody
// receives are lost, as on a real cable.
std::shared_ptr<Cable> PatternCable(std::chrono::microseconds period);
} // namespace testing

// One element of the caller's ring.
struct RingElement {
    void* data = nullptr;
    uint64_t size = 0;
};

struct Completion {
    int32_t element = -1;     // ring element written
    uint64_t imageNumber = 0; // images stored since Start, from 1
    uint64_t timestampNs = 0; // the camera's time stamp of the frame
    uint64_t cameraFrameId = 0;
    uint64_t bytes = 0; // bytes written into the element
};

enum class RingMode { Overwrite, Blocking };

class Acquisition {
public:
    // Channel `channel` of board `board` of `vendor`, or null when there is no such channel.
    static std::unique_ptr<Acquisition> Open(Vendor vendor, uint32_t board, uint32_t channel = 0);
    ~Acquisition(); // stops first
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    const BoardInfo& Board() const;

    // The configuration file sets the geometry and resets the window to it. On failure the
    // previous geometry stays and false is returned with the reason.
    bool LoadConfig(const std::string& path, std::string* error);
    Geometry GetGeometry() const;
    // Narrows (or widens) what is taken of each frame: width x height pixels of bytesPerPixel
    // bytes each (0 keeps the geometry's). The bytes written per frame are at most this window.
    void SetWindow(uint32_t width, uint32_t height, uint32_t bytesPerPixel = 0);
    uint64_t WindowBytes() const;

    // The caller's ring; replaces any earlier one. Refused (false) while running.
    bool SetRing(std::vector<RingElement> ring);
    size_t RingSize() const;
    // Called on the frame thread after every stored image. Set before Start.
    void SetCompletion(std::function<void(const Completion&)> callback);

    // Starts the frame thread; `frames` limits the images stored (0: unlimited). False with an
    // empty ring or when already running.
    bool Start(RingMode mode, uint64_t frames = 0);
    // Stops the frame thread and wakes every waiter; the counters stay until the next Start.
    void Stop();
    bool Running() const;

    // Waits until an image numbered above `after` is stored, and returns the completion of
    // image `after` + 1, or of the oldest image the ring still holds when that one has been
    // overwritten. Nothing on time-out or when acquisition stops.
    std::optional<Completion> WaitImage(uint64_t after, std::chrono::milliseconds timeout);
    // The most recent completion (element -1 before the first).
    Completion Last() const;
    // The next image goes into element 0 (a restart after an error); the counters go on.
    void Rewind();
    // Blocking mode: element `element` may be filled again. False for an element outside the
    // ring.
    bool Release(int32_t element);

    uint64_t Stored() const;  // images stored since Start
    uint64_t Dropped() const; // frames the camera sent that found their element held

private:
    struct State;
    explicit Acquisition(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace grabber
