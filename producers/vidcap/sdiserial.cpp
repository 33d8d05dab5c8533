/*
 * Lists the serial ports and exchanges fixed 13-byte register frames over one of them. SystemPorts
 * gathers the raw entries and BuildPortList turns them into the list whose portName can be given
 * to SerialObject::Open. ReadRequest and WriteRequest fill in header and address first and the
 * checksum last; Transact then sends that frame and reads the reply over it. SerialObject takes
 * lock_ around its port calls.
 */
#include "sdiserial.h"

#include <algorithm>
#include <cstdio>

#include "sdk/sdisim/sdisim.h"

namespace vidcap {

namespace {

constexpr uint8_t kHeader[4] = {0xEB, 0x90, 0xFF, 0x08};

// Line settings and time-outs of the camera's port.
constexpr platform::SerialSettings kLine{38400, 'N', 8, 1};
// A reply may take this long to begin and to go on between bytes; here it bounds the whole
// reply, so that a camera that never answers cannot hold the caller.
constexpr uint32_t kReadTimeoutMs = 10000;
// 500 ms per byte plus 2000 ms.
constexpr uint32_t kWriteTimeoutMs = 500 * kFrameBytes + 2000;

// Port names become paths below /dev: plain names only (one level of directory for "pts/3").
bool PlainPortName(const std::string& name) {
    // Slashes are allowed inside a name, so a leading one and ".." are refused here: "pts/3"
    // passes, "../tmp/x" does not.
    if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.' || c == '/';
    });
}

Frame Header(uint64_t address) {
    Frame frame{};
    std::copy(std::begin(kHeader), std::end(kHeader), frame.begin());
    // The address goes low byte first: 0x1234 gives 0x34 in byte 4 and 0x12 in byte 5.
    frame[4] = static_cast<uint8_t>(address & 0xFF);
    frame[5] = static_cast<uint8_t>((address >> 8) & 0xFF);
    return frame;
}

} // namespace

std::vector<SerInfo> BuildPortList(const std::vector<SystemPort>& ports) {
    std::vector<SerInfo> list;
    list.reserve(ports.size());
    for (const SystemPort& port : ports) {
        SerInfo info;
        info.devicePath = port.devicePath;
        info.friendlyName = port.friendlyName;
        info.portDescription = port.description;
        info.usbDevice = port.usb ? 1 : 0;
        // The last "(" counts, so "USB (A) Port (ttyUSB0)" yields "ttyUSB0". Without a ")" after
        // it, the system's own name is used.
        const size_t open = port.friendlyName.rfind('(');
        const size_t close =
            open == std::string::npos ? std::string::npos : port.friendlyName.find(')', open);
        if (close != std::string::npos)
            info.portName = port.friendlyName.substr(open + 1, close - open - 1);
        else
            info.portName = port.name;
        list.push_back(std::move(info));
    }
    for (SerInfo& info : list) {
        // Must come before the description is filled, which may borrow this name.
        if (info.friendlyName.empty()) info.friendlyName = info.portName;
        if (info.portDescription.empty()) {
            info.portDescription = info.friendlyName;
            const size_t cut = info.portDescription.rfind(" (");
            // With cut > 0, a name that starts with " (" is kept whole instead of leaving an empty
            // description.
            if (cut != std::string::npos && cut > 0 && info.portDescription.back() == ')')
                info.portDescription.erase(cut);
        }
    }
    return list;
}

std::vector<SystemPort> SystemPorts() {
    std::vector<SystemPort> ports;
    for (const platform::SerialPortInfo& info : platform::EnumerateSerialPorts())
        ports.push_back(
            {info.devicePath, info.portName, info.friendlyName, info.description, info.usbDevice});
    // BuildPortList keeps the order, so the simulated lines take the indexes after the system's
    // ports.
    for (const sdisim::PortInfo& info : sdisim::Ports())
        ports.push_back(
            {info.devicePath, info.portName, info.friendlyName, info.description, false});
    return ports;
}

uint8_t Checksum(const Frame& frame) {
    unsigned sum = 0;
    // Bytes 0 and 1 stay out of the sum. A read of address 1 adds 0xFF + 0x08 + 0x01 + 0x01 =
    // 0x109, which gives 0x09.
    for (size_t i = 2; i <= 11; ++i)
        sum += frame[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

Frame ReadRequest(uint64_t address) {
    Frame frame = Header(address);
    // Done before the checksum, which covers byte 5.
    frame[5] = static_cast<uint8_t>(frame[5] + 1);
    frame[12] = Checksum(frame);
    return frame;
}

Frame WriteRequest(uint64_t address, const uint8_t* data, size_t length) {
    Frame frame = Header(address);
    // Data shorter than six bytes leaves the rest zero, as Header set them; the frame carries no
    // length.
    std::copy_n(data, std::min<size_t>(length, 6), frame.begin() + 6);
    frame[12] = Checksum(frame);
    return frame;
}

std::string FrameLine(const char* prefix, const Frame& f) {
    // The text needs 26 digits, 3 spaces, the line end and the zero: 31 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x %02x%02x %02x%02x%02x%02x%02x%02x %02x\n",
                  f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12]);
    return std::string(prefix) + text;
}

bool SerialObject::Open(const std::string& portName, std::string* error) {
    if (!PlainPortName(portName)) {
        if (error) *error = "not a port name: \"" + portName + "\"";
        return false;
    }
    tarsel::MutexLocker guard(lock_);
    if (!port_.Open("/dev/" + portName, kLine, error)) return false;
    port_.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
    if (!port_.SetRts(true)) {
        if (error) *error = "cannot raise RTS on /dev/" + portName;
        // Closed again so that a failed Open does not leave the port open.
        port_.Close();
        return false;
    }
    port_.Purge();
    return true;
}

void SerialObject::Close() {
    tarsel::MutexLocker guard(lock_);
    port_.Close();
}

bool SerialObject::IsOpen() {
    tarsel::MutexLocker guard(lock_);
    return port_.IsOpen();
}

bool SerialObject::Transact(Frame& frame) {
    {
        tarsel::MutexLocker guard(lock_);
        // A short write does not end the transaction: the read still follows, and it alone decides
        // the result.
        if (port_.Write(frame.data(), frame.size()) != static_cast<long>(frame.size()))
            port_.PurgeInput();
    }
    tarsel::MutexLocker guard(lock_);
    if (port_.Read(frame.data(), frame.size()) == static_cast<long>(frame.size())) return true;
    // Drops the rest of a partial reply, which would otherwise be read as the start of the next
    // one.
    port_.PurgeInput();
    return false;
}

void SerialObject::PurgeInput() {
    tarsel::MutexLocker guard(lock_);
    port_.PurgeInput();
}

} // namespace vidcap
