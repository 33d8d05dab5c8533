/* Only the public C header: a C client must compile against it alone. */
#include "tarsel.h"

int tarsel_header_c_probe(void);
int tarsel_header_c_probe(void) {
    FeatureNotify notify = 0;
    HwDevice* device = 0;
    size_t size = 0;
    (void)notify;
    (void)device;
    (void)size;
    return GC_ERR_BUFFER_TOO_SMALL + INFO_DATATYPE_SIZET;
}
