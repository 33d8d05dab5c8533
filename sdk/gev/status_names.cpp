// GEV_StatusName: the one table of status names. The GigE plug-in's log lines read it too, so it
// sits in a library of its own that the plug-in's tests link without the sockets.
#include "sdk/gev/gev.h"

namespace {

struct NamedStatus {
    GEV_STATUS value;
    const char* name;
};

#define GEV_NAMED(status)                                                                          \
    { status, #status }

// Device statuses (as the acknowledges carry them), then the library's own.
constexpr NamedStatus kNames[] = {
    GEV_NAMED(GEV_STATUS_SUCCESS),
    GEV_NAMED(GEV_STATUS_PACKET_RESEND),
    GEV_NAMED(GEV_STATUS_NOT_IMPLEMENTED),
    GEV_NAMED(GEV_STATUS_INVALID_PARAMETER),
    GEV_NAMED(GEV_STATUS_INVALID_ADDRESS),
    GEV_NAMED(GEV_STATUS_WRITE_PROTECT),
    GEV_NAMED(GEV_STATUS_BAD_ALIGNMENT),
    GEV_NAMED(GEV_STATUS_ACCESS_DENIED),
    GEV_NAMED(GEV_STATUS_BUSY),
    GEV_NAMED(GEV_STATUS_PACKET_UNAVAILABLE),
    GEV_NAMED(GEV_STATUS_DATA_OVERRUN),
    GEV_NAMED(GEV_STATUS_INVALID_HEADER),
    GEV_NAMED(GEV_STATUS_PACKET_NOT_YET_AVAILABLE),
    GEV_NAMED(GEV_STATUS_PACKET_REMOVED_FROM_MEMORY),
    GEV_NAMED(GEV_STATUS_ERROR),
    GEV_NAMED(GEV_STATUS_SOCKET_ERROR),
    GEV_NAMED(GEV_STATUS_INVALID_DEVICE),
    GEV_NAMED(GEV_STATUS_ALREADY_OPEN),
    GEV_NAMED(GEV_STATUS_ACCESS_REFUSED),
    GEV_NAMED(GEV_STATUS_NO_ANSWER),
    GEV_NAMED(GEV_STATUS_WRONG_ACK),
    GEV_NAMED(GEV_STATUS_DEVICE_LOST),
    GEV_NAMED(GEV_STATUS_IMAGE_TIMEOUT),
    GEV_NAMED(GEV_STATUS_BAD_URL),
    GEV_NAMED(GEV_STATUS_XML_UNZIP_ERROR),
    GEV_NAMED(GEV_STATUS_BUFFER_TOO_SMALL),
    GEV_NAMED(GEV_STATUS_INVALID_ARGUMENT),
    GEV_NAMED(GEV_STATUS_STREAM_NOT_OPEN),
    GEV_NAMED(GEV_STATUS_NO_BUFFERS),
    GEV_NAMED(GEV_STATUS_STREAM_STOPPED),
    GEV_NAMED(GEV_STATUS_PACKET_SIZE_FAILED),
    GEV_NAMED(GEV_STATUS_NOT_FOUND),
    GEV_NAMED(GEV_STATUS_IMAGE_INCOMPLETE),
};

#undef GEV_NAMED

} // namespace

extern "C" const char* GEV_StatusName(GEV_STATUS status) {
    for (const NamedStatus& entry : kNames)
        if (entry.value == status) return entry.name;
    return nullptr;
}
