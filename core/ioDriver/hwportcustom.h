// CustomPort: the port of devices served by the custom producer row. Register access goes to
// the producer's HWReadPort/HWWritePort; the description is a file in the Config folder whose
// base name the producer gives.
#pragma once

#include <string>

#include "core/ioDriver/hwport.h"

namespace tarsel {

class CustomPort : public HwPort {
public:
    explicit CustomPort(jx_calls* calls);
    // Releases the producer's handles (HWDevClose).
    ~CustomPort() override;

    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

    // Opens the producer's device and loads the description named by HWGetXml. 0; -1003 when
    // the producer cannot open the device or name its description; -1009 for a name that is
    // not a plain file base name; -1013 when the file is missing; -1010 when it cannot be read.
    int Open(const HwDescriptor& descriptor, std::string* description) override;

private:
    jx_calls* calls_;
    bool opened_ = false; // HWOpenDevice succeeded: HWDevClose is owed
};

// True for a description base name that names a file in the Config folder and nothing else: not
// empty, no path separators, no "..", no control characters.
bool IsPlainBaseName(const std::string& name);

// The description text of a file: every line break removed. False when it cannot be read.
bool ReadDescriptionFile(const std::string& path, std::string* text);

} // namespace tarsel
