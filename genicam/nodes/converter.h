// Converter (floating point) and IntConverter (integer): a value that maps to another node's
// value through FormulaTo (writing: FROM is the value given) and back through FormulaFrom
// (reading: TO is the other node's value).
#pragma once

#include "genicam/formula.h"
#include "genicam/nodes/floatfeature.h"
#include "genicam/nodes/formulavars.h"
#include "genicam/nodes/integerfeature.h"

namespace genicam {

template <bool IsInt> class ConverterBase : public Node {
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
    void DoWriteInt(int64_t value, bool verify) override;
    void DoWriteFloat(double value, bool verify) override;
    int64_t DoIntMin() override;
    int64_t DoIntMax() override;
    double DoFloatMin() override;
    double DoFloatMax() override;
    EAccessMode BaseAccess() override;

private:
    enum class Slope { Increasing, Decreasing, Varying };
    // FormulaFrom applied to a raw value of the other node.
    double FromRaw(double raw);
    int64_t FromRawInt(int64_t raw);
    void Bounds(double& mn, double& mx);

    FormulaVars vars_;
    FormulaCode to_, from_;
    Node* pValue_ = nullptr;
    int fromSlot_ = -1, toSlot_ = -1;
    Slope slope_ = Slope::Varying;
    bool valid_ = false;
    int64_t int_ = 0;
    double float_ = 0;
};

using IntConverterNode = IntegerFeature<ConverterBase<true>>;
using ConverterNode = FloatFeature<ConverterBase<false>>;

extern template class ConverterBase<true>;
extern template class ConverterBase<false>;

} // namespace genicam
