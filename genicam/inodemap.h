#pragma once

#include "genicam/inode.h"
#include "genicam/port.h"

#include <mutex>
#include <string>

namespace genicam {

// One re-entrant lock per node map. Every node operation takes it; the device model may take it
// too (for example to read several features consistently). It is re-entrant because callbacks
// run inside it and may read nodes of the same map.
using NodeMapLock = std::recursive_mutex;

class INodeMap {
public:
    virtual ~INodeMap() = default;
    // Constant-time lookup by node name; nullptr when there is no such node.
    virtual INode* GetNode(const std::string& name) const = 0;
    // Every node in description order.
    virtual const NodeList& GetNodes() const = 0;
    // Connects `port` to the Port node `portName`; an empty name means the port "Device", or the
    // first Port node when there is none of that name. False when no such Port node exists.
    virtual bool Connect(IPort* port, const std::string& portName = {}) = 0;
    // Counts elapsed time down on every node with a PollingTime; a node whose time is due is
    // invalidated (with its dependents) and its callbacks fire.
    virtual void Poll(int64_t elapsedMs) = 0;
    // Drops every cached value.
    virtual void InvalidateNodes() = 0;
    virtual NodeMapLock& GetLock() const = 0;
    virtual const std::string& GetDeviceName() const = 0;
};

} // namespace genicam
