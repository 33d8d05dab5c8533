// hwlistmoves.h on its own, as a plug-in includes it.
#include "hwlistmoves.h"

uint64_t listmoves_header_probe() {
    HwDList<HwBuffer*> list;
    HwBuffer buffer;
    hwlist::Append(list, &buffer);
    const bool moved = hwlist::RemoveFirst(list) == &buffer;
    return moved ? hwlist::Count(list) : 99;
}
