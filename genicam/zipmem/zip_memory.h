// A block of memory that minizip reads and writes as its archive file, for the zipped camera
// descriptions: the engine unpacks them from a camera's memory, the simulated camera builds one.
#pragma once

#include <minizip/ioapi.h>

#include <cstdint>
#include <span>
#include <vector>

namespace zipmem {

// Open the archive with the table of Functions() (unzOpen2_64 or zipOpen2_64; the name passed
// there is ignored). The file must outlive the archive handle.
class MemoryFile {
public:
    // An empty file that grows as minizip writes; Take() hands over what was written.
    MemoryFile() = default;
    // Reads the caller's bytes, which must stay in place; every write is refused (0 bytes).
    explicit MemoryFile(std::span<const uint8_t> bytes) : view_(bytes), writable_(false) {}
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // minizip's I/O table over this file.
    zlib_filefunc64_def Functions();
    // The bytes written so far; the file is empty afterwards.
    std::vector<uint8_t> Take();

private:
    static voidpf ZCALLBACK Open(voidpf opaque, const void* name, int mode);
    static uLong ZCALLBACK Read(voidpf opaque, voidpf stream, void* buf, uLong size);
    static uLong ZCALLBACK Write(voidpf opaque, voidpf stream, const void* buf, uLong size);
    static ZPOS64_T ZCALLBACK Tell(voidpf opaque, voidpf stream);
    static long ZCALLBACK Seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
    static int ZCALLBACK Close(voidpf opaque, voidpf stream);
    static int ZCALLBACK Error(voidpf opaque, voidpf stream);

    std::span<const uint8_t> bytes() const {
        return writable_ ? std::span<const uint8_t>(written_) : view_;
    }

    std::span<const uint8_t> view_; // what a read-only file reads
    std::vector<uint8_t> written_;  // the contents of a writable file
    bool writable_ = true;
    uint64_t position_ = 0;
};

} // namespace zipmem
