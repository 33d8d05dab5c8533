/*
 * tarsel.h - the flat C interface of the Tarsel camera library.
 *
 * Every function returns a GenTL GC_ERROR status (0 on success), or a handle or pointer that
 * is null on failure. Data are returned through (buffer, size) pairs by one rule:
 *   - buffer null: the needed size is stored in *size and GC_ERR_INVALID_BUFFER is returned;
 *   - *size smaller than the datum: GC_ERR_BUFFER_TOO_SMALL, *size unchanged;
 *   - otherwise the datum is copied (texts with their terminating zero) and 0 is returned.
 * No exception ever leaves a function of this interface.
 */
#ifndef TARSEL_H
#define TARSEL_H

#include <stddef.h>
#include <stdint.h>

#include "gentl_codes.h"

#if defined(TARSEL_BUILDING_LIBRARY)
#define TARSEL_API __attribute__((visibility("default")))
#else
#define TARSEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* GetDeviceInfo commands. */
enum {
    TARSEL_DEVICE_INFO_NAME = 1,      /* STRING: the name DeviceOpen takes */
    TARSEL_DEVICE_INFO_KIND = 2,      /* INT32: DeviceKind */
    TARSEL_DEVICE_INFO_PORT_CLASS = 3 /* INT32: PortClass */
};

/* PortClass codes of device-list entries. */
enum {
    TARSEL_PORT_PRODUCTER = 1,
    TARSEL_PORT_GENTL = 2,
    TARSEL_PORT_CAMERALINK = 4,
    TARSEL_PORT_USB3 = 8,
    TARSEL_PORT_GIGE = 16,
    TARSEL_PORT_CUSTOM = 32
};

/* Property ids of GetPropertyInfo / SetPropertyInfo. */
enum {
    TARSEL_PROP_INTERFACE_TYPE = 0, /* INT32: TARSEL_INTERFACE_* */
    TARSEL_PROP_NAME = 1,           /* STRING */
    TARSEL_PROP_DISPLAY_NAME = 2,   /* STRING */
    TARSEL_PROP_DESCRIPTION = 3,    /* STRING: the tool tip */
    TARSEL_PROP_ACCESS_MODE = 4,    /* INT32: TARSEL_ACCESS_* */
    TARSEL_PROP_VISIBILITY = 5,     /* INT32: TARSEL_VISIBILITY_* */
    TARSEL_PROP_VALUE = 6,          /* the value, typed by the feature's kind */
    TARSEL_PROP_MINIMUM = 7,
    TARSEL_PROP_MAXIMUM = 8, /* enumerations: the number of entries */
    TARSEL_PROP_INCREMENT = 9,
    TARSEL_PROP_REPRESENTATION = 10,
    TARSEL_PROP_ENTRY_DISPLAY_NAME = 1000, /* an enumeration entry's text, see GetPropertyInfo */
    TARSEL_PROP_ENUM_INT_VALUE = 1001,     /* INT64: an enumeration's current entry value */
    TARSEL_PROP_TOOLTIP = 1002,            /* STRING: the short help text; empty when none */
    TARSEL_PROP_UNIT = 1003                /* STRING: integers and floats; empty otherwise */
};

/* Feature kinds answered by TARSEL_PROP_INTERFACE_TYPE (the GenApi interface types). */
enum {
    TARSEL_INTERFACE_VALUE = 0,
    TARSEL_INTERFACE_BASE = 1,
    TARSEL_INTERFACE_INTEGER = 2,
    TARSEL_INTERFACE_BOOLEAN = 3,
    TARSEL_INTERFACE_COMMAND = 4,
    TARSEL_INTERFACE_FLOAT = 5,
    TARSEL_INTERFACE_STRING = 6,
    TARSEL_INTERFACE_REGISTER = 7,
    TARSEL_INTERFACE_CATEGORY = 8,
    TARSEL_INTERFACE_ENUMERATION = 9,
    TARSEL_INTERFACE_ENUM_ENTRY = 10,
    TARSEL_INTERFACE_PORT = 11
};

/* Access modes answered by TARSEL_PROP_ACCESS_MODE. */
enum {
    TARSEL_ACCESS_NI = 0, /* not implemented */
    TARSEL_ACCESS_NA = 1, /* not available */
    TARSEL_ACCESS_WO = 2,
    TARSEL_ACCESS_RO = 3,
    TARSEL_ACCESS_RW = 4
};

/* Visibilities answered by TARSEL_PROP_VISIBILITY. */
enum {
    TARSEL_VISIBILITY_BEGINNER = 0,
    TARSEL_VISIBILITY_EXPERT = 1,
    TARSEL_VISIBILITY_GURU = 2,
    TARSEL_VISIBILITY_INVISIBLE = 3
};

/* Representations answered by TARSEL_PROP_REPRESENTATION (integers and floats). */
enum {
    TARSEL_REPRESENTATION_LINEAR = 0,
    TARSEL_REPRESENTATION_LOGARITHMIC = 1,
    TARSEL_REPRESENTATION_BOOLEAN = 2,
    TARSEL_REPRESENTATION_PURE_NUMBER = 3,
    TARSEL_REPRESENTATION_HEX_NUMBER = 4,
    TARSEL_REPRESENTATION_IPV4_ADDRESS = 5,
    TARSEL_REPRESENTATION_MAC_ADDRESS = 6
};

/* GetBufferInfo commands (the GenTL BUFFER_INFO_CMD values). */
enum {
    TARSEL_BUFFER_INFO_BASE = 0,         /* PTR: copies the payload itself */
    TARSEL_BUFFER_INFO_SIZE = 1,         /* SIZET */
    TARSEL_BUFFER_INFO_TIMESTAMP = 3,    /* UINT64 */
    TARSEL_BUFFER_INFO_WIDTH = 10,       /* SIZET */
    TARSEL_BUFFER_INFO_HEIGHT = 11,      /* SIZET */
    TARSEL_BUFFER_INFO_FRAME_ID = 16,    /* UINT64 */
    TARSEL_BUFFER_INFO_PIXEL_FORMAT = 20 /* UINT64: a TARSEL_PIXEL_* (PFNC) code */
};

/* PFNC pixel-format codes the programs handle by name (SaveImage reads others too). */
enum {
    TARSEL_PIXEL_MONO8 = 0x01080001,
    TARSEL_PIXEL_MONO10 = 0x01100003,
    TARSEL_PIXEL_MONO12 = 0x01100005,
    TARSEL_PIXEL_BAYER_GB8 = 0x0108000A,
    TARSEL_PIXEL_BAYER_BG8 = 0x0108000B,
    TARSEL_PIXEL_BGR8 = 0x02180015
};

/* Change events passed to FeatureNotify. */
enum {
    TARSEL_EVENT_POLLED = 0,     /* a polled feature changed (poller thread) */
    TARSEL_EVENT_REREAD = 1,     /* re-read after another feature was written */
    TARSEL_EVENT_DEVICE_LOST = 2 /* the device stopped answering; featureName is "" */
};

/* Opaque handles. */
#ifdef __cplusplus
class HwDevice;
class HwFeature;
class HwStream;
struct HwBuffer;
#else
typedef struct HwDevice HwDevice;
typedef struct HwFeature HwFeature;
typedef struct HwStream HwStream;
typedef struct HwBuffer HwBuffer;
#endif

/* Change callback given to DeviceOpen. featureName stays valid while the device is open.
 * May be called on the device's poller thread or on the thread that called SetPropertyInfo. */
typedef void (*FeatureNotify)(int event, const char* featureName, void* context);

/* Frame callback of a stream's own callback thread: (buffer, userData). */
typedef void (*StreamCallback)(HwBuffer* buffer, void* userData);

/* Device list. The first EnumDevices discovers; later calls return the same list. */
TARSEL_API int EnumDevices(int* count);
TARSEL_API int GetDeviceInfo(int index, int command, int* type, void* buffer, size_t* size);

/* Devices. The handle is stored before the device is opened: after a non-zero result the
 * caller still owns it and releases it with DeviceClose. */
TARSEL_API int DeviceOpen(HwDevice** device, FeatureNotify callback, void* context,
                          const char* name);
TARSEL_API int DeviceClose(HwDevice* device);
TARSEL_API int GetXml(HwDevice* device, void* buffer, size_t* size);

/* Device removal. An open USB3 or GigE Vision device is watched: when its transport fails
 * (USB3 Vision: the device left the bus; GigE Vision: no answer, or the heartbeat failed), or
 * when a read of it every 500 ms while nothing else talks to it fails so, its FeatureNotify
 * gets TARSEL_EVENT_DEVICE_LOST once, within 2 s, from the watch thread. From then on every
 * register access of that device fails at once; DeviceClose still releases it.
 * DevicePresent tells, without opening it for use, whether the device of a listed name
 * answers: 0 when it does (an open device that is not lost does); -1011 when it does not;
 * -1009 for a null or unlisted name; -1003 when a lost device holds the entry and its
 * plug-in cannot look past it (close the lost device, then ask again). Cheap enough to ask
 * once a second (GigE: up to 600 ms while the camera is away). The device list keeps the
 * entry; re-open it with DeviceOpen and the same name. */
TARSEL_API int DevicePresent(const char* name);

/* Features. Feature handles belong to their device and are valid while it is open.
 * GetPropertyInfo with property 1000 (an enumeration entry's text) reads the entry position
 * through `type`, which must then point at an int64_t; the data type is written back there. */
TARSEL_API int GetFeature(HwDevice* device, HwFeature** feature, const char* name);
TARSEL_API int GetFeatureNext(HwFeature* feature, HwFeature** next);
TARSEL_API int GetPropertyInfo(HwFeature* feature, int property, int* type, void* buffer,
                               size_t* size);
TARSEL_API int SetPropertyInfo(HwFeature* feature, int property, const void* value, size_t* size);

/* Streams and buffers. `callback` is a StreamCallback or null. */
TARSEL_API HwStream* StreamNew(void* callback, void* context, HwDevice* device);
TARSEL_API int StreamRun(HwStream* stream);
TARSEL_API int StreamStop(HwStream* stream);
TARSEL_API int StreamDelete(HwStream* stream);
TARSEL_API HwBuffer* BufferNew(int size, void* data);
TARSEL_API HwBuffer* BufferPop(HwStream* stream, uint64_t timeoutMs);
TARSEL_API int BufferPush(HwStream* stream, HwBuffer* buffer);
TARSEL_API void* BufferData(HwBuffer* buffer, size_t* bufferSize);
TARSEL_API int GetBufferInfo(HwBuffer* buffer, int command, int* type, void* value, size_t* size);

/* Transport counters of a producer stream since it was made. */
typedef struct TarselStreamStatistics {
    uint64_t completed;      /* frames with every packet */
    uint64_t incomplete;     /* frames delivered or dropped with packets missing */
    uint64_t resendRequests; /* packet resend requests sent */
    uint64_t resentPackets;  /* packets that came back after a request */
    uint64_t lostPackets;    /* packets that never came */
    uint64_t overruns;       /* frames dropped because no buffer was free */
    uint64_t lostFrames;     /* frames the camera sent that never arrived (gaps in frame ids) */
} TarselStreamStatistics;
/* 0 and the counters when the stream's plug-in keeps them; -1003 when it keeps none; -1002 for
 * a null stream or output. */
TARSEL_API int StreamGetStatistics(HwStream* stream, TarselStreamStatistics* statistics);

/* GigE Vision: gives the camera of device-list entry `index` a new address with the FORCEIP
 * command (texts in dotted form; gateway may be empty). The device list is rebuilt when it
 * succeeds. -1017 for an index outside the list, -1003 for a device that is not GigE Vision,
 * -1009 for an address that does not parse, -1004 while the device is open, -1011 when the
 * camera does not answer. */
TARSEL_API int DeviceForceIp(int index, const char* ip, const char* subnet, const char* gateway);

/* Camera settings files: one "Name<TAB>Value" line per writable value feature (integers,
 * floats, booleans, enumerations by entry name, strings escaped), after the first line
 * "# Tarsel camera settings 1" and comments naming the camera; selectors come before the
 * features they select. */

/* DeviceLoadSettings returns this when it finished but some values were refused, changed by
 * the camera, or named nothing the camera has (each one reported). */
enum { TARSEL_SETTINGS_NOT_ALL_APPLIED = 1 };

/* Report statuses besides the GC_ERROR of a refused write (negative) and 0 (the camera took
 * the value but holds `got` instead of `wanted`, e.g. rounded to its increment). */
enum {
    TARSEL_SETTINGS_UNKNOWN_FEATURE = 1, /* the line names no feature of this camera */
    TARSEL_SETTINGS_NOT_A_SETTING = 2,   /* a command, register or category: never written */
    TARSEL_SETTINGS_BAD_LINE = 3,        /* no name and tab, or a value that does not parse */
    TARSEL_SETTINGS_OTHER_MODEL = 4      /* warning: saved from model `wanted`, camera is `got` */
};

/* Called once per report line; `got` is the value the feature holds now (empty when unknown).
 * The texts are valid during the call only. */
typedef void (*SettingsReport)(const char* feature, const char* wanted, const char* got, int status,
                               void* context);

/* Saves the settings to `path` (written to a temporary file beside it, then renamed).
 * -1006 for a device that is not open, -1009 for a null or empty path, -1010 when the file
 * cannot be written. */
TARSEL_API int DeviceSaveSettings(HwDevice* device, const char* path);
/* Applies a settings file in its order; `report` may be null. 0 when every value applied as
 * written, TARSEL_SETTINGS_NOT_ALL_APPLIED when some did not; -1006 for a device that is not
 * open, -1009 for a null or empty path, -1010 when the file cannot be read, -1020 for a file
 * larger than 4 MiB, -1019 for a file that is not a settings file (nothing is applied then). */
TARSEL_API int DeviceLoadSettings(HwDevice* device, const char* path, SettingsReport report,
                                  void* context);

/* The library's version, e.g. "0.1.0"; never null. */
TARSEL_API const char* TarselVersion(void);

/* Image files: the format follows the extension of `path`. */
TARSEL_API int SaveImage(void* data, int width, int height, int pixelFormat, const char* path);

#ifdef __cplusplus
}
#endif

#endif /* TARSEL_H */
