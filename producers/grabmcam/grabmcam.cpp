// grabmcam.cti: Camera Link cameras on MultiCam boards, over the board driver of
// sdk/grabber/mcam (objects by handle, settings by number).
//
// A stream owns a channel on its board and one surface per announced buffer; the surface handle
// is the buffer's handle, and the channel's cluster slot i holds the surface of buffer i. Once
// active, the channel fills the surfaces in slot order on its own and signals each one; the
// callback counts it and wakes HWEventGetData, which hands out the buffer of the channel's
// cluster index (the slot filled last). The ring is never re-armed: a buffer handed out is
// written again one ring cycle later.
//
// producerHandle points at the stream's cell, whose first member is the channel handle. The
// camera's registers are reached over its serial line, so the register path is the shared stub.
#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

#include "grabberstub.h"
#include "hwcommon.h"
#include "hwproducer.h"
#include "sdk/grabber/mcam/mcam.h"

namespace {

// Port identifiers are far shorter; a longer one is compared by its first 511 bytes.
constexpr size_t kIdentifierBytes = 512;
// The board name as the driver gives it: at most 40 characters.
constexpr uint32_t kBoardNameChars = 40;

// Settings the channel has always been given at open; the driver keeps them.
constexpr const char* kLogFile = "error.log";
constexpr int64_t kConfigC4000 = 2;
constexpr const char* kChannelAA8000 = "M";
constexpr int64_t kChannel353C000 = -1;
constexpr uint32_t kChannelFives[] = {MCAM_CHANNEL_60001, MCAM_CHANNEL_60007, MCAM_CHANNEL_60008,
                                      MCAM_CHANNEL_6000C};
constexpr int64_t kFive = 5;

struct StreamCell {
    MCAM_HANDLE channel = 0;           // first: producerHandle points at the channel handle
    std::vector<MCAM_HANDLE> surfaces; // of the last announce, by buffer index
};

// producerHandle is written by the caller's thread and read by the popping one.
StreamCell* Cell(HwStream* stream) {
    return static_cast<StreamCell*>(hwcommon::LoadSlot(stream->producerHandle));
}

void SetCell(HwStream* stream, StreamCell* cell) {
    hwcommon::StoreSlot(stream->producerHandle, cell);
}

// Whether the upper-cased identifier names board `index`: the board's name without what
// follows its last "_", its first "_" read as a blank, must occur in it. An empty name names
// nothing.
int MatchBoard(int index, const char* identifier) {
    char upper[kIdentifierBytes];
    const size_t length = strnlen(identifier, sizeof upper - 1);
    for (size_t i = 0; i < length; ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(identifier[i])));
    upper[length] = '\0';

    int64_t count = 0;
    if (MCAM_GetInt(MCAM_CONFIGURATION, MCAM_CONFIG_BOARD_COUNT, &count) != MCAM_OK)
        return GC_ERR_INVALID_VALUE;
    if (index < 0 || index >= count) return GC_ERR_INVALID_VALUE;
    char name[kBoardNameChars + 1];
    if (MCAM_GetText(MCAM_BOARD(index), MCAM_BOARD_NAME, name, sizeof name) != MCAM_OK)
        return GC_ERR_INVALID_VALUE;
    if (char* cut = std::strrchr(name, '_')) *cut = '\0';
    if (char* first = std::strchr(name, '_')) *first = ' ';
    if (name[0] == '\0') return GC_ERR_INVALID_VALUE;
    return std::strstr(upper, name) ? GC_ERR_SUCCESS : GC_ERR_INVALID_VALUE;
}

// The driver's signals, on the board's frame thread (failures: on the thread that reports
// them). A failure leaves the channel idle; it is started again from slot 0.
void OnSignal(const MCAM_SIGNAL_INFO* info) {
    auto* stream = static_cast<HwStream*>(info->context);
    if (!hwcommon::Running(stream)) return;
    switch (info->signal) {
    case MCAM_SIGNAL_SURFACE_FILLED:
        hwcommon::CompleteFrame(stream);
        break;
    case MCAM_SIGNAL_FAILURE_4:
    case MCAM_SIGNAL_FAILURE_7:
    case MCAM_SIGNAL_FAILURE_8:
        MCAM_SetInt(info->channel, MCAM_CHANNEL_CLUSTER_INDEX, 0);
        MCAM_SetInt(info->channel, MCAM_CHANNEL_STATE, MCAM_STATE_ACTIVE);
        break;
    default:
        break;
    }
}

// The settings of a new channel, in the order they are made; the first failure is the result.
MCAM_STATUS SetUpChannel(HwStream* stream, MCAM_HANDLE channel, int board, const char* configFile) {
    MCAM_STATUS status = MCAM_SetInt(channel, MCAM_CHANNEL_BOARD, board);
    if (status == MCAM_OK) status = MCAM_SetText(channel, MCAM_CHANNEL_AA8000, kChannelAA8000);
    if (status == MCAM_OK)
        status = MCAM_SetText(channel, MCAM_CHANNEL_CONFIG_FILE, configFile ? configFile : "");
    if (status == MCAM_OK) status = MCAM_SetInt(channel, MCAM_CHANNEL_353C000, kChannel353C000);
    for (uint32_t param : kChannelFives)
        if (status == MCAM_OK) status = MCAM_SetInt(channel, param, kFive);
    if (status == MCAM_OK) status = MCAM_SetCallback(channel, OnSignal, stream);
    return status;
}

int OpenFailure(MCAM_STATUS status) {
    switch (status) {
    case MCAM_ERR_NO_BOARD:
        return GC_ERR_INVALID_INDEX;
    default:
        return GC_ERR_INVALID_PARAMETER;
    }
}

// Empties the cluster and deletes the surfaces of an earlier announce.
void ReleaseSurfaces(StreamCell* cell) {
    if (cell->surfaces.empty()) return;
    MCAM_SetInt(cell->channel, MCAM_CHANNEL_STATE, MCAM_STATE_IDLE);
    for (size_t i = 0; i < cell->surfaces.size(); ++i) {
        MCAM_SetInt(cell->channel, MCAM_CHANNEL_CLUSTER_SLOT + static_cast<uint32_t>(i), 0);
        MCAM_Delete(cell->surfaces[i]);
    }
    cell->surfaces.clear();
}

} // namespace

HW_GRABBER_STUB_ENTRY_POINTS()

// The driver is opened for the question and closed again, so that discovery holds nothing.
HW_EXPORT int HWEnsureGrabberServer(int index, char* text) {
    if (!text) return GC_ERR_NOT_INITIALIZED;
    if (MCAM_OpenDriver() != MCAM_OK) return GC_ERR_INVALID_VALUE;
    const int result = MatchBoard(index, text);
    MCAM_CloseDriver();
    return result;
}

// The channel acquires from board `deviceIndex`, the board whose port identifier matched at
// discovery. On any failure nothing stays open and the stream has no channel.
HW_EXPORT int HWDevOpenDataStream(HwStream* stream, int deviceIndex, const char* configFile,
                                  void* /*deviceHandle*/, void* /*controlHandle*/) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    if (MCAM_OpenDriver() != MCAM_OK) return GC_ERR_NOT_INITIALIZED;
    MCAM_STATUS status = MCAM_SetInt(MCAM_CONFIGURATION, MCAM_CONFIG_C4000, kConfigC4000);
    if (status == MCAM_OK)
        status = MCAM_SetText(MCAM_CONFIGURATION, MCAM_CONFIG_LOG_FILE, kLogFile);
    MCAM_HANDLE channel = 0;
    if (status == MCAM_OK && MCAM_Create(MCAM_CLASS_CHANNEL, &channel) != MCAM_OK) {
        MCAM_CloseDriver();
        return GC_ERR_NOT_IMPLEMENTED;
    }
    if (status == MCAM_OK) status = SetUpChannel(stream, channel, deviceIndex, configFile);
    if (status != MCAM_OK) {
        if (channel) MCAM_Delete(channel);
        MCAM_CloseDriver();
        return OpenFailure(status);
    }
    auto* cell = new StreamCell;
    cell->channel = channel;
    SetCell(stream, cell);
    return GC_ERR_SUCCESS;
}

// Buffer i gets surface i over its payload (pitch: its size per line), which goes into cluster
// slot i and becomes its handle; then the channel takes the geometry and is left idle.
HW_EXPORT int HWDSAnnounceBuffer(HwStream* stream, uint64_t pixelFormat, uint64_t width,
                                 uint64_t height) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    if (static_cast<int64_t>(hwcommon::Count(stream->announced)) <= 0)
        return GC_ERR_INVALID_PARAMETER;
    StreamCell* cell = Cell(stream);
    if (!cell) return GC_ERR_NOT_INITIALIZED;
    if (height == 0) return GC_ERR_INVALID_PARAMETER; // no pitch without lines
    ReleaseSurfaces(cell);
    int result = GC_ERR_SUCCESS;
    hwcommon::RingAnnounce(
        stream, pixelFormat, width, height, [&](HwBuffer& buffer, int64_t index) {
            if (result != GC_ERR_SUCCESS) return;
            MCAM_HANDLE surface = 0;
            if (MCAM_Create(MCAM_CLASS_SURFACE, &surface) != MCAM_OK) {
                result = GC_ERR_OUT_OF_MEMORY;
                return;
            }
            cell->surfaces.push_back(surface);
            const auto size = static_cast<int64_t>(buffer.size);
            const auto pitch = static_cast<int64_t>(buffer.size / height);
            const auto slot = MCAM_CHANNEL_CLUSTER_SLOT + static_cast<uint32_t>(index);
            if (MCAM_SetPointer(surface, MCAM_SURFACE_ADDRESS, buffer.data) != MCAM_OK ||
                MCAM_SetInt(surface, MCAM_SURFACE_PITCH, pitch) != MCAM_OK ||
                MCAM_SetInt(surface, MCAM_SURFACE_SIZE, size) != MCAM_OK ||
                MCAM_SetInt(cell->channel, slot, surface) != MCAM_OK) {
                result = GC_ERR_INVALID_PARAMETER;
                return;
            }
            buffer.handle = surface;
        });
    if (result == GC_ERR_SUCCESS &&
        (MCAM_SetInt(cell->channel, MCAM_CHANNEL_HEIGHT, static_cast<int64_t>(height)) != MCAM_OK ||
         MCAM_SetInt(cell->channel, MCAM_CHANNEL_WIDTH, static_cast<int64_t>(width)) != MCAM_OK ||
         MCAM_SetInt(cell->channel, MCAM_CHANNEL_STATE, MCAM_STATE_IDLE) != MCAM_OK))
        result = GC_ERR_INVALID_PARAMETER;
    if (result != GC_ERR_SUCCESS) ReleaseSurfaces(cell);
    return result;
}

HW_EXPORT int HWDSGetBufferInfo(HwStream* stream) {
    return stream ? GC_ERR_SUCCESS : GC_ERR_NOT_INITIALIZED;
}

// An idle channel starts from slot 0.
HW_EXPORT int HWDSStartAcquisition(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    StreamCell* cell = Cell(stream);
    if (!cell) return GC_ERR_NOT_INITIALIZED;
    int64_t state = 0;
    if (MCAM_GetInt(cell->channel, MCAM_CHANNEL_STATE, &state) != MCAM_OK)
        return GC_ERR_INVALID_PARAMETER;
    if (state == MCAM_STATE_ACTIVE) return GC_ERR_SUCCESS;
    if (MCAM_SetInt(cell->channel, MCAM_CHANNEL_CLUSTER_INDEX, 0) != MCAM_OK ||
        MCAM_SetInt(cell->channel, MCAM_CHANNEL_STATE, MCAM_STATE_ACTIVE) != MCAM_OK)
        return GC_ERR_INVALID_PARAMETER;
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWDSStopAcquisition(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    StreamCell* cell = Cell(stream);
    if (!cell) return GC_ERR_SUCCESS;
    int64_t state = 0;
    if (MCAM_GetInt(cell->channel, MCAM_CHANNEL_STATE, &state) == MCAM_OK &&
        state == MCAM_STATE_IDLE)
        return GC_ERR_SUCCESS;
    return MCAM_SetInt(cell->channel, MCAM_CHANNEL_STATE, MCAM_STATE_IDLE) == MCAM_OK
               ? GC_ERR_SUCCESS
               : GC_ERR_INVALID_PARAMETER;
}

// Stops (the last signal has been handled when the channel is idle), then deletes the
// surfaces and the channel and gives the driver back.
HW_EXPORT int HWDSClose(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    StreamCell* cell = Cell(stream);
    if (!cell) return GC_ERR_SUCCESS;
    SetCell(stream, nullptr);
    MCAM_SetInt(cell->channel, MCAM_CHANNEL_STATE, MCAM_STATE_IDLE);
    for (MCAM_HANDLE surface : cell->surfaces)
        MCAM_Delete(surface);
    MCAM_Delete(cell->channel);
    delete cell;
    MCAM_CloseDriver();
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWEventGetData(HwStream* stream, void* record, size_t* size, uint32_t timeoutMs) {
    if (!stream || !record || !hwcommon::EventRecordSizeOk(size) || !stream->readyEvent)
        return GC_ERR_NOT_INITIALIZED;
    if (!stream->readyEvent->Wait(timeoutMs)) return GC_ERR_TIMEOUT;
    StreamCell* cell = Cell(stream);
    if (!cell) return GC_ERR_TIMEOUT;
    int64_t index = 0;
    if (MCAM_GetInt(cell->channel, MCAM_CHANNEL_CLUSTER_INDEX, &index) != MCAM_OK)
        return GC_ERR_TIMEOUT;
    HwBuffer* buffer = hwcommon::RingFind(stream, index);
    if (!buffer) return GC_ERR_TIMEOUT;
    int64_t timestamp = 0;
    if (MCAM_GetInt(static_cast<MCAM_HANDLE>(buffer->handle), MCAM_SURFACE_TIMESTAMP, &timestamp) !=
        MCAM_OK)
        timestamp = 0;
    hwcommon::FillEventRecord(record, buffer);
    buffer->frameId = static_cast<uint64_t>(hwcommon::FrameCounter(stream));
    buffer->timestamp = static_cast<uint64_t>(timestamp);
    return GC_ERR_SUCCESS;
}

// The channel cycles through the ring by itself: nothing to give back.
HW_EXPORT int HWDSQueueBuffer(HwStream* stream, HwBuffer* buffer) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    if (!buffer || buffer->handle == 0) return GC_ERR_SUCCESS;
    if (static_cast<int32_t>(buffer->index) < 0) return GC_ERR_INVALID_PARAMETER;
    return GC_ERR_SUCCESS;
}
