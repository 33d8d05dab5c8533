#include "genicam/nodes/floatreg.h"

#include <cstring>
#include <limits>

namespace genicam {

int64_t FloatRegBase::FloatLength() {
    const int64_t n = Length();
    if (n != 4 && n != 8) {
        Fail<OutOfRangeException>("a float register of " + std::to_string(n) +
                                  " bytes is not supported (4 or 8)");
    }
    return n;
}

double FloatRegBase::DoReadFloat(bool, bool ignoreCache) {
    const int64_t n = FloatLength();
    uint8_t bytes[8];
    ReadBytes(bytes, n, ignoreCache);
    const uint64_t bits = DecodeUnsigned(bytes, n, littleEndian_);
    if (n == 4) {
        const auto b32 = static_cast<uint32_t>(bits);
        float f;
        std::memcpy(&f, &b32, 4);
        return f;
    }
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

void FloatRegBase::DoWriteFloat(double value, bool) {
    const int64_t n = FloatLength();
    uint64_t bits;
    if (n == 4) {
        const float f = static_cast<float>(value);
        uint32_t b32;
        std::memcpy(&b32, &f, 4);
        bits = b32;
    } else {
        std::memcpy(&bits, &value, 8);
    }
    uint8_t bytes[8];
    EncodeUnsigned(bits, bytes, n, littleEndian_);
    WriteBytes(bytes, n);
}

double FloatRegBase::DoFloatMin() {
    return std::numeric_limits<double>::lowest();
}
double FloatRegBase::DoFloatMax() {
    return std::numeric_limits<double>::max();
}

} // namespace genicam
