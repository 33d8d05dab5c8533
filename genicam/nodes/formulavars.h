// The variables of a formula node: <pVariable Name="X">Node</pVariable>, <Constant Name="C">
// and <Expression Name="E"> elements. Resolves identifiers while formulas compile and reads the
// variables while they run.
#pragma once

#include "genicam/arena.h"
#include "genicam/formula.h"
#include "genicam/node.h"

#include <memory>
#include <string>
#include <vector>

namespace genicam {

class Builder;
struct XmlProperty;

class FormulaVars final : public FormulaVariables {
public:
    // Takes pVariable, Constant and Expression elements; false for anything else.
    bool Configure(Node* owner, const XmlProperty& p, Builder& b);
    // Compiles `text` into the map's shared program store, raising PropertyException that names
    // the owner and element on failure.
    FormulaCode Compile(const Node* owner, std::string_view element, std::string_view text,
                        Builder& b);

    // A special variable that the node sets before evaluating (FROM, TO of a Converter).
    int AddSpecial(std::string name);
    void SetSpecial(int slot, int64_t i, double d) {
        slots_[slot].i = i;
        slots_[slot].d = d;
    }
    void SetIgnoreCache(bool ignore) { ignoreCache_ = ignore; }
    // Formula texts by element name, kept until Compact().
    void SetText(std::string_view element, std::string_view text);
    const std::string* Text(std::string_view element) const;
    // Drops what only compiling needs (names and texts); the slots move into `arena`.
    void Compact(Arena& arena);

    // FormulaVariables
    int64_t IntVariable(int slot) override;
    double FloatVariable(int slot) override;

private:
    class Symbols;
    int Variable(std::string_view name, std::string_view member);
    const std::string* Expression(std::string_view name);

    enum class Kind : uint8_t { Value, Min, Max, Inc, Entry, Special };
    struct Named {
        std::string name;
        Node* node;
    };
    struct Slot {
        Kind kind;
        Node* node;
        int64_t i;
        double d;
    };
    // What compiling needs; gone once the formulas are compiled.
    struct Pending {
        std::vector<Named> variables;
        std::vector<std::pair<std::string, std::string>> expressions;
        std::vector<std::pair<std::string, int>> specials;
        std::vector<std::pair<std::string, std::string>> texts;
        std::vector<Slot> slots;
    };
    Pending& pending();
    int AddSlot(const Slot& s);
    std::unique_ptr<Pending> pending_;
    Slot* slots_ = nullptr; // the pending slots while building, then the arena's copy
    bool ignoreCache_ = false;
};

} // namespace genicam
