/* jxImage: defect, column and row statistics on single camera images.
 *
 * Every function works on the caller's pixel memory without copying it and prints its findings on
 * standard output. Pixels are stored row after row without gaps; bit depths 10, 12, 14 and 16 mean
 * unsigned 16-bit samples, every other depth unsigned 8-bit samples.
 *
 * Results: JX_OK on success. Arguments the library can see are wrong (null pointers, empty images,
 * negative capacities, unknown operations) give JX_ERROR_ARGUMENT, and a failure inside the image
 * operations (including running out of memory) gives JX_ERROR_PROCESSING; either way the reason is
 * printed on standard error and nothing escapes the call. The library cannot see whether the pixel
 * memory is as large as the descriptor says: that stays the caller's responsibility.
 *
 * The functions keep no state apart from the console flag and may run in parallel on different
 * images; their console output then interleaves.
 */
#ifndef JXIMAGE_H
#define JXIMAGE_H

#include <stdint.h>

#if defined(__GNUC__)
#define JX_API __attribute__((visibility("default")))
#else
#define JX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define JX_OK 0
#define JX_ERROR_ARGUMENT (-1)
#define JX_ERROR_PROCESSING (-2)

/* Image descriptor. The byte offsets are part of the interface; no function reads `reserved0` or
 * `reserved`, which callers should set to zero. `channels` is read by jxReduce only, `data` by
 * Light_DC only. */
typedef struct ImageDesc {
    uint32_t reserved0;   /* offset 0 */
    uint32_t width;       /* offset 4: pixels per row */
    uint32_t height;      /* offset 8: rows */
    uint8_t bitDepth;     /* offset 12 */
    uint8_t channels;     /* offset 13 */
    uint8_t reserved[18]; /* offsets 14 to 31 */
    void* data;           /* offset 32: first pixel */
} ImageDesc;

/* Light-field defect search on desc->data.
 *
 * Builds the defect mask (pixels deviating from the mean of their eight 5 x 5-median-filtered
 * neighbours by more than thresholdPercent, never on the image border), prints and removes columns
 * and then rows with more than 100 defects ("col:", "row:"), prints horizontal and vertical runs
 * ("cluster:") and every remaining defect ("point:" then "[%4d,%4d] " as column, row), and ends
 * with "point counts:" and the number of defects. The first maxPoints defects are stored in
 * `points` (which is cleared first), each as four bytes in memory: row then column, 16 bits each,
 * big-endian. */
JX_API int Light_DC(const ImageDesc* desc, int32_t* points, unsigned maxPoints,
                    int thresholdPercent);

/* Light_DC on the pixels at `data` instead of desc->data. */
JX_API int jxLightDC(const void* data, const ImageDesc* desc, int32_t* points, int maxPoints,
                     int thresholdPercent);

/* Columns and rows with more than 100 defects of the defect mask. Both arrays are cleared over
 * their whole capacity, then filled with the indices found (printed after "col:" and "row:") until
 * the capacity is reached. Unlike Light_DC, bad columns are not removed before the row scan. */
JX_API int getBadColRow(const void* data, int width, int height, int bitDepth, int16_t* badCols,
                        int badColsCapacity, int16_t* badRows, int badRowsCapacity,
                        int thresholdPercent);

/* Per-column DSNU correction: out[x] = round(gain * (target - mean of column x)), saturated to
 * 32 bits; `width` values are written. `unused` is not read. */
JX_API int getDSNUCol(const void* data, int width, int height, int bitDepth, int32_t* out,
                      int unused, int target, int gain);

/* Reduction of the image (type from desc->bitDepth and desc->channels) to one row (dim 0, each
 * column collapsed) or one column (dim 1). reduceOp: 0 sum, 1 average, 2 maximum, 3 minimum,
 * accumulated in 32-bit float and converted back to the sample type with rounding and saturation.
 * Writes width * channels (dim 0) or height * channels (dim 1) samples to `out`. */
JX_API int jxReduce(const void* data, const ImageDesc* desc, void* out, int dim, int reduceOp);

/* The library's output goes to standard output. The first call in the process prints the console
 * greeting and returns 1; every later call, and any call after jxFreeConsole, does nothing and
 * returns 0. */
JX_API int jxOpenConsole(void);

/* Releases the console: returns 1 if jxOpenConsole had opened it, 0 otherwise. Standard output
 * itself stays usable. */
JX_API int jxFreeConsole(void);

#ifdef __cplusplus
}
#endif

#endif /* JXIMAGE_H */
