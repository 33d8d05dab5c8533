#include "core/base/copyout.h"

#include <cstring>

#include "tarsel.h"

namespace tarsel {

int CopyOut(void* buffer, size_t* size, const void* datum, size_t n) {
    if (!size) return GC_ERR_INVALID_PARAMETER;
    if (!buffer) {
        *size = n;
        return GC_ERR_INVALID_BUFFER;
    }
    if (*size < n) return GC_ERR_BUFFER_TOO_SMALL;
    std::memset(buffer, 0, n);
    if (n) std::memcpy(buffer, datum, n);
    return GC_ERR_SUCCESS;
}

int CopyOutText(void* buffer, size_t* size, const std::string& text) {
    return CopyOut(buffer, size, text.c_str(), text.size() + 1);
}

} // namespace tarsel
