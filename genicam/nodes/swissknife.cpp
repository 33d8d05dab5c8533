/*
 * Computes a node's value from a formula and keeps the result until InvalidateCache clears valid_.
 * Configure collects the variables and the formula text, and Finalize must then compile them
 * before the first read. Each instantiation evaluates in one number type and caches in int_ or
 * float_.
 */
#include "genicam/nodes/swissknife.h"

namespace genicam {

template <bool IsInt> bool SwissKnifeBase<IsInt>::Configure(const XmlProperty& p, Builder& b) {
    if (vars_.Configure(this, p, b)) return true;
    if (p.tag == "Formula") {
        vars_.SetText("Formula", p.text);
        return true;
    }
    return Node::Configure(p, b);
}

template <bool IsInt> void SwissKnifeBase<IsInt>::Finalize(Builder& b) {
    Node::Finalize(b);
    const std::string* text = vars_.Text("Formula");
    // Compiling dereferences the text, so a node without a formula has to fail here.
    if (!text) Fail<PropertyException>("has no <Formula>");
    formula_ = vars_.Compile(this, "Formula", *text, b);
    vars_.Compact(b.Map().Store());
}

template <bool IsInt> int64_t SwissKnifeBase<IsInt>::DoReadInt(bool verify, bool ignoreCache) {
    if constexpr (IsInt) {
        if (valid_ && !ignoreCache) return int_;
        vars_.SetIgnoreCache(ignoreCache);
        const int64_t v = formula_.EvaluateInt(vars_);
        // A volatile node never sets valid_, so each read evaluates again. A read that ignores the
        // cache still refreshes it for later reads.
        if (!Volatile()) {
            int_ = v;
            valid_ = true;
        }
        return v;
    } else {
        return Node::DoReadInt(verify, ignoreCache);
    }
}

template <bool IsInt> double SwissKnifeBase<IsInt>::DoReadFloat(bool verify, bool ignoreCache) {
    if constexpr (IsInt) {
        // Shares the integer cache; magnitudes above 2^53 may be rounded.
        return static_cast<double>(DoReadInt(verify, ignoreCache));
    } else {
        if (valid_ && !ignoreCache) return float_;
        vars_.SetIgnoreCache(ignoreCache);
        const double v = formula_.EvaluateFloat(vars_);
        if (!Volatile()) {
            float_ = v;
            valid_ = true;
        }
        return v;
    }
}

template class SwissKnifeBase<true>;
template class SwissKnifeBase<false>;

} // namespace genicam
