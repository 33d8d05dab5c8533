// The variables of a formula node: <pVariable Name="X">Node</pVariable>, <Constant Name="C">
// and <Expression Name="E"> elements. Resolves identifiers while formulas compile and reads the
// variables while they run.
#pragma once

#include "genicam/formula.h"
#include "genicam/node.h"

#include <memory>
#include <string>
#include <vector>

namespace genicam {

class Builder;
struct XmlProperty;

class FormulaVars final : public FormulaSymbols, public FormulaVariables {
public:
    // Takes pVariable, Constant and Expression elements; false for anything else.
    bool Configure(Node* owner, const XmlProperty& p, Builder& b);
    // Compiles `text`, raising PropertyException that names the owner and element on failure.
    Formula Compile(const Node* owner, std::string_view element, std::string_view text);

    // A special variable that the node sets before evaluating (FROM, TO of a Converter).
    int AddSpecial(std::string name);
    void SetSpecial(int slot, int64_t i, double d) {
        slots_[static_cast<size_t>(slot)].i = i;
        slots_[static_cast<size_t>(slot)].d = d;
    }
    void SetIgnoreCache(bool ignore) { ignoreCache_ = ignore; }
    // Formula texts by element name, kept until Compact().
    void SetText(std::string_view element, std::string_view text);
    const std::string* Text(std::string_view element) const;
    // Drops what only compiling needs (names and texts); slots stay.
    void Compact() {
        pending_.reset();
        slots_.shrink_to_fit();
    }

    // FormulaSymbols
    int Variable(std::string_view name, std::string_view member) override;
    const std::string* Expression(std::string_view name) override;
    // FormulaVariables
    int64_t IntVariable(int slot) override;
    double FloatVariable(int slot) override;

private:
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
    };
    Pending& pending();
    std::unique_ptr<Pending> pending_;
    std::vector<Slot> slots_;
    bool ignoreCache_ = false;
};

} // namespace genicam
