/*
 * Offers servers, acquisitions, buffers and transfers over the virtual board engine. An
 * Acquisition finds its board by server name and owns the engine object, a Buffer describes memory
 * the caller supplies, and a Transfer joins the two by giving the engine the buffer's addresses as
 * a ring. Acquisition and Buffer must both be created before the Transfer, and both must outlive
 * it, as it keeps plain pointers to them. For each finished frame the engine's completion stores
 * the element's index in the Buffer and then calls the user's callback.
 */
#include "sdk/grabber/sap/sap.h"

#include <atomic>
#include <cstring>

namespace sap {

namespace {

// Server 0 is the host's own; board b is server b + 1.
constexpr int kFirstBoardServer = 1;
constexpr const char* kSystemServer = "System";

// Counts acquisitions that hold an engine, not objects constructed: Create adds one and Destroy
// takes it away.
std::atomic<int> gLiveAcquisitions{0};

std::vector<grabber::BoardInfo> ServerBoards() {
    return grabber::Boards(grabber::Vendor::Sapera);
}

} // namespace

// The host's own server is always counted, so without boards the answer is 1.
int GetServerCount() {
    return kFirstBoardServer + static_cast<int>(ServerBoards().size());
}

bool GetServerName(int server, char* name, size_t size) {
    if (!name || size == 0) return false;
    std::string text;
    if (server == 0) {
        text = kSystemServer;
    } else {
        const auto boards = ServerBoards();
        if (server < kFirstBoardServer ||
            server - kFirstBoardServer >= static_cast<int>(boards.size()))
            return false;
        text = boards[server - kFirstBoardServer].name;
    }
    // A name that does not fit is cut and still terminated: "System" in a 4-byte buffer becomes
    // "Sys".
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
    return true;
}

// Only acquisition resources are counted, and the host's server has none. Server 1 answers with
// the channels of board 0.
int GetResourceCount(int server, int resourceType) {
    if (resourceType != kResourceAcq || server < kFirstBoardServer) return 0;
    const auto boards = ServerBoards();
    if (server - kFirstBoardServer >= static_cast<int>(boards.size())) return 0;
    return static_cast<int>(boards[server - kFirstBoardServer].channels);
}

Location::Location(const char* serverName, int resourceIndex) : resource(resourceIndex) {
    if (serverName) std::strncpy(server, serverName, kMaxServerName);
}

// ---- Acquisition ---------------------------------------------------------------------------

Acquisition::Acquisition(const Location& location, const char* configFile)
    : location_(location), configFile_(configFile ? configFile : "") {}

Acquisition::~Acquisition() {
    Destroy();
}

// Before Create this only remembers the name. Afterwards the file is loaded at once, and on
// success the parameters set so far are dropped, so that values come from the new configuration;
// if loading fails they stay.
bool Acquisition::SetConfigFile(const char* configFile) {
    configFile_ = configFile ? configFile : "";
    if (!engine_) return true;
    if (!engine_->LoadConfig(configFile_, &error_)) return false;
    parameters_.clear();
    return true;
}

bool Acquisition::Create() {
    if (engine_) return true;
    // The server is found by name, as a location names it.
    const int count = GetServerCount();
    int server = -1;
    // Stops at the first match, so of several boards with one name the lowest server is taken. The
    // location's name and the one read here are both cut at kMaxServerName, so long names still
    // compare equal.
    for (int s = kFirstBoardServer; s < count && server < 0; ++s) {
        char name[kMaxServerName + 1];
        if (GetServerName(s, name, sizeof name) && std::strcmp(name, location_.server) == 0)
            server = s;
    }
    if (server < 0) {
        error_ = std::string("no server named \"") + location_.server + "\"";
        return false;
    }
    auto engine = grabber::Acquisition::Open(grabber::Vendor::Sapera, server - kFirstBoardServer,
                                             static_cast<uint32_t>(location_.resource));
    if (!engine) {
        error_ = "the server has no such acquisition resource";
        return false;
    }
    // The engine stays in a local until its configuration has loaded, so a failure leaves the
    // object uncreated and the count unchanged.
    if (!engine->LoadConfig(configFile_, &error_)) return false;
    engine_ = std::move(engine);
    parameters_.clear();
    ++gLiveAcquisitions;
    return true;
}

bool Acquisition::Destroy() {
    // Lets the destructor run after an explicit Destroy without lowering the count twice.
    if (!engine_) return false;
    engine_.reset();
    --gLiveAcquisitions;
    return true;
}

// Answers in three steps: values that always come from the engine's geometry, then values set by
// the caller, then defaults derived from the geometry.
bool Acquisition::GetParameter(uint32_t id, int32_t* value) const {
    if (!engine_ || !value) return false;
    const grabber::Geometry g = engine_->GetGeometry();
    switch (id) {
    case kPrmLabel:
        *value = static_cast<int32_t>(g.bitsPerPixel);
        return true;
    case kPrmOutputFormat:
        *value = g.bitsPerPixel > 8 ? kFormatMono16 : kFormatMono8;
        return true;
    case kPrmPixelsPerClock:
        *value = static_cast<int32_t>(g.taps ? g.taps : 1);
        return true;
    default:
        break;
    }
    if (auto it = parameters_.find(id); it != parameters_.end()) {
        *value = it->second;
        return true;
    }
    switch (id) {
    case kPrmCropLeft:
    case kPrmCropTop:
        *value = 0;
        return true;
    case kPrmCropWidth:
        *value = static_cast<int32_t>(g.width);
        return true;
    case kPrmCropHeight:
        *value = static_cast<int32_t>(g.height);
        return true;
    // The width is divided among the taps: 2048 pixels on 4 taps give 512. A tap count of 0 is
    // treated as 1 to avoid dividing by zero.
    case kPrmHorizontalActive:
        *value = static_cast<int32_t>(g.width / (g.taps ? g.taps : 1));
        return true;
    default:
        return false;
    }
}

// Only the crop and active-width parameters can be set. Offsets may be zero but sizes must be
// positive, and a refused value changes nothing.
bool Acquisition::SetParameter(uint32_t id, int32_t value) {
    if (!engine_) return false;
    switch (id) {
    case kPrmCropLeft:
    case kPrmCropTop:
    case kPrmHorizontalActive:
        if (value < 0) return false;
        break;
    case kPrmCropWidth:
    case kPrmCropHeight:
        if (value <= 0) return false;
        break;
    default:
        return false; // read-only or unknown
    }
    parameters_[id] = value;
    ApplyWindow();
    return true;
}

// Needs an engine, which SetParameter has checked. With one present these three reads always
// succeed, giving the caller's size if set and the configured size otherwise.
void Acquisition::ApplyWindow() {
    int32_t width = 0, height = 0, format = 0;
    GetParameter(kPrmCropWidth, &width);
    GetParameter(kPrmCropHeight, &height);
    GetParameter(kPrmOutputFormat, &format);
    engine_->SetWindow(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                       static_cast<uint32_t>(BytesPerPixel(format)));
}

bool Acquisition::UnregisterCallback() {
    return true;
}

// ---- Buffer --------------------------------------------------------------------------------

Buffer::Buffer(int count, void* const* addresses, int width, int height, int format, int type)
    : width_(width), height_(height), format_(format), type_(type) {
    if (count > 0 && addresses) addresses_.assign(addresses, addresses + count);
}

// Only checks the description and marks it ready; the memory stays the caller's. One null address
// refuses the whole buffer, since each address becomes a ring element the engine writes to.
bool Buffer::Create() {
    if (addresses_.empty() || width_ <= 0 || height_ <= 0 || BytesPerPixel(format_) == 0 ||
        type_ != kBufferScatterGather)
        return false;
    for (void* address : addresses_)
        if (!address) return false;
    created_ = true;
    return true;
}

bool Buffer::Destroy() {
    const bool was = created_;
    created_ = false;
    return was;
}

// The size each address must have room for. Widening before multiplying keeps large images from
// overflowing int.
uint64_t Buffer::ElementBytes() const {
    return uint64_t(width_) * uint64_t(height_) * uint64_t(BytesPerPixel(format_));
}

int Buffer::GetIndex() const {
    // The index is set from the engine's completion while other threads may be reading it.
    tarsel::MutexLocker lock(mutex_);
    return index_;
}

void Buffer::SetIndex(int index) {
    tarsel::MutexLocker lock(mutex_);
    index_ = index;
}

// ---- Transfer ------------------------------------------------------------------------------

Transfer::Transfer(Acquisition* acquisition, Buffer* buffer, Callback callback, void* context)
    : acquisition_(acquisition), buffer_(buffer), callback_(callback), context_(context) {}

Transfer::~Transfer() {
    Destroy();
}

// Joins the two sides only when both are created. If the engine refuses the ring, no completion is
// installed and the transfer stays uncreated.
bool Transfer::Create() {
    if (created_) return true;
    if (!acquisition_ || !acquisition_->Engine() || !buffer_ || !buffer_->created_) return false;
    std::vector<grabber::RingElement> ring;
    for (void* address : buffer_->addresses_)
        ring.push_back({address, buffer_->ElementBytes()});
    grabber::Acquisition* engine = acquisition_->Engine();
    if (!engine->SetRing(std::move(ring))) return false;
    engine->SetCompletion([buffer = buffer_, callback = callback_,
                           context = context_](const grabber::Completion& done) {
        // Set before the callback runs, so that GetIndex inside it names the frame just finished.
        buffer->SetIndex(done.element);
        if (callback) callback(context);
    });
    created_ = true;
    return true;
}

bool Transfer::Destroy() {
    if (!created_) return false;
    created_ = false;
    // The engine is gone if the acquisition was destroyed first, and then there is nothing to
    // detach. Otherwise grabbing stops before the completion and the ring are cleared, so no frame
    // arrives while they are being removed.
    if (grabber::Acquisition* engine = acquisition_->Engine()) {
        engine->Stop();
        engine->SetCompletion(nullptr);
        engine->SetRing({});
    }
    return true;
}

// In overwrite mode; needs Create first, and fails once the acquisition has lost its engine.
bool Transfer::Grab() {
    if (!created_ || !acquisition_->Engine()) return false;
    return acquisition_->Engine()->Start(grabber::RingMode::Overwrite);
}

bool Transfer::Freeze() {
    if (!created_ || !acquisition_->Engine()) return false;
    acquisition_->Engine()->Stop();
    return true;
}

// Answers at once whether grabbing has ended, whatever the timeout: true after Freeze, false while
// frames are still being grabbed.
bool Transfer::Wait(int /*timeoutMs*/) {
    // Freeze returns once the frame thread has ended.
    return created_ && acquisition_->Engine() && !acquisition_->Engine()->Running();
}

bool Transfer::Abort() {
    if (!created_ || !acquisition_->Engine()) return false;
    acquisition_->Engine()->Stop();
    return true;
}

namespace testing {
int LiveAcquisitions() {
    return gLiveAcquisitions.load();
}
} // namespace testing

} // namespace sap
