// ethcam.cti: GigE Vision cameras for Tarsel, over the GigE Vision library (sdk/gev).
//
// The library names devices by an 8-bit number, the position in the last discovery plus one.
// The plug-in keeps that discovery's table (process-wide, as the library's numbering is); the
// device handle is the record the device was opened with and the control handle a cell holding
// its number, which the stream record's producerHandle points at too. Buffers follow the ring
// model: the whole ring stays in `announced`, the library fills its elements in turn and
// HWEventGetData hands out the one it reports.
//
// Register values of the library are host-order numbers; the register space Tarsel's node map
// sees holds the bytes as they lie in the camera (network order).
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "hwcommon.h"
#include "hwproducer.h"
#include "hwthread.h"
#include "platform/debug.h"
#include "sdk/gev/gev.h"
#include "tarsel.h"

namespace {

// Discovery: one pass collecting answers for 200 ms.
constexpr uint32_t kDiscoveryTimeoutMs = 200;
constexpr uint32_t kDiscoveryPasses = 1;
// Open: control access; messages of every level.
constexpr uint32_t kControlAccess = 1;
constexpr uint32_t kMessageMask = GEV_MSG_ERROR | GEV_MSG_WARNING | GEV_MSG_INFO | GEV_MSG_DEBUG;
// Stream set-up: an image may stay incomplete 500 ms, a 20000 KB socket buffer, resends on.
constexpr uint32_t kFrameTimeoutMs = 500;
constexpr uint32_t kSocketBufferKB = 20000;
constexpr uint32_t kResend = 1;
// What GEV_WaitImage leaves in its buffer number when it reports no buffer: no ring element.
constexpr uint8_t kNoBuffer = 0xFF;

// The monochrome PFNC formats the plug-in delivers: Mono8, Mono8s, Mono10Packed, Mono12Packed,
// Mono10, Mono12, Mono16, Mono14.
constexpr uint32_t kMonoFormats[] = {0x01080001, 0x01080002, 0x010C0004, 0x010C0006,
                                     0x01100003, 0x01100005, 0x01100007, 0x01100025};

bool DeliveredFormat(uint32_t format) {
    return std::find(std::begin(kMonoFormats), std::end(kMonoFormats), format) !=
           std::end(kMonoFormats);
}

// The last discovery. Copied in and out under the lock; no library call runs under it.
tarsel::Mutex gTableLock;
GEV_DEVICE_TABLE gTable TARSEL_GUARDED_BY(gTableLock){};

// Entry `index` of the last discovery; false for an index outside it.
bool TableEntry(int index, GEV_DEVICE_ENTRY* entry) {
    tarsel::MutexLocker guard(gTableLock);
    if (index < 0 || index >= gTable.count) return false;
    *entry = gTable.entries[index];
    return true;
}

// A text field of a table entry, up to its terminating zero or the field's end.
template <size_t N> size_t FieldLength(const char (&field)[N]) {
    return strnlen(field, N);
}

// The control handle: the device number, and nothing else the library needs.
struct ControlCell {
    uint8_t number;
};

uint8_t Number(void* controlHandle) {
    return static_cast<ControlCell*>(controlHandle)->number;
}

ControlCell* StreamCell(HwStream* stream) {
    return static_cast<ControlCell*>(hwcommon::LoadSlot(stream->producerHandle));
}

void SetStreamCell(HwStream* stream, ControlCell* cell) {
    hwcommon::StoreSlot(stream->producerHandle, cell);
}

// The library's messages, with their level.
void Message(uint8_t level, const char* text) {
    platform::DebugPrintf("[%d:%s]\n", static_cast<int>(level), text ? text : "");
}

// --- register space --------------------------------------------------------------------------
//
// Accesses that are not whole aligned words go through the words that cover them: a partial
// word is read, the covered bytes are changed, and the whole word is written back, so that no
// byte outside the caller's buffer is read or written.

constexpr uint64_t kWord = 4;
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

// The word's value as it lies in the camera (network order), and back.
void StoreWord(uint32_t value, uint8_t* bytes) {
    const uint32_t network = htonl(value);
    std::memcpy(bytes, &network, kWord);
}

uint32_t LoadWord(const uint8_t* bytes) {
    uint32_t network = 0;
    std::memcpy(&network, bytes, kWord);
    return ntohl(network);
}

// Whether [address, address + length) lies in the camera's 32-bit address space.
bool InAddressSpace(uint64_t address, size_t length) {
    return address < kAddressSpace && length <= kAddressSpace - address;
}

// Reads through the covering words: one register read per word.
GEV_STATUS ReadWords(uint8_t number, uint64_t address, uint8_t* out, size_t length) {
    const uint64_t end = address + length;
    for (uint64_t word = address & ~(kWord - 1); word < end; word += kWord) {
        uint32_t value = 0;
        const GEV_STATUS status = GEV_ReadRegister(number, static_cast<uint32_t>(word), 1, &value);
        if (status != GEV_STATUS_SUCCESS) return status;
        uint8_t bytes[kWord];
        StoreWord(value, bytes);
        const uint64_t from = std::max(word, address);
        const uint64_t to = std::min(word + kWord, end);
        std::memcpy(out + (from - address), bytes + (from - word), to - from);
    }
    return GEV_STATUS_SUCCESS;
}

// Writes through the covering words, one register write per word, stopping at the first
// failure. A word the buffer covers only in part is merged with the register's current value.
GEV_STATUS WriteWords(uint8_t number, uint64_t address, const uint8_t* in, size_t length) {
    const uint64_t end = address + length;
    for (uint64_t word = address & ~(kWord - 1); word < end; word += kWord) {
        const uint64_t from = std::max(word, address);
        const uint64_t to = std::min(word + kWord, end);
        uint8_t bytes[kWord] = {};
        if (to - from < kWord) {
            uint32_t current = 0;
            const GEV_STATUS status =
                GEV_ReadRegister(number, static_cast<uint32_t>(word), 1, &current);
            if (status != GEV_STATUS_SUCCESS) return status;
            StoreWord(current, bytes);
        }
        std::memcpy(bytes + (from - word), in + (from - address), to - from);
        const uint32_t value = LoadWord(bytes);
        const GEV_STATUS status = GEV_WriteRegister(number, static_cast<uint32_t>(word), 1, &value);
        if (status != GEV_STATUS_SUCCESS) return status;
    }
    return GEV_STATUS_SUCCESS;
}

} // namespace

HW_EXPORT int HWDiscoveryDevices(int* count) {
    // Discovery writes a table of its own; the shared one is replaced only when it is done.
    auto found = std::make_unique<GEV_DEVICE_TABLE>();
    if (GEV_Discovery(found.get(), 0, kDiscoveryTimeoutMs, kDiscoveryPasses) != GEV_STATUS_SUCCESS)
        found->count = 0;
    const int devices = found->count;
    {
        tarsel::MutexLocker guard(gTableLock);
        gTable = *found;
    }
    platform::DebugPrintf("find gige %d devices.\n", devices);
    if (!count) return GC_ERR_NOT_INITIALIZED;
    *count = devices;
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWEnsureGrabberServer(int index, char* text) {
    if (!text) return GC_ERR_NOT_INITIALIZED;
    GEV_DEVICE_ENTRY entry;
    if (!TableEntry(index, &entry)) return GC_ERR_INVALID_INDEX;
    // The name (at most 64 bytes), ";" and the index: well within the 512 bytes Tarsel passes.
    const size_t name = FieldLength(entry.name);
    std::memcpy(text, entry.name, name);
    std::snprintf(text + name, 16, ";%d", index);
    return GC_ERR_SUCCESS;
}

namespace {

// The record GEV_OpenDevice and GEV_Ping take for a table entry.
std::unique_ptr<GEV_DEVICE_RECORD> RecordOf(const GEV_DEVICE_ENTRY& entry) {
    auto record = std::make_unique<GEV_DEVICE_RECORD>();
    record->ipAddress = entry.ipAddress;
    record->port = 0;
    record->hostAddress = entry.hostAddress;
    record->hostMask = entry.hostMask;
    std::memcpy(record->endpoint, entry.endpoint, FieldLength(entry.endpoint));
    return record;
}

} // namespace

HW_EXPORT int HWOpenDevice(int index, void** deviceHandle, void** controlHandle) {
    if (!deviceHandle || !controlHandle) return GC_ERR_NOT_INITIALIZED;
    *deviceHandle = nullptr;
    *controlHandle = nullptr;
    GEV_DEVICE_ENTRY entry;
    if (!TableEntry(index, &entry)) return GC_ERR_INVALID_INDEX;
    auto record = RecordOf(entry);
    const auto number = static_cast<uint8_t>(index + 1);
    const GEV_STATUS status = GEV_OpenDevice(number, record.get(), Message, 0, kControlAccess);
    if (status != GEV_STATUS_SUCCESS) {
        platform::DebugPrintf("gevdevice init =%d .\n", static_cast<int>(status));
        return GC_ERR_NOT_INITIALIZED;
    }
    GEV_SetMessageMask(number, kMessageMask);
    *controlHandle = new ControlCell{number};
    *deviceHandle = record.release();
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWDevClose(void* deviceHandle, void* controlHandle) {
    if (controlHandle) {
        GEV_CloseDevice(Number(controlHandle));
        delete static_cast<ControlCell*>(controlHandle);
    }
    delete static_cast<GEV_DEVICE_RECORD*>(deviceHandle);
    return GC_ERR_SUCCESS;
}

// The GigE port passes its buffer itself. A buffer with room for the text and its zero gets
// both; one of exactly the text's length gets the text alone, so that nothing is written past
// the size the caller gave. *size becomes the text's length.
HW_EXPORT int HWGetXml(void* controlHandle, void* xml, size_t* size) {
    if (!controlHandle) return GC_ERR_INVALID_HANDLE;
    if (!size) return GC_ERR_NOT_INITIALIZED;
    const uint8_t number = Number(controlHandle);
    uint32_t length = 0;
    if (GEV_GetXmlLength(number, &length) != GEV_STATUS_SUCCESS) {
        GEV_CloseDevice(number);
        return GC_ERR_NOT_IMPLEMENTED;
    }
    if (!xml || *size < length) {
        *size = length;
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    auto* text = static_cast<char*>(xml);
    if (GEV_GetXml(number, text, length) != GEV_STATUS_SUCCESS) {
        GEV_CloseDevice(number);
        return GC_ERR_NOT_IMPLEMENTED;
    }
    if (*size > length) text[length] = '\0';
    *size = length;
    return GC_ERR_SUCCESS;
}

// Reads: exactly 4 bytes are one register; longer reads are a memory block as it lies in the
// camera; 1 to 3 bytes come from the register that holds them. The result is the library's
// 16-bit status (0 on success).
HW_EXPORT int HWReadPort(void* controlHandle, uint64_t address, void* buffer, size_t* length) {
    if (!controlHandle) return GC_ERR_INVALID_HANDLE;
    if (!length || (!buffer && *length)) return GC_ERR_NOT_INITIALIZED;
    const size_t n = *length;
    if (n == 0) return GC_ERR_SUCCESS;
    if (!InAddressSpace(address, n)) return GC_ERR_INVALID_PARAMETER;
    const uint8_t number = Number(controlHandle);
    if (n > kWord)
        return GEV_ReadMemory(number, static_cast<uint32_t>(address), static_cast<uint32_t>(n),
                              buffer);
    return ReadWords(number, address, static_cast<uint8_t*>(buffer), n);
}

// Writes: one register write per 32-bit word, each word converted from the camera's byte order
// to the library's host-order value; the first failing word ends the write and its status is
// the result. Partial words keep the register's other bytes.
HW_EXPORT int HWWritePort(void* controlHandle, uint64_t address, const void* buffer,
                          size_t* length) {
    if (!controlHandle) return GC_ERR_INVALID_HANDLE;
    if (!length) return GC_ERR_NOT_INITIALIZED;
    const size_t n = *length;
    if (n == 0) return GC_ERR_SUCCESS;
    if (!buffer) return GC_ERR_NOT_INITIALIZED;
    if (!InAddressSpace(address, n)) return GC_ERR_INVALID_PARAMETER;
    return WriteWords(Number(controlHandle), address, static_cast<const uint8_t*>(buffer), n);
}

HW_EXPORT int HWDevOpenDataStream(HwStream* stream, int /*deviceIndex*/, const char* /*configFile*/,
                                  void* deviceHandle, void* controlHandle) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    if (!deviceHandle || !controlHandle) return GC_ERR_INVALID_HANDLE;
    auto* cell = static_cast<ControlCell*>(controlHandle);
    SetStreamCell(stream, cell);
    const auto* record = static_cast<const GEV_DEVICE_RECORD*>(deviceHandle);
    if (GEV_OpenStreamChannel(cell->number, record->hostAddress, 0, 0) != GEV_STATUS_SUCCESS) {
        GEV_CloseDevice(cell->number);
        return GC_ERR_NOT_INITIALIZED;
    }
    GEV_SetPacketDelay(cell->number, 0);
    uint32_t packetSize = 0;
    if (GEV_StreamSetup(cell->number, &packetSize, kFrameTimeoutMs, kSocketBufferKB, kResend) !=
        GEV_STATUS_SUCCESS)
        return GC_ERR_INVALID_PARAMETER;
    return GC_ERR_SUCCESS;
}

// Ring model: buffer i becomes ring element i (its handle: the address of its index member),
// registered with the library at its full capacity.
HW_EXPORT int HWDSAnnounceBuffer(HwStream* stream, uint64_t pixelFormat, uint64_t width,
                                 uint64_t height) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    if (static_cast<int64_t>(hwcommon::Count(stream->announced)) <= 0)
        return GC_ERR_INVALID_PARAMETER;
    ControlCell* cell = StreamCell(stream);
    if (!cell) return GC_ERR_NOT_INITIALIZED;
    int result = GC_ERR_SUCCESS;
    hwcommon::RingAnnounce(
        stream, pixelFormat, width, height, [cell, &result](HwBuffer& buffer, int64_t index) {
            buffer.handle = reinterpret_cast<uintptr_t>(&buffer.index);
            if (GEV_RegisterBuffer(cell->number, static_cast<uint16_t>(index), buffer.data,
                                   buffer.data ? buffer.size : 0) != GEV_STATUS_SUCCESS)
                result = GC_ERR_INVALID_PARAMETER;
        });
    return result;
}

HW_EXPORT int HWDSGetBufferInfo(HwStream* stream) {
    return stream ? GC_ERR_SUCCESS : GC_ERR_NOT_INITIALIZED;
}

HW_EXPORT int HWDSStartAcquisition(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    ControlCell* cell = StreamCell(stream);
    if (!cell) return GC_ERR_NOT_INITIALIZED;
    uint64_t payload = 0;
    {
        HwLockGuard guard(stream->announced.lock);
        if (stream->announced.count && stream->announced.sentinel.next->value)
            payload = stream->announced.sentinel.next->value->size;
    }
    return GEV_StartAcquisition(cell->number, 0,
                                static_cast<uint32_t>(std::min<uint64_t>(payload, UINT32_MAX)));
}

HW_EXPORT int HWDSStopAcquisition(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    ControlCell* cell = StreamCell(stream);
    if (!cell) return GC_ERR_NOT_INITIALIZED;
    return GEV_StopAcquisition(cell->number);
}

// Stops, takes the ring back from the library (every announced buffer loses its index and
// handle) and closes the stream channel. The cell stays the control handle's; the stream
// forgets it.
HW_EXPORT int HWDSClose(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    ControlCell* cell = StreamCell(stream);
    if (cell) GEV_StopAcquisition(cell->number);
    {
        HwLockGuard guard(stream->announced.lock);
        for (auto* node = stream->announced.sentinel.next; node != &stream->announced.sentinel;
             node = node->next) {
            if (node->value && node->value->handle) {
                node->value->index = 0;
                node->value->handle = 0;
            }
        }
    }
    if (cell) {
        GEV_CloseStreamChannel(cell->number);
        SetStreamCell(stream, nullptr);
    }
    return GC_ERR_SUCCESS;
}

// Waits in the library with the caller's time-out. Whatever is not handed out (a time-out, a
// failure, a format the plug-in does not deliver, a ring element without a buffer) goes back to
// the library at once, so no ring element is lost.
HW_EXPORT int HWEventGetData(HwStream* stream, void* record, size_t* size, uint32_t timeoutMs) {
    if (!stream || !record || !hwcommon::EventRecordSizeOk(size)) return GC_ERR_NOT_INITIALIZED;
    ControlCell* cell = StreamCell(stream);
    if (!cell) return GC_ERR_NOT_INITIALIZED;
    GEV_IMAGE_INFO info{};
    uint8_t number = kNoBuffer;
    const GEV_STATUS status = GEV_WaitImage(cell->number, &info, &number, timeoutMs);
    auto giveBack = [&](int result) {
        if (number != kNoBuffer) GEV_ReleaseImage(cell->number, number);
        return result;
    };
    switch (status) {
    case GEV_STATUS_SUCCESS:
        break;
    case GEV_STATUS_IMAGE_TIMEOUT:
    case GEV_STATUS_STREAM_STOPPED:
    case GEV_STATUS_IMAGE_INCOMPLETE:
        return giveBack(GC_ERR_TIMEOUT);
    default:
        return giveBack(GC_ERR_INVALID_PARAMETER);
    }
    if (!DeliveredFormat(info.pixelFormat)) return giveBack(GC_ERR_INVALID_VALUE);
    HwBuffer* buffer = hwcommon::RingFind(stream, number);
    if (!buffer) return giveBack(GC_ERR_TIMEOUT);
    hwcommon::FillEventRecord(record, buffer);
    buffer->frameId = info.frameNumber;
    buffer->timestamp = info.timestamp;
    return GC_ERR_SUCCESS;
}

// The library refills the ring on its own: a push only checks that the buffer is one of it.
HW_EXPORT int HWDSQueueBuffer(HwStream* stream, HwBuffer* buffer) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    if (!buffer || buffer->handle == 0) return GC_ERR_SUCCESS;
    const auto index = static_cast<int32_t>(buffer->index);
    if (index < 0 || static_cast<uint64_t>(index) >= hwcommon::Count(stream->announced))
        return GC_ERR_INVALID_PARAMETER;
    return GC_ERR_SUCCESS;
}

// --- optional entry points --------------------------------------------------------------------

// A register read on a channel of its own: an open (or dead) channel of the device is not
// disturbed.
HW_EXPORT int HWDevicePresent(int index) {
    GEV_DEVICE_ENTRY entry;
    if (!TableEntry(index, &entry)) return GC_ERR_INVALID_INDEX;
    return GEV_Ping(RecordOf(entry).get()) == GEV_STATUS_SUCCESS ? GC_ERR_SUCCESS : GC_ERR_TIMEOUT;
}

HW_EXPORT int HWDSGetStatistics(HwStream* stream, TarselStreamStatistics* statistics) {
    if (!stream || !statistics) return GC_ERR_NOT_INITIALIZED;
    ControlCell* cell = StreamCell(stream);
    if (!cell) return GC_ERR_NOT_INITIALIZED;
    GEV_STREAM_STATISTICS counters{};
    const GEV_STATUS status = GEV_GetStreamStatistics(cell->number, &counters);
    if (status == GEV_STATUS_STREAM_NOT_OPEN || status == GEV_STATUS_INVALID_DEVICE)
        return GC_ERR_NOT_INITIALIZED;
    if (status != GEV_STATUS_SUCCESS) return GC_ERR_INVALID_PARAMETER;
    statistics->completed = counters.completed;
    statistics->incomplete = counters.incomplete;
    statistics->resendRequests = counters.resendRequests;
    statistics->resentPackets = counters.resentPackets;
    statistics->lostPackets = counters.lostPackets;
    statistics->overruns = counters.overruns;
    statistics->lostFrames = counters.lostFrames;
    return GC_ERR_SUCCESS;
}

// FORCEIP to the camera of entry `index`, on the interface that heard it.
HW_EXPORT int HWForceIp(int index, uint32_t ip, uint32_t subnet, uint32_t gateway) {
    GEV_DEVICE_ENTRY entry;
    if (!TableEntry(index, &entry)) return GC_ERR_INVALID_INDEX;
    switch (GEV_ForceIp(entry.mac, entry.hostAddress, ip, subnet, gateway)) {
    case GEV_STATUS_SUCCESS:
        return GC_ERR_SUCCESS;
    case GEV_STATUS_NOT_FOUND:
    case GEV_STATUS_NO_ANSWER:
        return GC_ERR_TIMEOUT;
    case GEV_STATUS_INVALID_ARGUMENT:
        return GC_ERR_INVALID_PARAMETER;
    default:
        return GC_ERR_INVALID_VALUE;
    }
}
