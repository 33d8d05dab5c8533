// NodeMap: the engine's INodeMap. Owns the nodes, finds them by name in constant time, runs
// polling, and turns changes into invalidation and callbacks once the outermost operation ends.
#pragma once

#include "genicam/arena.h"
#include "genicam/inodemap.h"

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace genicam {

class Node;
class PortNode;

// Nodes live in the map's arena: the map runs their destructors, the arena frees their memory.
struct NodeDeleter {
    void operator()(Node* node) const noexcept;
};
using NodePtr = std::unique_ptr<Node, NodeDeleter>;

class NodeMap final : public INodeMap {
public:
    explicit NodeMap(std::string deviceName);
    ~NodeMap() override;

    // Builds a map from plain XML text; raises on unusable input.
    static std::unique_ptr<NodeMap> Build(std::string deviceName, std::string_view xml);

    INode* GetNode(const std::string& name) const override;
    const NodeList& GetNodes() const override { return nodeList_; }
    bool Connect(IPort* port, const std::string& portName) override;
    void Poll(int64_t elapsedMs) override;
    void InvalidateNodes() override;
    NodeMapLock& GetLock() const override { return lock_; }
    const std::string& GetDeviceName() const override { return deviceName_; }

    // One public operation: holds the lock; when the outermost one ends, the nodes changed
    // during it are invalidated with their dependents and their callbacks fire.
    class Operation {
    public:
        explicit Operation(NodeMap& map) : map_(map), lock_(map.lock_) { ++map_.opDepth_; }
        ~Operation() {
            if (--map_.opDepth_ == 0 && !map_.changed_.empty()) map_.Flush();
        }
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

    private:
        NodeMap& map_;
        std::lock_guard<NodeMapLock> lock_;
    };

    // Records that `node` changed. invalidateSelf: also drop the node's own cache (a poll or an
    // invalidator); a register that was just written keeps its written-through cache.
    void Changed(Node* node, bool invalidateSelf);

    // Evaluation depth shared by all nodes of the map (bounds recursion on hostile input).
    int depth = 0;
    static constexpr int kMaxDepth = 192;

    // Building.
    Node* Find(std::string_view name) const;
    void Add(NodePtr node, bool registerName);
    void AddPolled(Node* node, int64_t ms) { polled_.push_back({node, ms}); }
    // A dependency edge (`dependent` reads from or is invalidated by `target`); the edges become
    // each node's dependents list in Compact().
    void AddEdge(Node* target, Node* dependent) { edges_.push_back({target, dependent}); }
    // An empty list of reading children for a node.
    NodeList& NewList() { return lists_.emplace_back(); }
    void AddPort(PortNode* port) { ports_.push_back(port); }
    CallbackHandle NextHandle() { return ++lastHandle_; }
    size_t NodeCount() const { return nodes_.size(); }
    Node* At(uint32_t index) const { return nodes_[index].get(); }
    // The map's one copy of a text (nullptr for an empty one), while building.
    const std::string* Intern(std::string_view text);
    void Compact();
    // Build-once data of the nodes (link lists, formula programs); freed with the map.
    Arena& Store() { return arena_; }

private:
    void Flush() noexcept;
    void LayOutDependents();

    std::string deviceName_;
    Arena arena_;              // destroyed after the nodes, which live in it
    mutable NodeMapLock lock_; // guards every node of this map and the members below
    std::vector<NodePtr> nodes_;
    NodeList nodeList_;
    // Open-addressing table of the named nodes (a power of two, at most half full): per slot
    // the node's index in nodes_ plus one (0: empty), instead of a hash-map node per name.
    std::vector<uint32_t> byName_;
    size_t named_ = 0;
    void Index(uint32_t index);
    struct Polled {
        Node* node;
        int64_t remaining; // ms left until the next poll
    };
    std::vector<Polled> polled_;
    std::vector<std::pair<Node*, Node*>> edges_; // while building
    std::deque<NodeList> lists_;    // reading children; nodes with equal lists share one
    std::deque<std::string> texts_; // one copy of each text
    std::unordered_map<std::string_view, const std::string*> textIndex_; // while building
    std::vector<PortNode*> ports_;
    int opDepth_ = 0;
    CallbackHandle lastHandle_ = 0;
    uint32_t generation_ = 0;
    struct ChangedNode {
        Node* node;
        bool invalidateSelf;
    };
    std::vector<ChangedNode> changed_;
    std::vector<ChangedNode> roots_; // scratch of Flush
    std::vector<Node*> queue_;       // scratch of Flush
};

} // namespace genicam
