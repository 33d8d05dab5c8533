/*
 * Lets minizip read and write an archive in memory through its file callbacks. Functions passes
 * the object as the opaque pointer, Open returns it as the stream, and the other callbacks cast it
 * back, so the object must stay at its address while the archive is open. Read, Write and Seek
 * share the one position_.
 */
#include "genicam/zipmem/zip_memory.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zipmem {

zlib_filefunc64_def MemoryFile::Functions() {
    zlib_filefunc64_def funcs{};
    funcs.zopen64_file = Open;
    funcs.zread_file = Read;
    funcs.zwrite_file = Write;
    funcs.ztell64_file = Tell;
    funcs.zseek64_file = Seek;
    funcs.zclose_file = Close;
    funcs.zerror_file = Error;
    funcs.opaque = this;
    return funcs;
}

std::vector<uint8_t> MemoryFile::Take() {
    // Without this reset, the next write would start at the old position and leave a gap of zeros
    // in the emptied buffer.
    position_ = 0;
    return std::exchange(written_, {});
}

// The file name and mode are ignored, so any name given to minizip reaches the same object.
voidpf ZCALLBACK MemoryFile::Open(voidpf opaque, const void*, int) {
    return opaque;
}

uLong ZCALLBACK MemoryFile::Read(voidpf, voidpf stream, void* buf, uLong size) {
    auto* f = static_cast<MemoryFile*>(stream);
    const std::span<const uint8_t> data = f->bytes();
    const uint64_t available = f->position_ < data.size() ? data.size() - f->position_ : 0;
    // The minimum is taken in 64 bits before narrowing, as uLong has 32 bits on some platforms;
    // the result never exceeds size. Near the end the count is short, and at the end it is 0.
    const auto n = static_cast<uLong>(std::min<uint64_t>(size, available));
    if (n) // an empty archive may have no storage at all
        std::memcpy(buf, data.data() + f->position_, n);
    f->position_ += n;
    return n;
}

uLong ZCALLBACK MemoryFile::Write(voidpf, voidpf stream, const void* buf, uLong size) {
    auto* f = static_cast<MemoryFile*>(stream);
    if (!f->writable_) return 0;
    // Grows only when the write passes the end, so bytes in the middle can be overwritten: 4 bytes
    // at position 14 of 100 leave the size at 100.
    if (f->position_ + size > f->written_.size()) f->written_.resize(f->position_ + size);
    if (size) std::memcpy(f->written_.data() + f->position_, buf, size);
    f->position_ += size;
    return size;
}

ZPOS64_T ZCALLBACK MemoryFile::Tell(voidpf, voidpf stream) {
    return static_cast<MemoryFile*>(stream)->position_;
}

// A seek before the start or past the end fails (a damaged archive points anywhere).
long ZCALLBACK MemoryFile::Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* f = static_cast<MemoryFile*>(stream);
    const uint64_t size = f->bytes().size();
    uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = f->position_;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = size;
        break;
    default:
        return -1;
    }
    // Compares without adding, so a huge offset cannot wrap round. With size 100 and base 90,
    // offset 10 reaches the end and is accepted, while 20 fails because 90 > 80.
    if (offset > size || base > size - offset) return -1;
    f->position_ = base + offset;
    return 0;
}

// Nothing is released here, so written bytes can still be fetched with Take after the archive is
// closed.
int ZCALLBACK MemoryFile::Close(voidpf, voidpf) {
    return 0;
}

int ZCALLBACK MemoryFile::Error(voidpf, voidpf) {
    return 0;
}

} // namespace zipmem
