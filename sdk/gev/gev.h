/* GigE Vision device library: the calls a GigE producer makes to find cameras on the network,
 * control them over GVCP and take images from their stream channel over GVSP.
 *
 * Devices are named by an 8-bit device number: the 0-based position in the last discovery's
 * table plus one. Every call returns a 16-bit status, 0 (GEV_STATUS_SUCCESS) on success.
 *
 * Discovery broadcasts on every interface that can broadcast and sends a unicast to
 * 127.0.0.1; the environment variable TARSEL_GEV_INTERFACES (interface names separated by
 * commas or spaces, e.g. "lo") limits it to the interfaces it names. When TARSEL_SIMULATE
 * names "gige", emulated cameras start inside the process on 127.0.0.1 and are found too.
 *
 * Threads: calls on different device numbers may run concurrently; calls on one device's
 * control channel are serialised inside the library. GEV_WaitImage runs on one thread per
 * device at a time; GEV_StopAcquisition and GEV_CloseStreamChannel may be called from another
 * thread and end a waiting GEV_WaitImage.
 */
#ifndef TARSEL_GEV_H
#define TARSEL_GEV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t GEV_STATUS;

/* GVCP status codes (reported by the device in its acknowledge). */
#define GEV_STATUS_SUCCESS 0x0000
#define GEV_STATUS_PACKET_RESEND 0x0100 /* GVSP: this packet is a resent one */
#define GEV_STATUS_NOT_IMPLEMENTED 0x8001
#define GEV_STATUS_INVALID_PARAMETER 0x8002
#define GEV_STATUS_INVALID_ADDRESS 0x8003
#define GEV_STATUS_WRITE_PROTECT 0x8004
#define GEV_STATUS_BAD_ALIGNMENT 0x8005
#define GEV_STATUS_ACCESS_DENIED 0x8006
#define GEV_STATUS_BUSY 0x8007
#define GEV_STATUS_PACKET_UNAVAILABLE 0x800C
#define GEV_STATUS_DATA_OVERRUN 0x800D
#define GEV_STATUS_INVALID_HEADER 0x800E
#define GEV_STATUS_PACKET_NOT_YET_AVAILABLE 0x8010
#define GEV_STATUS_PACKET_REMOVED_FROM_MEMORY 0x8012
#define GEV_STATUS_ERROR 0x8FFF

/* Library status codes. */
#define GEV_STATUS_SOCKET_ERROR 0xC001       /* a socket could not be made, bound or used */
#define GEV_STATUS_INVALID_DEVICE 0xC002     /* device number not in the table, or not open */
#define GEV_STATUS_ALREADY_OPEN 0xC003       /* the device number is open in this process */
#define GEV_STATUS_ACCESS_REFUSED 0xC004     /* another host holds control privilege */
#define GEV_STATUS_NO_ANSWER 0xC005          /* no acknowledge after every retry */
#define GEV_STATUS_WRONG_ACK 0xC006          /* malformed acknowledge, or one for another command */
#define GEV_STATUS_DEVICE_LOST 0xC007        /* the device stopped answering (heartbeat failed) */
#define GEV_STATUS_IMAGE_TIMEOUT 0xC008      /* no complete image within the time-out */
#define GEV_STATUS_BAD_URL 0xC009            /* the first URL names no readable description */
#define GEV_STATUS_XML_UNZIP_ERROR 0xC00A    /* the zipped description could not be unpacked */
#define GEV_STATUS_BUFFER_TOO_SMALL 0xC00B   /* the caller's buffer cannot take the answer */
#define GEV_STATUS_INVALID_ARGUMENT 0xC00C   /* null pointer, zero length, bad alignment */
#define GEV_STATUS_STREAM_NOT_OPEN 0xC00D    /* no stream channel open on the device */
#define GEV_STATUS_NO_BUFFERS 0xC00E         /* start without registered buffers */
#define GEV_STATUS_STREAM_STOPPED 0xC010     /* the wait ended because acquisition stopped */
#define GEV_STATUS_PACKET_SIZE_FAILED 0xC011 /* no test packet came back at any size */
#define GEV_STATUS_NOT_FOUND 0xC012          /* no device answered (FORCEIP) */
#define GEV_STATUS_IMAGE_INCOMPLETE 0xC027   /* packets still missing once resends gave up */

/* Message levels of the message function given to GEV_OpenDevice. */
#define GEV_MSG_ERROR 1u
#define GEV_MSG_WARNING 2u
#define GEV_MSG_INFO 4u
#define GEV_MSG_DEBUG 8u

typedef void (*GEV_MESSAGE_FN)(uint8_t level, const char* text);

/* One device of the discovery table: 420 bytes at fixed offsets, every text NUL-terminated
 * within its field, addresses in host byte order. */
#define GEV_DEVICE_ENTRY_SIZE 420
#define GEV_MAX_DEVICES 255
#pragma pack(push, 1)
typedef struct GEV_DEVICE_ENTRY {
    uint32_t ipAddress;   /* byte 0: the device's current address */
    uint32_t subnetMask;  /* byte 4 */
    uint32_t gateway;     /* byte 8 */
    uint8_t mac[6];       /* byte 12 */
    uint16_t specMajor;   /* byte 18: GigE Vision version the device reports */
    uint16_t specMinor;   /* byte 20 */
    uint16_t gvcpPort;    /* byte 22: the device's GVCP port (3956 except emulated devices) */
    uint32_t deviceMode;  /* byte 24 */
    uint32_t ipConfig;    /* byte 28: current IP configuration bits */
    uint32_t flags;       /* byte 32: GEV_ENTRY_* */
    char name[64];        /* byte 36: the device's display name */
    uint32_t hostAddress; /* byte 100: address of the host interface that heard the answer */
    uint32_t hostMask;    /* byte 104: that interface's subnet mask */
    uint32_t hostIndex;   /* byte 108: that interface's index */
    uint8_t reserved1[12];
    char endpoint[32];         /* byte 124: "a.b.c.d" or "a.b.c.d:port", what open connects to */
    char interfaceName[32];    /* byte 156 */
    char manufacturer[32];     /* byte 188 */
    char model[32];            /* byte 220 */
    char version[32];          /* byte 252 */
    char manufacturerInfo[48]; /* byte 284 */
    char serialNumber[16];     /* byte 332 */
    char userName[16];         /* byte 348 */
    char macText[18];          /* byte 364: "00:11:22:33:44:55" */
    uint8_t reserved2[38];
} GEV_DEVICE_ENTRY;

/* The process-wide table that GEV_Discovery fills. */
typedef struct GEV_DEVICE_TABLE {
    uint8_t count; /* byte 0 */
    GEV_DEVICE_ENTRY entries[GEV_MAX_DEVICES];
} GEV_DEVICE_TABLE;
#pragma pack(pop)

/* GEV_DEVICE_ENTRY.flags */
#define GEV_ENTRY_OUTSIDE_SUBNET 0x1u /* needs GEV_ForceIp before it can be opened */
#define GEV_ENTRY_EMULATED 0x2u       /* an emulated camera of this process */

/* What GEV_OpenDevice takes: 276 bytes, zeroed, then filled from a table entry. */
typedef struct GEV_DEVICE_RECORD {
    uint32_t ipAddress;   /* entry byte 0 */
    uint16_t port;        /* 0: take the port from `endpoint`, or 3956 */
    uint32_t hostAddress; /* entry byte 100 */
    uint32_t hostMask;    /* entry byte 104 */
    char endpoint[260];   /* entry byte 124 */
} GEV_DEVICE_RECORD;

/* What GEV_WaitImage reports about the image it completed. */
typedef struct GEV_IMAGE_INFO {
    uint64_t frameNumber;  /* the block id */
    uint64_t timestamp;    /* device time stamp from the leader */
    uint32_t pixelFormat;  /* PFNC code from the leader */
    uint32_t sizeX, sizeY; /* sizeY: from the trailer when it has one */
    uint32_t offsetX, offsetY;
    uint32_t paddingX, paddingY;
    uint32_t payloadType;
    uint64_t payloadSize;    /* valid bytes written into the buffer */
    uint32_t missingPackets; /* packets that never came (incomplete images only) */
    uint32_t status;         /* GVSP status the device reported for the block */
} GEV_IMAGE_INFO;

/* Counters since GEV_OpenStreamChannel. */
typedef struct GEV_STREAM_STATISTICS {
    uint64_t completed;      /* images with every packet */
    uint64_t incomplete;     /* images reported with packets missing */
    uint64_t resendRequests; /* PACKETRESEND commands sent */
    uint64_t resentPackets;  /* packets that came back after a resend request */
    uint64_t lostPackets;    /* packets missing from incomplete images */
    uint64_t overruns;       /* images dropped because no buffer was free */
    uint64_t bytes;          /* payload bytes received */
    uint32_t packetSize;     /* current GVSP packet size (SCPS) */
    uint64_t lostFrames;     /* blocks of which no packet came (gaps in block ids) */
} GEV_STREAM_STATISTICS;

/* Discovery into `table`. `flags`: 0. `timeoutMs`: how long to collect answers per pass;
 * `passes`: how many discovery rounds. A machine without cameras gives count 0 and success. */
GEV_STATUS GEV_Discovery(GEV_DEVICE_TABLE* table, uint32_t flags, uint32_t timeoutMs,
                         uint32_t passes);
/* Sends FORCEIP to the device with `mac` (broadcast on the interface it was found on, as the
 * standard requires) and waits for its acknowledge. Addresses in host byte order. */
GEV_STATUS GEV_ForceIp(const uint8_t mac[6], uint32_t hostAddress, uint32_t ipAddress,
                       uint32_t subnetMask, uint32_t gateway);

/* Opens device `number` at the address in `record`: takes control privilege and keeps a
 * heartbeat. `flags`: 0. `access`: 1 control, 2 exclusive. Messages go to `message` (may be
 * null) filtered by GEV_SetMessageMask (default: errors and warnings). */
GEV_STATUS GEV_OpenDevice(uint8_t number, const GEV_DEVICE_RECORD* record, GEV_MESSAGE_FN message,
                          uint32_t flags, uint32_t access);
/* Whether the device at the address in `record` answers one register read, on a channel of its
 * own that takes no privilege; no device number is used. GEV_STATUS_NO_ANSWER when it does not
 * (after the usual retries, 600 ms). */
GEV_STATUS GEV_Ping(const GEV_DEVICE_RECORD* record);
GEV_STATUS GEV_SetMessageMask(uint8_t number, uint32_t mask);
/* Releases control privilege and closes everything of the device, its stream channel too. */
GEV_STATUS GEV_CloseDevice(uint8_t number);

/* `count` 32-bit registers from `address` (a multiple of 4); values in host byte order. */
GEV_STATUS GEV_ReadRegister(uint8_t number, uint32_t address, uint32_t count, uint32_t* values);
GEV_STATUS GEV_WriteRegister(uint8_t number, uint32_t address, uint32_t count,
                             const uint32_t* values);
/* Device memory as bytes, as they lie in the device; any length, split as the protocol needs. */
GEV_STATUS GEV_ReadMemory(uint8_t number, uint32_t address, uint32_t length, void* buffer);
GEV_STATUS GEV_WriteMemory(uint8_t number, uint32_t address, uint32_t length, const void* buffer);

/* The device's GenICam description, read through its first URL on first use and kept:
 * a local file in device memory, plain or zipped. *length excludes any terminating NUL. */
GEV_STATUS GEV_GetXmlLength(uint8_t number, uint32_t* length);
/* Copies the description's `length` bytes into `buffer` (no NUL is added). */
GEV_STATUS GEV_GetXml(uint8_t number, char* buffer, uint32_t size);

/* Stream channel 0 of the device, to a socket of ours on `hostAddress` (port 0: any free one).
 * `channel`: 0. */
GEV_STATUS GEV_OpenStreamChannel(uint8_t number, uint32_t hostAddress, uint16_t hostPort,
                                 uint32_t channel);
/* Inter-packet delay (SCPD) in device ticks. */
GEV_STATUS GEV_SetPacketDelay(uint8_t number, uint32_t delay);
/* Negotiates the packet size (TARSEL_GEV_PACKET_SIZE, else the device's current size when a
 * test packet of it arrives, else the largest size that does) and reports it in *packetSize;
 * `frameTimeoutMs` is how long an image may stay incomplete before it is given up;
 * `socketBufferKB` the receive buffer asked of the kernel; `resend` 1 enables resend requests. */
GEV_STATUS GEV_StreamSetup(uint8_t number, uint32_t* packetSize, uint32_t frameTimeoutMs,
                           uint32_t socketBufferKB, uint32_t resend);
/* Buffer `index` of the ring: `capacity` bytes at `payload`; nothing is written outside it. */
GEV_STATUS GEV_RegisterBuffer(uint8_t number, uint16_t index, void* payload, uint64_t capacity);
/* Points the stream channel at our socket and starts receiving. `frames`: 0 for no limit;
 * `payloadSize`: the bytes an image needs (PayloadSize). */
GEV_STATUS GEV_StartAcquisition(uint8_t number, uint32_t frames, uint32_t payloadSize);
GEV_STATUS GEV_StopAcquisition(uint8_t number);
/* Waits up to `timeoutMs` for the next completed (or given-up) image; *index receives the
 * ring buffer it lies in. Images are handed out in block order. GEV_STATUS_IMAGE_INCOMPLETE
 * still reports the buffer and what arrived. */
GEV_STATUS GEV_WaitImage(uint8_t number, GEV_IMAGE_INFO* info, uint8_t* index, uint32_t timeoutMs);
/* Gives a buffer back for filling at once. Without it a handed-out buffer is refilled when the
 * ring comes round to it again. */
GEV_STATUS GEV_ReleaseImage(uint8_t number, uint8_t index);
GEV_STATUS GEV_GetStreamStatistics(uint8_t number, GEV_STREAM_STATISTICS* statistics);
GEV_STATUS GEV_CloseStreamChannel(uint8_t number);

/* The name of a status (e.g. "GEV_STATUS_IMAGE_TIMEOUT"), or null for a value without one. */
const char* GEV_StatusName(GEV_STATUS status);

#ifdef __cplusplus
}
#endif

#endif /* TARSEL_GEV_H */
