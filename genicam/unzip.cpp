#include "genicam/unzip.h"

#include "genicam/exceptions.h"
#include "genicam/zipmem/zip_memory.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace genicam {
namespace {

bool endsWithXml(std::string_view name) {
    const size_t n = name.size();
    if (n < 4) return false;
    const char* e = name.data() + n - 4;
    // Setting bit 0x20 folds an ASCII capital to lower case: 'X' (0x58) becomes 'x' (0x78). The
    // dot is compared as it is, because 0x0E would also turn into 0x2E.
    return e[0] == '.' && (e[1] | 0x20) == 'x' && (e[2] | 0x20) == 'm' && (e[3] | 0x20) == 'l';
}

struct ZipCloser {
    void operator()(void* z) const { unzClose(z); }
};

} // namespace

// An archive without entries begins with a different record, so it gives false here.
bool LooksLikeZip(std::string_view bytes) noexcept {
    return bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4);
}

std::string UnzipFirstXml(std::string_view zipBytes, std::size_t maxSize) {
    zipmem::MemoryFile file(
        std::span(reinterpret_cast<const uint8_t*>(zipBytes.data()), zipBytes.size()));
    zlib_filefunc64_def funcs = file.Functions();
    std::unique_ptr<void, ZipCloser> zip(unzOpen2_64("memory", &funcs));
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
        // Inflated straight into the text, sized from the hint, so that it is neither copied
        // while it grows nor staged in a buffer of its own. The hint is trusted only as far as
        // a plausible ratio to the compressed size: a false one cannot make us fill memory.
        std::string out;
        size_t used = 0;
        out.resize(std::min<size_t>({static_cast<size_t>(info.uncompressed_size), maxSize,
                                     16 * static_cast<size_t>(info.compressed_size) + 65536}));
        for (;;) {
            int n;
            if (used < out.size()) {
                const size_t room = std::min<size_t>(out.size() - used, size_t(1) << 30);
                n = unzReadCurrentFile(zip.get(), out.data() + used, static_cast<unsigned>(room));
            } else {
                // Full (or a hint too small): grow only once more bytes are known to come.
                char more[4096];
                n = unzReadCurrentFile(zip.get(), more, sizeof more);
                if (n > 0) {
                    // Never past the limit (and one read), which is checked below.
                    out.resize(std::min(std::max(out.size() * 2, used + sizeof more),
                                        maxSize + sizeof more));
                    std::memcpy(out.data() + used, more, static_cast<size_t>(n));
                }
            }
            if (n < 0) {
                unzCloseCurrentFile(zip.get());
                Throw<InvalidArgumentException>("Zipped description: entry '" + name +
                                                "' is corrupt");
            }
            if (n == 0) break;
            used += static_cast<size_t>(n);
            if (used > maxSize) {
                unzCloseCurrentFile(zip.get());
                Throw<OutOfRangeException>("Zipped description: entry '" + name +
                                           "' is larger than " + std::to_string(maxSize) +
                                           " bytes");
            }
        }
        out.resize(used);
        if (unzCloseCurrentFile(zip.get()) == UNZ_CRCERROR) {
            Throw<InvalidArgumentException>("Zipped description: entry '" + name +
                                            "' fails its checksum");
        }
        return out;
    }
    Throw<InvalidArgumentException>("Zipped description: the archive holds no .xml entry");
}

} // namespace genicam
