/* The public header must stay usable from C. */
#include "jximage.h"

#include <stddef.h>

/* The C compiler checks these offsets, so a moved field stops the build. */
_Static_assert(offsetof(ImageDesc, width) == 4, "width at 4");
_Static_assert(offsetof(ImageDesc, height) == 8, "height at 8");
_Static_assert(offsetof(ImageDesc, bitDepth) == 12, "bit depth at 12");
_Static_assert(offsetof(ImageDesc, channels) == 13, "channels at 13");
_Static_assert(offsetof(ImageDesc, data) == 32, "data at 32");

/* Dim 0 with operation 0 sums each column of the descriptor's own data. */
int jxtest_c_reduce(const ImageDesc* desc, void* out) {
    return jxReduce(desc->data, desc, out, 0, 0);
}
