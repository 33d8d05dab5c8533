// Discovery and FORCEIP: a broadcast on every interface that can broadcast, a unicast to the
// loopback address and to the in-process emulated cameras, and the answers collected into the
// table the C calls hand out.
#include "sdk/gev/discovery.h"
#include "sdk/gev/emulated.h"
#include "sdk/gev/protocol.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace gev {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kLoopback = 0x7F000001;     // 127.0.0.1
constexpr uint32_t kLoopbackMask = 0xFF000000; // 255.0.0.0
constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFF;
// FORCEIP: tries and how long each waits for the acknowledge.
constexpr int kForceIpAttempts = 3;
constexpr std::chrono::milliseconds kForceIpWait{500};
constexpr const char kNeedsForceIp[] = " (needs Force IP)";

// Request ids of discovery and FORCEIP, shared by every call of the process; never 0.
uint16_t NextRequestId() {
    static std::atomic<uint16_t> id{0};
    uint16_t next = ++id;
    while (next == 0)
        next = ++id;
    return next;
}

sockaddr_in SocketAddress(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

std::string Dotted(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF);
    return text;
}

// A UDP socket, closed with its owner.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A socket bound to `address`:`port`; with `broadcast`, allowed to send broadcasts. Address
// reuse lets a second socket take the same port on the broadcast address.
Socket Bind(uint32_t address, uint16_t port, bool broadcast) {
    Socket s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s) return s;
    const int on = 1;
    if (broadcast && (setsockopt(s.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
                      setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0))
        return Socket();
    const sockaddr_in a = SocketAddress(address, port);
    if (bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return Socket();
    return s;
}

uint16_t LocalPort(const Socket& s) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    if (getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &size) != 0) return 0;
    return ntohs(a.sin_port);
}

void SendTo(const Socket& s, const std::vector<uint8_t>& packet, uint32_t address, uint16_t port) {
    const sockaddr_in to = SocketAddress(address, port);
    // A failed send only means no answer from there.
    (void)sendto(s.fd(), packet.data(), packet.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Where a host interface sends from and listens. Devices outside the interface's subnet may
// answer by broadcast to our port, which a socket bound to the interface address never sees:
// a second socket on the broadcast address and the same port hears those.
struct Listener {
    Interface iface;
    Socket unicast;
    Socket broadcast; // none on loopback
};

bool OpenListener(const Interface& iface, Listener& out) {
    out.iface = iface;
    out.unicast = Bind(iface.address, 0, !iface.loopback);
    if (!out.unicast) return false;
    if (!iface.loopback) out.broadcast = Bind(kLimitedBroadcast, LocalPort(out.unicast), true);
    return true;
}

// One datagram from any listener within `deadline`: which listener, its bytes, where from.
struct Datagram {
    size_t listener = 0;
    std::vector<uint8_t> bytes;
    uint32_t from = 0;
    uint16_t fromPort = 0;
};

bool ReceiveAny(const std::vector<Listener>& listeners, Clock::time_point deadline, Datagram& out) {
    std::vector<pollfd> fds;
    std::vector<size_t> owner;
    for (size_t i = 0; i < listeners.size(); ++i)
        for (const Socket* s : {&listeners[i].unicast, &listeners[i].broadcast})
            if (*s) {
                fds.push_back({s->fd(), POLLIN, 0});
                owner.push_back(i);
            }
    if (fds.empty()) return false;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            out.bytes.resize(2048);
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = recvfrom(fds[i].fd, out.bytes.data(), out.bytes.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &size);
            if (n < 0) continue;
            out.bytes.resize(static_cast<size_t>(n));
            out.listener = owner[i];
            out.from = ntohl(from.sin_addr.s_addr);
            out.fromPort = ntohs(from.sin_port);
            return true;
        }
    }
}

void CopyText(char* field, size_t size, std::string_view text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

std::string Trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// "<model> <serial>", cut to the field; a device outside the interface's subnet keeps the note
// whole and loses the end of its name instead.
std::string DisplayName(const proto::DiscoveryInfo& info, bool outside, std::string_view mac) {
    std::string name = Trimmed(Trimmed(info.model) + " " + Trimmed(info.serial));
    if (name.empty()) name = std::string(mac);
    constexpr size_t kField = sizeof(GEV_DEVICE_ENTRY::name) - 1;
    if (!outside) return name.substr(0, kField);
    constexpr size_t kNote = sizeof kNeedsForceIp - 1;
    return Trimmed(name.substr(0, kField - kNote)) + kNeedsForceIp;
}

GEV_DEVICE_ENTRY MakeEntry(const proto::DiscoveryInfo& info, const Interface& iface, uint32_t from,
                           uint16_t fromPort, bool emulated) {
    GEV_DEVICE_ENTRY e{};
    e.ipAddress = info.ip ? info.ip : from;
    e.subnetMask = info.subnet;
    e.gateway = info.gateway;
    std::memcpy(e.mac, info.mac, sizeof e.mac);
    e.specMajor = info.specMajor;
    e.specMinor = info.specMinor;
    e.gvcpPort = fromPort;
    e.deviceMode = info.deviceMode;
    e.ipConfig = info.ipConfigCurrent;
    const bool outside = (e.ipAddress & iface.mask) != (iface.address & iface.mask);
    e.flags = (outside ? GEV_ENTRY_OUTSIDE_SUBNET : 0u) | (emulated ? GEV_ENTRY_EMULATED : 0u);
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", info.mac[0], info.mac[1],
                  info.mac[2], info.mac[3], info.mac[4], info.mac[5]);
    CopyText(e.macText, sizeof e.macText, mac);
    CopyText(e.name, sizeof e.name, DisplayName(info, outside, mac));
    e.hostAddress = iface.address;
    e.hostMask = iface.mask;
    e.hostIndex = iface.index;
    std::string endpoint = Dotted(from);
    if (fromPort != proto::kGvcpPort) endpoint += ":" + std::to_string(fromPort);
    CopyText(e.endpoint, sizeof e.endpoint, endpoint);
    CopyText(e.interfaceName, sizeof e.interfaceName, iface.name);
    CopyText(e.manufacturer, sizeof e.manufacturer, info.manufacturer);
    CopyText(e.model, sizeof e.model, info.model);
    CopyText(e.version, sizeof e.version, info.version);
    CopyText(e.manufacturerInfo, sizeof e.manufacturerInfo, info.manufacturerInfo);
    CopyText(e.serialNumber, sizeof e.serialNumber, info.serial);
    CopyText(e.userName, sizeof e.userName, info.userName);
    return e;
}

std::set<std::string> InterfaceLimit(bool& limited) {
    std::set<std::string> names;
    limited = false;
    const char* text = std::getenv("TARSEL_GEV_INTERFACES");
    if (!text) return names;
    std::string current;
    for (const char* p = text;; ++p) {
        if (*p == 0 || *p == ',' || *p == ' ' || *p == '\t') {
            if (!current.empty()) names.insert(current);
            current.clear();
            if (*p == 0) break;
        } else {
            current += *p;
        }
    }
    limited = !names.empty();
    return names;
}

// The loopback interface as the answers of the loopback socket are described, also when the
// interface limit leaves it out (the in-process emulated cameras are always asked).
Interface LoopbackInterface(const std::vector<Interface>& all) {
    for (const Interface& i : all)
        if (i.loopback && i.address == kLoopback) return i;
    Interface lo;
    lo.name = "lo";
    lo.address = kLoopback;
    lo.mask = kLoopbackMask;
    lo.index = if_nametoindex("lo");
    lo.loopback = true;
    return lo;
}

std::vector<Interface> AllInterfaces() {
    std::vector<Interface> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
        Interface i;
        i.name = a->ifa_name;
        i.address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        if (a->ifa_netmask)
            i.mask = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        if ((a->ifa_flags & IFF_BROADCAST) && a->ifa_broadaddr)
            i.broadcast =
                ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr);
        i.index = if_nametoindex(a->ifa_name);
        out.push_back(std::move(i));
    }
    freeifaddrs(list);
    return out;
}

std::vector<uint16_t> EmulatedPorts() {
    std::vector<uint16_t> ports;
    for (const auto& camera : emu::Devices())
        if (camera && camera->Running()) ports.push_back(camera->Port());
    return ports;
}

// The sockets of one discovery or FORCEIP: a listener per interface that can broadcast, and
// the loopback listener when loopback is included or emulated cameras are to be asked.
struct Plan {
    std::vector<Listener> listeners;
    int loopback = -1; // index of the loopback listener
    bool askLoopbackPort = false;
    std::vector<uint16_t> emulatedPorts;
};

Plan MakePlan(const std::vector<Interface>& chosen, const std::vector<Interface>& all) {
    Plan plan;
    for (const Interface& i : chosen) {
        if (i.loopback) {
            plan.askLoopbackPort = true;
            continue;
        }
        if (!i.broadcast) continue;
        Listener l;
        if (OpenListener(i, l)) plan.listeners.push_back(std::move(l));
    }
    plan.emulatedPorts = EmulatedPorts();
    if (plan.askLoopbackPort || !plan.emulatedPorts.empty()) {
        Listener l;
        if (OpenListener(LoopbackInterface(all), l)) {
            plan.loopback = static_cast<int>(plan.listeners.size());
            plan.listeners.push_back(std::move(l));
        }
    }
    return plan;
}

void SendAll(const Plan& plan, const std::vector<uint8_t>& packet) {
    for (size_t i = 0; i < plan.listeners.size(); ++i) {
        const Listener& l = plan.listeners[i];
        if (static_cast<int>(i) != plan.loopback) {
            // Bound to the interface's address, the limited broadcast leaves through it.
            SendTo(l.unicast, packet, kLimitedBroadcast, proto::kGvcpPort);
            continue;
        }
        if (plan.askLoopbackPort) SendTo(l.unicast, packet, kLoopback, proto::kGvcpPort);
        for (uint16_t port : plan.emulatedPorts)
            SendTo(l.unicast, packet, kLoopback, port);
    }
}

} // namespace

std::vector<Interface> DiscoveryInterfaces() {
    bool limited = false;
    const std::set<std::string> names = InterfaceLimit(limited);
    std::vector<Interface> out;
    for (Interface& i : AllInterfaces())
        if (!limited || names.count(i.name)) out.push_back(std::move(i));
    return out;
}

GEV_STATUS Discover(GEV_DEVICE_TABLE& table, uint32_t timeoutMs, uint32_t passes) {
    const Plan plan = MakePlan(DiscoveryInterfaces(), AllInterfaces());
    std::vector<GEV_DEVICE_ENTRY> found;
    std::set<std::string> seen; // MAC and endpoint
    for (uint32_t pass = 0; pass < std::max<uint32_t>(passes, 1); ++pass) {
        const uint16_t id = NextRequestId();
        SendAll(plan, proto::EncodeDiscovery(id, true));
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        Datagram d;
        while (ReceiveAny(plan.listeners, deadline, d)) {
            const auto ack = proto::DecodeAck(d.bytes);
            if (!ack || ack->header.answer != proto::kDiscoveryAck || ack->header.ackId != id ||
                ack->header.status != GEV_STATUS_SUCCESS)
                continue;
            const auto info = proto::DecodeDiscoveryAck(ack->payload);
            if (!info) continue;
            const bool viaLoopback = static_cast<int>(d.listener) == plan.loopback;
            const bool emulated =
                viaLoopback &&
                std::count(plan.emulatedPorts.begin(), plan.emulatedPorts.end(), d.fromPort) > 0;
            GEV_DEVICE_ENTRY e =
                MakeEntry(*info, plan.listeners[d.listener].iface, d.from, d.fromPort, emulated);
            if (!seen.insert(std::string(e.macText) + " " + e.endpoint).second) continue;
            if (found.size() < GEV_MAX_DEVICES) found.push_back(e);
        }
    }
    // Ordered by where they answer, so the device numbers do not follow arrival order.
    std::sort(found.begin(), found.end(), [](const GEV_DEVICE_ENTRY& a, const GEV_DEVICE_ENTRY& b) {
        const uint64_t ka =
            (uint64_t{a.hostIndex} << 48) | (uint64_t{a.ipAddress} << 16) | a.gvcpPort;
        const uint64_t kb =
            (uint64_t{b.hostIndex} << 48) | (uint64_t{b.ipAddress} << 16) | b.gvcpPort;
        return ka < kb;
    });
    std::memset(&table, 0, sizeof table);
    table.count = static_cast<uint8_t>(found.size());
    std::copy(found.begin(), found.end(), table.entries);
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS ForceIp(const uint8_t mac[6], uint32_t hostAddress, uint32_t ipAddress,
                   uint32_t subnetMask, uint32_t gateway) {
    if (!mac) return GEV_STATUS_INVALID_ARGUMENT;
    const std::vector<Interface> all = AllInterfaces();
    std::vector<Interface> chosen;
    if ((hostAddress & kLoopbackMask) == (kLoopback & kLoopbackMask)) {
        // The loopback network, where discovery always asks the emulated cameras.
        chosen.push_back(LoopbackInterface(all));
    } else {
        for (const Interface& i : DiscoveryInterfaces())
            if (i.address == hostAddress && i.broadcast) chosen.push_back(i);
    }
    if (chosen.empty()) return GEV_STATUS_INVALID_ARGUMENT; // no interface (that may be used)
    chosen.resize(1);
    const Plan plan = MakePlan(chosen, all);
    if (plan.listeners.empty()) return GEV_STATUS_SOCKET_ERROR;
    const uint16_t id = NextRequestId();
    const auto packet = proto::EncodeForceIp(id, mac, ipAddress, subnetMask, gateway);
    for (int attempt = 0; attempt < kForceIpAttempts; ++attempt) {
        SendAll(plan, packet);
        const auto deadline = Clock::now() + kForceIpWait;
        Datagram d;
        while (ReceiveAny(plan.listeners, deadline, d)) {
            const auto ack = proto::DecodeAck(d.bytes);
            if (!ack || ack->header.answer != proto::kForceIpAck || ack->header.ackId != id)
                continue;
            return ack->header.status;
        }
    }
    return GEV_STATUS_NOT_FOUND;
}

} // namespace gev
