/* An aravis GigE Vision client, behind a plain C interface so the C++ programs need no glib
 * headers: opens the camera at an address directly (no discovery broadcast), sets the image
 * format and packet size, and streams a number of frames with aravis's packet resend on. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AravisStreamSettings {
    const char* address; /* the camera, e.g. "127.0.0.1" */
    int width, height;   /* Mono8 */
    int packetSize;      /* GevSCPSPacketSize; 0 leaves the camera's */
    int frames;          /* frames to take */
    int buffers;         /* stream buffers */
    int timeoutMs;       /* the run gives up when no frame comes for this long */
    int resend;          /* 1: request resends of missing packets */
    double frameRate;    /* > 0: AcquisitionFrameRate (enabled) where the camera has it */
} AravisStreamSettings;

typedef struct AravisStreamResult {
    int opened;            /* the camera was reached and configured */
    uint64_t completed;    /* frames delivered complete */
    uint64_t failed;       /* frames delivered incomplete or in error */
    uint64_t resent;       /* packets aravis recovered by resend */
    uint64_t missing;      /* packets aravis reported missing */
    uint64_t payloadBytes; /* payload of the completed frames */
    double seconds;        /* from the first to the last frame */
    double cpuSeconds;     /* process CPU time over the same span */
    char error[256];       /* why the run failed, when it did */
} AravisStreamResult;

/* Runs one acquisition; 0 when every asked frame came (complete or not), -1 otherwise. */
int aravis_stream_run(const AravisStreamSettings* settings, AravisStreamResult* result);
/* Writes the integer feature `name` of the camera at `address`; 0 on success. */
int aravis_set_integer(const char* address, const char* name, int64_t value);
/* Reads the integer feature `name`; 0 on success. */
int aravis_get_integer(const char* address, const char* name, int64_t* value);

#ifdef __cplusplus
}
#endif
