// ConsumerPort: the port of devices served by a standard GenTL producer. It opens the device
// under the interface it was discovered on, fetches the description through the remote-device
// port's URL and carries register access over GCReadPort/GCWritePort.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ioDriver/hwport.h"
#include "core/ioDriver/tlcalls.h"

namespace tarsel {

// A GenTL local URL: "Local:" file name ";" register address ";" length, both hexadecimal (an
// optional "?SchemaVersion=..." suffix is ignored).
struct LocalUrl {
    std::string fileName;
    uint64_t address = 0;
    uint64_t length = 0;
};
// The fields of a local URL; nothing when one is missing or does not parse.
std::optional<LocalUrl> ParseLocalUrl(std::string_view url);

// Largest description taken from a GenTL device; a longer length is a broken answer.
inline constexpr uint64_t kMaxConsumerDescriptionBytes = 64u << 20;

class ConsumerPort : public HwPort {
public:
    explicit ConsumerPort(tl_calls* calls);
    // Closes the GenTL device.
    ~ConsumerPort() override;

    // Register access through the remote-device port; a failed or short transfer raises
    // "Port read operation failed" / "Port write operation failed".
    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

    // Opens the device exclusively and reads its description (plain, or zipped when the URL
    // names a .zip file). 0; -1 for a failed step; -1021 when the description's buffer cannot be
    // allocated.
    int Open(const HwDescriptor& descriptor, std::string* description) override;

    const tl_calls* Calls() const { return calls_; }

private:
    // The producer's text for its last error (4096-byte buffer), empty when it has none.
    std::string lastError() const;

    tl_calls* calls_;
};

} // namespace tarsel
