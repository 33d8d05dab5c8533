// INode: what every node of a node map offers. Reach the typed interfaces (IInteger, IFloat, ...)
// with dynamic_cast from INode*; the typed interfaces derive from INode, so the reverse works
// directly.
#pragma once

#include "genicam/types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace genicam {

class INode;
class INodeMap;

// Callbacks of the post-inside-lock kind: they run on the thread that caused the change (a
// write, an invalidation, Poll), after the change and while the node-map lock is held. Keep
// them short and never wait in them for another thread that uses the same node map.
using NodeCallback = std::function<void(INode* node)>;
using CallbackHandle = std::intptr_t; // 0 is never a valid handle

using NodeList = std::vector<INode*>;

class INode {
public:
    virtual ~INode() = default;

    virtual const std::string& GetName() const = 0;
    virtual const std::string& GetNameSpace() const = 0;   // "Standard" or "Custom"
    virtual const std::string& GetDisplayName() const = 0; // the name when none is given
    virtual const std::string& GetToolTip() const = 0;
    virtual const std::string& GetDescription() const = 0;
    virtual EVisibility GetVisibility() const = 0;
    // Combines the imposed mode, the port, pIsImplemented, pIsAvailable and pIsLocked. Never
    // throws: a node whose availability cannot be evaluated reports NA.
    virtual EAccessMode GetAccessMode() const = 0;
    virtual EInterfaceType GetPrincipalInterfaceType() const = 0;
    // The reading children: the nodes this node reads its value from, in description order
    // (pValue first where there is one).
    virtual const NodeList& GetChildren() const = 0;
    // The nodes that read from this node (reverse of GetChildren).
    virtual const NodeList& GetParents() const = 0;
    // PollingTime in ms; -1 when the node is not polled.
    virtual int64_t GetPollingTime() const = 0;
    virtual ECachingMode GetCachingMode() const = 0;
    virtual bool IsStreamable() const = 0;
    virtual INodeMap* GetNodeMap() const = 0;

    // Drops this node's cached value and that of every node depending on it; fires callbacks.
    virtual void InvalidateNode() = 0;

    virtual CallbackHandle RegisterCallback(NodeCallback callback) = 0;
    // False when the handle is not registered on this node.
    virtual bool DeregisterCallback(CallbackHandle handle) = 0;
};

inline bool IsImplemented(EAccessMode m) {
    return m != NI;
}
inline bool IsAvailable(EAccessMode m) {
    return m != NI && m != NA;
}
inline bool IsReadable(EAccessMode m) {
    return m == RO || m == RW;
}
inline bool IsWritable(EAccessMode m) {
    return m == WO || m == RW;
}
inline bool IsImplemented(const INode* n) {
    return n && IsImplemented(n->GetAccessMode());
}
inline bool IsAvailable(const INode* n) {
    return n && IsAvailable(n->GetAccessMode());
}
inline bool IsReadable(const INode* n) {
    return n && IsReadable(n->GetAccessMode());
}
inline bool IsWritable(const INode* n) {
    return n && IsWritable(n->GetAccessMode());
}

// GenApi-style free functions.
inline CallbackHandle Register(INode* node, NodeCallback callback) {
    return node->RegisterCallback(std::move(callback));
}
inline bool Deregister(INode* node, CallbackHandle handle) {
    return node->DeregisterCallback(handle);
}

} // namespace genicam
