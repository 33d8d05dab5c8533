/*
 * Forwards register transfers and access queries to the attached IPort. Without one, access is NA
 * and transfers throw AccessException. The port is not owned here, so it must outlive its use by
 * this node.
 */
#include "genicam/nodes/port.h"

#include "genicam/xmlreader.h"

namespace genicam {

PortNode::PortNode(NodeMap& map, std::string_view name, std::string_view nameSpace)
    : Node(map, name, nameSpace) {}

EAccessMode PortNode::BaseAccess() {
    if (!port_) return NA;
    try {
        return port_->GetAccessMode();
    } catch (const std::exception&) {
        // A port that cannot report its mode counts as not available, so an access query does not
        // fail with the port's std::exception.
        return NA;
    }
}

bool PortNode::Configure(const XmlProperty& p, Builder& b) {
    // ChunkID, SwapEndianess, CacheChunkData: chunk ports are connected by their user.
    if (p.tag == "ChunkID" || p.tag == "SwapEndianess" || p.tag == "CacheChunkData") return true;
    return Node::Configure(p, b);
}

void PortNode::Read(void* buffer, int64_t address, int64_t length) {
    if (!port_) Fail<AccessException>("port is not connected");
    try {
        // The GenericException handler comes first so that such errors keep their own type and
        // text; other std::exception errors are wrapped with their message.
        port_->Read(buffer, address, length);
    } catch (const GenericException&) {
        throw;
    } catch (const std::exception& e) {
        Fail<RuntimeException>(std::string("read failed: ") + e.what());
    }
}

void PortNode::Write(const void* buffer, int64_t address, int64_t length) {
    if (!port_) Fail<AccessException>("port is not connected");
    try {
        port_->Write(buffer, address, length);
    } catch (const GenericException&) {
        throw;
    } catch (const std::exception& e) {
        Fail<RuntimeException>(std::string("write failed: ") + e.what());
    }
}

} // namespace genicam
