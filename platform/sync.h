// Re-entrant lock and auto-reset event. The definitions are shared with the producer plug-ins
// (include/hwsync.h); this header gives them their platform names.
#pragma once

#include "hwsync.h"

namespace platform {
using RecursiveLock = HwCriticalSection;
using AutoResetEvent = HwEvent;
} // namespace platform
