/*
 * Holds at most one node map and forwards calls to it, raising AccessException while there is
 * none. A load is refused when a map exists, and map_ is assigned only after NodeMap::Build
 * returns, so a failed load can be tried again. Destroy empties the reference for another load,
 * but node pointers and the lock obtained earlier must not be used afterwards.
 */
#include "genicam/nodemapref.h"

#include "genicam/exceptions.h"
#include "genicam/nodemap.h"
#include "genicam/unzip.h"

namespace genicam {
namespace {

[[noreturn]] void notValid() {
    Throw<AccessException>("Feature not present (reference not valid)");
}

} // namespace

NodeMapRef::NodeMapRef(std::string deviceName) : deviceName_(std::move(deviceName)) {}
NodeMapRef::~NodeMapRef() = default;
NodeMapRef::NodeMapRef(NodeMapRef&&) noexcept = default;
NodeMapRef& NodeMapRef::operator=(NodeMapRef&&) noexcept = default;

void NodeMapRef::LoadFromXml(std::string_view xml) {
    if (map_) Throw<LogicalErrorException>("Node map already created");
    map_ = NodeMap::Build(deviceName_, xml);
}

void NodeMapRef::LoadFromZip(std::string_view zipBytes) {
    if (map_) Throw<LogicalErrorException>("Node map already created");
    // The unpacked text must outlive the Build call, which receives only a view of it.
    const std::string xml = UnzipFirstXml(zipBytes);
    map_ = NodeMap::Build(deviceName_, xml);
}

void NodeMapRef::Load(std::string_view bytes) {
    if (LooksLikeZip(bytes))
        LoadFromZip(bytes);
    else
        LoadFromXml(bytes);
}

INodeMap* NodeMapRef::GetNodeMap() const {
    if (!map_) notValid();
    return map_.get();
}

INode* NodeMapRef::GetNode(const std::string& name) const {
    if (!map_) notValid();
    return map_->GetNode(name);
}

bool NodeMapRef::Connect(IPort* port, const std::string& portName) {
    if (!map_) notValid();
    return map_->Connect(port, portName);
}

void NodeMapRef::Poll(int64_t elapsedMs) {
    if (!map_) notValid();
    map_->Poll(elapsedMs);
}

NodeMapLock& NodeMapRef::GetLock() const {
    if (!map_) notValid();
    return map_->GetLock();
}

void NodeMapRef::Destroy() noexcept {
    map_.reset();
}

} // namespace genicam
