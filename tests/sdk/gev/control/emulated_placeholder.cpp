// While the emulated camera is still a placeholder that defines only Devices(), discovery's use
// of its members would leave these tests unlinked. Weak, and built only while the placeholder is
// in the tree (see CMakeLists.txt): the real camera's definitions take over.
#include "sdk/gev/emulated.h"

namespace gev::emu {

__attribute__((weak)) bool EmulatedCamera::Running() const {
    return false;
}

__attribute__((weak)) uint16_t EmulatedCamera::Port() const {
    return 0;
}

} // namespace gev::emu
