#include "core/ioDriver/hwportcl.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/clportids.h"
#include "core/ioDriver/hwportcustom.h"
#include "genicam/clprotocol/clprotocol.h"
#include "genicam/exceptions.h"
#include "genicam/xmlreader.h"
#include "platform/debug.h"
#include "sdk/clserial/clserial.h"
#include "tarsel.h"

namespace tarsel {

namespace {

constexpr int kProbeTimeoutMs = 500;
constexpr uint32_t kMinSerialTimeoutMs = 1000;

std::string withoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

// True when the text loads as a register description.
bool isDescription(const std::string& text) {
    try {
        genicam::XmlDescription description;
        description.Parse(text);
        return true;
    } catch (const genicam::GenericException&) {
        return false;
    }
}

// Writes beside the target and renames, so that another process never reads half a file.
bool writeCache(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".part" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            out.close();
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

ClPort::ClPort(jx_calls* calls) : calls_(calls) {}

ClPort::~ClPort() {
    Release();
}

void ClPort::Release() {
    if (!clPort_) return;
    try {
        // A port whose connection failed has no camera to put back.
        if (clPort_->GetAccessMode() == genicam::RW) clPort_->SetDeviceBauderate(CL_BAUDRATE_9600);
    } catch (const genicam::GenericException& e) {
        platform::DebugPrintf("%s\n", e.what());
    }
    clPort_.reset();
}

void ClPort::Read(void*, int64_t, int64_t) {}
void ClPort::Write(const void*, int64_t, int64_t) {}

genicam::IPort* ClPort::NodeMapPort() {
    return clPort_.get();
}

uint32_t ClPort::ChooseBaudRate(uint32_t supported) {
    for (int bit = 7; bit >= 0; --bit)
        if (supported & (1u << bit)) return 1u << bit;
    return 1u << 7;
}

int ClPort::Open(const HwDescriptor& descriptor, std::string* description) {
    const std::string& portId = descriptor.name;
    try {
        deviceId_ =
            clprotocol::CCLPort::ProbeDevice(portId, ClGenCpDeviceIdTemplate(), kProbeTimeoutMs);
    } catch (const genicam::GenericException& e) {
        platform::DebugPrintf("%s\n", e.what());
        return GC_ERR_NOT_INITIALIZED;
    }
    platform::DebugOutput("ProbeDevice.\n");
    if (deviceId_.empty()) return GC_ERR_INVALID_PARAMETER;

    std::string xmlId;
    try {
        clPort_ = std::make_unique<clprotocol::CCLPort>();
        clPort_->Connect(portId, deviceId_);
        const std::vector<std::string> ids = clPort_->GetXMLIDs();
        if (ids.empty())
            throw genicam::RuntimeException("The camera names no description",
                                            "ioDriver\\hwportcl");
        xmlId = ids.front();
        if (clPort_->GetSerialTimeOut() < kMinSerialTimeoutMs)
            clPort_->SetSerialTimeOut(kMinSerialTimeoutMs);
    } catch (const genicam::GenericException& e) {
        platform::DebugPrintf("%s\n", e.what());
        return GC_ERR_NOT_INITIALIZED;
    }

    try {
        clPort_->SetDeviceBauderate(ChooseBaudRate(clPort_->SupportedBaudrates()));
    } catch (const genicam::GenericException& e) {
        try {
            clPort_->SetDeviceBauderate(CL_BAUDRATE_9600);
        } catch (const genicam::GenericException&) {
        }
        clPort_.reset();
        platform::DebugPrintf("%s\n", e.what());
        return GC_ERR_NOT_INITIALIZED;
    }

    try {
        return LoadDescription(xmlId, description);
    } catch (const genicam::GenericException& e) {
        platform::DebugPrintf("%s\n", e.what());
        return GC_ERR_NOT_INITIALIZED;
    }
}

int ClPort::LoadDescription(const std::string& xmlId, std::string* description) {
    // The identifier comes from the camera and becomes a file name: only a plain one is cached.
    if (!IsPlainBaseName(xmlId)) {
        platform::DebugOutput("description identifier is not a plain file name: not cached\n");
        *description = withoutCarriageReturns(clPort_->GetXML(xmlId));
        return 0;
    }
    clprotocol::CDeviceID id;
    id.FromString(deviceId_);
    const std::string path = id.GetDriverDirectory() + "/../" + xmlId + ".xml";
    platform::DebugPrintf("search=%s.\n", path.c_str());

    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // Its lines, carriage returns deleted, joined without separators.
        if (!ReadDescriptionFile(path, description)) {
            platform::DebugOutput("File open error\n");
            return GC_ERR_NOT_INITIALIZED;
        }
        if (isDescription(*description)) return 0;
        // A damaged cache is replaced by the camera's own description.
        platform::DebugOutput("cached description does not load: read again from the camera\n");
    }
    *description = withoutCarriageReturns(clPort_->GetXML(xmlId));
    if (!writeCache(path, *description)) {
        platform::DebugOutput("File open error\n");
        return GC_ERR_NOT_INITIALIZED;
    }
    return 0;
}

} // namespace tarsel
