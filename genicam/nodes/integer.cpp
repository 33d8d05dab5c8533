/*
 * Routes integer reads, writes, limits and access to one current source: a constant kept in the
 * node, another node, or an indexed entry chosen at call time. Configure() collects the parts, and
 * later calls look at pIndex_ first, so pValue_ counts only when there is no index. The index is
 * read again on every access, so the source can change between two calls.
 */
#include "genicam/nodes/integer.h"

namespace genicam {

bool IntegerBase::Configure(const XmlProperty& p, Builder& b) {
    const std::string_view t = p.tag;
    if (t == "Value")
        value_ = b.Int(this, p);
    else if (t == "pValue")
        pValue_ = b.Ref(this, p.text, Link::Value);
    else if (t == "pIndex")
        pIndex_ = b.Ref(this, p.text, Link::Reading);
    else if (t == "ValueIndexed" || t == "pValueIndexed") {
        // An entry is useless without its key, so a missing or malformed Index attribute stops the
        // configuration instead of defaulting to 0.
        int64_t index = 0;
        if (!ParseInt64(p.attr, index)) {
            Fail<PropertyException>("<" + std::string(t) + "> has no valid Index attribute");
        }
        if (t == "ValueIndexed")
            indexed_.push_back({index, nullptr, b.Int(this, p)});
        else
            indexed_.push_back({index, b.Ref(this, p.text, Link::Reading), 0});
    } else if (t == "ValueDefault")
        default_.SetConstant(this, p, b);
    else if (t == "pValueDefault")
        default_.SetRef(this, p, b);
    else if (t == "Min")
        min_.SetConstant(this, p, b);
    else if (t == "pMin")
        min_.SetRef(this, p, b);
    else if (t == "Max")
        max_.SetConstant(this, p, b);
    else if (t == "pMax")
        max_.SetRef(this, p, b);
    else if (t == "Inc")
        inc_.SetConstant(this, p, b);
    else if (t == "pInc")
        inc_.SetRef(this, p, b);
    else
        return Node::Configure(p, b);
    return true;
}

// Returns nullptr when the matching entry is a constant. With entries 0 (a node) and 1 (the
// constant 7), index 1 gives nullptr. The first match wins if an index occurs twice, as in
// DoReadInt() and DoWriteInt().
Node* IntegerBase::Source() {
    if (pIndex_) {
        const int64_t index = pIndex_->ReadInt();
        for (const Indexed& e : indexed_) {
            if (e.index == index) return e.ref;
        }
        return default_.ref;
    }
    return pValue_;
}

int64_t IntegerBase::DoReadInt(bool verify, bool ignoreCache) {
    if (pIndex_) {
        // ignoreCache is passed on to the index too; otherwise a stale index could select the
        // wrong entry for a fresh read.
        const int64_t index = pIndex_->ReadInt(false, ignoreCache);
        for (const Indexed& e : indexed_) {
            if (e.index == index) return e.ref ? e.ref->ReadInt(verify, ignoreCache) : e.value;
        }
        if (!default_.set) {
            Fail<OutOfRangeException>("no value for index " + std::to_string(index));
        }
        return default_.Get();
    }
    return pValue_ ? pValue_->ReadInt(verify, ignoreCache) : value_;
}

void IntegerBase::DoWriteInt(int64_t value, bool verify) {
    if (pIndex_) {
        const int64_t index = pIndex_->ReadInt();
        for (Indexed& e : indexed_) {
            // A constant entry is overwritten in place, so the new value is seen only while this
            // index is selected.
            if (e.index == index) {
                if (e.ref)
                    e.ref->WriteInt(value, verify);
                else
                    e.value = value;
                return;
            }
        }
        if (default_.ref)
            default_.ref->WriteInt(value, verify);
        else
            default_.value = value;
        return;
    }
    if (pValue_)
        pValue_->WriteInt(value, verify);
    else
        value_ = value;
}

int64_t IntegerBase::DoIntMin() {
    if (min_.set) return min_.Get();
    // With pIndex the value does not come from pValue_, so that node's limits are not used;
    // explicit Min/Max/Inc properties go before both.
    if (pValue_ && !pIndex_) return pValue_->ReadIntMin();
    return Node::DoIntMin();
}

int64_t IntegerBase::DoIntMax() {
    if (max_.set) return max_.Get();
    if (pValue_ && !pIndex_) return pValue_->ReadIntMax();
    return Node::DoIntMax();
}

int64_t IntegerBase::DoIntInc() {
    if (inc_.set) return inc_.Get();
    if (pValue_ && !pIndex_) return pValue_->ReadIntInc();
    // An increment of 1 puts no restriction on the value.
    return 1;
}

EAccessMode IntegerBase::BaseAccess() {
    Node* source = Source();
    return source ? source->Access() : RW;
}

} // namespace genicam
