// The Matrox imaging library as grabmil.cti sees it: a table of entry points looked up by
// ordinal, as the plug-in binds "MIL.dll" on Windows, over the virtual board engine.
//
// Objects are named by identifiers (0 is none). An application context owns nothing by itself:
// systems, digitizers and image buffers are freed one by one, and every object still allocated
// shows in testing::Live(). The systems are the boards of grabber::Vendor::Mil in board order;
// a system's digitizers are its board's channels; a system offers one serial port when its
// board has a COM port number. Image buffers are the library's own memory: a digitizer grabs
// into them and the caller copies an image out.
//
// Failures are values: an allocation returns 0, every other call a negative status (kFailed) or,
// for inquiries, the value asked for. Nothing throws across this interface.
//
// Threads: every entry point may be called from any thread. A processing hook runs on the
// board's frame thread, one call at a time; stopping the processing returns only after the
// last hook call has returned, so a hook must not stop or free its own digitizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace mil {

using Id = int64_t;

inline constexpr Id kNone = 0;
// Default value of any argument, and the application context allocated most recently.
inline constexpr int64_t kDefault = 0x10000000;
inline constexpr int64_t kOk = 0;
inline constexpr int64_t kFailed = -1;

// Text results (descriptors) are at most this long, the terminating zero included; the caller
// passes room for that much.
inline constexpr size_t kTextSize = 256;
// The descriptor that names the first system (with device number kDefault) or system n of all
// (with device number n).
inline constexpr const char* kDefaultDescriptor = "M_DEFAULT";

// Application inquiries: the number of installed systems, and the descriptor text of system j
// at kSystemDescriptor + j. Any other inquiry reads back the control of that number.
inline constexpr int64_t kInstalledSystems = 15121;
inline constexpr int64_t kSystemDescriptor = 22000;
// Digitizer inquiry: the number of colour bands of its images. Any other inquiry reads back the
// control of that number.
inline constexpr int64_t kDigitizerBands = 147;
// Processing operations.
inline constexpr int64_t kProcessStart = 2;
inline constexpr int64_t kProcessStop = 4;
// The hook type of a processing hook call: an image buffer has been modified (grabbed into).
inline constexpr int64_t kHookModifiedBuffer = 0x40000000;
// Hook information: the identifier of the buffer that was modified.
inline constexpr int64_t kHookModifiedBufferId = 0x40160000;

// The entry points by ordinal.
enum Ordinal : int {
    kAllocApplication = 1977,   // Id (int64_t mode)
    kContextControl = 1819,     // int64_t (Id application, int64_t control, int64_t value)
    kApplicationInquire = 1823, // int64_t (Id application, int64_t inquiry, void* result)
    kAllocSystem = 1814,        // Id (Id application, const char* descriptor, int64_t device,
                                //     int64_t initFlag)
    kSystemBoardType = 2014,    // int64_t (Id system)
    kSystemSerialPorts = 2132,  // int64_t (Id system)
    kSystemComPort = 4724,      // int64_t (Id system): number of its serial port 0
    kSystemDigitizers = 2004,   // int64_t (Id system)
    kAllocDigitizer = 1684,     // Id (Id system, int64_t device, const wchar_t* configuration,
                                //     int64_t initFlag)
    kDigitizerControl = 1714,   // int64_t (Id digitizer, int64_t control, int64_t value)
    kAllocImage = 110,          // Id (Id system, int64_t bands, int64_t width, int64_t height,
                                //     int64_t bits, int64_t attribute)
    kDigitizerInquire = 1005,   // int64_t (Id digitizer, int64_t inquiry, void* result)
    kClearImage = 1980,         // int64_t (Id image, double value)
    kCopyImage = 126,           // int64_t (Id image, void* destination)
    kApplicationControl = 1824, // int64_t (Id application, int64_t control, int64_t value)
    kDigitizerProcess = 1506,   // int64_t (Id digitizer, const Id* images, int64_t count,
                                //     int64_t operation, int64_t mode, HookFn, void* user)
    kHookInformation = 1507,    // int64_t (Id event, int64_t information, void* result)
    kFreeImage = 123,           // int64_t (Id image)
    kFreeDigitizer = 142,       // int64_t (Id digitizer)
    kFreeSystem = 275,          // int64_t (Id system)
    kFreeApplication = 102,     // int64_t (Id application)
};

// A processing hook: the hook type, an event to ask kHookInformation about (valid during the
// call only) and the caller's pointer. The result is ignored.
using HookFn = int64_t (*)(int64_t hookType, Id event, void* user);

using AllocApplicationFn = Id (*)(int64_t mode);
using ControlFn = int64_t (*)(Id object, int64_t control, int64_t value);
using InquireFn = int64_t (*)(Id object, int64_t inquiry, void* result);
using AllocSystemFn = Id (*)(Id application, const char* descriptor, int64_t device,
                             int64_t initFlag);
using SystemReadFn = int64_t (*)(Id system);
using AllocDigitizerFn = Id (*)(Id system, int64_t device, const wchar_t* configuration,
                                int64_t initFlag);
using AllocImageFn = Id (*)(Id system, int64_t bands, int64_t width, int64_t height, int64_t bits,
                            int64_t attribute);
using ClearImageFn = int64_t (*)(Id image, double value);
using CopyImageFn = int64_t (*)(Id image, void* destination);
using ProcessFn = int64_t (*)(Id digitizer, const Id* images, int64_t count, int64_t operation,
                              int64_t mode, HookFn hook, void* user);
using HookInformationFn = int64_t (*)(Id event, int64_t information, void* result);
using FreeFn = int64_t (*)(Id object);

// The entry point of an ordinal, to be cast to its type above; null for an ordinal the library
// does not export.
void* ResolveOrdinal(int ordinal);

namespace testing {

// Objects allocated and not yet freed.
struct LiveCount {
    size_t applications = 0;
    size_t systems = 0;
    size_t digitizers = 0;
    size_t images = 0;
};
LiveCount Live();

struct ImageDescription {
    Id system = kNone;
    int64_t bands = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t bits = 0;
    int64_t attribute = 0;
    uint64_t bytes = 0;
};
std::optional<ImageDescription> DescribeImage(Id image);

struct DigitizerDescription {
    uint32_t board = 0;
    uint32_t channel = 0;
    std::string configuration; // the file it was allocated with
    uint32_t width = 0;        // the geometry that file set
    uint32_t height = 0;
    bool processing = false;
};
std::optional<DigitizerDescription> DescribeDigitizer(Id digitizer);

} // namespace testing

} // namespace mil
