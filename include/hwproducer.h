// hwproducer.h - the contract between Tarsel and its producer plug-ins (*.cti).
//
// A plug-in is an ELF shared object that exports the fifteen HW* entry points below under
// plain names. Tarsel passes the address of its own HwStream object as the stream handle and
// HwBuffer records as buffers; the plug-in reads and edits the members declared here directly.
// Core and plug-ins share one process and one C++ runtime: list nodes allocated on one side are
// freed on the other with the same operator new/delete.
//
// Plug-ins include only this header and, for moving buffers between lists, hwlistmoves.h.
#ifndef HWPRODUCER_H
#define HWPRODUCER_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "hwsync.h"

#define HW_EXPORT extern "C" __attribute__((visibility("default")))

// One image buffer. Members in this order; created by the core's BufferNew.
struct HwBuffer {
    uint64_t size = 0;        // payload capacity in bytes
    uint8_t external = 0;     // 1: payload belongs to the caller of BufferNew; 0: owned here
    void* data = nullptr;     // payload memory
    uint64_t frameId = 0;     // written at delivery
    uint64_t timestamp = 0;   // written at delivery
    uint64_t width = 0;       // written at announce
    uint64_t height = 0;      // written at announce
    int64_t index = 0;        // position in the announced set (compared as 32-bit signed)
    uint64_t pixelFormat = 0; // PFNC code, written at announce
    uintptr_t handle = 0;     // producer's buffer handle; 0 until announced

    HwBuffer() = default;
    HwBuffer(const HwBuffer&) = delete;
    HwBuffer& operator=(const HwBuffer&) = delete;
    ~HwBuffer() {
        if (!external) delete[] static_cast<uint8_t*>(data);
    }
};

// Event record filled by HWEventGetData: buffer handle, then buffer address.
struct HwEventRecord {
    uintptr_t handle;
    HwBuffer* buffer;
};

// Node of a buffer list: previous, next, value (three pointer-sized words).
template <typename T> struct HwDListNode {
    HwDListNode* prev;
    HwDListNode* next;
    T value;
};

// Doubly linked list with a sentinel node, a count and its own lock.
// Members in order: vtable, lock (may be null: test before entering or leaving), sentinel,
// count. Users link and unlink nodes while holding the lock; size, empty and front take none.
template <typename T> class HwDList {
public:
    using Node = HwDListNode<T>;

    HwDList() : lock(new HwCriticalSection), sentinel{&sentinel, &sentinel, T{}}, count(0) {}
    HwDList(const HwDList&) = delete;
    HwDList& operator=(const HwDList&) = delete;

    // Virtual operations in slot order.
    virtual ~HwDList() {
        clear();
        delete lock;
    }
    virtual uint64_t size() const { return count; }
    virtual bool empty() const { return count == 0; }
    // Unlinks and frees every node; the values stay.
    virtual void clear() {
        Node* node = sentinel.next;
        while (node != &sentinel) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        sentinel.prev = sentinel.next = &sentinel;
        count = 0;
    }
    virtual T front() const { return count ? sentinel.next->value : T{}; }
    virtual T back() const { return count ? sentinel.prev->value : T{}; }
    // Destroys every value (pointers only) and sets each node's value to null.
    virtual void destroyAll() {
        for (Node* node = sentinel.next; node != &sentinel; node = node->next) {
            delete node->value;
            node->value = T{};
        }
    }

    HwCriticalSection* lock;
    Node sentinel; // sentinel.prev: last node; sentinel.next: first node
    uint64_t count;
};

// Base of every object behind a device or stream handle: DeviceClose and StreamDelete are one
// release operation that destroys the object through this virtual destructor.
class HwObject {
public:
    virtual ~HwObject() = default;
};

// The stream record. Tarsel's stream classes derive from this; the members below are the ones
// the plug-ins use, in their order inside the object. The core keeps its own members after them.
class HwDevice;
class HwStream : public HwObject {
public:
    HwStream(const HwStream&) = delete;
    HwStream& operator=(const HwStream&) = delete;

    // Virtual operations in slot order (implemented by Tarsel; plug-ins never call them).
    ~HwStream() override;
    virtual int Run();
    virtual int Stop();
    virtual void Notify();
    virtual HwBuffer* Pop(uint64_t timeoutMs);
    virtual void Deliver(HwBuffer* buffer);
    virtual void Push(HwBuffer* buffer);
    virtual int Reserved();

    HwDList<HwBuffer*> queued;     // producers in the queue model: free buffers, oldest first
    HwDList<HwBuffer*> announced;  // buffers accepted by Push; the ring of ring-model producers
    uint8_t running = 0;           // set by the core once acquisition has started
    HwEvent* readyEvent = nullptr; // auto-reset frame-ready event (producer streams)
    HwCriticalSection* counterLock = nullptr;
    int64_t lastIndex TARSEL_GUARDED_BY(counterLock) = 0;
    int64_t frameCounter TARSEL_GUARDED_BY(counterLock) = 0;
    void* producerSlot0 = nullptr;
    void* producerSlot1 = nullptr;
    void* producerSlot2 = nullptr;
    void* producerHandle = nullptr; // the plug-in's main SDK stream object

protected:
    HwStream() = default;

    // The core's own members.
    HwDevice* device = nullptr;
    struct HwStreamThread* thread = nullptr; // the callback thread's record, or null
    void (*callback)(HwBuffer*, void*) = nullptr;
    void* userData = nullptr;
};

// The fifteen entry points, in the order of Tarsel's entry-point table.
extern "C" {
typedef int (*HWDiscoveryDevices_t)(int* count);
typedef int (*HWEnsureGrabberServer_t)(int index, char* text);
typedef int (*HWOpenDevice_t)(int index, void** deviceHandle, void** controlHandle);
typedef int (*HWDevClose_t)(void* deviceHandle, void* controlHandle);
// xml: char** for the custom and USB3 ports, char* for the GigE port.
typedef int (*HWGetXml_t)(void* controlHandle, void* xml, size_t* size);
typedef int (*HWDevOpenDataStream_t)(HwStream* stream, int deviceIndex, const char* configFile,
                                     void* deviceHandle, void* controlHandle);
typedef int (*HWDSClose_t)(HwStream* stream);
typedef int (*HWDSAnnounceBuffer_t)(HwStream* stream, uint64_t pixelFormat, uint64_t width,
                                    uint64_t height);
typedef int (*HWDSGetBufferInfo_t)(HwStream* stream);
typedef int (*HWDSStartAcquisition_t)(HwStream* stream);
typedef int (*HWDSStopAcquisition_t)(HwStream* stream);
typedef int (*HWEventGetData_t)(HwStream* stream, void* record, size_t* size, uint32_t timeoutMs);
typedef int (*HWDSQueueBuffer_t)(HwStream* stream, HwBuffer* buffer);
typedef int (*HWReadPort_t)(void* controlHandle, uint64_t address, void* buffer, size_t* length);
typedef int (*HWWritePort_t)(void* controlHandle, uint64_t address, const void* buffer,
                             size_t* length);
}

// Tarsel's table of a plug-in's entry points; a name the file does not export stays null.
struct jx_calls {
    HWDiscoveryDevices_t HWDiscoveryDevices;
    HWEnsureGrabberServer_t HWEnsureGrabberServer;
    HWOpenDevice_t HWOpenDevice;
    HWDevClose_t HWDevClose;
    HWGetXml_t HWGetXml;
    HWDevOpenDataStream_t HWDevOpenDataStream;
    HWDSClose_t HWDSClose;
    HWDSAnnounceBuffer_t HWDSAnnounceBuffer;
    HWDSGetBufferInfo_t HWDSGetBufferInfo;
    HWDSStartAcquisition_t HWDSStartAcquisition;
    HWDSStopAcquisition_t HWDSStopAcquisition;
    HWEventGetData_t HWEventGetData;
    HWDSQueueBuffer_t HWDSQueueBuffer;
    HWReadPort_t HWReadPort;
    HWWritePort_t HWWritePort;
};

// Entry-point names in table order.
inline constexpr const char* kHwEntryPointNames[15] = {"HWDiscoveryDevices",
                                                       "HWEnsureGrabberServer",
                                                       "HWOpenDevice",
                                                       "HWDevClose",
                                                       "HWGetXml",
                                                       "HWDevOpenDataStream",
                                                       "HWDSClose",
                                                       "HWDSAnnounceBuffer",
                                                       "HWDSGetBufferInfo",
                                                       "HWDSStartAcquisition",
                                                       "HWDSStopAcquisition",
                                                       "HWEventGetData",
                                                       "HWDSQueueBuffer",
                                                       "HWReadPort",
                                                       "HWWritePort"};

// Optional entry points beyond the fifteen, looked up by name where a plug-in offers them; a
// plug-in without them works as before.
struct TarselStreamStatistics;
extern "C" {
// Transport counters of the stream (tarsel.h); 0, or -1002 for a null stream or output.
typedef int (*HWDSGetStatistics_t)(HwStream* stream, TarselStreamStatistics* statistics);
// GigE Vision FORCEIP for device `index` of the last discovery; addresses in host byte order.
typedef int (*HWForceIp_t)(int index, uint32_t ip, uint32_t subnet, uint32_t gateway);
// Whether device `index` of the last discovery answers, without opening it for use (another
// handle of it may be open and dead): 0 when it does. Quick: it is asked about once a second.
typedef int (*HWDevicePresent_t)(int index);
}
inline constexpr const char* kHwStatisticsEntryPoint = "HWDSGetStatistics";
inline constexpr const char* kHwForceIpEntryPoint = "HWForceIp";
inline constexpr const char* kHwDevicePresentEntryPoint = "HWDevicePresent";

// The entry points as a plug-in exports them: its definitions are checked against these types,
// and tests that link a plug-in call them directly.
HW_EXPORT std::remove_pointer_t<HWDiscoveryDevices_t> HWDiscoveryDevices;
HW_EXPORT std::remove_pointer_t<HWEnsureGrabberServer_t> HWEnsureGrabberServer;
HW_EXPORT std::remove_pointer_t<HWOpenDevice_t> HWOpenDevice;
HW_EXPORT std::remove_pointer_t<HWDevClose_t> HWDevClose;
HW_EXPORT std::remove_pointer_t<HWGetXml_t> HWGetXml;
HW_EXPORT std::remove_pointer_t<HWDevOpenDataStream_t> HWDevOpenDataStream;
HW_EXPORT std::remove_pointer_t<HWDSClose_t> HWDSClose;
HW_EXPORT std::remove_pointer_t<HWDSAnnounceBuffer_t> HWDSAnnounceBuffer;
HW_EXPORT std::remove_pointer_t<HWDSGetBufferInfo_t> HWDSGetBufferInfo;
HW_EXPORT std::remove_pointer_t<HWDSStartAcquisition_t> HWDSStartAcquisition;
HW_EXPORT std::remove_pointer_t<HWDSStopAcquisition_t> HWDSStopAcquisition;
HW_EXPORT std::remove_pointer_t<HWEventGetData_t> HWEventGetData;
HW_EXPORT std::remove_pointer_t<HWDSQueueBuffer_t> HWDSQueueBuffer;
HW_EXPORT std::remove_pointer_t<HWReadPort_t> HWReadPort;
HW_EXPORT std::remove_pointer_t<HWWritePort_t> HWWritePort;
HW_EXPORT std::remove_pointer_t<HWDSGetStatistics_t> HWDSGetStatistics;
HW_EXPORT std::remove_pointer_t<HWForceIp_t> HWForceIp;
HW_EXPORT std::remove_pointer_t<HWDevicePresent_t> HWDevicePresent;

// Status returned by the Camera Link plug-ins' shared register-path stub.
inline constexpr int kHwGrabberStubStatus = 15300;

#endif // HWPRODUCER_H
