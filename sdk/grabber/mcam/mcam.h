/* Board driver of the grabmcam plug-in: objects named by handle, each with parameters named by
 * number, over the virtual Camera Link board engine (sdk/grabber/board.h, vendor MultiCam).
 *
 * The driver is opened and closed by reference count; every other call needs it open. When the
 * last reference closes, every object still alive is deleted.
 *
 * Objects: the configuration object (MCAM_CONFIGURATION), one board object per engine board
 * (MCAM_BOARD(j)), and the channels and surfaces that MCAM_Create makes. A channel acquires
 * from one board (parameter MCAM_CHANNEL_BOARD) into the surfaces its cluster slots name, in
 * slot order, each surface being caller memory (address and size). Setting its state to active
 * starts the board; each filled surface is reported to the channel's callback with
 * MCAM_SIGNAL_SURFACE_FILLED, and the channel's cluster index names the slot of the surface
 * filled last. Parameters the engine has no use for are stored and read back as written.
 *
 * Values: integer parameters are 64-bit, texts are NUL-terminated, pointers are addresses. A
 * parameter has one type; a call of another type, an unknown number or a write of a read-only
 * parameter fails and changes nothing. Every call returns MCAM_OK or a negative status.
 *
 * Threads: every call may come from any thread. The callback runs on the board's frame thread
 * with no driver lock held; it must not change the state of its own channel there (stopping
 * waits for the callback to return).
 */
#ifndef TARSEL_GRABBER_MCAM_H
#define TARSEL_GRABBER_MCAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t MCAM_HANDLE;
typedef int32_t MCAM_STATUS;

#define MCAM_OK 0
#define MCAM_ERR_NO_DRIVER (-1)     /* the driver is not open */
#define MCAM_ERR_BAD_HANDLE (-2)    /* no object with this handle */
#define MCAM_ERR_BAD_CLASS (-3)     /* MCAM_Create: not a class of object it makes */
#define MCAM_ERR_BAD_PARAMETER (-4) /* the object has no parameter of this number */
#define MCAM_ERR_BAD_TYPE (-5)      /* the parameter has another type */
#define MCAM_ERR_READ_ONLY (-6)     /* the parameter cannot be written */
#define MCAM_ERR_BAD_VALUE (-7)     /* the value is outside the parameter's range */
#define MCAM_ERR_NOT_SET (-8)       /* a stored parameter read before it was written */
#define MCAM_ERR_NULL_ARGUMENT (-9) /* a null text or output, or a text buffer of size 0 */
#define MCAM_ERR_NO_BOARD (-10)     /* the channel's board does not exist or is in use */
#define MCAM_ERR_CONFIG_FILE (-11)  /* the configuration file is unreadable or invalid */
#define MCAM_ERR_BUSY (-12)         /* refused while the channel is active */
#define MCAM_ERR_START (-13)        /* the channel could not be activated */

/* Fixed objects. */
#define MCAM_CONFIGURATION 0x00000001u
#define MCAM_BOARD_BASE 0x00000100u
#define MCAM_BOARD(j) (MCAM_BOARD_BASE + (uint32_t)(j))
#define MCAM_MAX_BOARDS 256u

/* Classes of the objects MCAM_Create makes. */
#define MCAM_CLASS_CHANNEL 0x8000FFFFu
#define MCAM_CLASS_SURFACE 0x4FFFFFFFu

/* Configuration object. */
#define MCAM_CONFIG_BOARD_COUNT 0xF8000u /* integer, read-only */
#define MCAM_CONFIG_C4000 0xC4000u       /* integer, stored */
#define MCAM_CONFIG_LOG_FILE 0x144000u   /* text, stored */

/* Board objects. */
#define MCAM_BOARD_NAME 0xC000u /* text, read-only: the engine's board name */

/* Channels. */
#define MCAM_CHANNEL_BOARD 0x0u             /* integer: the board acquired from (0 at creation) */
#define MCAM_CHANNEL_AA8000 0xAA8000u       /* text, stored */
#define MCAM_CHANNEL_CONFIG_FILE 0x2C000u   /* text: writing it loads the file into the board */
#define MCAM_CHANNEL_353C000 0x353C000u     /* integer, stored */
#define MCAM_CHANNEL_60001 0x60001u         /* integer, stored */
#define MCAM_CHANNEL_60007 0x60007u         /* integer, stored */
#define MCAM_CHANNEL_60008 0x60008u         /* integer, stored */
#define MCAM_CHANNEL_6000C 0x6000Cu         /* integer, stored */
#define MCAM_CHANNEL_CLUSTER_SLOT 0x30000u  /* + i: integer, surface handle of slot i (0: none) */
#define MCAM_CHANNEL_CLUSTER_SLOTS 4096u    /* slots 0 ... 4095 */
#define MCAM_CHANNEL_HEIGHT 0xB18000u       /* integer: lines taken of each frame (0: the file's) */
#define MCAM_CHANNEL_WIDTH 0xFF4000u        /* integer: pixels per line (0: the file's) */
#define MCAM_CHANNEL_STATE 0x3C000u         /* integer: MCAM_STATE_IDLE or MCAM_STATE_ACTIVE */
#define MCAM_CHANNEL_CLUSTER_INDEX 0x44000u /* integer: slot of the surface filled last */

#define MCAM_STATE_IDLE 1
#define MCAM_STATE_ACTIVE 2

/* Surfaces. */
#define MCAM_SURFACE_ADDRESS 0x70000u    /* pointer: the surface's memory */
#define MCAM_SURFACE_PITCH 0x74000u      /* integer, stored: bytes per line */
#define MCAM_SURFACE_SIZE 0x6C000u       /* integer: bytes of memory at the address */
#define MCAM_SURFACE_TIMESTAMP 0x134000u /* integer, read-only: camera time (ns) of its frame */

/* Signals reported to a channel's callback. Signals 4, 7 and 8 report failures after which
 * the channel is idle; the simulated driver raises them only through its test hook. */
#define MCAM_SIGNAL_SURFACE_FILLED 1
#define MCAM_SIGNAL_FAILURE_4 4
#define MCAM_SIGNAL_FAILURE_7 7
#define MCAM_SIGNAL_FAILURE_8 8

typedef struct MCAM_SIGNAL_INFO {
    void* context;       /* as given to MCAM_SetCallback */
    MCAM_HANDLE channel; /* the reporting channel */
    int32_t signal;      /* MCAM_SIGNAL_... */
    MCAM_HANDLE surface; /* the filled surface, or 0 */
} MCAM_SIGNAL_INFO;

typedef void (*MCAM_CALLBACK)(const MCAM_SIGNAL_INFO* info);

MCAM_STATUS MCAM_OpenDriver(void);
/* MCAM_ERR_NO_DRIVER when it was not open. */
MCAM_STATUS MCAM_CloseDriver(void);

/* A new channel or surface. */
MCAM_STATUS MCAM_Create(uint32_t objectClass, MCAM_HANDLE* object);
/* Deletes a channel (stopping it first) or a surface. */
MCAM_STATUS MCAM_Delete(MCAM_HANDLE object);

MCAM_STATUS MCAM_SetInt(MCAM_HANDLE object, uint32_t param, int64_t value);
MCAM_STATUS MCAM_GetInt(MCAM_HANDLE object, uint32_t param, int64_t* value);
MCAM_STATUS MCAM_SetText(MCAM_HANDLE object, uint32_t param, const char* text);
/* Copies at most size - 1 bytes of the text and a terminating NUL into `text`. */
MCAM_STATUS MCAM_GetText(MCAM_HANDLE object, uint32_t param, char* text, uint32_t size);
MCAM_STATUS MCAM_SetPointer(MCAM_HANDLE object, uint32_t param, void* pointer);
MCAM_STATUS MCAM_GetPointer(MCAM_HANDLE object, uint32_t param, void** pointer);

/* The channel's callback (null: none) and its context; refused while the channel is active. */
MCAM_STATUS MCAM_SetCallback(MCAM_HANDLE channel, MCAM_CALLBACK callback, void* context);

#ifdef __cplusplus
}
#endif

#endif /* TARSEL_GRABBER_MCAM_H */
