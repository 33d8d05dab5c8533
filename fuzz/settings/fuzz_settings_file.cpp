// Camera settings files from hostile bytes: parsed, then applied to a node map with a selector,
// an integer with a limit, a float, a boolean and a string.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/device/settings.h"
#include "genicam/genapi.h"
#include "genicam/memoryport.h"
#include "genicam/nodemapref.h"

namespace {

constexpr const char* kDescription = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="F" VendorName="F"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
<Category Name="Root"><pFeature>GainSelector</pFeature><pFeature>Gain</pFeature>
  <pFeature>Limit</pFeature><pFeature>Name</pFeature><pFeature>Scale</pFeature>
  <pFeature>On</pFeature></Category>
<Enumeration Name="GainSelector"><EnumEntry Name="All"><Value>0</Value></EnumEntry>
  <EnumEntry Name="Red"><Value>1</Value></EnumEntry><pValue>SelReg</pValue>
  <pSelected>Gain</pSelected></Enumeration>
<IntReg Name="SelReg"><Address>0x0</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="Gain"><pValue>GainReg</pValue><Min>0</Min><pMax>Limit</pMax></Integer>
<IntReg Name="GainReg"><Address>0x100</Address><pIndex Offset="4">SelReg</pIndex>
  <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="Limit"><pValue>LimitReg</pValue><Min>0</Min><Max>100000</Max></Integer>
<IntReg Name="LimitReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>
<StringReg Name="Name"><Address>0x200</Address><Length>32</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort></StringReg>
<FloatReg Name="Scale"><Address>0x300</Address><Length>8</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>LittleEndian</Endianess></FloatReg>
<Boolean Name="On"><pValue>LimitReg</pValue></Boolean>
<Port Name="Device"/>
</RegisterDescription>
)";

// Writes as the device does: the value form of SetPropertyInfo, errors as statuses.
int Write(genicam::INode& node, const void* value, size_t* size) {
    try {
        switch (node.GetPrincipalInterfaceType()) {
        case genicam::intfIFloat:
            dynamic_cast<genicam::IFloat&>(node).SetValue(*static_cast<const double*>(value));
            return 0;
        case genicam::intfIString:
            dynamic_cast<genicam::IString&>(node).SetValue(
                std::string(static_cast<const char*>(value), *size));
            return 0;
        case genicam::intfIBoolean:
            dynamic_cast<genicam::IBoolean&>(node).SetValue(*static_cast<const int64_t*>(value));
            return 0;
        case genicam::intfIEnumeration: {
            auto& e = dynamic_cast<genicam::IEnumeration&>(node);
            const auto p = static_cast<size_t>(*static_cast<const int64_t*>(value));
            if (p >= e.GetEntries().size()) return GC_ERR_INVALID_PARAMETER;
            e.SetIntValue(e.GetEntries()[p]->GetValue());
            return 0;
        }
        default:
            dynamic_cast<genicam::IInteger&>(node).SetValue(*static_cast<const int64_t*>(value));
            return 0;
        }
    } catch (const std::exception&) {
        return GC_ERR_INVALID_VALUE;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace settings = tarsel::settings;
    settings::ParsedFile file;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (settings::Parse(text, &file) != 0) return 0;
    static genicam::MemoryPort port;
    static genicam::NodeMapRef map = [] {
        genicam::NodeMapRef m;
        m.LoadFromXml(kDescription);
        m.Connect(&port);
        return m;
    }();
    settings::Target target;
    target.find = [](const std::string& name) { return map.GetNode(name); };
    target.write = Write;
    settings::Apply(file, target, "F");
    return 0;
}
