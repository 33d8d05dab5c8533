// The exported image-file function.
#include "core/image/imagewriter.h"
#include "tarsel.h"

extern "C" TARSEL_API int SaveImage(void* data, int width, int height, int pixelFormat,
                                    const char* path) {
    return tarsel::image::SaveImageFile(data, width, height, pixelFormat, path);
}
