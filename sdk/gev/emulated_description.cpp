#include "sdk/gev/emulated_description.h"

#include "sim/camera.h"
#include "sim/zip_archive.h"

#include <cstdio>
#include <stdexcept>

namespace gev::emu {

namespace {

static_assert(kXmlAddress >= sim::kZipFileAddress + sim::kFileAreaSize &&
                  kZipAddress >= kXmlAddress + kDescriptionAreaSize &&
                  kZipAddress + kDescriptionAreaSize <= 0x01000000,
              "the description areas must lie between the camera's files and its registers");

// The transport category. Bootstrap registers are big-endian, unlike the camera's own.
constexpr std::string_view kTransportNodes = R"(  <Category Name="TransportLayerControl">
    <ToolTip>GigE Vision transport: device address, control channel and stream channel 0.</ToolTip>
    <pFeature>GevVersionMajor</pFeature>
    <pFeature>GevVersionMinor</pFeature>
    <pFeature>GevDeviceModeIsBigEndian</pFeature>
    <pFeature>GevMACAddress</pFeature>
    <pFeature>GevCurrentIPAddress</pFeature>
    <pFeature>GevCurrentSubnetMask</pFeature>
    <pFeature>GevCurrentDefaultGateway</pFeature>
    <pFeature>GevLinkSpeed</pFeature>
    <pFeature>GevFirstURL</pFeature>
    <pFeature>GevMessageChannelCount</pFeature>
    <pFeature>GevStreamChannelCount</pFeature>
    <pFeature>GevHeartbeatTimeout</pFeature>
    <pFeature>GevTimestampTickFrequency</pFeature>
    <pFeature>GevTimestampControlLatch</pFeature>
    <pFeature>GevTimestampControlReset</pFeature>
    <pFeature>GevTimestampValue</pFeature>
    <pFeature>GevCCP</pFeature>
    <pFeature>GevPrimaryApplicationSocket</pFeature>
    <pFeature>GevPrimaryApplicationIPAddress</pFeature>
    <pFeature>GevSCPHostPort</pFeature>
    <pFeature>GevSCPSFireTestPacket</pFeature>
    <pFeature>GevSCPSDoNotFragment</pFeature>
    <pFeature>GevSCPSPacketSize</pFeature>
    <pFeature>GevSCPD</pFeature>
    <pFeature>GevSCDA</pFeature>
    <pFeature>GevSCSP</pFeature>
  </Category>
  <Integer Name="GevVersionMajor">
    <ToolTip>Major version of the GigE Vision standard the device follows.</ToolTip>
    <Visibility>Expert</Visibility>
    <pValue>GevVersionMajorReg</pValue>
  </Integer>
  <MaskedIntReg Name="GevVersionMajorReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0000</Address>
    <Length>4</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>WriteThrough</Cachable>
    <LSB>15</LSB>
    <MSB>0</MSB>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <Integer Name="GevVersionMinor">
    <ToolTip>Minor version of the GigE Vision standard the device follows.</ToolTip>
    <Visibility>Expert</Visibility>
    <pValue>GevVersionMinorReg</pValue>
  </Integer>
  <MaskedIntReg Name="GevVersionMinorReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0000</Address>
    <Length>4</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>WriteThrough</Cachable>
    <LSB>31</LSB>
    <MSB>16</MSB>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <Boolean Name="GevDeviceModeIsBigEndian">
    <ToolTip>The bootstrap registers are big-endian.</ToolTip>
    <Visibility>Guru</Visibility>
    <pValue>GevDeviceModeIsBigEndianReg</pValue>
    <OnValue>1</OnValue>
    <OffValue>0</OffValue>
  </Boolean>
  <MaskedIntReg Name="GevDeviceModeIsBigEndianReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0004</Address>
    <Length>4</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>WriteThrough</Cachable>
    <Bit>0</Bit>
    <Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <Integer Name="GevMACAddress">
    <ToolTip>MAC address of the network interface.</ToolTip>
    <Visibility>Expert</Visibility>
    <pValue>GevMACAddressReg</pValue>
    <Representation>MACAddress</Representation>
  </Integer>
  <IntReg Name="GevMACAddressReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0008</Address>
    <Length>8</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>WriteThrough</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="GevCurrentIPAddress">
    <ToolTip>Current IP address of the device (changed by FORCEIP).</ToolTip>
    <Visibility>Beginner</Visibility>
    <pValue>GevCurrentIPAddressReg</pValue>
    <Representation>IPV4Address</Representation>
  </Integer>
  <IntReg Name="GevCurrentIPAddressReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0024</Address>
    <Length>4</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="GevCurrentSubnetMask">
    <ToolTip>Current subnet mask of the device.</ToolTip>
    <Visibility>Beginner</Visibility>
    <pValue>GevCurrentSubnetMaskReg</pValue>
    <Representation>IPV4Address</Representation>
  </Integer>
  <IntReg Name="GevCurrentSubnetMaskReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0034</Address>
    <Length>4</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="GevCurrentDefaultGateway">
    <ToolTip>Current default gateway of the device.</ToolTip>
    <Visibility>Beginner</Visibility>
    <pValue>GevCurrentDefaultGatewayReg</pValue>
    <Representation>IPV4Address</Representation>
  </Integer>
  <IntReg Name="GevCurrentDefaultGatewayReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0044</Address>
    <Length>4</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="GevLinkSpeed">
    <ToolTip>Speed of the (emulated) link in Mbit/s.</ToolTip>
    <Visibility>Expert</Visibility>
    <pValue>GevLinkSpeedReg</pValue>
    <Unit>Mbps</Unit>
  </Integer>
  <IntReg Name="GevLinkSpeedReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0670</Address>
    <Length>4</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>WriteThrough</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <StringReg Name="GevFirstURL">
    <ToolTip>Where the device keeps this description.</ToolTip>
    <Visibility>Guru</Visibility>
    <Address>0x0200</Address>
    <Length>512</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
  </StringReg>
  <Integer Name="GevMessageChannelCount">
    <ToolTip>Number of message channels (none).</ToolTip>
    <Visibility>Expert</Visibility>
    <pValue>GevMessageChannelCountReg</pValue>
  </Integer>
  <IntReg Name="GevMessageChannelCountReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0900</Address>
    <Length>4</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>WriteThrough</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="GevStreamChannelCount">
    <ToolTip>Number of stream channels.</ToolTip>
    <Visibility>Expert</Visibility>
    <pValue>GevStreamChannelCountReg</pValue>
  </Integer>
  <IntReg Name="GevStreamChannelCountReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0904</Address>
    <Length>4</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>WriteThrough</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="GevHeartbeatTimeout">
    <ToolTip>Time without a command after which the device gives up its controlling host.</ToolTip>
    <Visibility>Guru</Visibility>
    <pValue>GevHeartbeatTimeoutReg</pValue>
    <Min>500</Min>
    <Max>4294967295</Max>
    <Unit>ms</Unit>
  </Integer>
  <IntReg Name="GevHeartbeatTimeoutReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0938</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="GevTimestampTickFrequency">
    <ToolTip>Time stamp ticks per second.</ToolTip>
    <Visibility>Expert</Visibility>
    <pValue>GevTimestampTickFrequencyReg</pValue>
    <Unit>Hz</Unit>
  </Integer>
  <IntReg Name="GevTimestampTickFrequencyReg">
    <Visibility>Invisible</Visibility>
    <Address>0x093C</Address>
    <Length>8</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>WriteThrough</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Command Name="GevTimestampControlLatch">
    <ToolTip>Latches the current time stamp into GevTimestampValue.</ToolTip>
    <Visibility>Expert</Visibility>
    <pValue>GevTimestampControlReg</pValue>
    <CommandValue>2</CommandValue>
  </Command>
  <Command Name="GevTimestampControlReset">
    <ToolTip>Restarts the time stamp counter at zero.</ToolTip>
    <Visibility>Expert</Visibility>
    <pValue>GevTimestampControlReg</pValue>
    <CommandValue>1</CommandValue>
  </Command>
  <IntReg Name="GevTimestampControlReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0944</Address>
    <Length>4</Length>
    <AccessMode>WO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="GevTimestampValue">
    <ToolTip>The time stamp latched by GevTimestampControlLatch.</ToolTip>
    <Visibility>Expert</Visibility>
    <pValue>GevTimestampValueReg</pValue>
  </Integer>
  <IntReg Name="GevTimestampValueReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0948</Address>
    <Length>8</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Enumeration Name="GevCCP">
    <ToolTip>Control channel privilege of this host.</ToolTip>
    <Visibility>Guru</Visibility>
    <EnumEntry Name="OpenAccess">
      <Value>0</Value>
    </EnumEntry>
    <EnumEntry Name="ExclusiveAccess">
      <Value>1</Value>
    </EnumEntry>
    <EnumEntry Name="ControlAccess">
      <Value>2</Value>
    </EnumEntry>
    <pValue>GevCCPReg</pValue>
  </Enumeration>
  <IntReg Name="GevCCPReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0A00</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="GevPrimaryApplicationSocket">
    <ToolTip>UDP port of the host that holds control privilege (0: none).</ToolTip>
    <Visibility>Guru</Visibility>
    <pValue>GevPrimaryApplicationSocketReg</pValue>
  </Integer>
  <MaskedIntReg Name="GevPrimaryApplicationSocketReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0A04</Address>
    <Length>4</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <LSB>31</LSB>
    <MSB>16</MSB>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <Integer Name="GevPrimaryApplicationIPAddress">
    <ToolTip>Address of the host that holds control privilege (0: none).</ToolTip>
    <Visibility>Guru</Visibility>
    <pValue>GevPrimaryApplicationIPAddressReg</pValue>
    <Representation>IPV4Address</Representation>
  </Integer>
  <IntReg Name="GevPrimaryApplicationIPAddressReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0A14</Address>
    <Length>4</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="GevSCPHostPort">
    <ToolTip>Host port stream channel 0 sends to; 0 closes the channel.</ToolTip>
    <Visibility>Expert</Visibility>
    <pValue>GevSCPHostPortReg</pValue>
  </Integer>
  <MaskedIntReg Name="GevSCPHostPortReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0D00</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <LSB>31</LSB>
    <MSB>16</MSB>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <Boolean Name="GevSCPSFireTestPacket">
    <ToolTip>Sends one test packet of GevSCPSPacketSize bytes to the stream destination.</ToolTip>
    <Visibility>Guru</Visibility>
    <pValue>GevSCPSFireTestPacketReg</pValue>
    <OnValue>1</OnValue>
    <OffValue>0</OffValue>
  </Boolean>
  <MaskedIntReg Name="GevSCPSFireTestPacketReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0D04</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Bit>0</Bit>
    <Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <Boolean Name="GevSCPSDoNotFragment">
    <ToolTip>Stream packets carry the IP do-not-fragment flag.</ToolTip>
    <Visibility>Guru</Visibility>
    <pValue>GevSCPSDoNotFragmentReg</pValue>
    <OnValue>1</OnValue>
    <OffValue>0</OffValue>
  </Boolean>
  <MaskedIntReg Name="GevSCPSDoNotFragmentReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0D04</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Bit>1</Bit>
    <Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <Integer Name="GevSCPSPacketSize">
    <ToolTip>Size of a stream packet as an IP datagram (IP, UDP and GVSP headers included).</ToolTip>
    <Visibility>Expert</Visibility>
    <pValue>GevSCPSPacketSizeReg</pValue>
    <Min>576</Min>
    <Max>9000</Max>
    <Inc>4</Inc>
    <Unit>B</Unit>
  </Integer>
  <MaskedIntReg Name="GevSCPSPacketSizeReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0D04</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <LSB>31</LSB>
    <MSB>16</MSB>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <Integer Name="GevSCPD">
    <ToolTip>Delay between stream packets in time stamp ticks.</ToolTip>
    <Visibility>Expert</Visibility>
    <pValue>GevSCPDReg</pValue>
    <Min>0</Min>
    <Max>1000000</Max>
  </Integer>
  <IntReg Name="GevSCPDReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0D08</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="GevSCDA">
    <ToolTip>Address stream channel 0 sends to.</ToolTip>
    <Visibility>Expert</Visibility>
    <pValue>GevSCDAReg</pValue>
    <Representation>IPV4Address</Representation>
  </Integer>
  <IntReg Name="GevSCDAReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0D18</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="GevSCSP">
    <ToolTip>UDP port stream channel 0 sends from.</ToolTip>
    <Visibility>Expert</Visibility>
    <pValue>GevSCSPReg</pValue>
  </Integer>
  <MaskedIntReg Name="GevSCSPReg">
    <Visibility>Invisible</Visibility>
    <Address>0x0D1C</Address>
    <Length>4</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <LSB>31</LSB>
    <MSB>16</MSB>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </MaskedIntReg>
)";

// The camera's identity strings sit in its GenCP bootstrap; here they move to the GigE Vision
// bootstrap fields of the same meaning.
struct Relocation {
    std::string_view node;
    uint32_t address;
    uint32_t length;
};
constexpr Relocation kRelocations[] = {
    {"DeviceVendorName", 0x0048, 32},   {"DeviceModelName", 0x0068, 32},
    {"DeviceVersion", 0x0088, 32},      {"DeviceManufacturerInfo", 0x00A8, 48},
    {"DeviceSerialNumber", 0x00D8, 16}, {"DeviceUserID", 0x00E8, 16},
};

std::string Hex4(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

// Replaces the text of element `tag` inside the node that starts at `nodeStart`.
void ReplaceElement(std::string& xml, size_t nodeStart, std::string_view tag,
                    const std::string& value) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const size_t end = xml.find("</StringReg>", nodeStart);
    const size_t a = xml.find(open, nodeStart);
    if (a == std::string::npos || a > end) throw std::logic_error("no " + open + " to move");
    const size_t b = xml.find(close, a);
    xml.replace(a + open.size(), b - a - open.size(), value);
}

std::string Build() {
    std::string xml(sim::Camera::Description());
    for (const Relocation& r : kRelocations) {
        const std::string start = "<StringReg Name=\"" + std::string(r.node) + "\">";
        const size_t at = xml.find(start);
        if (at == std::string::npos) throw std::logic_error("no node " + std::string(r.node));
        ReplaceElement(xml, at, "Address", Hex4(r.address));
        ReplaceElement(xml, at, "Length", std::to_string(r.length));
    }
    const std::string tip = "ToolTip=\"Simulated USB3 camera\"";
    if (size_t at = xml.find(tip); at != std::string::npos)
        xml.replace(at, tip.size(), "ToolTip=\"Simulated GigE Vision camera\"");
    // The transport category joins the root's features.
    const size_t root = xml.find("<Category Name=\"Root\">");
    const size_t rootEnd = xml.find("  </Category>", root);
    if (root == std::string::npos || rootEnd == std::string::npos)
        throw std::logic_error("no root category");
    xml.insert(rootEnd, "    <pFeature>TransportLayerControl</pFeature>\n");
    const size_t port = xml.find("  <Port Name=\"Device\">");
    if (port == std::string::npos) throw std::logic_error("no device port");
    xml.insert(port, kTransportNodes);
    return xml;
}

std::vector<uint8_t> Zip(bool corrupt) {
    const std::string& xml = GigeDescription();
    std::vector<uint8_t> zip =
        sim::ZipSingleFile(std::string(kDescriptionName) + ".xml",
                           std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
    if (corrupt && zip.size() > 200) {
        // Damage the compressed stream behind the local header; the directory stays readable.
        for (size_t i = 60; i < zip.size() / 2; i += 7)
            zip[i] ^= 0x5A;
    }
    return zip;
}

} // namespace

// Never destroyed: cameras kept for the process still serve hosts while statics go away at exit.
const std::string& GigeDescription() {
    static const auto* xml = new std::string(Build());
    return *xml;
}

const std::vector<uint8_t>& GigeDescriptionZip(bool corrupt) {
    static const auto* good = new std::vector<uint8_t>(Zip(false));
    static const auto* bad = new std::vector<uint8_t>(Zip(true));
    return corrupt ? *bad : *good;
}

} // namespace gev::emu
