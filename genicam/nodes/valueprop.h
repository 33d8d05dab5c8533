// A node element that is either a constant (<Min>) or a reference (<pMin>).
#pragma once

#include "genicam/builder.h"
#include "genicam/node.h"

namespace genicam {

// Holds one numeric setting whose Get returns a stored constant or reads another node on each
// call, so a referenced value follows that node. Both setters mark it as set, which tells an
// explicit 0 from the default.
struct IntProp {
    Node* ref = nullptr;
    int64_t value = 0;
    bool set = false;

    void SetConstant(Node* owner, const XmlProperty& p, Builder& b) {
        value = b.Int(owner, p);
        ref = nullptr;
        set = true;
    }
    void SetRef(Node* owner, const XmlProperty& p, Builder& b) {
        ref = b.Ref(owner, p.text, Link::Reading);
        set = true;
    }
    int64_t Get() const { return ref ? ref->ReadInt() : value; }
};

struct FloatProp {
    Node* ref = nullptr;
    double value = 0;
    bool set = false;

    void SetConstant(Node* owner, const XmlProperty& p, Builder& b) {
        value = b.Float(owner, p);
        // Get tests ref first, so a reference left in place would hide the new constant.
        ref = nullptr;
        set = true;
    }
    void SetRef(Node* owner, const XmlProperty& p, Builder& b) {
        ref = b.Ref(owner, p.text, Link::Reading);
        set = true;
    }
    double Get() const { return ref ? ref->ReadFloat() : value; }
};

} // namespace genicam
