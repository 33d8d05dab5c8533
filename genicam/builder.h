// Builder: turns the reader's node descriptions into a node map. Creates every node first (so
// references resolve in one pass, in linear time), then lets each node consume its elements,
// then finalizes them (formulas compiled once).
#pragma once

#include "genicam/formula.h"
#include "genicam/nodemap.h"
#include "genicam/xmlreader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace genicam {

class Node;
class NodeMap;

enum class Link {
    Value,       // pValue: the first reading child
    Reading,     // any other element the node reads from (pMin, pAddress, pVariable, ...)
    Access,      // pIsImplemented/pIsAvailable/pIsLocked: changes alter the access mode
    Invalidator, // pInvalidator: a change of the target invalidates the owner
    Feature,     // pFeature of a category
    Selected,    // pSelected
};

class Builder {
public:
    explicit Builder(NodeMap& map) : map_(map) {}

    void Build(const XmlDescription& description);

    // Resolves a reference made by `owner` and records the graph edge. A name without a node
    // yields a MissingNode that raises on use (nullptr for Feature, Selected and Invalidator
    // links, which are then left out).
    Node* Ref(Node* owner, std::string_view name, Link kind);
    // Same for an element that may hold its node inline (EnumEntry, an address term): the
    // inline node itself, even where another node has the same name.
    Node* Ref(Node* owner, const XmlProperty& p, Link kind);

    // Element text as numbers; raise PropertyException naming the node and the element.
    int64_t Int(const Node* owner, const XmlProperty& p) const;
    double Float(const Node* owner, const XmlProperty& p) const;

    // The map's copy of a compiled program. Identical programs (the same text over the same
    // variable slots, common in real files) share one copy.
    FormulaCode Keep(const Formula& formula);

    NodeMap& Map() { return map_; }

private:
    void Connect(Node* owner, Node* target, Link kind);

    NodeMap& map_;
    std::vector<Node*> created_; // by description index
    std::unordered_map<std::string, Node*> missing_;
    std::unordered_map<std::string_view, FormulaCode> programs_; // keys view the arena
};

// Creates the node for an element kind (nullptr for elements that make no node).
NodePtr CreateNode(NodeKind kind, NodeMap& map, std::string_view name, std::string_view nameSpace);

// Number parsing shared by the builder and node kinds: decimal, 0x hex, optional sign.
bool ParseInt64(std::string_view text, int64_t& out);
bool ParseDouble(std::string_view text, double& out);

} // namespace genicam
