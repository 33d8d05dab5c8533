/* A GigE Vision client nobody here wrote: libaravis opens a camera by address and streams from
 * it. Behind a plain C interface, so the C++ tests need no glib headers. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AravisStreamSettings {
    const char* address;     /* e.g. "127.0.0.1" */
    int64_t width, height;   /* set before streaming */
    const char* pixelFormat; /* e.g. "Mono8" */
    int packetSize;          /* GevSCPSPacketSize */
    int64_t packetDelayNs;   /* GevSCPD, through aravis's own conversion to ticks */
    int frames;              /* buffers to take */
    int timeoutMs;           /* longest wait for one buffer */
} AravisStreamSettings;

typedef struct AravisStreamResult {
    int opened;             /* the camera opened and the stream started */
    int completed;          /* buffers with status success */
    int failed;             /* buffers with another status */
    int timeouts;           /* waits that ended without a buffer */
    uint64_t resentPackets; /* aravis's own counts */
    uint64_t missingPackets;
    int lastFailure;          /* ArvBufferStatus of the last failed buffer */
    uint64_t lastFailedFrame; /* and its frame id */
    int firstFailedBuffer;    /* the index among the buffers taken of the first failure */
    uint64_t streamCompleted, streamFailures, streamUnderruns; /* aravis's stream counts */
    char error[256]; /* what went wrong, empty when nothing did */
} AravisStreamResult;

/* Called for every successful buffer with aravis's frame id (the GVSP block id). */
typedef void (*AravisFrameFn)(void* user, uint64_t frameId, const void* data, size_t size);

/* Opens the camera, sets the format, packet size and delay, turns packet resend on, streams and
 * stops. Reads through a plain socket sized to the payload (as far as net.core.rmem_max allows).
 * A frame may take up to a second to be completed by resends, and every missing packet may be
 * asked for (aravis's defaults, 100 ms and a quarter of a frame, are what a loaded machine running
 * sanitizer builds can miss). Returns 0 when every buffer came complete. */
int aravis_stream(const AravisStreamSettings* settings, AravisFrameFn onFrame, void* user,
                  AravisStreamResult* result);

#ifdef __cplusplus
}
#endif
