#include "sim/zip_archive.h"

#include <minizip/zip.h>

#include "genicam/zipmem/zip_memory.h"

namespace sim {

std::vector<uint8_t> ZipSingleFile(const std::string& fileName, std::span<const uint8_t> data) {
    zipmem::MemoryFile file;
    zlib_filefunc64_def io = file.Functions();
    zipFile zf = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &io);
    if (!zf) return {};
    zip_fileinfo info{};
    bool ok = zipOpenNewFileInZip64(zf, fileName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
    ok = zipCloseFileInZip(zf) == ZIP_OK && ok;
    ok = zipClose(zf, nullptr) == ZIP_OK && ok;
    if (!ok) return {};
    return file.Take();
}

} // namespace sim
