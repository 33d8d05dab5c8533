// Integer: a value held in the node (<Value>), taken from another node (<pValue>), or chosen by
// an index among several (<pIndex> with <ValueIndexed>/<pValueIndexed> and a default).
#pragma once

#include "genicam/node.h"
#include "genicam/nodes/integerfeature.h"
#include "genicam/nodes/valueprop.h"

#include <vector>

namespace genicam {

class IntegerBase : public Node {
public:
    using Node::Node;
    bool Configure(const XmlProperty& p, Builder& b) override;

protected:
    int64_t DoReadInt(bool verify, bool ignoreCache) override;
    void DoWriteInt(int64_t value, bool verify) override;
    int64_t DoIntMin() override;
    int64_t DoIntMax() override;
    int64_t DoIntInc() override;
    EAccessMode BaseAccess() override;

private:
    // The node the value currently comes from (nullptr: the node's own value).
    Node* Source();

    int64_t value_ = 0;
    Node* pValue_ = nullptr;
    Node* pIndex_ = nullptr;
    struct Indexed {
        int64_t index;
        Node* ref;
        int64_t value;
    };
    std::vector<Indexed> indexed_;
    IntProp default_;
    IntProp min_, max_, inc_;
};

using IntegerNode = IntegerFeature<IntegerBase>;

} // namespace genicam
