#include "connection/force_ip.h"

#include <tarsel.h>

#include <QStringList>

namespace vyn::force_ip {

namespace {

// The network and broadcast addresses of a subnet with room for hosts are no host's.
bool isNetworkOrBroadcast(uint32_t address, uint32_t mask) {
    const uint32_t host = address & ~mask;
    return ~mask > 1 && (host == 0 || host == ~mask);
}

} // namespace

std::optional<uint32_t> parseAddress(const QString& text) {
    const QStringList parts = text.split('.');
    if (parts.size() != 4) return std::nullopt;
    uint32_t address = 0;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3) return std::nullopt;
        if (part.size() > 1 && part[0] == '0') return std::nullopt;
        uint32_t value = 0;
        for (const QChar c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<uint32_t>(c.unicode() - '0');
        }
        if (value > 255) return std::nullopt;
        address = (address << 8) | value;
    }
    return address;
}

bool isSubnetMask(uint32_t mask) {
    // Ones from the top: the complement plus one is a power of two (or the carry out of 32).
    const uint32_t rest = ~mask;
    return mask != 0 && (rest & (rest + 1)) == 0;
}

QString problem(const QString& ip, const QString& subnet, const QString& gateway) {
    if (ip.isEmpty()) return "IP: enter the camera's new address, such as 192.168.1.20.";
    const std::optional<uint32_t> address = parseAddress(ip);
    if (!address) return "IP: not an address such as 192.168.1.20.";
    const uint32_t first = *address >> 24;
    if (first == 0 || first >= 224) return "IP: not a host address.";
    if (subnet.isEmpty()) return "Subnet: enter the mask, such as 255.255.255.0.";
    const std::optional<uint32_t> mask = parseAddress(subnet);
    if (!mask || !isSubnetMask(*mask)) return "Subnet: not a mask such as 255.255.255.0.";
    if (isNetworkOrBroadcast(*address, *mask))
        return "IP: the network or broadcast address of its subnet.";
    if (gateway.isEmpty()) return {};
    const std::optional<uint32_t> router = parseAddress(gateway);
    if (!router) return "Gateway: not an address such as 192.168.1.1 (it may be left empty).";
    if (*router == 0) return {};
    if ((*router & *mask) != (*address & *mask)) return "Gateway: outside the subnet of IP.";
    if (*router == *address) return "Gateway: the camera's own IP.";
    if (isNetworkOrBroadcast(*router, *mask))
        return "Gateway: the network or broadcast address of the subnet.";
    return {};
}

QString failureText(int status) {
    switch (status) {
    case GC_ERR_TIMEOUT:
        return "The camera did not answer the Force IP command. Check that it is connected and "
               "powered, then try again.";
    case GC_ERR_INVALID_PARAMETER:
        return "The camera library could not read one of the addresses. Check IP, Subnet and "
               "Gateway.";
    case GC_ERR_NOT_IMPLEMENTED:
        return "This device does not take Force IP: it is not a GigE Vision camera.";
    case GC_ERR_INVALID_INDEX:
        return "The camera is no longer in the device list.";
    default:
        return QString("Force IP failed (status %1).").arg(status);
    }
}

} // namespace vyn::force_ip
