#include "genicam/nodes/formulavars.h"

#include "genicam/builder.h"
#include "genicam/nodes/enumentry.h"
#include "genicam/nodes/enumeration.h"

namespace genicam {

bool FormulaVars::Configure(Node* owner, const XmlProperty& p, Builder& b) {
    if (p.tag == "pVariable") {
        if (p.attr.empty()) owner->Fail<PropertyException>("<pVariable> without a Name");
        pending().variables.push_back({std::string(p.attr), b.Ref(owner, p.text, Link::Reading)});
        return true;
    }
    if (p.tag == "Constant" || p.tag == "Expression") {
        if (p.attr.empty()) {
            owner->Fail<PropertyException>("<" + std::string(p.tag) + "> without a Name");
        }
        pending().expressions.emplace_back(std::string(p.attr), std::string(p.text));
        return true;
    }
    return false;
}

// The compile-time view of the variables: names resolve to slots, expressions to their text.
class FormulaVars::Symbols final : public FormulaSymbols {
public:
    explicit Symbols(FormulaVars& vars) : vars_(vars) {}
    int Variable(std::string_view name, std::string_view member) override {
        return vars_.Variable(name, member);
    }
    const std::string* Expression(std::string_view name) override { return vars_.Expression(name); }

private:
    FormulaVars& vars_;
};

FormulaCode FormulaVars::Compile(const Node* owner, std::string_view element, std::string_view text,
                                 Builder& b) {
    try {
        Symbols symbols(*this);
        return b.Keep(Formula::Parse(text, symbols));
    } catch (const GenericException& e) {
        owner->Fail<PropertyException>("<" + std::string(element) + ">: " + e.GetDescription());
    }
}

void FormulaVars::Compact(Arena& arena) {
    if (!pending_) return;
    slots_ = arena.Copy(pending_->slots);
    pending_.reset();
}

int FormulaVars::AddSlot(const Slot& s) {
    auto& slots = pending().slots;
    slots.push_back(s);
    slots_ = slots.data();
    return static_cast<int>(slots.size() - 1);
}

FormulaVars::Pending& FormulaVars::pending() {
    if (!pending_) pending_ = std::make_unique<Pending>();
    return *pending_;
}

void FormulaVars::SetText(std::string_view element, std::string_view text) {
    for (auto& [e, t] : pending().texts) {
        if (e == element) {
            t = text;
            return;
        }
    }
    pending().texts.emplace_back(std::string(element), std::string(text));
}

const std::string* FormulaVars::Text(std::string_view element) const {
    if (!pending_) return nullptr;
    for (auto& [e, t] : pending_->texts) {
        if (e == element) return &t;
    }
    return nullptr;
}

int FormulaVars::AddSpecial(std::string name) {
    const int slot = AddSlot({Kind::Special, nullptr, 0, 0});
    pending().specials.emplace_back(std::move(name), slot);
    return slot;
}

int FormulaVars::Variable(std::string_view name, std::string_view member) {
    if (!pending_) return -1;
    if (member.empty()) {
        for (auto& [n, slot] : pending_->specials) {
            if (n == name) return slot;
        }
    }
    for (const Named& v : pending_->variables) {
        if (v.name != name) continue;
        Kind kind;
        Node* node = v.node;
        if (member.empty() || member == "Value")
            kind = Kind::Value;
        else if (member == "Min")
            kind = Kind::Min;
        else if (member == "Max")
            kind = Kind::Max;
        else if (member == "Inc")
            kind = Kind::Inc;
        else if (auto* e = dynamic_cast<EnumerationNode*>(v.node)) {
            EnumEntryNode* entry = e->Entry(member);
            if (!entry) return -1;
            kind = Kind::Entry;
            node = entry;
        } else {
            return -1;
        }
        // Reuse the slot of an identical reference: formulas often name a variable many times.
        const auto& slots = pending_->slots;
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].kind == kind && slots[i].node == node) return static_cast<int>(i);
        }
        return AddSlot({kind, node, 0, 0});
    }
    return -1;
}

const std::string* FormulaVars::Expression(std::string_view name) {
    if (!pending_) return nullptr;
    for (auto& [n, text] : pending_->expressions) {
        if (n == name) return &text;
    }
    return nullptr;
}

int64_t FormulaVars::IntVariable(int slot) {
    const Slot& s = slots_[slot];
    switch (s.kind) {
    case Kind::Value:
        return s.node->ReadInt(false, ignoreCache_);
    case Kind::Min:
        return s.node->ReadIntMin();
    case Kind::Max:
        return s.node->ReadIntMax();
    case Kind::Inc:
        return s.node->ReadIntInc();
    case Kind::Entry:
        return static_cast<EnumEntryNode*>(s.node)->Value();
    case Kind::Special:
        return s.i;
    }
    return 0;
}

double FormulaVars::FloatVariable(int slot) {
    const Slot& s = slots_[slot];
    switch (s.kind) {
    case Kind::Value:
        return s.node->ReadFloat(false, ignoreCache_);
    case Kind::Min:
        return s.node->ReadFloatMin();
    case Kind::Max:
        return s.node->ReadFloatMax();
    case Kind::Inc:
        return static_cast<double>(s.node->ReadIntInc());
    case Kind::Entry:
        return static_cast<double>(static_cast<EnumEntryNode*>(s.node)->Value());
    case Kind::Special:
        return s.d;
    }
    return 0;
}

} // namespace genicam
