#include "genicam/nodes/converter.h"

#include <algorithm>
#include <cmath>

namespace genicam {

template <bool IsInt> bool ConverterBase<IsInt>::Configure(const XmlProperty& p, Builder& b) {
    if (vars_.Configure(this, p, b)) return true;
    const std::string_view t = p.tag;
    if (t == "FormulaTo")
        vars_.SetText("FormulaTo", p.text);
    else if (t == "FormulaFrom")
        vars_.SetText("FormulaFrom", p.text);
    else if (t == "pValue")
        pValue_ = b.Ref(this, p.text, Link::Value);
    else if (t == "Slope") {
        if (p.text == "Increasing")
            slope_ = Slope::Increasing;
        else if (p.text == "Decreasing")
            slope_ = Slope::Decreasing;
        else
            slope_ = Slope::Varying;
    } else if (t == "IsLinear") {
    } else
        return Node::Configure(p, b);
    return true;
}

template <bool IsInt> void ConverterBase<IsInt>::Finalize(Builder& b) {
    Node::Finalize(b);
    if (!pValue_) Fail<PropertyException>("has no <pValue>");
    fromSlot_ = vars_.AddSpecial("FROM");
    toSlot_ = vars_.AddSpecial("TO");
    const std::string* to = vars_.Text("FormulaTo");
    const std::string* from = vars_.Text("FormulaFrom");
    if (!to || !from) Fail<PropertyException>("needs both <FormulaTo> and <FormulaFrom>");
    to_ = vars_.Compile(this, "FormulaTo", *to, b);
    from_ = vars_.Compile(this, "FormulaFrom", *from, b);
    vars_.Compact(b.Map().Store());
}

template <bool IsInt> double ConverterBase<IsInt>::FromRaw(double raw) {
    vars_.SetSpecial(toSlot_, static_cast<int64_t>(std::clamp(raw, -9.2e18, 9.2e18)), raw);
    return from_.EvaluateFloat(vars_);
}

template <bool IsInt> int64_t ConverterBase<IsInt>::FromRawInt(int64_t raw) {
    vars_.SetSpecial(toSlot_, raw, static_cast<double>(raw));
    return from_.EvaluateInt(vars_);
}

template <bool IsInt> int64_t ConverterBase<IsInt>::DoReadInt(bool verify, bool ignoreCache) {
    if constexpr (IsInt) {
        if (valid_ && !ignoreCache) return int_;
        const int64_t raw = pValue_->ReadInt(verify, ignoreCache);
        vars_.SetIgnoreCache(ignoreCache);
        const int64_t v = FromRawInt(raw);
        if (!Volatile()) {
            int_ = v;
            valid_ = true;
        }
        return v;
    } else {
        return Node::DoReadInt(verify, ignoreCache);
    }
}

template <bool IsInt> double ConverterBase<IsInt>::DoReadFloat(bool verify, bool ignoreCache) {
    if constexpr (IsInt) {
        return static_cast<double>(DoReadInt(verify, ignoreCache));
    } else {
        if (valid_ && !ignoreCache) return float_;
        const double raw = pValue_->ReadFloat(verify, ignoreCache);
        vars_.SetIgnoreCache(ignoreCache);
        const double v = FromRaw(raw);
        if (!Volatile()) {
            float_ = v;
            valid_ = true;
        }
        return v;
    }
}

template <bool IsInt> void ConverterBase<IsInt>::DoWriteInt(int64_t value, bool verify) {
    if constexpr (IsInt) {
        vars_.SetIgnoreCache(false);
        vars_.SetSpecial(fromSlot_, value, static_cast<double>(value));
        pValue_->WriteInt(to_.EvaluateInt(vars_), verify);
    } else {
        DoWriteFloat(static_cast<double>(value), verify);
    }
}

template <bool IsInt> void ConverterBase<IsInt>::DoWriteFloat(double value, bool verify) {
    if constexpr (IsInt) {
        Node::DoWriteFloat(value, verify);
    } else {
        vars_.SetIgnoreCache(false);
        vars_.SetSpecial(fromSlot_, static_cast<int64_t>(std::clamp(value, -9.2e18, 9.2e18)),
                         value);
        pValue_->WriteFloat(to_.EvaluateFloat(vars_), verify);
    }
}

template <bool IsInt> void ConverterBase<IsInt>::Bounds(double& mn, double& mx) {
    double a, b;
    if constexpr (IsInt) {
        a = static_cast<double>(FromRawInt(pValue_->ReadIntMin()));
        b = static_cast<double>(FromRawInt(pValue_->ReadIntMax()));
    } else {
        a = FromRaw(pValue_->ReadFloatMin());
        b = FromRaw(pValue_->ReadFloatMax());
    }
    switch (slope_) {
    case Slope::Increasing:
        mn = a, mx = b;
        break;
    case Slope::Decreasing:
        mn = b, mx = a;
        break;
    case Slope::Varying:
        mn = std::min(a, b), mx = std::max(a, b);
        break;
    }
}

template <bool IsInt> int64_t ConverterBase<IsInt>::DoIntMin() {
    if constexpr (IsInt) {
        const int64_t a = FromRawInt(pValue_->ReadIntMin());
        const int64_t b = FromRawInt(pValue_->ReadIntMax());
        return slope_ == Slope::Increasing ? a : slope_ == Slope::Decreasing ? b : std::min(a, b);
    } else {
        return Node::DoIntMin();
    }
}

template <bool IsInt> int64_t ConverterBase<IsInt>::DoIntMax() {
    if constexpr (IsInt) {
        const int64_t a = FromRawInt(pValue_->ReadIntMin());
        const int64_t b = FromRawInt(pValue_->ReadIntMax());
        return slope_ == Slope::Increasing ? b : slope_ == Slope::Decreasing ? a : std::max(a, b);
    } else {
        return Node::DoIntMax();
    }
}

template <bool IsInt> double ConverterBase<IsInt>::DoFloatMin() {
    double mn, mx;
    Bounds(mn, mx);
    return mn;
}

template <bool IsInt> double ConverterBase<IsInt>::DoFloatMax() {
    double mn, mx;
    Bounds(mn, mx);
    return mx;
}

template <bool IsInt> EAccessMode ConverterBase<IsInt>::BaseAccess() {
    return pValue_->Access();
}

template class ConverterBase<true>;
template class ConverterBase<false>;

} // namespace genicam
