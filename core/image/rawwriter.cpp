#include "core/image/bufferedwriter.h"
#include "core/image/writers.h"
#include "tarsel.h"

namespace tarsel::image {

int RawWriter::Write(const ImageDescription& image, const char* path) const {
    BufferedWriter out;
    if (!out.Open(path)) return FileFailureStatus(out.error(), GC_ERR_NOT_INITIALIZED);
    // Packed frames stay packed: the file holds the bytes as the camera sent them.
    out.Write(image.pixels, image.SourceBytes());
    if (!out.Close()) return FileFailureStatus(out.error(), GC_ERR_NOT_INITIALIZED);
    return GC_ERR_SUCCESS;
}

} // namespace tarsel::image
