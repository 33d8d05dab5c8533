// The Camera Link serial protocol layer: Camera Link serial ports reached through the makers'
// serial libraries, and a GenCP driver that finds a camera on such a port, connects to it and
// gives the node map its registers and its description.
//
// Serial libraries: every clser*.so in the folders listed in CLSERIALPATH (colon-separated), in
// that order, files of one folder by name. When TARSEL_SIMULATE names "cl", the simulated
// serial library clsersim.so beside the program's library joins them. Each library is asked for
// its manufacturer and its ports once per process; libraries stay loaded.
//
// Identifiers:
// - port identifier: "<manufacturer>#<port identifier the library reports>";
// - device identifier: "<driver directory>/<driver file name>#<manufacturer>#<family>#<model>
//   #<version>#<serial number>" (the camera fields come from the camera's bootstrap registers);
// - a device-ID template has the same shape with empty camera fields.
// The driver directory is GENICAM_CLPROTOCOL when set, otherwise "clprotocol/drivers" beside
// the folder of the program's library (so "<driver directory>/../.." is the installation root).
//
// Errors are GenericException subclasses (genicam/exceptions.h): RuntimeException for serial and
// protocol failures, TimeoutException when the camera does not answer, InvalidArgumentException
// for unknown ports, identifiers and malformed input, AccessException for GenCP refusals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "genicam/port.h"

namespace clprotocol {

// The GenCP driver's file name, as device identifiers and the template carry it.
inline constexpr const char* kGenCpDriverFileName = "CLProtocolGenCP_MD_VC120_v3_1";

class CDeviceID {
public:
    // Splits a device identifier or template; false (and nothing changed) when it does not
    // have the seven fields.
    bool FromString(const std::string& deviceId);
    std::string ToString() const;

    std::string GetDriverDirectory() const { return driverDirectory_; }
    std::string GetDriverFileName() const { return driverFileName_; }
    std::string GetDriverPath() const; // directory + "/" + file name
    std::string GetCameraManufacturer() const { return manufacturer_; }
    std::string GetCameraFamily() const { return family_; }
    std::string GetCameraModel() const { return model_; }
    std::string GetCameraVersion() const { return version_; }
    std::string GetCameraSerialNumber() const { return serialNumber_; }

    void SetDriver(std::string directory, std::string fileName);
    void SetCamera(std::string manufacturer, std::string family, std::string model,
                   std::string version, std::string serialNumber);

private:
    std::string driverDirectory_, driverFileName_;
    std::string manufacturer_, family_, model_, version_, serialNumber_;
};

// What the port needs of a serial line; the makers' libraries provide it, tests put their own
// lines behind a port.
class SerialLine {
public:
    virtual ~SerialLine() = default;
    // Writes every byte or throws.
    virtual void Write(const uint8_t* data, size_t size, uint32_t timeoutMs) = 0;
    // Reads what arrives within timeoutMs, at most `size` bytes; 0 when nothing came.
    virtual size_t Read(uint8_t* data, size_t size, uint32_t timeoutMs) = 0;
    virtual void Flush() = 0;
    virtual uint32_t SupportedBaudRates() = 0;   // CL_BAUDRATE_* bits
    virtual void SetBaudRate(uint32_t rate) = 0; // one CL_BAUDRATE_* bit; throws when refused
};

class CCLPort final : public genicam::IPort {
public:
    // Every port of every serial library, in library order.
    static std::vector<std::string> GetPortIDs();
    // The device-ID templates of the installed drivers (the GenCP driver's one).
    static std::vector<std::string> GetDeviceIDTemplates();
    // Opens the port at 9600 baud, asks for a camera the template's driver can talk to, and
    // closes the port again. The camera's device identifier, or "" when no camera answered
    // within timeoutMs. Unknown ports and templates throw.
    static std::string ProbeDevice(const std::string& portId, const std::string& deviceIdTemplate,
                                   int timeoutMs);
    // The same over a line of the caller's (tests); the line is closed on return.
    static std::string ProbeDevice(std::unique_ptr<SerialLine> line,
                                   const std::string& deviceIdTemplate, int timeoutMs);

    CCLPort();
    ~CCLPort() override; // closes the serial port
    CCLPort(const CCLPort&) = delete;
    CCLPort& operator=(const CCLPort&) = delete;

    // Opens the port and connects to the camera the device identifier names. The serial
    // time-out starts at the camera's maximum response time.
    void Connect(const std::string& portId, const std::string& deviceId);
    // Connects over a line of the caller's (tests).
    void Connect(std::unique_ptr<SerialLine> line, const std::string& deviceId);

    // Identifiers of the descriptions the camera holds, first the one to use.
    std::vector<std::string> GetXMLIDs();
    // The description text (unzipped when the camera holds a zip archive).
    std::string GetXML(const std::string& xmlId);

    void SetSerialTimeOut(uint32_t timeoutMs);
    uint32_t GetSerialTimeOut() const;

    // CL_BAUDRATE_* bits both the port and the camera support.
    uint32_t SupportedBaudrates();
    // Switches the camera and then the port to one CL_BAUDRATE_* bit.
    void SetDeviceBauderate(uint32_t rate);
    uint32_t GetDeviceBauderate() const;

    // Register access for the node map, serialised over the line. Not connected: NA.
    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;
    genicam::EAccessMode GetAccessMode() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace clprotocol
