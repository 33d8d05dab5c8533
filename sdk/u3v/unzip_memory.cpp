#include "sdk/u3v/unzip_memory.h"

#include <algorithm>
#include <cstring>
#include <minizip/unzip.h>

namespace u3v {

namespace {

struct Reader {
    std::span<const uint8_t> bytes;
    uint64_t position = 0;
};

voidpf Open(voidpf opaque, const void*, int) {
    return opaque;
}

uLong Read(voidpf, voidpf stream, void* buf, uLong size) {
    auto* r = static_cast<Reader*>(stream);
    uint64_t available = r->position < r->bytes.size() ? r->bytes.size() - r->position : 0;
    uLong n = static_cast<uLong>(std::min<uint64_t>(size, available));
    if (n) std::memcpy(buf, r->bytes.data() + r->position, n);
    r->position += n;
    return n;
}

uLong Write(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T Tell(voidpf, voidpf stream) {
    return static_cast<Reader*>(stream)->position;
}

long Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* r = static_cast<Reader*>(stream);
    uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                    : origin == ZLIB_FILEFUNC_SEEK_CUR ? r->position
                                                       : r->bytes.size();
    uint64_t target = base + offset;
    if (target > r->bytes.size()) return -1;
    r->position = target;
    return 0;
}

int Close(voidpf, voidpf) {
    return 0;
}
int Error(voidpf, voidpf) {
    return 0;
}

} // namespace

bool UnzipFirstFile(std::span<const uint8_t> archive, uint64_t limit, std::string& out) {
    out.clear();
    Reader reader{archive, 0};
    zlib_filefunc64_def io{};
    io.zopen64_file = Open;
    io.zread_file = Read;
    io.zwrite_file = Write;
    io.ztell64_file = Tell;
    io.zseek64_file = Seek;
    io.zclose_file = Close;
    io.zerror_file = Error;
    io.opaque = &reader;
    unzFile zf = unzOpen2_64("memory", &io);
    if (!zf) return false;
    bool ok = unzGoToFirstFile(zf) == UNZ_OK && unzOpenCurrentFile(zf) == UNZ_OK;
    if (ok) {
        char chunk[16384];
        for (;;) {
            int n = unzReadCurrentFile(zf, chunk, sizeof chunk);
            if (n < 0 || out.size() + static_cast<uint64_t>(n) > limit) {
                ok = false;
                break;
            }
            if (n == 0) break;
            out.append(chunk, static_cast<size_t>(n));
        }
        // Also reports a checksum mismatch once the whole file has been read.
        if (unzCloseCurrentFile(zf) != UNZ_OK) ok = false;
    }
    unzClose(zf);
    if (!ok) out.clear();
    return ok;
}

} // namespace u3v
