// A one-file zip archive in memory: the zipped form of the camera's description.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

// Builds an archive holding `data` under `fileName` (deflated). Empty on failure.
std::vector<uint8_t> ZipSingleFile(const std::string& fileName, std::span<const uint8_t> data);

} // namespace sim
