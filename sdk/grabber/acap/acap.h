// The board SDK as grabacap.cti uses it: a flat C-style interface over boards by index, each
// opened on one acquisition channel (channels count from 1) into a board handle. A channel is
// configured by a configuration file and by information values addressed by number, which take
// effect when the parameters are applied; grabbing then fills a ring of the caller's buffers
// (ring slots count from 1) and reports each filled buffer to a registered event callback.
//
// Every call reports success as true (or a non-null handle). A failed call leaves its reason in
// the calling thread's last-error record. On a machine with the maker's SDK, the plug-in is built
// against its functions instead of these; the calls, their order and the numbers stay the same.
//
// Thread safety: every function may be called from any thread. Callbacks run on the board's
// frame thread with no lock of this layer held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace acap {

// An open board channel; null is no board.
using Board = void*;

inline constexpr int kMaxBoards = 16;
inline constexpr size_t kMaxBoardName = 64;

struct BoardEntry {
    char name[kMaxBoardName] = {};
    int index = 0;    // the number OpenBoard takes
    int channels = 0; // acquisition channels, numbered 1 ... channels
};

// The installed boards; at most kMaxBoards are listed (and counted).
struct BoardInfo {
    int count = 0;
    BoardEntry boards[kMaxBoards];
};

// Information numbers. Values are 64-bit; an address is stored as its integer value.
inline constexpr int32_t kInfoWidth = 4097;        // pixels taken of each line
inline constexpr int32_t kInfoHeight = 4098;       // lines taken of each frame
inline constexpr int32_t kInfoOffsetX = 4099;      // first pixel taken (stored only)
inline constexpr int32_t kInfoOffsetY = 4100;      // first line taken (stored only)
inline constexpr int32_t kInfoBufferHeight = 4101; // lines of a ring buffer (stored only)
inline constexpr int32_t kInfoBitsPerPixel = 4102; // read only: the configuration file's bits
inline constexpr int32_t kInfoRingSize = 4106;     // ring slots; setting it empties the slots
inline constexpr int32_t kInfoBufferWidth = 4168;  // pixels of a ring buffer's line (stored only)
// Per slot: the payload address of ring slot 1 ... ring size. Setting slot 0 to 0 clears every
// slot.
inline constexpr int32_t kInfoBufferAddress = 4256;

inline constexpr int kMaxRingSize = 1024;

// Events are bits; a registration names the ones it wants.
inline constexpr uint32_t kEventFrameStart = 1; // never reported by these boards
inline constexpr uint32_t kEventFrameEnd = 2;   // a ring buffer has been filled

// Called on the frame thread for each reported event. `frameCount` counts the frames filled
// since StartGrab, from 1. `bufferNumber` is the slot just filled, except that the last slot
// (slot = ring size) is reported as 0: the number is the slot taken modulo the ring size, as the
// board's slot counter wraps there.
using EventCallback = void (*)(Board board, int channel, uint32_t event, uint64_t frameCount,
                               int32_t bufferNumber, void* context);

// Last-error record: `common` the kind of failure (below), `board` the board driver's own code
// (kBoardRefused when the board refused an operation it was asked for, else 0), `extend` the
// detail (the information number, slot or value concerned), `function` the failed call and `text`
// its reason.
struct ErrorInfo {
    uint32_t common = 0;
    uint32_t board = 0;
    uint32_t extend = 0;
    char function[32] = {};
    char text[160] = {};
};

inline constexpr uint32_t kErrNone = 0;
inline constexpr uint32_t kErrInvalidHandle = 0x0001;
inline constexpr uint32_t kErrInvalidChannel = 0x0002;
inline constexpr uint32_t kErrNoBoard = 0x0003;
inline constexpr uint32_t kErrInvalidNumber = 0x0004; // unknown or read-only information number
inline constexpr uint32_t kErrInvalidValue = 0x0005;  // value or slot out of range
inline constexpr uint32_t kErrConfigFile = 0x0006;
inline constexpr uint32_t kErrBusy = 0x0007;     // not while grabbing (or inside a callback)
inline constexpr uint32_t kErrNotReady = 0x0008; // configuration, ring or parameters missing
inline constexpr uint32_t kErrBoard = 0x0009;    // the board refused (see ErrorInfo::board)
inline constexpr uint32_t kBoardRefused = 0x0001;

bool GetBoardInfo(BoardInfo* info);
// Opens channel `channel` of board `index`; `name`, when given, must be that board's name.
Board OpenBoard(const char* name, int index, int channel);
// Stops grabbing and releases the channel; the handle is invalid afterwards. Refused inside a
// callback.
bool CloseBoard(Board board);

// Loads the configuration file: the geometry it sets becomes the width, height, buffer width and
// buffer height, offsets 0. Refused while grabbing. On failure the previous configuration stays.
bool SelectConfigFile(Board board, int channel, const char* path);

// `slot` is used by kInfoBufferAddress only. Values are checked when the parameters are
// applied, except ring size (0 ... kMaxRingSize) and slots (0 ... ring size).
bool SetInfo(Board board, int channel, int32_t number, uint64_t value, int slot = 0);
bool GetInfo(Board board, int channel, int32_t number, uint64_t* value, int slot = 0);

// Hands the information values to the board: width and height (1 ... 65535) become what is
// taken of each frame, and the ring slots (all set) the buffers it fills, each written with
// width x height pixels of the configuration's bytes per pixel. Needs a configuration file; not
// while grabbing.
bool ApplyParameters(Board board, int channel);

// One registration per channel; a new one replaces the old. Unregistering clears it; a callback
// already running may still finish, so stop grabbing first.
bool RegisterEvent(Board board, int channel, uint32_t events, EventCallback callback,
                   void* context);
bool UnregisterEvent(Board board, int channel);

// Fills the applied ring, slot 1 first, until StopGrab or `frames` frames (0: no limit).
bool StartGrab(Board board, int channel, uint64_t frames);
// Returns once the last callback has returned; stopping a channel that does not grab succeeds.
bool StopGrab(Board board, int channel);

// The calling thread's last error (all zero when nothing has failed on it).
void GetLastError(ErrorInfo* info);

namespace testing {
// Calls of this layer that a test can make fail once.
enum class Call { SelectConfigFile, ApplyParameters, RegisterEvent, StartGrab, StopGrab };
// The next call of `call` (on any thread) fails with kErrBoard / kBoardRefused.
void FailNext(Call call);
// Board handles open now.
int OpenBoards();
// The ring slots' addresses (slot 1 first) as the most recently closed board held them when it
// was closed.
std::vector<uint64_t> SlotsAtLastClose();
// Reports `event` through the channel's registration as the frame thread would. False when the
// handle is not open or no registration wants the event.
bool InjectEvent(Board board, int channel, uint32_t event, uint64_t frameCount,
                 int32_t bufferNumber);
} // namespace testing

} // namespace acap
