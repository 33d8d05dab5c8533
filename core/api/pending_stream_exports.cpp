// Exported functions whose streams are not built yet; they move to their own file as that part of
// the library lands.
#include "tarsel.h"

extern "C" {

TARSEL_API HwStream* StreamNew(void*, void*, HwDevice*) { return nullptr; }
TARSEL_API int StreamRun(HwStream*) { return GC_ERR_NOT_INITIALIZED; }
TARSEL_API int StreamStop(HwStream*) { return GC_ERR_NOT_INITIALIZED; }
TARSEL_API HwBuffer* BufferNew(int, void*) { return nullptr; }
TARSEL_API HwBuffer* BufferPop(HwStream*, uint64_t) { return nullptr; }
TARSEL_API int BufferPush(HwStream*, HwBuffer*) { return GC_ERR_NOT_INITIALIZED; }
TARSEL_API void* BufferData(HwBuffer*, size_t*) { return nullptr; }
TARSEL_API int GetBufferInfo(HwBuffer*, int, int*, void*, size_t*) {
    return GC_ERR_NOT_INITIALIZED;
}


} // extern "C"
