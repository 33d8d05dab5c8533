#include "genicam/unzip.h"

#include "genicam/exceptions.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace genicam {
namespace {

// minizip reads the archive through these callbacks over the caller's bytes.
struct MemoryStream {
    std::string_view data;
    uLong pos = 0;
};

voidpf ZCALLBACK memOpen(voidpf opaque, const char*, int) {
    return opaque;
}

uLong ZCALLBACK memRead(voidpf, voidpf stream, void* buf, uLong size) {
    auto* s = static_cast<MemoryStream*>(stream);
    uLong avail = s->pos < s->data.size() ? static_cast<uLong>(s->data.size() - s->pos) : 0;
    uLong n = std::min(size, avail);
    if (n) // an empty archive may have no storage at all
        std::memcpy(buf, s->data.data() + s->pos, n);
    s->pos += n;
    return n;
}

uLong ZCALLBACK memWrite(voidpf, voidpf, const void*, uLong) {
    return 0;
}
long ZCALLBACK memTell(voidpf, voidpf stream) {
    return static_cast<long>(static_cast<MemoryStream*>(stream)->pos);
}

long ZCALLBACK memSeek(voidpf, voidpf stream, uLong offset, int origin) {
    auto* s = static_cast<MemoryStream*>(stream);
    uLong base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = s->pos;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = static_cast<uLong>(s->data.size());
        break;
    default:
        return -1;
    }
    if (offset > s->data.size() || base > s->data.size() - offset) return -1;
    s->pos = base + offset;
    return 0;
}

int ZCALLBACK memClose(voidpf, voidpf) {
    return 0;
}
int ZCALLBACK memError(voidpf, voidpf) {
    return 0;
}

bool endsWithXml(std::string_view name) {
    const size_t n = name.size();
    if (n < 4) return false;
    const char* e = name.data() + n - 4;
    return e[0] == '.' && (e[1] | 0x20) == 'x' && (e[2] | 0x20) == 'm' && (e[3] | 0x20) == 'l';
}

struct ZipCloser {
    void operator()(void* z) const { unzClose(z); }
};

} // namespace

bool LooksLikeZip(std::string_view bytes) noexcept {
    return bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4);
}

std::string UnzipFirstXml(std::string_view zipBytes, std::size_t maxSize) {
    MemoryStream stream{zipBytes};
    zlib_filefunc_def funcs{};
    funcs.zopen_file = memOpen;
    funcs.zread_file = memRead;
    funcs.zwrite_file = memWrite;
    funcs.ztell_file = memTell;
    funcs.zseek_file = memSeek;
    funcs.zclose_file = memClose;
    funcs.zerror_file = memError;
    funcs.opaque = &stream;

    std::unique_ptr<void, ZipCloser> zip(unzOpen2("memory", &funcs));
    if (!zip) Throw<InvalidArgumentException>("Zipped description: not a readable zip archive");

    for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
        // minizip leaves a name that fills its buffer unterminated: ask for the length first
        // and read the whole name (at most 64 KiB by the zip format).
        unz_file_info info{};
        if (unzGetCurrentFileInfo(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            Throw<InvalidArgumentException>("Zipped description: damaged directory entry");
        }
        std::string name(info.size_filename, '\0');
        if (unzGetCurrentFileInfo(zip.get(), &info, name.data(), static_cast<uLong>(name.size()),
                                  nullptr, 0, nullptr, 0) != UNZ_OK) {
            Throw<InvalidArgumentException>("Zipped description: damaged directory entry");
        }
        if (!endsWithXml(name)) continue;
        if (name.size() > 200) name = name.substr(0, 200) + "...";
        if (info.uncompressed_size > maxSize) {
            Throw<OutOfRangeException>("Zipped description: entry '" + name + "' is larger than " +
                                       std::to_string(maxSize) + " bytes");
        }
        if (unzOpenCurrentFile(zip.get()) != UNZ_OK) {
            Throw<InvalidArgumentException>("Zipped description: cannot open entry '" + name + "'");
        }
        // The directory's size is only a hint: the limit is enforced on what actually inflates.
        std::string out;
        char chunk[16384];
        for (;;) {
            int n = unzReadCurrentFile(zip.get(), chunk, sizeof chunk);
            if (n < 0) {
                unzCloseCurrentFile(zip.get());
                Throw<InvalidArgumentException>("Zipped description: entry '" + name +
                                                "' is corrupt");
            }
            if (n == 0) break;
            if (out.size() + static_cast<size_t>(n) > maxSize) {
                unzCloseCurrentFile(zip.get());
                Throw<OutOfRangeException>("Zipped description: entry '" + name +
                                           "' is larger than " + std::to_string(maxSize) +
                                           " bytes");
            }
            out.append(chunk, static_cast<size_t>(n));
        }
        if (unzCloseCurrentFile(zip.get()) == UNZ_CRCERROR) {
            Throw<InvalidArgumentException>("Zipped description: entry '" + name +
                                            "' fails its checksum");
        }
        return out;
    }
    Throw<InvalidArgumentException>("Zipped description: the archive holds no .xml entry");
}

} // namespace genicam
