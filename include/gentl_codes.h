/*
 * gentl_codes.h - the GenTL status and data-type codes, shared by the library's own interface
 * (tarsel.h) and the GenTL interface (gentl.h), so that either or both may be included.
 */
#ifndef GENTL_CODES_H
#define GENTL_CODES_H

/* GenTL GC_ERROR values used by the library and by producer plug-ins. */
enum {
    GC_ERR_SUCCESS = 0,
    GC_ERR_ERROR = -1001,
    GC_ERR_NOT_INITIALIZED = -1002,
    GC_ERR_NOT_IMPLEMENTED = -1003,
    GC_ERR_RESOURCE_IN_USE = -1004,
    GC_ERR_ACCESS_DENIED = -1005,
    GC_ERR_INVALID_HANDLE = -1006,
    GC_ERR_INVALID_ID = -1007,
    GC_ERR_NO_DATA = -1008,
    GC_ERR_INVALID_PARAMETER = -1009,
    GC_ERR_IO = -1010,
    GC_ERR_TIMEOUT = -1011,
    GC_ERR_ABORT = -1012,
    GC_ERR_INVALID_BUFFER = -1013,
    GC_ERR_NOT_AVAILABLE = -1014,
    GC_ERR_INVALID_ADDRESS = -1015,
    GC_ERR_BUFFER_TOO_SMALL = -1016,
    GC_ERR_INVALID_INDEX = -1017,
    GC_ERR_PARSING_CHUNK_DATA = -1018,
    GC_ERR_INVALID_VALUE = -1019,
    GC_ERR_RESOURCE_EXHAUSTED = -1020,
    GC_ERR_OUT_OF_MEMORY = -1021,
    GC_ERR_BUSY = -1022
};

/* The GenTL name of a status ("GC_ERR_INVALID_VALUE"), as programs and their documentation
 * spell it; "Unknown" for a value GenTL does not name. */
static inline const char* GcErrorName(int code) {
    static const char* const names[] = {
        "GC_ERR_ERROR",
        "GC_ERR_NOT_INITIALIZED",
        "GC_ERR_NOT_IMPLEMENTED",
        "GC_ERR_RESOURCE_IN_USE",
        "GC_ERR_ACCESS_DENIED",
        "GC_ERR_INVALID_HANDLE",
        "GC_ERR_INVALID_ID",
        "GC_ERR_NO_DATA",
        "GC_ERR_INVALID_PARAMETER",
        "GC_ERR_IO",
        "GC_ERR_TIMEOUT",
        "GC_ERR_ABORT",
        "GC_ERR_INVALID_BUFFER",
        "GC_ERR_NOT_AVAILABLE",
        "GC_ERR_INVALID_ADDRESS",
        "GC_ERR_BUFFER_TOO_SMALL",
        "GC_ERR_INVALID_INDEX",
        "GC_ERR_PARSING_CHUNK_DATA",
        "GC_ERR_INVALID_VALUE",
        "GC_ERR_RESOURCE_EXHAUSTED",
        "GC_ERR_OUT_OF_MEMORY",
        "GC_ERR_BUSY",
    };
    if (code == GC_ERR_SUCCESS) return "GC_ERR_SUCCESS";
    if (code <= GC_ERR_ERROR && code >= GC_ERR_BUSY) return names[GC_ERR_ERROR - code];
    return "Unknown";
}

/* GenTL INFO_DATATYPE values, written to the int out-parameter `type`. */
enum {
    INFO_DATATYPE_UNKNOWN = 0,
    INFO_DATATYPE_STRING = 1,
    INFO_DATATYPE_STRINGLIST = 2,
    INFO_DATATYPE_INT16 = 3,
    INFO_DATATYPE_UINT16 = 4,
    INFO_DATATYPE_INT32 = 5,
    INFO_DATATYPE_UINT32 = 6,
    INFO_DATATYPE_INT64 = 7,
    INFO_DATATYPE_UINT64 = 8,
    INFO_DATATYPE_FLOAT64 = 9,
    INFO_DATATYPE_PTR = 10,
    INFO_DATATYPE_BOOL8 = 11,
    INFO_DATATYPE_SIZET = 12,
    INFO_DATATYPE_BUFFER = 13
};

#endif /* GENTL_CODES_H */
