// The one rule for every (buffer, size) output of the function interface.
#pragma once

#include <cstddef>
#include <string>

namespace tarsel {

// Null buffer: stores n in *size and returns -1013. *size below n: -1016, *size unchanged.
// Otherwise clears n bytes of buffer, copies the datum and returns 0 (*size not updated).
int CopyOut(void* buffer, size_t* size, const void* datum, size_t n);

// A text with its terminating zero.
int CopyOutText(void* buffer, size_t* size, const std::string& text);

} // namespace tarsel
