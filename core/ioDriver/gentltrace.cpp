#include "core/ioDriver/gentltrace.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace tarsel::gentltrace {

namespace {

std::atomic<unsigned> gStep{0};

constexpr const char* kErrorNames[] = {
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
static_assert(sizeof kErrorNames / sizeof kErrorNames[0] == 22);

void print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void banner() {
    const std::string stars(59, '*');
    print("\n" + stars + "\n" + stars + "\n:-( THE TEST FAILED! :-(\n" + stars + "\n" + stars +
          "\n");
}

} // namespace

const char* ErrorName(int32_t code) {
    if (code == GC_ERR_SUCCESS) return "GC_ERR_SUCCESS";
    if (code <= GC_ERR_ERROR && code >= GC_ERR_BUSY) return kErrorNames[GC_ERR_ERROR - code];
    return "Unknown";
}

void Step(const char* description, int line) {
    const unsigned n = ++gStep;
    print("\nTEST " + std::to_string(n) + ": " + description + " -> at line " +
          std::to_string(line) + "\n");
}

void Ok() {
    print("OK!\n");
}

void CallFailed(const tl_calls& calls) {
    print("WARN: call failed\n");
    if (calls.GCGetLastError) {
        GC_ERROR code = GC_ERR_SUCCESS;
        char text[1024];
        std::memset(text, 0, sizeof text);
        size_t size = sizeof text;
        if (calls.GCGetLastError(&code, text, &size) == GC_ERR_SUCCESS) {
            text[sizeof text - 1] = '\0'; // a producer that fills the buffer is cut, not overrun
            print("()    last error code: " + std::to_string(code) + " (" + ErrorName(code) +
                  "), message: " + text + "\n");
        }
    }
    banner();
}

void HandleFailed() {
    print("WARN: neq comparison failed\n");
    banner();
}

void ExpressionFailed() {
    print("WARN: expression did not evaluate as true\n");
    banner();
}

bool Handle(const void* handle, const char* description, int line) {
    Step(description, line);
    if (handle == GENTL_INVALID_HANDLE) {
        HandleFailed();
        return false;
    }
    Ok();
    return true;
}

} // namespace tarsel::gentltrace
