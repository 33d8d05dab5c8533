/* The aravis side of the streaming test: the documented ArvCamera calls, nothing more. */
#include "aravis_client.h"

#include <arv.h>
#include <stdio.h>
#include <string.h>

#define N_BUFFERS 8

/* aravis fills its buffers on its own thread and hands them over through glib, which the thread
 * sanitizer cannot see: left alone, it would take every byte the callback reads for a race. */
#if defined(__SANITIZE_THREAD__)
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
#define HANDED_OVER_BEGIN() AnnotateIgnoreReadsBegin(__FILE__, __LINE__)
#define HANDED_OVER_END() AnnotateIgnoreReadsEnd(__FILE__, __LINE__)
#else
#define HANDED_OVER_BEGIN()
#define HANDED_OVER_END()
#endif

static int fail(AravisStreamResult* result, const char* what, GError* error) {
    snprintf(result->error, sizeof result->error, "%s: %s", what,
             error ? error->message : "failed");
    if (error) g_error_free(error);
    return -1;
}

int aravis_stream(const AravisStreamSettings* s, AravisFrameFn onFrame, void* user,
                  AravisStreamResult* result) {
    memset(result, 0, sizeof *result);
    GError* error = NULL;
    ArvCamera* camera = arv_camera_new(s->address, &error);
    if (!camera) return fail(result, "arv_camera_new", error);
    int status = -1;
    ArvStream* stream = NULL;

    /* The plain UDP socket, as for any user without CAP_NET_RAW: run as root, aravis would read
     * a packet ring on `lo`, whose setup depends on the machine, and the test on who runs it. */
    arv_camera_gv_set_stream_options(camera, ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED);
    arv_camera_set_acquisition_mode(camera, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
    if (!error) arv_camera_set_integer(camera, "Width", s->width, &error);
    if (!error) arv_camera_set_integer(camera, "Height", s->height, &error);
    if (!error) arv_camera_set_pixel_format_from_string(camera, s->pixelFormat, &error);
    if (!error) arv_camera_gv_set_packet_size(camera, s->packetSize, &error);
    if (!error && s->packetDelayNs > 0)
        arv_camera_gv_set_packet_delay(camera, s->packetDelayNs, &error);
    if (error) {
        fail(result, "settings", error);
        goto done;
    }
    const guint payload = arv_camera_get_payload(camera, &error);
    if (error) {
        fail(result, "PayloadSize", error);
        goto done;
    }
    stream = arv_camera_create_stream(camera, NULL, NULL, &error);
    if (!stream) {
        fail(result, "arv_camera_create_stream", error);
        goto done;
    }
    g_object_set(stream, "packet-resend", ARV_GV_STREAM_PACKET_RESEND_ALWAYS, "frame-retention",
                 (guint)1000000, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_AUTO,
                 "packet-request-ratio", 1.0, NULL);
    for (int i = 0; i < N_BUFFERS; i++)
        arv_stream_push_buffer(stream, arv_buffer_new(payload, NULL));
    arv_camera_start_acquisition(camera, &error);
    if (error) {
        fail(result, "AcquisitionStart", error);
        goto done;
    }
    result->opened = 1;
    for (int i = 0; i < s->frames; i++) {
        ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, (guint64)s->timeoutMs * 1000);
        if (!buffer) {
            result->timeouts++;
            continue;
        }
        if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS) {
            size_t size = 0;
            const void* data = arv_buffer_get_data(buffer, &size);
            result->completed++;
            HANDED_OVER_BEGIN();
            if (onFrame) onFrame(user, arv_buffer_get_frame_id(buffer), data, size);
            HANDED_OVER_END();
        } else {
            if (result->failed++ == 0) result->firstFailedBuffer = i;
            result->lastFailure = arv_buffer_get_status(buffer);
            result->lastFailedFrame = arv_buffer_get_frame_id(buffer);
        }
        arv_stream_push_buffer(stream, buffer);
    }
    arv_camera_stop_acquisition(camera, &error);
    if (error) {
        fail(result, "AcquisitionStop", error);
        goto done;
    }
    arv_gv_stream_get_statistics(ARV_GV_STREAM(stream), &result->resentPackets,
                                 &result->missingPackets);
    arv_stream_get_statistics(stream, &result->streamCompleted, &result->streamFailures,
                              &result->streamUnderruns);
    status = result->completed == s->frames ? 0 : -1;
done:
    if (stream) g_object_unref(stream);
    g_object_unref(camera);
    return status;
}
