#include "sim/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <minizip/zip.h>

namespace sim {

namespace {

// Memory "file" for minizip's I/O callbacks.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

voidpf Open(voidpf opaque, const void*, int) {
    return opaque;
}

uLong Read(voidpf, voidpf stream, void* buf, uLong size) {
    auto* f = static_cast<MemoryFile*>(stream);
    uint64_t available = f->position < f->bytes.size() ? f->bytes.size() - f->position : 0;
    uLong n = static_cast<uLong>(std::min<uint64_t>(size, available));
    std::memcpy(buf, f->bytes.data() + f->position, n);
    f->position += n;
    return n;
}

uLong Write(voidpf, voidpf stream, const void* buf, uLong size) {
    auto* f = static_cast<MemoryFile*>(stream);
    if (f->position + size > f->bytes.size()) f->bytes.resize(f->position + size);
    std::memcpy(f->bytes.data() + f->position, buf, size);
    f->position += size;
    return size;
}

ZPOS64_T Tell(voidpf, voidpf stream) {
    return static_cast<MemoryFile*>(stream)->position;
}

long Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* f = static_cast<MemoryFile*>(stream);
    uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                    : origin == ZLIB_FILEFUNC_SEEK_CUR ? f->position
                                                       : f->bytes.size();
    f->position = base + offset;
    return 0;
}

int Close(voidpf, voidpf) {
    return 0;
}
int Error(voidpf, voidpf) {
    return 0;
}

} // namespace

std::vector<uint8_t> ZipSingleFile(const std::string& fileName, std::span<const uint8_t> data) {
    MemoryFile file;
    zlib_filefunc64_def io{};
    io.zopen64_file = Open;
    io.zread_file = Read;
    io.zwrite_file = Write;
    io.ztell64_file = Tell;
    io.zseek64_file = Seek;
    io.zclose_file = Close;
    io.zerror_file = Error;
    io.opaque = &file;
    zipFile zf = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &io);
    if (!zf) return {};
    zip_fileinfo info{};
    bool ok = zipOpenNewFileInZip64(zf, fileName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
    ok = zipCloseFileInZip(zf) == ZIP_OK && ok;
    ok = zipClose(zf, nullptr) == ZIP_OK && ok;
    if (!ok) return {};
    return std::move(file.bytes);
}

} // namespace sim
