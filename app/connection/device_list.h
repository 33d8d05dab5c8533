// device_list.h - device names of the library's device list, and the selected index.
#ifndef VYN_CONNECTION_DEVICE_LIST_H
#define VYN_CONNECTION_DEVICE_LIST_H

#include "connection/tarsel_api.h"

#include <string>
#include <string_view>
#include <vector>

namespace vyn {

// The name of device-list entry `index` (the key DeviceOpen takes); empty when unreadable.
std::string deviceName(TarselApi& api, int index);

// EnumDevices, then every entry's name in discovery order.
std::vector<std::string> enumerateDeviceNames(TarselApi& api);

// Entry `index`'s PortClass (TARSEL_PORT_*); 0 when unreadable.
int devicePortClass(TarselApi& api, int index);

// The library ends the name of a GigE camera that lies outside the subnet of every network
// interface with this note (before the plug-in's ";<index>" key). Such a camera cannot be opened
// until Force IP gives it an address in one of them.
inline constexpr std::string_view kNeedsForceIpNote = " (needs Force IP)";
bool needsForceIp(std::string_view name);

// The device the user chose in the selector; read once by the feature pane when it opens the
// device. -1 until the selector has accepted a choice.
int selectedDeviceIndex();
void setSelectedDeviceIndex(int index);

} // namespace vyn

#endif
