// Source of the Camera Link serial port identifiers that frame-grabber discovery matches, and of
// the GenCP device-ID template the Camera Link port probes with.
//
// The Camera Link protocol layer provides the real lists; tests install their own.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tarsel {

class ClPortIdSource {
public:
    virtual ~ClPortIdSource() = default;
    virtual std::vector<std::string> GetPortIDs() = 0;
    virtual std::vector<std::string> GetDeviceIDTemplates() = 0;
};

// Replaces the process-wide source (null restores the protocol layer's).
void SetClPortIdSource(std::unique_ptr<ClPortIdSource> source);
ClPortIdSource& GetClPortIdSource();

// The list filled once per process by Camera Link discovery, and the GenCP device-ID template
// kept from it (empty when none contains "GenCP_MD_VC120_v3_1").
const std::vector<std::string>& ClPortIds();
const std::string& ClGenCpDeviceIdTemplate();

// Fills the list from the source when it is still empty.
void EnsureClPortIds();

} // namespace tarsel
