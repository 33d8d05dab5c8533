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
#include <memory>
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

// A compiled formula packed into one block of memory: constants, 32-bit instructions and the
// start of the text (for messages). A view: the memory belongs to a Formula or to whoever copied
// Data() elsewhere, and identical programs may share one copy.
class FormulaCode {
public:
    FormulaCode() = default;
    // The program whose packed bytes (a copy of another program's Data(), Size() bytes,
    // 8-aligned) are at `packed`.
    static FormulaCode At(const void* packed) {
        FormulaCode c;
        c.p_ = static_cast<const Header*>(packed);
        return c;
    }

    bool Empty() const { return p_ == nullptr; }
    int64_t EvaluateInt(FormulaVariables& vars) const;
    double EvaluateFloat(FormulaVariables& vars) const;
    // The text, cut after its first 64 characters.
    std::string_view Text() const;
    const void* Data() const { return p_; }
    size_t Size() const;

    struct Header;

private:
    template <class T> T Run(FormulaVariables& vars) const;

    const Header* p_ = nullptr;
};

class Formula {
public:
    // Compiles `text`; raises InvalidArgumentException with the position of the fault.
    static Formula Parse(std::string_view text, FormulaSymbols& symbols);

    Formula() = default;
    bool Empty() const { return code_.Empty(); }
    // Integer semantics (IntSwissKnife, IntConverter): int64 arithmetic that wraps on overflow;
    // division or modulo by zero raises InvalidArgumentException.
    int64_t EvaluateInt(FormulaVariables& vars) const { return code_.EvaluateInt(vars); }
    // Floating-point semantics (SwissKnife, Converter); bit operators work on the integer parts.
    double EvaluateFloat(FormulaVariables& vars) const { return code_.EvaluateFloat(vars); }
    std::string_view Text() const { return code_.Text(); }
    // The packed program, valid while this Formula lives.
    FormulaCode Code() const { return code_; }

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
    std::unique_ptr<uint64_t[]> block_;
    FormulaCode code_;
};

} // namespace genicam
