#include "core/ioDriver/gentltrace.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace tarsel::gentltrace {

namespace {

std::atomic<unsigned> gStep{0};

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
    return GcErrorName(code);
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
