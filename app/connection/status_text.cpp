#include "connection/status_text.h"

#include <tarsel.h>

namespace vyn {

QString statusText(int status) {
    switch (status) {
    case GC_ERR_SUCCESS:
        return "success";
    case GC_ERR_ERROR:
        return "error";
    case GC_ERR_NOT_INITIALIZED:
        return "not initialised";
    case GC_ERR_NOT_IMPLEMENTED:
        return "not available";
    case GC_ERR_RESOURCE_IN_USE:
        return "in use";
    case GC_ERR_ACCESS_DENIED:
        return "access denied";
    case GC_ERR_INVALID_HANDLE:
        return "invalid handle";
    case GC_ERR_INVALID_ID:
        return "invalid id";
    case GC_ERR_NO_DATA:
        return "no data";
    case GC_ERR_INVALID_PARAMETER:
        return "invalid parameter";
    case GC_ERR_IO:
        return "communication error";
    case GC_ERR_TIMEOUT:
        return "timed out";
    case GC_ERR_ABORT:
        return "aborted";
    case GC_ERR_INVALID_BUFFER:
        return "invalid buffer";
    case GC_ERR_NOT_AVAILABLE:
        return "not available now";
    case GC_ERR_INVALID_ADDRESS:
        return "invalid address";
    case GC_ERR_BUFFER_TOO_SMALL:
        return "buffer too small";
    case GC_ERR_INVALID_INDEX:
        return "invalid index";
    case GC_ERR_PARSING_CHUNK_DATA:
        return "chunk data could not be parsed";
    case GC_ERR_INVALID_VALUE:
        return "value outside the feature's range";
    case GC_ERR_RESOURCE_EXHAUSTED:
        return "resource exhausted";
    case GC_ERR_OUT_OF_MEMORY:
        return "value too long";
    case GC_ERR_BUSY:
        return "busy";
    default:
        return QString("status %1").arg(status);
    }
}

} // namespace vyn
