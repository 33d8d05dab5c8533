// The formula language: precedence, integer and floating-point semantics, functions,
// variables, and the errors of malformed formulas.
#include "genicam/exceptions.h"
#include "genicam/formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace genicam {
namespace {

// Variables X=6, Y=-4, Z=0 (Min/Max/Inc members give 1/100/2), enum entry SEL.On = 7, and the
// sub-expression TWICE = X*2.
class TableSymbols : public FormulaSymbols, public FormulaVariables {
public:
    int Variable(std::string_view name, std::string_view member) override {
        std::string key = std::string(name) + (member.empty() ? "" : "." + std::string(member));
        static const std::map<std::string, int> slots = {
            {"X", 0},     {"X.Value", 0}, {"Y", 1},      {"Z", 2}, {"X.Min", 3},
            {"X.Max", 4}, {"X.Inc", 5},   {"SEL.On", 6}, {"F", 7}, {"E", 8}};
        auto it = slots.find(key);
        return it == slots.end() ? -1 : it->second;
    }
    const std::string* Expression(std::string_view name) override {
        static const std::string twice = "X*2", self = "LOOP+1";
        if (name == "TWICE") return &twice;
        if (name == "LOOP") return &self;
        return nullptr;
    }
    int64_t IntVariable(int slot) override {
        static const int64_t v[] = {6, -4, 0, 1, 100, 2, 7, 2, 5};
        return v[slot];
    }
    double FloatVariable(int slot) override {
        static const double v[] = {6, -4, 0, 1, 100, 2, 7, 2.5, 5};
        return v[slot];
    }
};

struct Case {
    const char* text;
    int64_t asInt;
    double asFloat;
};

class FormulaTable : public ::testing::TestWithParam<Case> {};

TEST_P(FormulaTable, EvaluatesWithBothSemantics) {
    TableSymbols s;
    const Case& c = GetParam();
    Formula f = Formula::Parse(c.text, s);
    EXPECT_EQ(f.EvaluateInt(s), c.asInt) << c.text;
    EXPECT_NEAR(f.EvaluateFloat(s), c.asFloat, 1e-9) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Formulas, FormulaTable,
    ::testing::Values(
        // Precedence: * over +, shifts below +, comparisons below shifts, & below =.
        Case{"1+2*3", 7, 7}, Case{"(1+2)*3", 9, 9}, Case{"1<<2+1", 8, 8}, Case{"7-2-1", 4, 4},
        Case{"2**3**2", 512, 512}, Case{"-2**2", 4, 4}, Case{"1+2=3", 1, 1}, Case{"3&1=1", 1, 1},
        Case{"6&3", 2, 2}, Case{"6|1", 7, 7}, Case{"6^3", 5, 5}, Case{"~0", -1, -1},
        Case{"0x10>>2", 4, 4}, Case{"0xFF", 255, 255},
        // Integer division truncates; float division does not.
        Case{"7/2", 3, 3.5}, Case{"-7/2", -3, -3.5}, Case{"7%3", 1, 1},
        // Comparisons and logic give 1/0; the ternary binds loosest and nests to the right.
        Case{"2<>3", 1, 1}, Case{"2<=2", 1, 1}, Case{"3>=4", 0, 0}, Case{"1&&0", 0, 0},
        Case{"0||5", 1, 1}, Case{"1?2:3", 2, 2}, Case{"0?2:1?4:5", 4, 4}, Case{"X>5?X:Y", 6, 6},
        // The untaken branch is not evaluated, so it may divide by zero.
        Case{"Z=0?0:X/Z", 0, 0}, Case{"Z&&X/Z", 0, 0}, Case{"X||X/Z", 1, 1},
        // Variables, members, entries, sub-expressions, constants.
        Case{"X.Value+Y", 2, 2}, Case{"X.Min+X.Max+X.Inc", 103, 103}, Case{"SEL.On", 7, 7},
        Case{"TWICE+1", 13, 13}, Case{"E", 5, 5}, Case{"F*2", 4, 5},
        // Functions.
        Case{"ABS(Y)", 4, 4}, Case{"SGN(Y)", -1, -1}, Case{"NEG(3)", -3, -3},
        Case{"SQRT(16)", 4, 4}, Case{"TRUNC(7/2)", 3, 3}, Case{"FLOOR(0-7/2)", -3, -4},
        Case{"CEIL(7/2)", 3, 4}, Case{"ROUND(5/2)", 2, 3}, Case{"LG(1000)", 3, 3},
        Case{"LN(1)", 0, 0}, Case{"EXP(0)", 1, 1}, Case{"COS(0)", 1, 1}, Case{"SIN(0)", 0, 0},
        Case{"TAN(0)", 0, 0}, Case{"ATAN(0)", 0, 0}, Case{"ACOS(1)", 0, 0},
        Case{"ASIN(1)*2", 2, 3.141592653589793}, Case{"round(1.5)", 1, 2},
        Case{"ROUND(0-2.5)", -2, -3},
        // ROUND with a precision: decimal places, or tens and hundreds when negative.
        Case{"ROUND(1.476, 2)", 1, 1.48}, Case{"ROUND(X/4, 0)", 1, 2},
        Case{"ROUND(1234, -2)", 1200, 1200}, Case{"ROUND(0-1250,0-2)", -1300, -1300},
        Case{"ROUND(X, 400)", 6, 6},
        // Whitespace and line breaks between tokens.
        Case{" ( X\n+\t1 ) ", 7, 7},
        // Constants on both sides of the 24-bit limit of values kept inside an instruction,
        // fractions and constants whose integer and float parts differ.
        Case{"8388607+1", 8388608, 8388608}, Case{"8388608-1", 8388607, 8388607},
        Case{"0-8388608", -8388608, -8388608}, Case{"0-8388609", -8388609, -8388609},
        Case{"0x7FFFFFFF+1", 0x80000000LL, 2147483648.0}, Case{"2.5*2", 4, 5},
        Case{"0xFFFFFFFFFFFFFFFF>0", 0, 1}, Case{"2.5+0.5", 2, 3}));

TEST(Formula, ConstantsPiAndEWhenNoVariableHasTheName) {
    struct NoVars : FormulaSymbols, FormulaVariables {
        int Variable(std::string_view, std::string_view) override { return -1; }
        int64_t IntVariable(int) override { return 0; }
        double FloatVariable(int) override { return 0; }
    } s;
    EXPECT_NEAR(Formula::Parse("PI", s).EvaluateFloat(s), M_PI, 1e-12);
    EXPECT_NEAR(Formula::Parse("E", s).EvaluateFloat(s), M_E, 1e-12);
    EXPECT_NEAR(Formula::Parse("1.5e3+.5", s).EvaluateFloat(s), 1500.5, 1e-9);
    EXPECT_NEAR(Formula::Parse("ATAN(1)*4", s).EvaluateFloat(s), M_PI, 1e-12);
}

TEST(Formula, IntegerArithmeticWrapsAndKeepsAll64Bits) {
    TableSymbols s;
    EXPECT_EQ(Formula::Parse("0xFFFFFFFFFFFFFFFF", s).EvaluateInt(s), -1);
    EXPECT_EQ(Formula::Parse("9223372036854775807+1", s).EvaluateInt(s), INT64_MIN);
    EXPECT_EQ(Formula::Parse("1<<64", s).EvaluateInt(s), 0);
    EXPECT_EQ(Formula::Parse("(0-1)>>70", s).EvaluateInt(s), -1);
    EXPECT_EQ(Formula::Parse("2**(0-1)", s).EvaluateInt(s), 0);
    EXPECT_EQ(Formula::Parse("(0-9223372036854775807-1)/(0-1)", s).EvaluateInt(s), INT64_MIN);
}

TEST(Formula, DivisionByZeroRaisesAtEvaluation) {
    TableSymbols s;
    for (const char* text : {"X/Z", "X%Z", "1/(X-6)"}) {
        Formula f = Formula::Parse(text, s);
        EXPECT_THROW(f.EvaluateInt(s), InvalidArgumentException) << text;
        EXPECT_THROW(f.EvaluateFloat(s), InvalidArgumentException) << text;
    }
}

TEST(Formula, ProgramsCopiedElsewhereEvaluateTheSame) {
    TableSymbols s;
    const Formula f = Formula::Parse("X*1000000000+Y*0.5+SEL.On+PI", s);
    const FormulaCode code = f.Code();
    std::vector<uint64_t> copy(code.Size() / 8);
    std::memcpy(copy.data(), code.Data(), code.Size());
    const FormulaCode moved = FormulaCode::At(copy.data());
    EXPECT_EQ(moved.EvaluateInt(s), f.EvaluateInt(s));
    EXPECT_DOUBLE_EQ(moved.EvaluateFloat(s), f.EvaluateFloat(s));
    EXPECT_EQ(moved.Text(), "X*1000000000+Y*0.5+SEL.On+PI");
    EXPECT_EQ(Formula::Parse(std::string(200, '1'), s).Text().size(), 64u);
    EXPECT_TRUE(FormulaCode().Empty());
}

TEST(Formula, SubExpressionsThatMultiplyBeyondTheLimitAreRejected) {
    // Each level names the one below ten times: 10**6 terms from a few hundred characters.
    struct Doubling : TableSymbols {
        std::vector<std::string> levels;
        Doubling() {
            levels.push_back("X");
            for (int i = 1; i <= 6; ++i) {
                std::string t = "L" + std::to_string(i - 1);
                for (int k = 1; k < 10; ++k)
                    t += "+L" + std::to_string(i - 1);
                levels.push_back(t);
            }
        }
        const std::string* Expression(std::string_view name) override {
            if (name.size() == 2 && name[0] == 'L' && name[1] >= '0' && name[1] <= '6')
                return &levels[static_cast<size_t>(name[1] - '0')];
            return nullptr;
        }
    } s;
    EXPECT_EQ(Formula::Parse("L2", s).EvaluateInt(s), 600);
    try {
        Formula::Parse("L6", s);
        ADD_FAILURE() << "parsed a million terms";
    } catch (const InvalidArgumentException& e) {
        EXPECT_NE(e.GetDescription().find("too long"), std::string::npos) << e.what();
    }
}

TEST(Formula, MalformedTextRaisesAtParseWithThePlace) {
    TableSymbols s;
    for (const char* text :
         {"", "1+", "(1", "1)", "1 2", "UNKNOWN", "X.Bogus", "FOO(1)", "SQRT 1", "1?2", "0x",
          "1 $ 2", "LOOP", "X..Min", "ROUND(1,2,3)", "ROUND(1,)", "SQRT(4,2)", "ROUND()"}) {
        try {
            Formula::Parse(text, s);
            ADD_FAILURE() << "parsed: " << text;
        } catch (const InvalidArgumentException& e) {
            EXPECT_NE(e.GetDescription().find("position"), std::string::npos) << e.what();
        }
    }
}

TEST(Formula, HostileNestingIsRejectedNotOverflowingTheStack) {
    TableSymbols s;
    EXPECT_THROW(Formula::Parse(std::string(100000, '(') + "1" + std::string(100000, ')'), s),
                 InvalidArgumentException);
    EXPECT_THROW(Formula::Parse(std::string(100000, '-') + "1", s), InvalidArgumentException);
    std::string chain = "1";
    for (int i = 0; i < 5000; ++i)
        chain = "1+(" + chain + ")";
    EXPECT_THROW(Formula::Parse(chain, s), InvalidArgumentException);
    // Long flat chains are fine: real files have hundreds of || terms.
    std::string flat = "X";
    for (int i = 0; i < 2000; ++i)
        flat += "||X";
    EXPECT_EQ(Formula::Parse(flat, s).EvaluateInt(s), 1);
}

} // namespace
} // namespace genicam
