// The formula language of SwissKnife and Converter nodes, compiled once into a compact postfix
// program and evaluated without allocation.
//
// Grammar, lowest precedence first: ?: (right), ||, &&, |, ^, &, = <>, < <= > >=, << >>, + -,
// * / %, ** (right), unary - + ~ !, primary. Primaries: decimal, float and 0x hex constants,
// PI and E, functions (SGN NEG ABS SQRT TRUNC FLOOR CEIL ROUND ATAN COS SIN TAN EXP LN LG), and
// identifiers with an optional member (X, X.Value, X.Min, X.Max, X.Inc, X.EntryName) that the
// caller's Symbols resolve. Comparisons and logical operators give 1 or 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace genicam {

// Resolves identifiers while a formula is compiled.
class FormulaSymbols {
public:
    virtual ~FormulaSymbols() = default;
    // A variable slot (>= 0) for `name` with `member` ("" when absent), or -1 when unknown.
    virtual int Variable(std::string_view name, std::string_view member) = 0;
    // The text of a named sub-expression or constant, or nullptr.
    virtual const std::string* Expression(std::string_view name) {
        (void)name;
        return nullptr;
    }
};

// Supplies variable values while a formula is evaluated.
class FormulaVariables {
public:
    virtual ~FormulaVariables() = default;
    virtual int64_t IntVariable(int slot) = 0;
    virtual double FloatVariable(int slot) = 0;
};

class Formula {
public:
    // Compiles `text`; raises InvalidArgumentException with the position of the fault.
    static Formula Parse(std::string_view text, FormulaSymbols& symbols);

    Formula() = default;
    bool Empty() const { return code_.empty(); }
    // Integer semantics (IntSwissKnife, IntConverter): int64 arithmetic that wraps on overflow;
    // division or modulo by zero raises InvalidArgumentException.
    int64_t EvaluateInt(FormulaVariables& vars) const;
    // Floating-point semantics (SwissKnife, Converter); bit operators work on the integer parts.
    double EvaluateFloat(FormulaVariables& vars) const;
    const std::string& Text() const { return text_; }

    enum class Op : uint8_t;
    struct Instr {
        Op op;
        int32_t arg; // constant index, variable slot or jump target
    };
    struct Constant {
        int64_t i;
        double d;
    };

private:
    friend class FormulaParser;
    template <class T> T Run(FormulaVariables& vars) const;

    std::vector<Instr> code_;
    std::vector<Constant> constants_;
    std::string text_;
    int maxStack_ = 0;
};

} // namespace genicam
