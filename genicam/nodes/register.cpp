/*
 * Implements the shared register engine: it works out address and length, moves bytes through the
 * port and keeps one cached copy of the value. Configure() gathers constants and node references,
 * and Address() and Length() evaluate them again when needed because the referenced nodes can
 * change. ReadBytes() and WriteBytes() are the common path for raw and integer access. They do no
 * access check themselves, so public callers open a map operation and check access first.
 */
#include "genicam/nodes/register.h"

#include "genicam/builder.h"
#include "genicam/nodemap.h"
#include "genicam/nodes/port.h"

#include <algorithm>
#include <cstring>

namespace genicam {

// Takes bytes from the most significant down, so both byte orders share one loop: little-endian 34
// 12 and big-endian 12 34 both give 0x1234. The result is not sign-extended; callers do that.
uint64_t DecodeUnsigned(const uint8_t* bytes, int64_t length, bool littleEndian) {
    uint64_t v = 0;
    for (int64_t i = 0; i < length; ++i) {
        const uint8_t byte = littleEndian ? bytes[length - 1 - i] : bytes[i];
        v = (v << 8) | byte;
    }
    return v;
}

// Emits the least significant byte first and lets the byte order choose its place: 0x1234 in 2
// big-endian bytes puts 0x34 at index 1, then 0x12 at index 0. Bits above `length` bytes are
// dropped.
void EncodeUnsigned(uint64_t value, uint8_t* bytes, int64_t length, bool littleEndian) {
    for (int64_t i = 0; i < length; ++i) {
        const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        if (littleEndian)
            bytes[i] = byte;
        else
            bytes[length - 1 - i] = byte;
    }
}

// Records the new size and returns storage whose content is not yet meaningful; the caller must
// fill it before setting cacheValid_. A heap block is reused while the size stays the same and
// released when the value fits in the node. The cast is lossless because Length() limits n to
// kMaxLength.
uint8_t* RegisterBase::CacheFor(size_t n) {
    if (n <= sizeof smallCache_) {
        bigCache_.reset();
    } else if (cacheSize_ != n || !bigCache_) {
        bigCache_ = std::make_unique_for_overwrite<uint8_t[]>(n);
    }
    cacheSize_ = static_cast<uint32_t>(n);
    return n <= sizeof smallCache_ ? smallCache_ : bigCache_.get();
}

// Creates the rarely used parts on first use. A non-null indexing_ therefore does not mean there
// is an index: pLength or a pPort that is not a Port creates it too, so users test the member they
// need.
RegisterBase::Indexing& RegisterBase::indexing() {
    if (!indexing_) indexing_ = std::make_unique<Indexing>();
    return *indexing_;
}

bool RegisterBase::Configure(const XmlProperty& p, Builder& b) {
    const std::string_view t = p.tag;
    if (t == "Address") {
        // <Address></Address> occurs in real files and means 0.
        int64_t a = p.text.empty() ? 0 : b.Int(this, p);
        // Several Address elements add up: 0x1000 and 0x20 give 0x1020. The builtin returns true
        // on overflow.
        if (__builtin_add_overflow(address_, a, &address_)) {
            Fail<OutOfRangeException>("address overflows");
        }
    } else if (t == "pAddress") {
        // Registers have one or two terms: the list is copied as it grows, in the arena.
        if (addressRefCount_ == UINT16_MAX) Fail<PropertyException>("too many pAddress terms");
        // The reference is resolved before the list is touched, so the existing terms stay intact
        // if that throws.
        Node* term = b.Ref(this, p, Link::Reading);
        auto* grown = static_cast<Node**>(
            // NOLINTNEXTLINE(bugprone-sizeof-expression): an array of pointers
            b.Map().Store().Allocate((addressRefCount_ + 1u) * sizeof(Node*), alignof(Node*)));
        std::copy_n(addressRefs_, addressRefCount_, grown);
        grown[addressRefCount_++] = term;
        addressRefs_ = grown;
    } else if (t == "pIndex") {
        indexing().index = b.Ref(this, p.text, Link::Reading);
        if (!p.attr.empty()) {
            // <pIndex Offset="4">: the attribute form of the offset.
            if (!ParseInt64(p.attr, indexing().offset)) {
                Fail<PropertyException>("bad pIndex Offset");
            }
        }
    } else if (t == "Offset") {
        indexing().offset = b.Int(this, p);
    } else if (t == "pOffset") {
        indexing().offsetRef = b.Ref(this, p.text, Link::Reading);
    } else if (t == "Length") {
        length_ = b.Int(this, p);
        // The later of Length and pLength wins, so a constant must drop an earlier reference.
        // indexing_ is tested directly to avoid creating it just for this.
        if (indexing_) indexing_->lengthRef = nullptr;
    } else if (t == "pLength") {
        indexing().lengthRef = b.Ref(this, p.text, Link::Reading);
    } else if (t == "pPort") {
        Node* n = b.Ref(this, p.text, Link::Reading);
        // A target of another type is remembered for the error message in ReadBytes(); until then
        // the node just reports NA as its access.
        port_ = dynamic_cast<PortNode*>(n);
        if (!port_) indexing().portRef = n;
    } else if (t == "AccessMode") {
        if (p.text == "RO")
            mode_ = RO;
        else if (p.text == "WO")
            mode_ = WO;
        else if (p.text == "RW")
            mode_ = RW;
        else
            Fail<PropertyException>("unknown AccessMode '" + std::string(p.text) + "'");
    } else if (t == "Cachable") {
        if (p.text == "NoCache")
            caching_ = NoCache;
        else if (p.text == "WriteAround")
            caching_ = WriteAround;
        else
            caching_ = WriteThrough;
    } else if (t == "Endianess") {
        // Any text other than "BigEndian" selects little-endian.
        littleEndian_ = p.text != "BigEndian";
    } else {
        return Node::Configure(p, b);
    }
    return true;
}

// Sums the constant, the pAddress terms and index * offset, each step checked for overflow. With
// 0x1000, index 3 and offset 4 the result is 0x100C. Terms may be negative, and so may the sum;
// ReadBytes() and WriteBytes() reject a negative address.
int64_t RegisterBase::Address() {
    int64_t a = address_;
    for (uint16_t i = 0; i < addressRefCount_; ++i) {
        if (__builtin_add_overflow(a, addressRefs_[i]->ReadInt(), &a))
            Fail<OutOfRangeException>("address overflows");
    }
    if (indexing_ && indexing_->index) {
        const Indexing& x = *indexing_;
        // pOffset goes before a constant Offset, whichever was configured first.
        const int64_t offset = x.offsetRef ? x.offsetRef->ReadInt() : x.offset;
        int64_t step;
        if (__builtin_mul_overflow(x.index->ReadInt(), offset, &step) ||
            __builtin_add_overflow(a, step, &a)) {
            Fail<OutOfRangeException>("address overflows");
        }
    }
    return a;
}

int64_t RegisterBase::Length() {
    // A computed length may be 0 (the register holds nothing at the moment); a constant one
    // must be positive.
    const bool computed = indexing_ && indexing_->lengthRef;
    const int64_t n = computed ? indexing_->lengthRef->ReadInt() : length_;
    if (n < 0 || n > kMaxLength || (n == 0 && !computed)) {
        Fail<OutOfRangeException>("register length " + std::to_string(n) + " is not usable");
    }
    return n;
}

// Both the register and its port must allow a direction: RW over an RO port gives RO, and WO over
// an RO port gives NA.
EAccessMode RegisterBase::BaseAccess() {
    if (!port_) return NA;
    const EAccessMode portMode = port_->Access();
    const bool readable = IsReadable(static_cast<EAccessMode>(mode_)) && IsReadable(portMode);
    const bool writable = IsWritable(static_cast<EAccessMode>(mode_)) && IsWritable(portMode);
    if (readable && writable) return RW;
    if (readable) return RO;
    if (writable) return WO;
    return NA;
}

void RegisterBase::ReadBytes(uint8_t* out, int64_t length, bool ignoreCache) {
    if (length == 0) return;
    const size_t n = static_cast<size_t>(length);
    // The cached size must match, since a computed length can change after the value was stored. A
    // hit returns without evaluating the address or touching the port.
    if (cacheValid_ && !ignoreCache && caching_ != NoCache && cacheSize_ == n) {
        std::memcpy(out, n <= sizeof smallCache_ ? smallCache_ : bigCache_.get(), n);
        return;
    }
    if (!port_) {
        if (indexing_ && indexing_->portRef) {
            Fail<PropertyException>("pPort '" + indexing_->portRef->GetName() + "' is not a Port");
        }
        Fail<PropertyException>("has no pPort");
    }
    const int64_t address = Address();
    // Keeps address + length within int64_t; the test is written as a subtraction so that it
    // cannot overflow itself.
    if (address < 0 || address > INT64_MAX - length) Fail<OutOfRangeException>("address overflows");
    port_->Read(out, address, length);
    // WriteAround also caches what was read; it differs from WriteThrough only after a write.
    if (caching_ != NoCache) {
        std::memcpy(CacheFor(n), out, n);
        cacheValid_ = true;
    }
}

void RegisterBase::WriteBytes(const uint8_t* in, int64_t length) {
    if (length == 0) return;
    if (!port_) Fail<PropertyException>("has no pPort");
    const int64_t address = Address();
    if (address < 0 || address > INT64_MAX - length) Fail<OutOfRangeException>("address overflows");
    // Must come before the port write: if that throws, the register's content is unknown and the
    // old copy must not be served. With WriteAround the cache stays invalid, so the next read goes
    // to the port.
    cacheValid_ = false;
    port_->Write(in, address, length);
    if (caching_ == WriteThrough) {
        const size_t n = static_cast<size_t>(length);
        // Later reads return the bytes as written, without asking the port, until the cache is
        // invalidated or bypassed.
        std::memcpy(CacheFor(n), in, n);
        cacheValid_ = true;
    }
    // Reported here because raw and integer writes both end in this method, and only after the
    // cache holds its new state.
    map_.Changed(this, false);
}

void RegisterBase::Get(uint8_t* buffer, int64_t length, bool, bool ignoreCache) {
    NodeMap::Operation op(map_);
    CheckReadable();
    const int64_t n = Length();
    // The buffer must match the current length exactly; shorter or longer ones are refused before
    // any transfer. Set() keeps the same rule.
    if (length != n) {
        Fail<OutOfRangeException>("buffer of " + std::to_string(length) +
                                  " bytes for a register of " + std::to_string(n));
    }
    ReadBytes(buffer, n, ignoreCache);
}

void RegisterBase::Set(const uint8_t* buffer, int64_t length, bool) {
    NodeMap::Operation op(map_);
    CheckWritable();
    const int64_t n = Length();
    if (length != n) {
        Fail<OutOfRangeException>("buffer of " + std::to_string(length) +
                                  " bytes for a register of " + std::to_string(n));
    }
    WriteBytes(buffer, n);
}

int64_t RegisterBase::GetLength() {
    NodeMap::Operation op(map_);
    return Length();
}

int64_t RegisterBase::GetAddress() {
    NodeMap::Operation op(map_);
    return Address();
}

} // namespace genicam
