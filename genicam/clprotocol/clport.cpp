#include "genicam/clprotocol/clprotocol.h"

#include "genicam/clprotocol/driver.h"
#include "genicam/clprotocol/serial_library.h"
#include "genicam/exceptions.h"
#include "genicam/unzip.h"
#include "sdk/clserial/clserial.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace clprotocol {
using genicam::Throw;

namespace {

// A description file larger than this is not believed.
constexpr uint64_t kMaxXmlFileSize = 16u << 20;
// Manifest entries beyond this many are not believed either.
constexpr uint64_t kMaxManifestEntries = 64;
constexpr uint64_t kManifestEntrySize = 64;
// Response time when the camera claims none, and the most it may claim: a wait is bounded by
// a small multiple of it.
constexpr uint32_t kDefaultResponseMs = 1000;
constexpr uint32_t kMaxResponseMs = 10000;

std::string DriverDirectory() {
    if (const char* dir = std::getenv("GENICAM_CLPROTOCOL"); dir && *dir) return dir;
    const std::filesystem::path lib = OwnLibraryFolder();
    return (lib.parent_path() / "clprotocol" / "drivers").string();
}

CDeviceID ParseGenCpId(const std::string& id, const char* what) {
    CDeviceID parsed;
    if (!parsed.FromString(id))
        Throw<genicam::InvalidArgumentException>(std::string("malformed ") + what + " '" + id +
                                                 "'");
    if (parsed.GetDriverFileName() != kGenCpDriverFileName)
        Throw<genicam::InvalidArgumentException>(
            std::string(what) + " '" + id + "' names a driver other than " + kGenCpDriverFileName);
    return parsed;
}

struct ManifestEntry {
    uint32_t version = 0; // major 31..24, minor 23..16, subminor 15..0
    uint32_t format = 0;  // 0 plain, 1 zip
    uint64_t address = 0;
    uint64_t size = 0;
};

bool IsOneBaudRate(uint32_t rate) {
    return rate != 0 && (rate & (rate - 1)) == 0 && rate <= CL_BAUDRATE_921600;
}

} // namespace

struct CCLPort::Impl {
    // Guards every member below: the node map's callers and the poller thread share the line,
    // and a transaction must not interleave with another.
    mutable std::mutex mutex;
    std::unique_ptr<GenCpDriver> driver; // null until connected
    uint32_t timeoutMs = kDefaultResponseMs;
    std::string manufacturer, model;
    uint64_t sbrmAddress = 0, manifestAddress = 0;
    uint32_t baudRate = CL_BAUDRATE_9600;

    GenCpDriver& Connected() const {
        if (!driver) Throw<genicam::AccessException>("Camera Link port is not connected");
        return *driver;
    }
    std::vector<ManifestEntry> Manifest();
    std::string XmlId(const ManifestEntry& e) const {
        return manufacturer + "_" + model + "_" + std::to_string(e.version >> 24) + "_" +
               std::to_string((e.version >> 16) & 0xFF) + "_" + std::to_string(e.version & 0xFFFF);
    }
};

std::vector<ManifestEntry> CCLPort::Impl::Manifest() {
    GenCpDriver& d = Connected();
    const uint64_t count = d.ReadU64(manifestAddress);
    if (count > kMaxManifestEntries)
        Throw<genicam::RuntimeException>("the camera's manifest claims " + std::to_string(count) +
                                         " entries");
    std::vector<ManifestEntry> entries;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t b[kManifestEntrySize];
        d.ReadMem(manifestAddress + 8 + i * kManifestEntrySize, b, sizeof b);
        ManifestEntry e;
        e.version = static_cast<uint32_t>(d.Decode(b, 4));
        e.format = (static_cast<uint32_t>(d.Decode(b + 4, 4)) >> 10) & 0x3F;
        e.address = d.Decode(b + 8, 8);
        e.size = d.Decode(b + 16, 8);
        entries.push_back(e);
    }
    return entries;
}

std::vector<std::string> CCLPort::GetPortIDs() {
    return SerialPortIds();
}

std::vector<std::string> CCLPort::GetDeviceIDTemplates() {
    return {DriverDirectory() + "/" + kGenCpDriverFileName + "#####"};
}

std::string CCLPort::ProbeDevice(const std::string& portId, const std::string& deviceIdTemplate,
                                 int timeoutMs) {
    ParseGenCpId(deviceIdTemplate, "device-ID template");
    return ProbeDevice(OpenSerialPort(portId), deviceIdTemplate, timeoutMs);
}

std::string CCLPort::ProbeDevice(std::unique_ptr<SerialLine> line,
                                 const std::string& deviceIdTemplate, int timeoutMs) {
    CDeviceID id = ParseGenCpId(deviceIdTemplate, "device-ID template");
    if (timeoutMs <= 0)
        Throw<genicam::InvalidArgumentException>("probe time-out must be positive, not " +
                                                 std::to_string(timeoutMs));
    line->SetBaudRate(CL_BAUDRATE_9600);
    line->Flush();
    GenCpDriver driver(std::move(line), static_cast<uint32_t>(timeoutMs));
    try {
        std::string manufacturer = driver.ReadString(bootstrap::ManufacturerName);
        std::string model = driver.ReadString(bootstrap::ModelName);
        std::string family = driver.ReadString(bootstrap::FamilyName);
        std::string version = driver.ReadString(bootstrap::DeviceVersion);
        std::string serial = driver.ReadString(bootstrap::SerialNumber);
        id.SetCamera(std::move(manufacturer), std::move(family), std::move(model),
                     std::move(version), std::move(serial));
    } catch (const genicam::TimeoutException&) {
        return {}; // nothing on the line
    } catch (const ProtocolError&) {
        return {}; // something that is not a GenCP camera
    } catch (const genicam::AccessException&) {
        return {}; // a device that will not show its bootstrap registers
    }
    return id.ToString();
}

CCLPort::CCLPort() : impl_(std::make_unique<Impl>()) {}

CCLPort::~CCLPort() = default;

void CCLPort::Connect(const std::string& portId, const std::string& deviceId) {
    ParseGenCpId(deviceId, "device identifier");
    Connect(OpenSerialPort(portId), deviceId);
}

void CCLPort::Connect(std::unique_ptr<SerialLine> line, const std::string& deviceId) {
    const CDeviceID wanted = ParseGenCpId(deviceId, "device identifier");
    std::lock_guard lock(impl_->mutex);
    impl_->driver.reset(); // a port connects to one camera at a time
    line->SetBaudRate(CL_BAUDRATE_9600);
    line->Flush();
    auto driver = std::make_unique<GenCpDriver>(std::move(line), impl_->timeoutMs);
    const std::string manufacturer = driver->ReadString(bootstrap::ManufacturerName);
    const std::string model = driver->ReadString(bootstrap::ModelName);
    const std::string serial = driver->ReadString(bootstrap::SerialNumber);
    if (manufacturer != wanted.GetCameraManufacturer() || model != wanted.GetCameraModel() ||
        serial != wanted.GetCameraSerialNumber())
        Throw<genicam::RuntimeException>(
            "the camera on the port is '" + manufacturer + "' '" + model + "' serial '" + serial +
            "', not '" + wanted.GetCameraManufacturer() + "' '" + wanted.GetCameraModel() +
            "' serial '" + wanted.GetCameraSerialNumber() + "'");
    // The register reads the same in either byte order.
    driver->SetLittleEndian(driver->ReadU32(bootstrap::ProtocolEndianness) == 0xFFFFFFFFu);
    uint32_t responseMs = driver->ReadU32(bootstrap::MaxDeviceResponseTime);
    if (responseMs == 0) responseMs = kDefaultResponseMs;
    responseMs = std::min(responseMs, kMaxResponseMs);
    impl_->sbrmAddress = driver->ReadU64(bootstrap::SBRMAddress);
    impl_->manifestAddress = driver->ReadU64(bootstrap::ManifestTableAddress);
    driver->SetTimeout(responseMs);
    impl_->timeoutMs = responseMs;
    impl_->manufacturer = manufacturer;
    impl_->model = model;
    impl_->baudRate = CL_BAUDRATE_9600;
    impl_->driver = std::move(driver);
}

std::vector<std::string> CCLPort::GetXMLIDs() {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> ids;
    for (const ManifestEntry& e : impl_->Manifest())
        ids.push_back(impl_->XmlId(e));
    return ids;
}

std::string CCLPort::GetXML(const std::string& xmlId) {
    std::lock_guard lock(impl_->mutex);
    for (const ManifestEntry& e : impl_->Manifest()) {
        if (impl_->XmlId(e) != xmlId) continue;
        if (e.size == 0 || e.size > kMaxXmlFileSize || e.address + e.size < e.address)
            Throw<genicam::RuntimeException>("the camera's description '" + xmlId +
                                             "' has an implausible size " + std::to_string(e.size) +
                                             " or address");
        std::string bytes(e.size, '\0');
        impl_->driver->ReadMem(e.address, reinterpret_cast<uint8_t*>(bytes.data()), e.size);
        if (e.format == 1 || genicam::LooksLikeZip(bytes)) return genicam::UnzipFirstXml(bytes);
        // A file padded to its register size ends in zeros.
        bytes.resize(strnlen(bytes.data(), bytes.size()));
        return bytes;
    }
    Throw<genicam::InvalidArgumentException>("the camera holds no description '" + xmlId + "'");
}

void CCLPort::SetSerialTimeOut(uint32_t timeoutMs) {
    std::lock_guard lock(impl_->mutex);
    impl_->timeoutMs = timeoutMs;
    if (impl_->driver) impl_->driver->SetTimeout(timeoutMs);
}

uint32_t CCLPort::GetSerialTimeOut() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->timeoutMs;
}

uint32_t CCLPort::SupportedBaudrates() {
    std::lock_guard lock(impl_->mutex);
    GenCpDriver& d = impl_->Connected();
    const uint32_t camera = d.ReadU32(impl_->sbrmAddress + sbrm::SupportedBaudRates);
    return d.Line().SupportedBaudRates() & camera;
}

void CCLPort::SetDeviceBauderate(uint32_t rate) {
    if (!IsOneBaudRate(rate))
        Throw<genicam::InvalidArgumentException>("baud rate " + std::to_string(rate) +
                                                 " is not one CL_BAUDRATE_* value");
    std::lock_guard lock(impl_->mutex);
    GenCpDriver& d = impl_->Connected();
    // The camera switches first and cannot be reached to switch back if the port then
    // refuses, so a port that names its rates must name this one before the camera is asked.
    // Every port runs at 9600; a port that names no standard rate is simply tried.
    const uint32_t portRates = d.Line().SupportedBaudRates() & 0xFFu;
    if (rate != CL_BAUDRATE_9600 && portRates != 0 && !(portRates & rate))
        Throw<genicam::RuntimeException>("the serial port does not support baud rate " +
                                         std::to_string(rate));
    // Acknowledged at the present rate; the camera switches after answering.
    d.WriteU32(impl_->sbrmAddress + sbrm::CurrentBaudRate, rate);
    d.Line().SetBaudRate(rate);
    d.Line().Flush();
    impl_->baudRate = rate;
}

uint32_t CCLPort::GetDeviceBauderate() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->baudRate;
}

void CCLPort::Read(void* buffer, int64_t address, int64_t length) {
    if (address < 0 || length < 0)
        Throw<genicam::InvalidArgumentException>("negative address or length");
    std::lock_guard lock(impl_->mutex);
    impl_->Connected().ReadMem(static_cast<uint64_t>(address), static_cast<uint8_t*>(buffer),
                               static_cast<size_t>(length));
}

void CCLPort::Write(const void* buffer, int64_t address, int64_t length) {
    if (address < 0 || length < 0)
        Throw<genicam::InvalidArgumentException>("negative address or length");
    std::lock_guard lock(impl_->mutex);
    impl_->Connected().WriteMem(static_cast<uint64_t>(address), static_cast<const uint8_t*>(buffer),
                                static_cast<size_t>(length));
}

genicam::EAccessMode CCLPort::GetAccessMode() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->driver ? genicam::RW : genicam::NA;
}

} // namespace clprotocol
