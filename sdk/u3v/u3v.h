/* USB3 Vision device library: the calls a USB3 producer makes to find cameras, talk to their
 * control channel, read their description and take images from their stream.
 *
 * Every call returns a 16-bit status, 0 (GENCP_SUCCESS) on success. Real cameras are reached
 * through libusb; simulated ones (only when TARSEL_SIMULATE names "usb3") through an
 * in-process transport that runs the same protocol code.
 *
 * Threads: calls on different handles may run concurrently. Calls on one control channel are
 * serialised inside the library. U3V_GetImage runs on one thread per stream at a time;
 * U3V_CloseStream may be called from another thread and ends a waiting U3V_GetImage.
 */
#ifndef TARSEL_U3V_H
#define TARSEL_U3V_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t U3V_STATUS;

/* GenCP status codes (reported by the device in its acknowledge). */
#define GENCP_SUCCESS 0x0000
#define GENCP_NOT_IMPLEMENTED 0x8001
#define GENCP_INVALID_PARAMETER 0x8002
#define GENCP_INVALID_ADDRESS 0x8003
#define GENCP_WRITE_PROTECT 0x8004
#define GENCP_BAD_ALIGNMENT 0x8005
#define GENCP_ACCESS_DENIED 0x8006
#define GENCP_BUSY 0x8007
#define GENCP_MSG_TIMEOUT 0x800B
#define GENCP_INVALID_HEADER 0x800E
#define GENCP_WRONG_CONFIG 0x800F
#define GENCP_ERROR 0x8FFF
/* USB3 Vision status codes. */
#define U3V_STATUS_RESEND_NOT_SUPPORTED 0xA001
#define U3V_STATUS_DSI_ENDPOINT_HALTED 0xA002
#define U3V_STATUS_SI_PAYLOAD_SIZE_NOT_ALIGNED 0xA003
#define U3V_STATUS_SI_REGISTERS_INCONSISTENT 0xA004
#define U3V_STATUS_DATA_DISCARDED 0xA100
/* Library status codes. */
#define DS_STATUS_ERROR_USB_OPEN 0xC001
#define DS_STATUS_ERROR_CONFIG_DESCRIPTOR 0xC002
#define DS_STATUS_NO_INTERFACES 0xC003
#define DS_STATUS_ERROR_GET_DESCRIPTOR 0xC004
#define DS_STATUS_ERROR_STRING_DESCRIPTOR 0xC005
#define DS_STATUS_ERROR_OPEN_CONTROL_INTERFACE 0xC006
#define DS_STATUS_CONTROL_INTERFACE_NOT_OPEN 0xC007
#define DS_STATUS_WRONG_CONTROL_PREFIX 0xC008
#define DS_STATUS_WRONG_ACK 0xC009
#define DS_STATUS_WRONG_REQUEST_ID 0xC00A
#define DS_STATUS_XML_SIZE_IS_0 0xC00B
#define DS_STATUS_XML_READ_MEM_ERROR 0xC00C
#define DS_STATUS_ERROR_OPEN_XML_FILE 0xC00D
#define DS_STATUS_XML_WRITE_MEM_ERROR 0xC00E
#define DS_STATUS_WRITE_MANTFEST_TABLE_ERROR 0xC00F
#define DS_STATUS_NO_EVENT_INTERFACE_AVAILABLE 0xC010
#define DS_STATUS_ERROR_OPEN_EVENT_INTERFACE 0xC011
#define DS_STATUS_EVENT_INTERFACE_NOT_OPEN 0xC012
#define DS_STATUS_NO_EVENT_SUPPORTED 0xC013
#define DS_STATUS_NO_STREAM_INTERFACE_AVAILABLE 0xC014
#define DS_STATUS_ERROR_OPEN_STREAM_INTERFACE 0xC015
#define DS_STATUS_STREAM_INTERFACE_NOT_OPEN 0xC016
#define DS_STATUS_NO_IMAGE_AVAILABLE 0xC017
#define DS_STATUS_IMAGE_TIMEOUT 0xC018
#define DS_STATUS_IMAGE_MISSING_PACKETS 0xC019
#define DS_STATUS_INVALID_HANDLE 0xC01A
#define DS_STATUS_ERROR_CALL_FUNCTION 0xC01B
#define DS_STATUS_DEVICE_NOT_FOUND 0xC01C
#define DS_STATUS_XML_UNZIP_ERROR 0xC01D

/* Message levels of the log callback given to U3V_OpenDevice. */
#define U3V_LOG_INFO 1u
#define U3V_LOG_WARNING 2u
#define U3V_LOG_ERROR 4u

typedef void (*U3V_LOG_CALLBACK)(uint32_t level, const char* message);

typedef struct U3vDevice* U3V_HDEVICE;
typedef struct U3vControl* U3V_HCONTROL;
typedef struct U3vStream* U3V_HSTREAM;

/* Fixed-layout device record. Every text is NUL-terminated within its field. */
typedef struct U3V_DEVICE_INFO {
    uint16_t number;   /* 1-based device number */
    uint16_t vendorId; /* USB vendor and product id (0 for simulated devices) */
    uint16_t productId;
    uint8_t speed;          /* libusb speed code: 4 SuperSpeed, 5 SuperSpeed+ */
    uint8_t simulated;      /* 1 for a device of the emulated transport */
    char devicePath[77];    /* byte 8: what U3V_OpenDevice takes */
    char modelName[256];    /* byte 85 */
    char serialNumber[256]; /* byte 341 */
    char vendorName[64];
    char deviceVersion[64];
    char familyName[64];
} U3V_DEVICE_INFO;

/* What U3V_GetImage reports about the image it placed. */
typedef struct U3V_IMAGE_INFO {
    uint64_t blockId;      /* frame number from the device */
    uint64_t timestamp;    /* device time stamp (ns for devices with a 1 ns tick) */
    uint64_t pixelFormat;  /* PFNC code */
    uint64_t sizeX, sizeY; /* sizeY: lines actually delivered */
    uint64_t offsetX, offsetY;
    uint64_t paddingX;
    uint64_t payloadSize;   /* valid bytes written into the payload buffer */
    uint64_t trailerStatus; /* status the device reported in its trailer */
} U3V_IMAGE_INFO;

/* Finds USB3 Vision devices; *count receives how many. A machine without cameras or without
 * a USB bus gives 0 devices and GENCP_SUCCESS. */
U3V_STATUS U3V_DiscoveryDevices(uint16_t* count);
/* Record of device `number` (1-based) of the last discovery. */
U3V_STATUS U3V_GetDeviceInfo(uint16_t number, U3V_DEVICE_INFO* info);

/* Opens the device at `path`. Messages of the levels in `levelMask` go to `log` (may be null). */
U3V_STATUS U3V_OpenDevice(const char* path, U3V_HDEVICE* device, U3V_LOG_CALLBACK log,
                          uint32_t levelMask);
U3V_STATUS U3V_CloseDevice(U3V_HDEVICE device);

/* Opens the control channel: reads the bootstrap registers and the device's transfer limits. */
U3V_STATUS U3V_OpenControl(U3V_HDEVICE device, U3V_HCONTROL* control);
U3V_STATUS U3V_CloseControl(U3V_HCONTROL control);
/* Register access; transfers longer than the device's limits are split. */
U3V_STATUS U3V_ReadMem(U3V_HCONTROL control, uint64_t address, uint16_t length, void* buffer);
U3V_STATUS U3V_WriteMem(U3V_HCONTROL control, uint64_t address, uint16_t length,
                        const void* buffer);
/* Reads description file `entry` (0: the first) of the manifest, unpacking a zipped one. The
 * text belongs to the control channel and stays valid until the next U3V_ReadXml on it or
 * U3V_CloseControl; it is NUL-terminated, *length excludes the NUL. */
U3V_STATUS U3V_ReadXml(U3V_HCONTROL control, const char** text, uint32_t* length, uint32_t entry);

/* Opens the stream interface; `timeoutMs` bounds the register accesses it makes. */
U3V_STATUS U3V_OpenStream(U3V_HDEVICE device, U3V_HCONTROL control, U3V_HSTREAM* stream,
                          uint32_t timeoutMs);
/* Stops a running stream and releases it; a U3V_GetImage waiting on it returns. */
U3V_STATUS U3V_CloseStream(U3V_HSTREAM stream);
/* Bytes per payload transfer (USB request) and the value to use from the next start. */
U3V_STATUS U3V_GetTransferSize(U3V_HSTREAM stream, uint32_t* size);
U3V_STATUS U3V_SetTransferSize(U3V_HSTREAM stream, uint32_t size);
/* Configures the streaming interface for the current payload size and enables it. `frames`
 * (0xFFFFFFFF: without limit) is how many images U3V_GetImage delivers before it reports
 * DS_STATUS_NO_IMAGE_AVAILABLE. */
U3V_STATUS U3V_AcquisitionStart(U3V_HSTREAM stream, uint32_t frames);
/* Disables the streaming interface; reports the images delivered and lost since the start
 * (either pointer may be null). */
U3V_STATUS U3V_AcquisitionStop(U3V_HSTREAM stream, uint32_t* delivered, uint32_t* lost);
/* Waits up to `timeoutMs` for one image and writes its payload straight into `payload`, which
 * must hold the payload size the device required at U3V_AcquisitionStart. */
U3V_STATUS U3V_GetImage(U3V_HSTREAM stream, void* payload, uint32_t timeoutMs,
                        U3V_IMAGE_INFO* info);
/* The same with an explicit capacity: nothing is written past payload + capacity, and an image
 * that does not fit gives U3V_STATUS_DATA_DISCARDED. */
U3V_STATUS U3V_GetImageBounded(U3V_HSTREAM stream, void* payload, uint64_t capacity,
                               uint32_t timeoutMs, U3V_IMAGE_INFO* info);

/* Counters of a stream since U3V_OpenStream. */
typedef struct U3V_STREAM_STATISTICS {
    uint64_t completed;  /* images delivered with their whole payload */
    uint64_t incomplete; /* images that came short, broken or not fitting (delivered or not) */
    uint64_t lostFrames; /* images the device sent that never arrived (gaps in block ids) */
} U3V_STREAM_STATISTICS;
/* Never waits for a U3V_GetImage in progress. */
U3V_STATUS U3V_GetStreamStatistics(U3V_HSTREAM stream, U3V_STREAM_STATISTICS* statistics);

/* The name of a status (e.g. "DS_STATUS_IMAGE_TIMEOUT"), or null for a value without one. */
const char* U3V_StatusName(U3V_STATUS status);

#ifdef __cplusplus
}
#endif

#endif /* TARSEL_U3V_H */
