#pragma once

#include "genicam/inodemap.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace genicam {

// Owner of one node map, in the manner of GenApi's CNodeMapRef: empty until a description is
// loaded; every call on an empty reference raises AccessException "Feature not present
// (reference not valid)". Not copyable; destroying it (or Destroy()) frees the map and all nodes.
class NodeMapRef {
public:
    explicit NodeMapRef(std::string deviceName = "Device");
    ~NodeMapRef();
    NodeMapRef(NodeMapRef&&) noexcept;
    NodeMapRef& operator=(NodeMapRef&&) noexcept;
    NodeMapRef(const NodeMapRef&) = delete;
    NodeMapRef& operator=(const NodeMapRef&) = delete;

    // Builds the map from a plain XML description. Raises LogicalErrorException "Node map
    // already created" when the reference already holds a map, and a GenericException with the
    // cause (malformed XML, dangling reference, bad formula, ...) when the text is unusable; the
    // reference stays empty then.
    void LoadFromXml(std::string_view xml);
    // Same for a zipped description (the first .xml entry of the archive is used).
    void LoadFromZip(std::string_view zipBytes);
    // Plain or zipped, told apart by the zip signature.
    void Load(std::string_view bytes);

    bool IsValid() const noexcept { return map_ != nullptr; }
    INodeMap* GetNodeMap() const; // raises on an empty reference
    const std::string& GetDeviceName() const noexcept { return deviceName_; }

    INode* GetNode(const std::string& name) const; // nullptr when absent
    bool Connect(IPort* port, const std::string& portName = {});
    void Poll(int64_t elapsedMs);
    NodeMapLock& GetLock() const;
    void Destroy() noexcept;

    // Typed lookup: nullptr when the node is absent or lacks interface T.
    template <class T> T* Get(const std::string& name) const {
        return dynamic_cast<T*>(GetNode(name));
    }

private:
    std::string deviceName_;
    std::unique_ptr<INodeMap> map_;
};

} // namespace genicam
