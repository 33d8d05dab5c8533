#include "genicam/nodemap.h"

#include "genicam/builder.h"
#include "genicam/exceptions.h"
#include "genicam/node.h"
#include "genicam/nodes/port.h"
#include "genicam/xmlreader.h"

#include <algorithm>
#include <functional>

namespace genicam {

NodeMap::NodeMap(std::string deviceName) : deviceName_(std::move(deviceName)) {}

NodeMap::~NodeMap() = default;

std::unique_ptr<NodeMap> NodeMap::Build(std::string deviceName, std::string_view xml) {
    XmlDescription description;
    description.Parse(xml);
    auto map = std::make_unique<NodeMap>(std::move(deviceName));
    Builder builder(*map);
    builder.Build(description);
    return map;
}

INode* NodeMap::GetNode(const std::string& name) const {
    return Find(name);
}

Node* NodeMap::Find(std::string_view name) const {
    if (byName_.empty()) return nullptr;
    const size_t mask = byName_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(name)&mask;; i = (i + 1) & mask) {
        Node* n = byName_[i];
        if (!n) return nullptr;
        if (n->GetName() == name) return n;
    }
}

void NodeMap::Index(Node* node) {
    if (2 * (named_ + 1) > byName_.size()) {
        std::vector<Node*> old(std::max<size_t>(64, byName_.size() * 2), nullptr);
        old.swap(byName_);
        named_ = 0;
        for (Node* n : old) {
            if (n) Index(n);
        }
    }
    const size_t mask = byName_.size() - 1;
    size_t i = std::hash<std::string_view>{}(node->GetName()) & mask;
    while (byName_[i])
        i = (i + 1) & mask;
    byName_[i] = node;
    ++named_;
}

void NodeMap::Add(std::unique_ptr<Node> node, bool registerName) {
    Node* n = node.get();
    nodes_.push_back(std::move(node));
    if (registerName) {
        Index(n);
        nodeList_.push_back(n);
    }
}

void NodeMap::Compact() {
    nodes_.shrink_to_fit();
    nodeList_.shrink_to_fit();
    polled_.shrink_to_fit();
}

bool NodeMap::Connect(IPort* port, const std::string& portName) {
    Operation op(*this);
    PortNode* target = nullptr;
    if (portName.empty()) {
        for (PortNode* p : ports_) {
            if (p->GetName() == "Device") target = p;
        }
        if (!target && !ports_.empty()) target = ports_.front();
    } else {
        target = dynamic_cast<PortNode*>(Find(portName));
    }
    if (!target) return false;
    target->Attach(port);
    InvalidateNodes();
    return true;
}

void NodeMap::Poll(int64_t elapsedMs) {
    Operation op(*this);
    for (Node* n : polled_) {
        n->pollRemaining -= elapsedMs;
        if (n->pollRemaining <= 0) {
            n->pollRemaining = n->GetPollingTime();
            Changed(n, true);
        }
    }
}

void NodeMap::InvalidateNodes() {
    Operation op(*this);
    for (auto& n : nodes_)
        n->InvalidateCache();
}

void NodeMap::Changed(Node* node, bool invalidateSelf) {
    changed_.push_back({node, invalidateSelf});
}

void NodeMap::Flush() noexcept {
    ++opDepth_; // changes made by callbacks are collected and handled in the next round
    while (!changed_.empty()) {
        roots_.swap(changed_);
        changed_.clear();
        queue_.clear();
        if (++generation_ == 0) {
            for (auto& n : nodes_)
                n->mark = 0;
            generation_ = 1;
        }
        for (const ChangedNode& c : roots_) {
            if (c.invalidateSelf) c.node->InvalidateCache();
            if (c.node->mark != generation_) {
                c.node->mark = generation_;
                queue_.push_back(c.node);
            }
        }
        // Breadth-first over everything that reads from (or is invalidated by) a changed node.
        for (size_t i = 0; i < queue_.size(); ++i) {
            for (Node* d : queue_[i]->Dependents()) {
                if (d->mark == generation_) continue;
                d->mark = generation_;
                d->InvalidateCache();
                queue_.push_back(d);
            }
        }
        for (size_t i = 0; i < queue_.size(); ++i) {
            if (queue_[i]->HasCallbacks()) queue_[i]->FireCallbacks();
        }
        roots_.clear();
    }
    --opDepth_;
}

} // namespace genicam
