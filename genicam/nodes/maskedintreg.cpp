/*
 * Reads and writes a bit field inside a register of 1 to 8 bytes. Layout() turns the configured
 * bit numbers into a shift and a width counted from the value's least significant bit, and the
 * other methods work from those alone. It runs on every access because the register length may be
 * computed by another node.
 */
#include "genicam/nodes/maskedintreg.h"

#include <algorithm>
#include <limits>

namespace genicam {

bool MaskedIntRegBase::Configure(const XmlProperty& p, Builder& b) {
    const std::string_view t = p.tag;
    if (t == "LSB")
        lsb_ = b.Int(this, p);
    else if (t == "MSB")
        msb_ = b.Int(this, p);
    else if (t == "Bit")
        lsb_ = msb_ = b.Int(this, p);
    else if (t == "Sign")
        signed_ = p.text == "Signed";
    else
        return RegisterBase::Configure(p, b);
    return true;
}

MaskedIntRegBase::Field MaskedIntRegBase::Layout() {
    const int64_t n = Length();
    if (n < 1 || n > 8) {
        Fail<OutOfRangeException>("a masked register of " + std::to_string(n) +
                                  " bytes is not supported (1 to 8)");
    }
    const int64_t bits = 8 * n;
    // A negative bit number means not given; with both ends left out the field covers the whole
    // register.
    int64_t lsb = lsb_ < 0 ? (littleEndian_ ? 0 : bits - 1) : lsb_;
    int64_t msb = msb_ < 0 ? (littleEndian_ ? bits - 1 : 0) : msb_;
    if (lsb >= bits || msb >= bits) {
        Fail<OutOfRangeException>("bit " + std::to_string(std::max(lsb, msb)) +
                                  " lies outside a register of " + std::to_string(n) + " bytes");
    }
    if (!littleEndian_) {
        // Big-endian numbering starts at the top bit, so it is mirrored. In 4 bytes, LSB 31 and
        // MSB 24 become 0 and 7: low 0, width 8.
        lsb = bits - 1 - lsb;
        msb = bits - 1 - msb;
    }
    // Accepts the two ends in either order, so the width is at least 1.
    if (lsb > msb) std::swap(lsb, msb);
    return {n, static_cast<int>(lsb), static_cast<int>(msb - lsb + 1)};
}

int64_t MaskedIntRegBase::DoReadInt(bool, bool ignoreCache) {
    const Field f = Layout();
    uint8_t bytes[8];
    ReadBytes(bytes, f.length, ignoreCache);
    uint64_t v = DecodeUnsigned(bytes, f.length, littleEndian_) >> f.low;
    // A 64-bit field fills the register and needs neither mask nor sign extension; shifting by 64
    // would be undefined. For a signed 3-bit field, 0b110 has its top bit set and becomes -2.
    if (f.width < 64) {
        v &= (uint64_t(1) << f.width) - 1;
        if (signed_ && ((v >> (f.width - 1)) & 1)) v |= ~uint64_t(0) << f.width;
    }
    return static_cast<int64_t>(v);
}

void MaskedIntRegBase::DoWriteInt(int64_t value, bool verify) {
    const Field f = Layout();
    if (verify && (value < DoIntMin() || value > DoIntMax())) {
        Fail<OutOfRangeException>("value " + std::to_string(value) + " does not fit in " +
                                  std::to_string(f.width) + " bits");
    }
    uint8_t bytes[8];
    // Read-modify-write: the bits outside the field keep their value.
    ReadBytes(bytes, f.length, false);
    uint64_t reg = DecodeUnsigned(bytes, f.length, littleEndian_);
    // For low 4 and width 3 the mask is 0x70.
    const uint64_t mask = (f.width < 64 ? (uint64_t(1) << f.width) - 1 : ~uint64_t(0)) << f.low;
    // Masking the shifted value keeps a negative or oversized one from spilling into neighbouring
    // bits. Writing 5 to that field puts 0x50 in place and leaves the other bits alone.
    reg = (reg & ~mask) | ((static_cast<uint64_t>(value) << f.low) & mask);
    EncodeUnsigned(reg, bytes, f.length, littleEndian_);
    WriteBytes(bytes, f.length);
}

int64_t MaskedIntRegBase::DoIntMin() {
    const Field f = Layout();
    if (!signed_) return 0;
    return f.width == 64 ? std::numeric_limits<int64_t>::min() : -(int64_t(1) << (f.width - 1));
}

int64_t MaskedIntRegBase::DoIntMax() {
    const Field f = Layout();
    if (f.width == 64) {
        return std::numeric_limits<int64_t>::max();
    }
    if (signed_) return (int64_t(1) << (f.width - 1)) - 1;
    // At width 63 the shift would reach the sign bit of int64_t, so the same maximum, 2^63 - 1, is
    // returned directly.
    return f.width == 63 ? std::numeric_limits<int64_t>::max() : (int64_t(1) << f.width) - 1;
}

} // namespace genicam
