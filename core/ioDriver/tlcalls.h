// tl_calls: the GenTL functions of one producer, bound by name in the standard's slot order. A
// name the producer does not export leaves its slot null, and a null slot is never called.
#pragma once

#include <cstddef>

#include "gentl.h"

struct tl_calls {
#define TARSEL_TL_SLOT(name, parameters) P##name name;
    GENTL_FUNCTIONS(TARSEL_TL_SLOT)
#undef TARSEL_TL_SLOT
};

namespace tarsel {

inline constexpr const char* kTlCallNames[] = {
#define TARSEL_TL_NAME(name, parameters) #name,
    GENTL_FUNCTIONS(TARSEL_TL_NAME)
#undef TARSEL_TL_NAME
};

inline constexpr size_t kTlCallCount = sizeof kTlCallNames / sizeof kTlCallNames[0];
static_assert(kTlCallCount == 57 && sizeof(tl_calls) == kTlCallCount * sizeof(void*),
              "tl_calls is a plain table of 57 function pointers");

} // namespace tarsel
