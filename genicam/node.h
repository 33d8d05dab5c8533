// Node: what every node kind shares. Holds the common elements (names, texts, visibility,
// imposed access, pIs* links, polling, callbacks), the links of the dependency graph and the
// engine-internal value protocol that node kinds implement and call on each other. Internal
// calls assume the node-map lock is held; the public interfaces take it.
#pragma once

#include "genicam/exceptions.h"
#include "genicam/iselector.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace genicam {

class NodeMap;
class Builder;
class Arena;
struct XmlProperty;

class Node : public ISelector {
    friend class NodeMap; // lays out the link lists

public:
    Node(NodeMap& map, std::string_view name, std::string_view nameSpace);
    ~Node() override;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // INode
    const std::string& GetName() const override { return name_; }
    const std::string& GetNameSpace() const override;
    const std::string& GetDisplayName() const override {
        return texts_ && texts_->displayName ? *texts_->displayName : name_;
    }
    const std::string& GetToolTip() const override {
        return texts_ && texts_->toolTip ? *texts_->toolTip : Empty();
    }
    const std::string& GetDescription() const override {
        if (!texts_) return Empty();
        if (texts_->description) return *texts_->description;
        return texts_->toolTip ? *texts_->toolTip : Empty();
    }
    EVisibility GetVisibility() const override { return static_cast<EVisibility>(visibility_); }
    EAccessMode GetAccessMode() const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBase; }
    const NodeList& GetChildren() const override { return children_ ? *children_ : EmptyList(); }
    const NodeList& GetParents() const override;
    int64_t GetPollingTime() const override { return extras_ ? extras_->pollingTime : -1; }
    ECachingMode GetCachingMode() const override { return NoCache; }
    bool IsStreamable() const override { return streamable_; }
    INodeMap* GetNodeMap() const override;
    void InvalidateNode() override;
    CallbackHandle RegisterCallback(NodeCallback callback) override;
    bool DeregisterCallback(CallbackHandle handle) override;

    // ISelector
    // Locked: the rarely used parts of a node are created on demand under the map lock.
    bool IsSelector() const override;
    const NodeList& GetSelectedFeatures() const override;
    const NodeList& GetSelectingFeatures() const override;

    // ---- engine-internal protocol: the caller holds the map lock ----
    // Guarded entry points: detect reference cycles and bound the evaluation depth.
    int64_t ReadInt(bool verify = false, bool ignoreCache = false);
    void WriteInt(int64_t value, bool verify);
    double ReadFloat(bool verify = false, bool ignoreCache = false);
    void WriteFloat(double value, bool verify);
    int64_t ReadIntMin();
    int64_t ReadIntMax();
    int64_t ReadIntInc();
    double ReadFloatMin();
    double ReadFloatMax();
    std::string ReadString(bool verify = false, bool ignoreCache = false);
    void WriteString(const std::string& value, bool verify);
    int64_t ReadStringMaxLength();
    EAccessMode Access();
    // True when the value may change without a write through this map (a NoCache register in
    // its reading chain), so nothing derived from it may be cached.
    bool Volatile();

    // Drops the node's own cached value (and cached access mode).
    virtual void InvalidateCache() { accessCache_ = _UndefinedAccesMode; }

    // Building: Configure consumes one element (true when it knew it); Finalize runs once all
    // nodes are configured.
    virtual bool Configure(const XmlProperty& p, Builder& b);
    virtual void Finalize(Builder& b);

    // Dependency graph.
    void AddReadingChild(Node* child, bool first);
    // `dependent` must be invalidated when this changes. Recorded by the map while building;
    // Dependents() holds them once the map is built.
    void AddDependent(Node* dependent);
    // Indices into the map's node list (NodeMap::At); half the size of pointers.
    std::span<const uint32_t> Dependents() const { return {dependents_, dependentCount_}; }
    void SetDependents(const uint32_t* dependents, uint32_t count) {
        dependents_ = dependents;
        dependentCount_ = count;
    }
    void AddSelected(Node* selected);
    void AddFeatureChild(Node* child) { children().push_back(child); }
    // Returns the spare capacity of the link lists once the map is built.
    virtual void Compact(Arena& arena);

    bool HasCallbacks() const { return extras_ && !extras_->callbacks.empty(); }
    void FireCallbacks();

    uint32_t mark = 0; // BFS generation mark of the node map (a counter while building)

protected:
    // The DisplayName the description gives; null when it gives none.
    const std::string* OwnDisplayName() const { return texts_ ? texts_->displayName : nullptr; }
    virtual int64_t DoReadInt(bool verify, bool ignoreCache);
    virtual void DoWriteInt(int64_t value, bool verify);
    virtual double DoReadFloat(bool verify, bool ignoreCache);
    virtual void DoWriteFloat(double value, bool verify);
    virtual int64_t DoIntMin();
    virtual int64_t DoIntMax();
    virtual int64_t DoIntInc();
    virtual double DoFloatMin();
    virtual double DoFloatMax();
    virtual std::string DoReadString(bool verify, bool ignoreCache);
    virtual void DoWriteString(const std::string& value, bool verify);
    virtual int64_t DoStringMaxLength();
    // The access mode of the node kind, before pIs* and the imposed mode are applied.
    virtual EAccessMode BaseAccess() { return RO; }
    virtual bool OwnVolatile() { return false; }
    // Whether the access mode may be cached (off where it depends on a volatile node).
    bool AccessCachable();

public:
    // Raises E with "Node 'Name': " before the text.
    template <class E>
    [[noreturn]] void Fail(const std::string& what,
                           SourceLocation where = SourceLocation::current()) const {
        Throw<E>("Node '" + name_ + "': " + what, where);
    }
    void CheckReadable();
    void CheckWritable();

protected:
    static const std::string& Empty();
    static const NodeList& EmptyList();
    const std::string& Unit() const { return texts_ && texts_->unit ? *texts_->unit : Empty(); }
    void SetUnit(std::string_view unit);

    // Texts and rarely used links live apart, so that the many plain nodes stay small. Each
    // text lives once in the map (descriptions and tooltips repeat across nodes); nullptr where
    // the description gives none or an empty one.
    struct Texts {
        const std::string* displayName = nullptr;
        const std::string* toolTip = nullptr;
        const std::string* description = nullptr;
        const std::string* unit = nullptr;
    };
    struct Callback {
        CallbackHandle handle;
        NodeCallback fn;
    };
    struct Extras {
        NodeList selected, selecting, parents;
        bool parentsKnown = false;
        int64_t pollingTime = -1;
        std::vector<Callback> callbacks;
    };
    // pIsImplemented, pIsAvailable, pIsLocked: a minority of nodes has any of them.
    struct AccessLinks {
        Node* isImplemented = nullptr;
        Node* isAvailable = nullptr;
        Node* isLocked = nullptr;
    };
    Texts& texts();
    Extras& extras() const;
    AccessLinks& accessLinks();
    NodeList& children();

    NodeMap& map_;
    std::string name_;
    Texts* texts_ = nullptr; // in the map's arena
    mutable std::unique_ptr<Extras> extras_;
    AccessLinks* access_ = nullptr;        // in the map's arena
    NodeList* children_ = nullptr;         // owned by the map
    const uint32_t* dependents_ = nullptr; // in the map's arena
    uint32_t dependentCount_ = 0;
    // Enumeration codes in a byte each: the node map holds thousands of nodes.
    uint8_t visibility_ = Beginner;
    uint8_t imposed_ = RW;
    uint8_t accessCache_ = _UndefinedAccesMode;
    int8_t volatile_ = -1; // -1 unknown
    bool customNameSpace_ = false;
    bool streamable_ = false;
    bool busy_ = false;
    bool accessBusy_ = false;
    bool volatileBusy_ = false;
    bool firing_ = false;
};

// A reference that names no node: every use raises a clear error, so a dangling link only
// breaks the features that need it.
class MissingNode final : public Node {
public:
    MissingNode(NodeMap& map, std::string_view name, std::string_view referrer);

protected:
    int64_t DoReadInt(bool, bool) override;
    double DoReadFloat(bool, bool) override;
    void DoWriteInt(int64_t, bool) override;
    void DoWriteFloat(double, bool) override;
    std::string DoReadString(bool, bool) override;
    void DoWriteString(const std::string&, bool) override;
    EAccessMode BaseAccess() override { return NI; }

private:
    [[noreturn]] void Missing() const;
    std::string referrer_;
};

} // namespace genicam
