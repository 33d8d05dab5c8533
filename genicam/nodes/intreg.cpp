/*
 * Converts between int64_t and a register of 1 to 8 bytes. Each access first checks the current
 * length, then moves the raw bytes through RegisterBase and decodes or encodes them in the
 * register's byte order.
 */
#include "genicam/nodes/intreg.h"

#include <limits>

namespace genicam {

bool IntRegBase::Configure(const XmlProperty& p, Builder& b) {
    if (p.tag == "Sign") {
        // Any text other than "Signed" means unsigned.
        signed_ = p.text == "Signed";
        return true;
    }
    return RegisterBase::Configure(p, b);
}

int64_t IntRegBase::IntLength() {
    const int64_t n = Length();
    if (n < 1 || n > 8) {
        Fail<OutOfRangeException>("an integer register of " + std::to_string(n) +
                                  " bytes is not supported (1 to 8)");
    }
    return n;
}

int64_t IntRegBase::DoReadInt(bool, bool ignoreCache) {
    const int64_t n = IntLength();
    uint8_t bytes[8];
    ReadBytes(bytes, n, ignoreCache);
    uint64_t v = DecodeUnsigned(bytes, n, littleEndian_);
    // Sign extension: with 2 bytes, 0xFFFE has bit 15 set, so bits 16 to 63 are filled with ones
    // and the result is -2. Eight bytes are left out because they need no extension and a shift by
    // 64 is undefined.
    if (signed_ && n < 8 && (v >> (8 * n - 1)) & 1) v |= ~uint64_t(0) << (8 * n);
    return static_cast<int64_t>(v);
}

void IntRegBase::DoWriteInt(int64_t value, bool verify) {
    const int64_t n = IntLength();
    if (verify && (value < DoIntMin() || value > DoIntMax())) {
        Fail<OutOfRangeException>("value " + std::to_string(value) + " does not fit in " +
                                  std::to_string(n) + " bytes");
    }
    uint8_t bytes[8];
    // Just the low n bytes are stored, so without verify a larger value loses its upper bits.
    EncodeUnsigned(static_cast<uint64_t>(value), bytes, n, littleEndian_);
    WriteBytes(bytes, n);
}

int64_t IntRegBase::DoIntMin() {
    const int64_t n = IntLength();
    if (!signed_) return 0;
    return n == 8 ? std::numeric_limits<int64_t>::min() : -(int64_t(1) << (8 * n - 1));
}

int64_t IntRegBase::DoIntMax() {
    const int64_t n = IntLength();
    // Holds for unsigned registers too, as int64_t cannot express more. For 2 bytes the maximum is
    // 32767 signed and 65535 unsigned.
    if (n == 8) return std::numeric_limits<int64_t>::max();
    return signed_ ? (int64_t(1) << (8 * n - 1)) - 1 : (int64_t(1) << (8 * n)) - 1;
}

} // namespace genicam
