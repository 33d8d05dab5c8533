// The console trace of the GenTL steps of discovery and of opening a GenTL device: every step
// gets the next number of one process-wide counter, a line naming the step, and "OK!" or a
// warning followed by the failure banner.
#pragma once

#include <cstdint>

#include "core/ioDriver/tlcalls.h"

namespace tarsel::gentltrace {

// The GC_ERR name of a GenTL status, or "Unknown".
const char* ErrorName(int32_t code);

// Announces the next step.
void Step(const char* description, int line);
void Ok();
// A call failed: the warning, the producer's last error (when it has GCGetLastError) and the
// banner.
void CallFailed(const tl_calls& calls);
// A handle came back null.
void HandleFailed();
// A condition on a returned value did not hold.
void ExpressionFailed();

// Runs one traced call: announces it, calls `call` (which returns a GenTL status) and reports
// the outcome. A null entry point counts as a failed call and is not called.
template <class Fn, class Invoke>
bool Call(const tl_calls& calls, Fn* entry, const char* description, int line, Invoke&& call) {
    Step(description, line);
    const int32_t status = entry ? call(entry) : GC_ERR_NOT_IMPLEMENTED;
    if (status != GC_ERR_SUCCESS) {
        CallFailed(calls);
        return false;
    }
    Ok();
    return true;
}

// Runs one traced check of a handle against GENTL_INVALID_HANDLE.
bool Handle(const void* handle, const char* description, int line);

} // namespace tarsel::gentltrace
