// force_ip.h - the checks on the addresses the Force IP dialog sends, and its failure texts.
#ifndef VYN_CONNECTION_FORCE_IP_H
#define VYN_CONNECTION_FORCE_IP_H

#include <QString>

#include <cstdint>
#include <optional>

namespace vyn::force_ip {

// "a.b.c.d": four decimal parts of 0 to 255 without leading zeros (which some parsers read
// as octal); the address in host order, or nullopt.
std::optional<uint32_t> parseAddress(const QString& text);

// Contiguous ones from the top bit, at least one.
bool isSubnetMask(uint32_t mask);

// Why the three texts (already trimmed) cannot be sent, naming the first field that is wrong;
// empty when they can. The gateway may be empty or 0.0.0.0 (none).
QString problem(const QString& ip, const QString& subnet, const QString& gateway);

// What the user is told when DeviceForceIp returns `status` (not 0).
QString failureText(int status);

} // namespace vyn::force_ip

#endif
