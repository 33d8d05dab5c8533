#include "genicam/nodes/float.h"

#include <limits>

namespace genicam {

bool FloatBase::Configure(const XmlProperty& p, Builder& b) {
    const std::string_view t = p.tag;
    if (t == "Value")
        value_ = b.Float(this, p);
    else if (t == "pValue")
        pValue_ = b.Ref(this, p.text, Link::Value);
    else if (t == "Min")
        min_.SetConstant(this, p, b);
    else if (t == "pMin")
        min_.SetRef(this, p, b);
    else if (t == "Max")
        max_.SetConstant(this, p, b);
    else if (t == "pMax")
        max_.SetRef(this, p, b);
    else
        return Node::Configure(p, b);
    return true;
}

double FloatBase::DoReadFloat(bool verify, bool ignoreCache) {
    return pValue_ ? pValue_->ReadFloat(verify, ignoreCache) : value_;
}

void FloatBase::DoWriteFloat(double value, bool verify) {
    if (pValue_)
        pValue_->WriteFloat(value, verify);
    else
        value_ = value;
}

double FloatBase::DoFloatMin() {
    if (min_.set) return min_.Get();
    if (pValue_) return pValue_->ReadFloatMin();
    return std::numeric_limits<double>::lowest();
}

double FloatBase::DoFloatMax() {
    if (max_.set) return max_.Get();
    if (pValue_) return pValue_->ReadFloatMax();
    return std::numeric_limits<double>::max();
}

EAccessMode FloatBase::BaseAccess() {
    return pValue_ ? pValue_->Access() : RW;
}

} // namespace genicam
