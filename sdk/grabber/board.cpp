// The virtual Camera Link boards and their acquisitions.
#include "sdk/grabber/board.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <thread>

#include "hwthread.h"
#include "sdk/grabber/cable.h"
#include "sim/simulate.h"

namespace grabber {

namespace {

using Clock = std::chrono::steady_clock;

// How long the frame thread waits for the camera before it looks whether it was stopped.
constexpr auto kReceiveSlice = std::chrono::milliseconds(100);

tarsel::Mutex gBoardsLock;
// An entry replaces the simulated boards of its vendor even when its list is empty; only a vendor
// without an entry falls back to simulation.
std::map<Vendor, std::vector<BoardInfo>> gTestBoards TARSEL_GUARDED_BY(gBoardsLock);

// One board per simulated camera. The names are the ones the boards' drivers report, chosen so
// that each is found in the identifier of the serial port of the same board (and of no other).
std::vector<BoardInfo> SimulatedBoards(Vendor vendor) {
    const auto cameras = static_cast<uint32_t>(sim::SimulatedDeviceCount("cl"));
    std::vector<BoardInfo> boards;
    for (uint32_t j = 0; j < cameras; ++j) {
        BoardInfo board;
        char name[64];
        switch (vendor) {
        case Vendor::Sapera:
            std::snprintf(name, sizeof name, "DALSA board %u serial", j);
            break;
        case Vendor::MultiCam:
            std::snprintf(name, sizeof name, "EURESYS_BOARD %u PORT_A", j);
            break;
        case Vendor::Fglib:
            std::snprintf(name, sizeof name, "Silicon Software board %u", j);
            board.type = 2609;
            break;
        case Vendor::Acap:
            std::snprintf(name, sizeof name, "AVALDATA board %u", j);
            break;
        case Vendor::Mil:
            std::snprintf(name, sizeof name, "Matrox board %u", j);
            // Numbered from 1, since a comPort of 0 means that the board offers no serial port.
            board.comPort = j + 1;
            break;
        }
        board.name = name;
        // Each vendor takes a block of as many serial indices as there are cameras. With 2
        // cameras, board 1 of Acap (value 3) gets index 3 * 2 + 1 = 7.
        board.cable = SimulatedCameraCable(static_cast<uint32_t>(vendor) * cameras + j);
        boards.push_back(std::move(board));
    }
    return boards;
}

} // namespace

// Returns a copy, so a later SetBoards does not change a list already handed out. The copies still
// share their cables through the shared_ptr.
std::vector<BoardInfo> Boards(Vendor vendor) {
    {
        tarsel::MutexLocker lock(gBoardsLock);
        if (auto it = gTestBoards.find(vendor); it != gTestBoards.end()) return it->second;
    }
    return SimulatedBoards(vendor);
}

namespace testing {
void SetBoards(Vendor vendor, std::vector<BoardInfo> boards) {
    tarsel::MutexLocker lock(gBoardsLock);
    gTestBoards[vendor] = std::move(boards);
}
void ResetBoards() {
    tarsel::MutexLocker lock(gBoardsLock);
    gTestBoards.clear();
}
} // namespace testing

// Everything the caller's threads and the frame thread share. The frame thread works on a raw
// pointer to it, so it must outlive that thread.
struct Acquisition::State {
    explicit State(BoardInfo info) : board(std::move(info)) {}

    const BoardInfo board;
    mutable tarsel::Mutex mutex;
    tarsel::ConditionVariable changed;
    Geometry geometry TARSEL_GUARDED_BY(mutex);
    uint32_t windowWidth TARSEL_GUARDED_BY(mutex) = 0;
    uint32_t windowHeight TARSEL_GUARDED_BY(mutex) = 0;
    uint32_t windowBytesPerPixel TARSEL_GUARDED_BY(mutex) = 1;
    std::vector<RingElement> ring TARSEL_GUARDED_BY(mutex);
    std::function<void(const Completion&)> callback TARSEL_GUARDED_BY(mutex);
    RingMode mode TARSEL_GUARDED_BY(mutex) = RingMode::Overwrite;
    uint64_t limit TARSEL_GUARDED_BY(mutex) = 0;
    bool running TARSEL_GUARDED_BY(mutex) = false;
    bool stopping TARSEL_GUARDED_BY(mutex) = false;
    // Kept apart from `stored` because Rewind sets it back to 0 while image numbers go on
    // counting.
    uint64_t position TARSEL_GUARDED_BY(mutex) = 0; // images written; the next element
    // Counts the Rewind calls. Run compares it before and after receiving, so a frame that was
    // under way during a rewind is neither stored nor counted as dropped.
    uint64_t rewinds TARSEL_GUARDED_BY(mutex) = 0;
    uint64_t stored TARSEL_GUARDED_BY(mutex) = 0;
    uint64_t dropped TARSEL_GUARDED_BY(mutex) = 0;
    // One flag per ring element, sized by Start and used in Blocking mode: Run sets it when the
    // element is filled and Release clears it.
    std::vector<bool> held TARSEL_GUARDED_BY(mutex);
    std::deque<Completion> recent TARSEL_GUARDED_BY(mutex); // the images the ring still holds
    Completion last TARSEL_GUARDED_BY(mutex);
    std::thread thread; // started and joined by the caller's thread, never by itself

    // The widening comes first because the product can exceed 32 bits: 65535 x 65535 pixels of 2
    // bytes are about 8.6 billion bytes.
    uint64_t WindowBytes() const TARSEL_REQUIRES(mutex) {
        return uint64_t{windowWidth} * windowHeight * windowBytesPerPixel;
    }

    void Run();
};

// Each pass picks the target element under the lock, receives without it, records the completion
// under it again and reports without it. Other calls therefore get through while the thread waits
// for the camera or runs the callback.
void Acquisition::State::Run() {
    std::function<void(const Completion&)> report;
    {
        tarsel::MutexLocker lock(mutex);
        // Copied once per run, so a callback set while grabbing takes effect at the next Start.
        report = callback;
    }
    for (;;) {
        std::span<uint8_t> target;
        int32_t element = -1;
        uint64_t rewound = 0;
        {
            tarsel::MutexLocker lock(mutex);
            if (stopping) break;
            rewound = rewinds;
            const size_t n = ring.size();
            // With 4 elements, position 6 gives element 2. The ring is not empty here: Start
            // refuses an empty one and SetRing refuses to replace it while running.
            element = static_cast<int32_t>(position % n);
            if (!(mode == RingMode::Blocking && held[element])) {
                const RingElement& slot = ring[element];
                const uint64_t bytes = std::min(slot.size, WindowBytes());
                // An element without memory gets an empty target; its frame is still received and
                // counted as stored.
                target = std::span(static_cast<uint8_t*>(slot.data), slot.data ? bytes : 0);
            } else {
                element = -1; // its element is held: the frame is received and dropped
            }
        }
        // The short deadline bounds the wait, so a stop request is noticed even when Interrupt
        // came just before this call.
        auto frame = board.cable->Receive(Clock::now() + kReceiveSlice, target);
        if (!frame) continue;
        Completion done;
        {
            tarsel::MutexLocker lock(mutex);
            if (element < 0) {
                ++dropped;
                // The position stays, so later frames are dropped too until this same element is
                // released.
                continue;
            }
            // A restart while the frame came in: it went into the element before the restart.
            if (rewinds != rewound) continue;
            done.element = element;
            done.imageNumber = ++stored;
            done.timestampNs = frame->timestampNs;
            done.cameraFrameId = frame->id;
            done.bytes = frame->bytes;
            ++position;
            if (mode == RingMode::Blocking) held[element] = true;
            recent.push_back(done);
            // Keeps as many completions as the ring has elements: with 3 elements, images 3, 4 and
            // 5 remain after image 5.
            while (recent.size() > ring.size())
                recent.pop_front();
            last = done;
            // Waiters wake before the callback runs, so WaitImage can return an image whose
            // callback has not finished.
            changed.notify_all();
        }
        // No lock is held, so the callback may itself call Release, Rewind or Stop.
        if (report) report(done);
        tarsel::MutexLocker lock(mutex);
        // Checked after the report, so the last image within the limit still reaches the callback.
        if (limit && stored >= limit) break;
    }
    tarsel::MutexLocker lock(mutex);
    // Cleared only after the last callback; until then SetRing and Start are refused. The
    // notification lets waiters give up.
    running = false;
    changed.notify_all();
}

std::unique_ptr<Acquisition> Acquisition::Open(Vendor vendor, uint32_t board, uint32_t channel) {
    std::vector<BoardInfo> boards = Boards(vendor);
    // Channels count from 0 here: a board with one channel accepts only channel 0.
    if (board >= boards.size() || channel >= boards[board].channels) return nullptr;
    return std::unique_ptr<Acquisition>(
        new Acquisition(std::make_unique<State>(std::move(boards[board]))));
}

Acquisition::Acquisition(std::unique_ptr<State> state) : state_(std::move(state)) {}

Acquisition::~Acquisition() {
    Stop();
}

const BoardInfo& Acquisition::Board() const {
    return state_->board;
}

bool Acquisition::LoadConfig(const std::string& path, std::string* error) {
    Geometry geometry;
    // Parsed into a local first, so a failure leaves the stored geometry and window untouched.
    if (!ReadConfigFile(path, &geometry, error)) return false;
    tarsel::MutexLocker lock(state_->mutex);
    state_->geometry = geometry;
    state_->windowWidth = geometry.width;
    state_->windowHeight = geometry.height;
    state_->windowBytesPerPixel = geometry.BytesPerPixel();
    return true;
}

Geometry Acquisition::GetGeometry() const {
    tarsel::MutexLocker lock(state_->mutex);
    return state_->geometry;
}

void Acquisition::SetWindow(uint32_t width, uint32_t height, uint32_t bytesPerPixel) {
    tarsel::MutexLocker lock(state_->mutex);
    state_->windowWidth = width;
    state_->windowHeight = height;
    // A 0 takes the configuration's size, rounded up to whole bytes: 12 bits give (12 + 7) / 8 =
    // 2.
    state_->windowBytesPerPixel = bytesPerPixel ? bytesPerPixel : state_->geometry.BytesPerPixel();
}

uint64_t Acquisition::WindowBytes() const {
    tarsel::MutexLocker lock(state_->mutex);
    return state_->WindowBytes();
}

// The elements only point to the caller's memory, which must stay valid until grabbing has
// stopped.
bool Acquisition::SetRing(std::vector<RingElement> ring) {
    tarsel::MutexLocker lock(state_->mutex);
    if (state_->running) return false;
    state_->ring = std::move(ring);
    return true;
}

size_t Acquisition::RingSize() const {
    tarsel::MutexLocker lock(state_->mutex);
    return state_->ring.size();
}

void Acquisition::SetCompletion(std::function<void(const Completion&)> callback) {
    tarsel::MutexLocker lock(state_->mutex);
    state_->callback = std::move(callback);
}

bool Acquisition::Start(RingMode mode, uint64_t frames) {
    // A thread that ended by itself (a frame limit) is collected first.
    {
        tarsel::MutexLocker lock(state_->mutex);
        if (state_->running) return false;
    }
    // Joined without the lock, because Run takes it once more before it ends.
    if (state_->thread.joinable()) state_->thread.join();
    tarsel::MutexLocker lock(state_->mutex);
    if (state_->ring.empty() || !state_->board.cable) return false;
    state_->mode = mode;
    state_->limit = frames;
    state_->running = true;
    state_->stopping = false;
    state_->position = state_->stored = state_->dropped = 0;
    state_->held.assign(state_->ring.size(), false);
    state_->recent.clear();
    state_->last = {};
    // The new thread first waits for the lock held here, so it sees the complete setup.
    state_->thread = std::thread([state = state_.get()] { state->Run(); });
    return true;
}

void Acquisition::Stop() {
    {
        tarsel::MutexLocker lock(state_->mutex);
        // Set before the interrupt, so that the thread finds the request as soon as Receive
        // returns.
        state_->stopping = true;
        state_->changed.notify_all();
    }
    if (state_->board.cable) state_->board.cable->Interrupt();
    // Never joined from the frame thread itself (a completion that stops): it ends by itself
    // after the callback returns, and the next Start or the destructor collects it.
    if (state_->thread.joinable() && state_->thread.get_id() != std::this_thread::get_id())
        state_->thread.join();
}

bool Acquisition::Running() const {
    tarsel::MutexLocker lock(state_->mutex);
    // Turns false as soon as a stop is requested, even if the frame thread is still finishing.
    return state_->running && !state_->stopping;
}

std::optional<Completion> Acquisition::WaitImage(uint64_t after,
                                                 std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    tarsel::MutexLocker lock(state_->mutex);
    // An image already stored is returned even after a stop, since the loop is then not entered.
    // With 9 images stored, a ring of 3 and `after` = 4, the result is image 7.
    while (state_->stored <= after) {
        if (!state_->running || state_->stopping) return std::nullopt;
        if (state_->changed.wait_until(lock, deadline) == std::cv_status::timeout &&
            state_->stored <= after)
            return std::nullopt;
    }
    for (const Completion& c : state_->recent)
        if (c.imageNumber > after) return c; // `after` + 1, or the oldest still held
    return std::nullopt;
}

Completion Acquisition::Last() const {
    tarsel::MutexLocker lock(state_->mutex);
    return state_->last;
}

// Held flags stay as they are: in Blocking mode, a held element 0 must still be released before it
// is filled again.
void Acquisition::Rewind() {
    tarsel::MutexLocker lock(state_->mutex);
    state_->position = 0;
    ++state_->rewinds;
}

bool Acquisition::Release(int32_t element) {
    tarsel::MutexLocker lock(state_->mutex);
    if (element < 0 || static_cast<size_t>(element) >= state_->ring.size()) return false;
    // The flags may be fewer than the elements when the ring was replaced after the last Start, or
    // before the first.
    if (static_cast<size_t>(element) < state_->held.size()) state_->held[element] = false;
    return true;
}

uint64_t Acquisition::Stored() const {
    tarsel::MutexLocker lock(state_->mutex);
    return state_->stored;
}

uint64_t Acquisition::Dropped() const {
    tarsel::MutexLocker lock(state_->mutex);
    return state_->dropped;
}

} // namespace grabber
