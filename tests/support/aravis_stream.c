#include "aravis_stream.h"

#include <arv.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static double now_seconds(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void set_error(AravisStreamResult* result, const char* what, GError* error) {
    snprintf(result->error, sizeof result->error, "%s: %s", what,
             error && error->message ? error->message : "failed");
}

/* The camera at `address`, reached from the loopback interface without any discovery. */
static ArvCamera* open_camera(const char* address, GError** error) {
    GInetAddress* device_address = g_inet_address_new_from_string(address);
    GInetAddress* interface_address = g_inet_address_new_from_string("127.0.0.1");
    ArvDevice* device = NULL;
    ArvCamera* camera = NULL;
    if (device_address && interface_address)
        device = arv_gv_device_new(interface_address, device_address, error);
    if (device) {
        camera = arv_camera_new_with_device(device, error);
        g_object_unref(device);
    }
    if (device_address) g_object_unref(device_address);
    if (interface_address) g_object_unref(interface_address);
    return camera;
}

int aravis_set_integer(const char* address, const char* name, int64_t value) {
    GError* error = NULL;
    ArvCamera* camera = open_camera(address, &error);
    if (camera) arv_camera_set_integer(camera, name, value, &error);
    int ok = camera && !error;
    g_clear_error(&error);
    if (camera) g_object_unref(camera);
    return ok ? 0 : -1;
}

int aravis_get_integer(const char* address, const char* name, int64_t* value) {
    GError* error = NULL;
    ArvCamera* camera = open_camera(address, &error);
    if (camera) *value = arv_camera_get_integer(camera, name, &error);
    int ok = camera && !error;
    g_clear_error(&error);
    if (camera) g_object_unref(camera);
    return ok ? 0 : -1;
}

int aravis_stream_run(const AravisStreamSettings* s, AravisStreamResult* result) {
    memset(result, 0, sizeof *result);
    GError* error = NULL;
    ArvCamera* camera = open_camera(s->address, &error);
    if (!camera) {
        set_error(result, "open", error);
        g_clear_error(&error);
        return -1;
    }
    ArvStream* stream = NULL;
    int status = -1;
    arv_camera_set_integer(camera, "OffsetX", 0, NULL);
    arv_camera_set_integer(camera, "OffsetY", 0, NULL);
    arv_camera_set_integer(camera, "Width", s->width, &error);
    if (!error) arv_camera_set_integer(camera, "Height", s->height, &error);
    if (!error) arv_camera_set_pixel_format(camera, ARV_PIXEL_FORMAT_MONO_8, &error);
    if (!error && s->packetSize > 0) arv_camera_gv_set_packet_size(camera, s->packetSize, &error);
    if (error) {
        set_error(result, "configure", error);
        goto done;
    }
    if (s->frameRate > 0) {
        arv_camera_set_boolean(camera, "AcquisitionFrameRateEnable", TRUE, NULL);
        arv_camera_set_float(camera, "AcquisitionFrameRate", s->frameRate, NULL);
    }
    guint payload = arv_camera_get_payload(camera, &error);
    if (!error) stream = arv_camera_create_stream(camera, NULL, NULL, &error);
    if (error || !stream) {
        set_error(result, "stream", error);
        goto done;
    }
    result->opened = 1;
    g_object_set(stream, "packet-resend",
                 s->resend ? ARV_GV_STREAM_PACKET_RESEND_ALWAYS : ARV_GV_STREAM_PACKET_RESEND_NEVER,
                 NULL);
    for (int i = 0; i < s->buffers; ++i)
        arv_stream_push_buffer(stream, arv_buffer_new(payload, NULL));
    arv_camera_start_acquisition(camera, &error);
    if (error) {
        set_error(result, "start", error);
        goto done;
    }
    double wall0 = 0, cpu0 = 0, wall1 = 0, cpu1 = 0;
    int taken = 0;
    while (taken < s->frames) {
        ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, (guint64)s->timeoutMs * 1000);
        if (!buffer) break;
        if (taken == 0) {
            wall0 = now_seconds(CLOCK_MONOTONIC);
            cpu0 = now_seconds(CLOCK_PROCESS_CPUTIME_ID);
        }
        ++taken;
        if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS) {
            ++result->completed;
            size_t size = 0;
            arv_buffer_get_data(buffer, &size);
            result->payloadBytes += size;
        } else {
            ++result->failed;
        }
        arv_stream_push_buffer(stream, buffer);
    }
    wall1 = now_seconds(CLOCK_MONOTONIC);
    cpu1 = now_seconds(CLOCK_PROCESS_CPUTIME_ID);
    arv_camera_stop_acquisition(camera, NULL);
    if (taken > 0) {
        result->seconds = wall1 - wall0;
        result->cpuSeconds = cpu1 - cpu0;
    }
    arv_gv_stream_get_statistics(ARV_GV_STREAM(stream), &result->resent, &result->missing);
    if (taken == s->frames)
        status = 0;
    else
        snprintf(result->error, sizeof result->error, "no frame for %d ms after %d frames",
                 s->timeoutMs, taken);
done:
    g_clear_error(&error);
    if (stream) g_object_unref(stream);
    g_object_unref(camera);
    return status;
}
