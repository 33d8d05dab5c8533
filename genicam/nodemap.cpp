/*
 * Builds a graph of nodes from a description and keeps their cached values consistent while it is
 * used. During building, nodes, edges, names and texts gather in growable containers; Compact then
 * turns them into fixed dependents arrays and shared child lists. From then on Changed only queues
 * a node, and Flush walks its dependents when the outermost Operation ends. That path shares
 * opDepth_, changed_ and the nodes' marks, so it relies on the map lock that Operation holds.
 */
#include "genicam/nodemap.h"

#include "genicam/builder.h"
#include "genicam/exceptions.h"
#include "genicam/node.h"
#include "genicam/nodes/port.h"
#include "genicam/xmlreader.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace genicam {

void NodeDeleter::operator()(Node* node) const noexcept {
    node->~Node();
}

NodeMap::NodeMap(std::string deviceName) : deviceName_(std::move(deviceName)) {}

NodeMap::~NodeMap() = default;

std::unique_ptr<NodeMap> NodeMap::Build(std::string deviceName, std::string_view xml) {
    XmlDescription description;
    description.Parse(xml);
    auto map = std::make_unique<NodeMap>(std::move(deviceName));
    Builder builder(*map);
    // If parsing or building throws, the unique_ptr frees the partial map and the caller gets
    // none.
    builder.Build(description);
    return map;
}

INode* NodeMap::GetNode(const std::string& name) const {
    return Find(name);
}

Node* NodeMap::Find(std::string_view name) const {
    // Without slots, size() - 1 would wrap around and the probe would read outside the table.
    if (byName_.empty()) return nullptr;
    const size_t mask = byName_.size() - 1;
    // Linear probing wraps at the end and stops at a free slot; one exists because Index keeps the
    // table at most half full.
    for (size_t i = std::hash<std::string_view>{}(name)&mask;; i = (i + 1) & mask) {
        const uint32_t slot = byName_[i];
        if (slot == 0) return nullptr;
        Node* n = nodes_[slot - 1].get();
        if (n->GetName() == name) return n;
    }
}

void NodeMap::Index(uint32_t index) {
    // Grows before inserting: with 64 slots the 33rd name gives 2 * 33 = 66 > 64, so the table
    // doubles to 128. The mask changes with the size, so the old entries are hashed again; the
    // recursive calls count named_ up from 0 and cannot trigger another growth.
    if (2 * (named_ + 1) > byName_.size()) {
        std::vector<uint32_t> old(std::max<size_t>(64, byName_.size() * 2), 0);
        old.swap(byName_);
        named_ = 0;
        for (uint32_t slot : old) {
            if (slot) Index(slot - 1);
        }
    }
    const size_t mask = byName_.size() - 1;
    size_t i = std::hash<std::string_view>{}(nodes_[index]->GetName()) & mask;
    while (byName_[i])
        i = (i + 1) & mask;
    byName_[i] = index + 1;
    ++named_;
}

void NodeMap::Add(NodePtr node, bool registerName) {
    Node* n = node.get();
    // Indices take 32 bits and are stored plus one, with 0 meaning empty, so the count must stay
    // below that range.
    if (nodes_.size() >= UINT32_MAX - 1) Throw<OutOfRangeException>("too many nodes");
    nodes_.push_back(std::move(node));
    // An unregistered node is still owned and has an index for the dependency graph, but Find and
    // GetNodes do not return it.
    if (registerName) {
        Index(static_cast<uint32_t>(nodes_.size() - 1));
        nodeList_.push_back(n);
    }
}

void NodeMap::LayOutDependents() {
    // Every node's dependents in one array of node indices, in the order the edges were made:
    // count them per target, hand out the ranges, fill them, then drop the repeats within each
    // range (a node often reads another through several elements). The marks (all zero before
    // the first change) hold each node's index for the time being.
    const size_t n = nodes_.size();
    for (size_t i = 0; i < n; ++i)
        nodes_[i]->mark = static_cast<uint32_t>(i);
    // Counts are stored one place to the right so that their running sum gives the starts: 2, 0
    // and 1 edges become {0, 2, 0, 1}, then {0, 2, 2, 3}, and node i owns start[i] up to start[i +
    // 1].
    std::vector<uint32_t> start(n + 1);
    for (const auto& [target, dependent] : edges_)
        ++start[target->mark + 1];
    for (size_t i = 0; i < n; ++i)
        start[i + 1] += start[i];
    std::vector<uint32_t> cursor(start.begin(), start.end() - 1);
    std::vector<uint32_t> all(edges_.size());
    for (const auto& [target, dependent] : edges_)
        all[cursor[target->mark]++] = dependent->mark;
    // Stamps are the index plus one, so 0 means not seen and the array needs no clearing between
    // targets. Filtering in place works because kept never runs ahead of k.
    std::vector<uint32_t> seen(n, 0), count(n);
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t stamp = static_cast<uint32_t>(i + 1);
        const size_t from = kept;
        for (uint32_t k = start[i]; k < start[i + 1]; ++k) {
            const uint32_t d = all[k];
            if (seen[d] == stamp) continue;
            seen[d] = stamp;
            all[kept++] = d;
        }
        count[i] = static_cast<uint32_t>(kept - from);
    }
    const uint32_t* placed = arena_.Copy(all.data(), kept);
    for (size_t i = 0; i < n; ++i) {
        // Flush numbers its generations from 1, so an index left here could pass for a visited
        // mark.
        nodes_[i]->mark = 0;
        nodes_[i]->SetDependents(placed, count[i]);
        if (placed) placed += count[i];
    }
}

const std::string* NodeMap::Intern(std::string_view text) {
    if (text.empty()) return nullptr;
    if (auto it = textIndex_.find(text); it != textIndex_.end()) return it->second;
    const std::string& kept = texts_.emplace_back(text);
    // Key and value both refer to the stored string, not to the caller's text. A deque does not
    // move its elements when it grows at the end, so they stay valid.
    textIndex_.emplace(kept, &kept);
    return &kept;
}

void NodeMap::Compact() {
    LayOutDependents();
    edges_.clear();
    edges_.shrink_to_fit();

    // Identical lists of reading children are kept once: most registers read only their port,
    // many formulas the same few nodes. Nothing changes the lists once the map is built.
    std::deque<NodeList> kept;
    std::unordered_map<std::string_view, NodeList*> seen;
    for (auto& n : nodes_) {
        if (!n->children_) continue;
        const NodeList& c = *n->children_;
        if (c.empty()) {
            n->children_ = nullptr;
            continue;
        }
        // The bytes of the pointer list itself.
        const std::string_view key(reinterpret_cast<const char*>(c.data()),
                                   c.size() * sizeof(INode*)); // NOLINT(bugprone-sizeof-expression)
        // Order counts: {a, b} and {b, a} differ in bytes and stay separate lists.
        if (auto it = seen.find(key); it != seen.end()) {
            n->children_ = it->second;
            continue;
        }
        NodeList& copy = kept.emplace_back(c.begin(), c.end());
        seen.emplace(std::string_view(reinterpret_cast<const char*>(copy.data()), key.size()),
                     &copy);
        n->children_ = &copy;
    }
    // Swapping deques leaves their elements in place, so the new children_ pointers hold; the old
    // lists are freed on return.
    lists_.swap(kept);
    std::unordered_map<std::string_view, const std::string*>().swap(textIndex_);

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
        // Without a port called "Device", the first one added is used.
        if (!target && !ports_.empty()) target = ports_.front();
    } else {
        target = dynamic_cast<PortNode*>(Find(portName));
    }
    if (!target) return false;
    target->Attach(port);
    // Cached values may stem from the previous port. This nested call locks again on the same
    // thread, so the lock has to be recursive.
    InvalidateNodes();
    return true;
}

void NodeMap::Poll(int64_t elapsedMs) {
    Operation op(*this);
    for (Polled& p : polled_) {
        p.remaining -= elapsedMs;
        if (p.remaining <= 0) {
            // The full interval restarts and any overshoot is dropped: at 1000 ms with steps of
            // 300, the fourth call reaches -200 and sets 1000 again. One long step causes a single
            // poll.
            p.remaining = p.node->GetPollingTime();
            Changed(p.node, true);
        }
    }
}

// Nothing is recorded through Changed here, so this alone fires no callbacks.
void NodeMap::InvalidateNodes() {
    Operation op(*this);
    for (auto& n : nodes_)
        n->InvalidateCache();
}

// Call this inside an Operation; otherwise the entry waits until a later one ends. Recording a
// node twice is harmless, as Flush queues it once per round.
void NodeMap::Changed(Node* node, bool invalidateSelf) {
    changed_.push_back({node, invalidateSelf});
}

// Runs with opDepth_ at 0; raising it lets an Operation opened by a callback end at 1, without a
// nested Flush.
void NodeMap::Flush() noexcept {
    ++opDepth_; // changes made by callbacks are collected and handled in the next round
    while (!changed_.empty()) {
        roots_.swap(changed_);
        changed_.clear();
        queue_.clear();
        // After the counter wraps, old marks could equal a reused generation, so all are reset and
        // 0 stays unused.
        if (++generation_ == 0) {
            for (auto& n : nodes_)
                n->mark = 0;
            generation_ = 1;
        }
        for (const ChangedNode& c : roots_) {
            // Comes before the mark test, because a node may be recorded first without and then
            // with invalidateSelf.
            if (c.invalidateSelf) c.node->InvalidateCache();
            if (c.node->mark != generation_) {
                c.node->mark = generation_;
                queue_.push_back(c.node);
            }
        }
        // Breadth-first over everything that reads from (or is invalidated by) a changed node.
        for (size_t i = 0; i < queue_.size(); ++i) {
            for (uint32_t index : queue_[i]->Dependents()) {
                Node* d = nodes_[index].get();
                // Also ends the walk when dependents form a cycle.
                if (d->mark == generation_) continue;
                d->mark = generation_;
                d->InvalidateCache();
                queue_.push_back(d);
            }
        }
        // Waits for the whole walk, so that a callback reading another affected node does not meet
        // a cache still to be dropped.
        for (size_t i = 0; i < queue_.size(); ++i) {
            if (queue_[i]->HasCallbacks()) queue_[i]->FireCallbacks();
        }
        roots_.clear();
    }
    --opDepth_;
}

} // namespace genicam
