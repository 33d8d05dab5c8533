// SwissKnife (floating point) and IntSwissKnife (integer): a read-only value computed by a
// formula over other nodes. The result is cached until one of its variables changes, unless a
// variable is not cachable.
#pragma once

#include "genicam/formula.h"
#include "genicam/nodes/floatfeature.h"
#include "genicam/nodes/formulavars.h"
#include "genicam/nodes/integerfeature.h"

namespace genicam {

template <bool IsInt> class SwissKnifeBase : public Node {
public:
    using Node::Node;
    bool Configure(const XmlProperty& p, Builder& b) override;
    void Finalize(Builder& b) override;
    void InvalidateCache() override {
        Node::InvalidateCache();
        valid_ = false;
    }

protected:
    int64_t DoReadInt(bool verify, bool ignoreCache) override;
    double DoReadFloat(bool verify, bool ignoreCache) override;
    void DoWriteInt(int64_t, bool) override { Fail<AccessException>("is read-only"); }
    void DoWriteFloat(double, bool) override { Fail<AccessException>("is read-only"); }
    EAccessMode BaseAccess() override { return RO; }

private:
    FormulaVars vars_;
    FormulaCode formula_;
    bool valid_ = false;
    int64_t int_ = 0;
    double float_ = 0;
};

using IntSwissKnifeNode = IntegerFeature<SwissKnifeBase<true>>;
using SwissKnifeNode = FloatFeature<SwissKnifeBase<false>>;

extern template class SwissKnifeBase<true>;
extern template class SwissKnifeBase<false>;

} // namespace genicam
