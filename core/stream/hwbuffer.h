// Buffer records of the function interface: creation and the buffer-information commands.
#pragma once

#include <cstddef>

#include "hwproducer.h"
#include "tarsel.h"

namespace tarsel {

// A buffer of `size` bytes over the caller's `memory` (external), or over a zero-filled block
// of its own when `memory` is null. Null for a negative size or when allocation fails.
HwBuffer* NewBuffer(int size, void* memory);

// One datum of `buffer` by the CopyOut rule. The data type is stored before the copy, also when
// the copy then fails for size; command 0 copies the payload itself. Unknown commands: -1003.
int BufferInfo(const HwBuffer& buffer, int command, int* type, void* value, size_t* size);

} // namespace tarsel
