#include "genicam/formula.h"

#include "genicam/exceptions.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <strings.h>
#include <type_traits>
#include <cmath>
#include <cstring>
#include <limits>

namespace genicam {

enum class Formula::Op : uint8_t {
    Const,
    Var,
    Neg,
    BitNot,
    Not,
    ToBool,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Pow,
    And,
    Or,
    Xor,
    Shl,
    Shr,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    RoundTo, // ROUND(x, precision): x rounded to `precision` decimal places
    Sgn,
    Abs,
    Sqrt,
    Trunc,
    Floor,
    Ceil,
    Round,
    Atan,
    Asin,
    Acos,
    Cos,
    Sin,
    Tan,
    Exp,
    Ln,
    Lg,
    Jz,   // pop; jump when zero
    Jmp,  // jump
    AndJ, // top zero: keep 0 and jump; else pop
    OrJ,  // top non-zero: make it 1 and jump; else pop
    Imm,  // a constant small enough to live in the instruction
};

// The packed program: this header, the constants, the instructions, the text.
struct FormulaCode::Header {
    uint32_t size; // of the whole block, a multiple of 8
    uint32_t codeCount;
    uint32_t constCount;
    uint16_t textSize;
    uint16_t maxStack;
};
static_assert(sizeof(FormulaCode::Header) % alignof(Formula::Constant) == 0);

namespace {

constexpr int kMaxStack = 256;
constexpr int kMaxDepth = 512;
constexpr size_t kMaxText = 1 << 16;
// Instructions are 32 bits: the operation in the low 8, a signed argument in the high 24.
constexpr int32_t kMaxArg = (1 << 23) - 1;
// Sub-expressions may name each other many times over; a program this long is hostile.
constexpr size_t kMaxCode = size_t(1) << 20;
constexpr size_t kKeptText = 64;

using Op = Formula::Op;

struct FunctionName {
    const char* name;
    Op op;
};
constexpr FunctionName kFunctions[] = {
    {"SGN", Op::Sgn},     {"NEG", Op::Neg},     {"ABS", Op::Abs},   {"SQRT", Op::Sqrt},
    {"TRUNC", Op::Trunc}, {"FLOOR", Op::Floor}, {"CEIL", Op::Ceil}, {"ROUND", Op::Round},
    {"ATAN", Op::Atan},   {"COS", Op::Cos},     {"SIN", Op::Sin},   {"TAN", Op::Tan},
    {"EXP", Op::Exp},     {"LN", Op::Ln},       {"LG", Op::Lg},     {"ASIN", Op::Asin},
    {"ACOS", Op::Acos},
};

int64_t toInt(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// Plain ASCII tests: the locale-aware C library ones cost a call per character.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isIdentChar(char c) {
    return isIdentStart(c) || isDigit(c);
}

// What the parser produces, before packing.
struct FormulaDraft {
    std::vector<Formula::Instr> code_;
    std::vector<Formula::Constant> constants_;
    std::string text_; // the start of the text, for messages
    int maxStack_ = 0;
};

} // namespace

class FormulaParser {
public:
    FormulaParser(std::string_view text, FormulaSymbols& symbols, FormulaDraft& out, int nesting)
        : text_(text), symbols_(symbols), out_(out), nesting_(nesting) {}

    void ParseAll() {
        ParseTernary();
        SkipSpace();
        if (pos_ < text_.size()) Fail("unexpected '" + std::string(1, text_[pos_]) + "'");
    }

private:
    [[noreturn]] void Fail(const std::string& what) {
        Throw<InvalidArgumentException>("Formula '" + std::string(out_.text_) + "': " + what +
                                        " at position " + std::to_string(pos_ + 1));
    }

    void SkipSpace() {
        while (pos_ < text_.size() && isSpace(text_[pos_]))
            ++pos_;
    }
    bool Peek(std::string_view tok) {
        SkipSpace();
        return text_.substr(pos_, tok.size()) == tok;
    }
    bool Accept(std::string_view tok) {
        if (!Peek(tok)) return false;
        pos_ += tok.size();
        return true;
    }

    void Emit(Op op, int32_t arg = 0) {
        if (out_.code_.size() >= kMaxCode || arg > kMaxArg) Fail("formula too long");
        out_.code_.push_back({op, arg});
        switch (op) {
        case Op::Const:
        case Op::Var:
            Push();
            break;
        case Op::Jz:
        case Op::AndJ:
        case Op::OrJ:
            --depth_;
            break;
        default:
            if (op >= Op::Add && op <= Op::RoundTo) --depth_;
            break;
        }
    }
    void Push() {
        if (++depth_ > out_.maxStack_) out_.maxStack_ = depth_;
        if (depth_ > kMaxStack) Fail("expression too complex");
    }
    size_t Here() const { return out_.code_.size(); }
    void Patch(size_t at) { out_.code_[at].arg = static_cast<int32_t>(Here()); }

    struct Nest {
        FormulaParser& p;
        explicit Nest(FormulaParser& parser) : p(parser) {
            if (++p.level_ > kMaxDepth) p.Fail("expression nested too deeply");
        }
        ~Nest() { --p.level_; }
    };

    void ParseTernary() {
        Nest nest(*this);
        ParseOr();
        if (!Accept("?")) return;
        size_t jz = Here();
        Emit(Op::Jz);
        ParseTernary();
        size_t jmp = Here();
        Emit(Op::Jmp);
        --depth_; // the other branch starts from the same depth
        Patch(jz);
        if (!Accept(":")) Fail("':' expected");
        ParseTernary();
        Patch(jmp);
    }

    void ParseOr() {
        ParseAnd();
        while (Accept("||")) {
            size_t j = Here();
            Emit(Op::OrJ);
            ParseAnd();
            Emit(Op::ToBool);
            Patch(j);
        }
    }
    void ParseAnd() {
        ParseBitOr();
        while (Accept("&&")) {
            size_t j = Here();
            Emit(Op::AndJ);
            ParseBitOr();
            Emit(Op::ToBool);
            Patch(j);
        }
    }
    void ParseBitOr() {
        ParseBitXor();
        while (!Peek("||") && Accept("|")) {
            ParseBitXor();
            Emit(Op::Or);
        }
    }
    void ParseBitXor() {
        ParseBitAnd();
        while (Accept("^")) {
            ParseBitAnd();
            Emit(Op::Xor);
        }
    }
    void ParseBitAnd() {
        ParseEquality();
        while (!Peek("&&") && Accept("&")) {
            ParseEquality();
            Emit(Op::And);
        }
    }
    void ParseEquality() {
        ParseRelational();
        for (;;) {
            if (Accept("<>") || Accept("!=")) {
                ParseRelational();
                Emit(Op::Ne);
            } else if (Accept("==") || Accept("=")) {
                ParseRelational();
                Emit(Op::Eq);
            } else {
                return;
            }
        }
    }
    void ParseRelational() {
        ParseShift();
        for (;;) {
            if (Peek("<<") || Peek(">>") || Peek("<>")) return;
            Op op;
            if (Accept("<="))
                op = Op::Le;
            else if (Accept(">="))
                op = Op::Ge;
            else if (Accept("<"))
                op = Op::Lt;
            else if (Accept(">"))
                op = Op::Gt;
            else
                return;
            ParseShift();
            Emit(op);
        }
    }
    void ParseShift() {
        ParseAdditive();
        for (;;) {
            Op op;
            if (Accept("<<"))
                op = Op::Shl;
            else if (Accept(">>"))
                op = Op::Shr;
            else
                return;
            ParseAdditive();
            Emit(op);
        }
    }
    void ParseAdditive() {
        ParseMultiplicative();
        for (;;) {
            Op op;
            if (Accept("+"))
                op = Op::Add;
            else if (Accept("-"))
                op = Op::Sub;
            else
                return;
            ParseMultiplicative();
            Emit(op);
        }
    }
    void ParseMultiplicative() {
        ParsePower();
        for (;;) {
            Op op;
            if (Peek("**")) return;
            if (Accept("*"))
                op = Op::Mul;
            else if (Accept("/"))
                op = Op::Div;
            else if (Accept("%"))
                op = Op::Mod;
            else
                return;
            ParsePower();
            Emit(op);
        }
    }
    void ParsePower() {
        ParseUnary();
        if (Accept("**")) {
            ParsePower(); // right-associative
            Emit(Op::Pow);
        }
    }
    void ParseUnary() {
        Nest nest(*this);
        if (Accept("-")) {
            ParseUnary();
            Emit(Op::Neg);
        } else if (Accept("+")) {
            ParseUnary();
        } else if (Accept("~")) {
            ParseUnary();
            Emit(Op::BitNot);
        } else if (!Peek("!=") && Accept("!")) {
            ParseUnary();
            Emit(Op::Not);
        } else {
            ParsePrimary();
        }
    }

    void ParsePrimary() {
        SkipSpace();
        if (pos_ >= text_.size()) Fail("operand expected");
        char c = text_[pos_];
        if (c == '(') {
            ++pos_;
            ParseTernary();
            if (!Accept(")")) Fail("')' expected");
            return;
        }
        if (isDigit(c) || c == '.') {
            ParseNumber();
            return;
        }
        if (!isIdentStart(c)) Fail("unexpected '" + std::string(1, c) + "'");
        size_t start = pos_;
        while (pos_ < text_.size() && isIdentChar(text_[pos_]))
            ++pos_;
        std::string_view name = text_.substr(start, pos_ - start);
        std::string_view member;
        if (pos_ + 1 < text_.size() && text_[pos_] == '.' && isIdentStart(text_[pos_ + 1])) {
            size_t m = ++pos_;
            while (pos_ < text_.size() && isIdentChar(text_[pos_]))
                ++pos_;
            member = text_.substr(m, pos_ - m);
        }
        if (member.empty() && Peek("(")) {
            for (const auto& f : kFunctions) {
                if (name.size() == std::strlen(f.name) &&
                    strncasecmp(name.data(), f.name, name.size()) == 0) {
                    Accept("(");
                    ParseTernary();
                    Op op = f.op;
                    // ROUND takes an optional second argument, the number of decimal places.
                    if (op == Op::Round && Accept(",")) {
                        ParseTernary();
                        op = Op::RoundTo;
                    }
                    if (!Accept(")"))
                        Fail("')' expected after the argument of " + std::string(name));
                    Emit(op);
                    return;
                }
            }
            Fail("unknown function '" + std::string(name) + "'");
        }
        int slot = symbols_.Variable(name, member);
        if (slot >= 0) {
            Emit(Op::Var, slot);
            return;
        }
        if (member.empty()) {
            if (const std::string* expr = symbols_.Expression(name)) {
                if (nesting_ >= 16)
                    Fail("sub-expressions nested too deeply at '" + std::string(name) + "'");
                FormulaParser sub(*expr, symbols_, out_, nesting_ + 1);
                sub.depth_ = depth_;
                sub.level_ = level_;
                sub.ParseTernary();
                sub.SkipSpace();
                if (sub.pos_ < sub.text_.size())
                    Fail("sub-expression '" + std::string(name) + "' does not parse");
                depth_ = sub.depth_;
                return;
            }
            if (name == "PI") return EmitConst({3, M_PI});
            if (name == "E") return EmitConst({2, M_E});
        }
        Fail("unknown name '" + std::string(name) +
             (member.empty() ? std::string() : "." + std::string(member)) + "'");
    }

    void EmitConst(Formula::Constant k) {
        out_.constants_.push_back(k);
        Emit(Op::Const, static_cast<int32_t>(out_.constants_.size() - 1));
    }

    void ParseNumber() {
        size_t start = pos_;
        if (text_.substr(pos_, 2) == "0x" || text_.substr(pos_, 2) == "0X") {
            pos_ += 2;
            uint64_t v = 0;
            size_t digits = 0;
            while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) {
                if (++digits > 16) Fail("hexadecimal constant too long");
                char h = text_[pos_++];
                v = v * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(h))
                                                       ? h - '0'
                                                       : (h | 0x20) - 'a' + 10);
            }
            if (digits == 0) Fail("hexadecimal digits expected");
            auto i = static_cast<int64_t>(v);
            return EmitConst({i, static_cast<double>(v)});
        }
        bool isFloat = false;
        while (pos_ < text_.size() && isDigit(text_[pos_]))
            ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            isFloat = true;
            ++pos_;
            while (pos_ < text_.size() && isDigit(text_[pos_]))
                ++pos_;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            size_t save = pos_++;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (pos_ < text_.size() && isDigit(text_[pos_])) {
                isFloat = true;
                while (pos_ < text_.size() && isDigit(text_[pos_]))
                    ++pos_;
            } else {
                pos_ = save; // "2E" is not an exponent
            }
        }
        std::string digits(text_.substr(start, pos_ - start));
        if (digits == ".") Fail("number expected");
        double d = std::strtod(digits.c_str(), nullptr);
        if (isFloat) return EmitConst({toInt(d), d});
        errno = 0;
        unsigned long long u = std::strtoull(digits.c_str(), nullptr, 10);
        if (errno == ERANGE) return EmitConst({toInt(d), d});
        EmitConst({static_cast<int64_t>(u), d});
    }

    std::string_view text_;
    FormulaSymbols& symbols_;
    FormulaDraft& out_;
    int nesting_;
    size_t pos_ = 0;
    int depth_ = 0;
    int level_ = 0;
};

namespace {

bool fitsImmediate(const Formula::Constant& k) {
    if (k.i < -kMaxArg - 1 || k.i > kMaxArg) return false;
    const double d = static_cast<double>(k.i);
    return std::memcmp(&d, &k.d, sizeof d) == 0; // also tells -0.0 from 0
}

uint32_t word(Op op, int32_t arg) {
    return static_cast<uint32_t>(op) | (static_cast<uint32_t>(arg) << 8);
}

} // namespace

Formula Formula::Parse(std::string_view text, FormulaSymbols& symbols) {
    FormulaDraft draft;
    draft.text_ = std::string(text.substr(0, std::min<size_t>(text.size(), 200)));
    if (text.size() > kMaxText) Throw<InvalidArgumentException>("Formula too long");
    FormulaParser parser(text, symbols, draft, 0);
    parser.ParseAll();

    // Small integral constants go into their instructions; the rest stay in the table.
    std::vector<Constant> constants;
    std::vector<uint32_t> code;
    code.reserve(draft.code_.size());
    for (const Instr& in : draft.code_) {
        if (in.op == Op::Const) {
            const Constant& k = draft.constants_[static_cast<size_t>(in.arg)];
            if (fitsImmediate(k)) {
                code.push_back(word(Op::Imm, static_cast<int32_t>(k.i)));
                continue;
            }
            constants.push_back(k);
            code.push_back(word(Op::Const, static_cast<int32_t>(constants.size() - 1)));
            continue;
        }
        code.push_back(word(in.op, in.arg));
    }
    const size_t kept = std::min(text.size(), kKeptText);
    const size_t bytes = sizeof(FormulaCode::Header) + constants.size() * sizeof(Constant) +
                         code.size() * sizeof(uint32_t) + kept;
    const size_t words = (bytes + 7) / 8;

    Formula f;
    f.block_ = std::make_unique<uint64_t[]>(words);
    auto* base = reinterpret_cast<unsigned char*>(f.block_.get());
    FormulaCode::Header h{};
    h.size = static_cast<uint32_t>(words * 8);
    h.codeCount = static_cast<uint32_t>(code.size());
    h.constCount = static_cast<uint32_t>(constants.size());
    h.textSize = static_cast<uint16_t>(kept);
    h.maxStack = static_cast<uint16_t>(draft.maxStack_);
    std::memcpy(base, &h, sizeof h);
    unsigned char* at = base + sizeof h;
    if (!constants.empty()) std::memcpy(at, constants.data(), constants.size() * sizeof(Constant));
    at += constants.size() * sizeof(Constant);
    if (!code.empty()) std::memcpy(at, code.data(), code.size() * sizeof(uint32_t));
    at += code.size() * sizeof(uint32_t);
    if (kept) std::memcpy(at, text.data(), kept);
    f.code_ = FormulaCode::At(base);
    return f;
}

size_t FormulaCode::Size() const {
    return p_ ? p_->size : 0;
}

std::string_view FormulaCode::Text() const {
    if (!p_) return {};
    const auto* base = reinterpret_cast<const char*>(p_);
    return {base + sizeof(Header) + p_->constCount * sizeof(Formula::Constant) +
                p_->codeCount * sizeof(uint32_t),
            p_->textSize};
}

namespace {

[[noreturn]] void divisionByZero(std::string_view text) {
    Throw<InvalidArgumentException>("Division by zero in formula '" + std::string(text) + "'");
}

int64_t wrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t wrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
int64_t shl(int64_t a, int64_t n) {
    if (n < 0 || n >= 64) return 0;
    return static_cast<int64_t>(static_cast<uint64_t>(a) << n);
}
int64_t shr(int64_t a, int64_t n) {
    if (n < 0) return a;
    if (n >= 64) return a < 0 ? -1 : 0;
    return a >> n;
}
int64_t ipow(int64_t base, int64_t exp) {
    if (exp < 0) {
        if (base == 1) return 1;
        if (base == -1) return (exp & 1) ? -1 : 1;
        return 0;
    }
    int64_t r = 1;
    while (exp > 0) {
        if (exp & 1) r = wrapMul(r, base);
        base = wrapMul(base, base);
        exp >>= 1;
    }
    return r;
}

template <class T> int64_t toIntT(T v) {
    if constexpr (std::is_same_v<T, int64_t>)
        return v;
    else
        return toInt(v);
}

double applyFunction(Op op, double x) {
    switch (op) {
    case Op::Sgn:
        return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
    case Op::Abs:
        return std::fabs(x);
    case Op::Sqrt:
        return std::sqrt(x);
    case Op::Trunc:
        return std::trunc(x);
    case Op::Floor:
        return std::floor(x);
    case Op::Ceil:
        return std::ceil(x);
    case Op::Round:
        return std::round(x);
    case Op::Atan:
        return std::atan(x);
    case Op::Asin:
        return std::asin(x);
    case Op::Acos:
        return std::acos(x);
    case Op::Cos:
        return std::cos(x);
    case Op::Sin:
        return std::sin(x);
    case Op::Tan:
        return std::tan(x);
    case Op::Exp:
        return std::exp(x);
    case Op::Ln:
        return std::log(x);
    case Op::Lg:
        return std::log10(x);
    default:
        return x;
    }
}

// x rounded half away from zero to `places` decimal places (negative: to tens, hundreds...).
double roundTo(double x, double places) {
    const double p = std::trunc(places);
    if (std::isnan(p) || std::isnan(x)) return std::nan("");
    if (p > 308 || p < -308) return p > 0 ? x : 0.0;
    const double scale = std::pow(10.0, p);
    const double scaled = x * scale;
    if (!std::isfinite(scaled)) return x; // too many places to matter
    return std::round(scaled) / scale;
}

} // namespace

template <class T> T FormulaCode::Run(FormulaVariables& vars) const {
    constexpr bool isInt = std::is_same_v<T, int64_t>;
    if (!p_) return T{};
    std::array<T, kMaxStack + 1> stack;
    int sp = -1;
    const auto* base = reinterpret_cast<const unsigned char*>(p_);
    const auto* constants = reinterpret_cast<const Formula::Constant*>(base + sizeof(Header));
    const auto* code = reinterpret_cast<const uint32_t*>(
        base + sizeof(Header) + p_->constCount * sizeof(Formula::Constant));
    const std::string_view text_ = Text();
    const size_t n = p_->codeCount;
    for (size_t pc = 0; pc < n; ++pc) {
        const struct {
            Op op;
            int32_t arg;
        } in{static_cast<Op>(code[pc] & 0xff), static_cast<int32_t>(code[pc]) >> 8};
        switch (in.op) {
        case Op::Imm:
            stack[++sp] = static_cast<T>(in.arg);
            break;
        case Op::Const: {
            const Formula::Constant& k = constants[static_cast<size_t>(in.arg)];
            if constexpr (isInt)
                stack[++sp] = k.i;
            else
                stack[++sp] = k.d;
            break;
        }
        case Op::Var:
            if constexpr (isInt)
                stack[++sp] = vars.IntVariable(in.arg);
            else
                stack[++sp] = vars.FloatVariable(in.arg);
            break;
        case Op::Neg:
            if constexpr (isInt)
                stack[sp] = wrapSub(0, stack[sp]);
            else
                stack[sp] = -stack[sp];
            break;
        case Op::BitNot:
            if constexpr (isInt)
                stack[sp] = ~stack[sp];
            else
                stack[sp] = static_cast<T>(~toInt(stack[sp]));
            break;
        case Op::Not:
            stack[sp] = stack[sp] == 0 ? 1 : 0;
            break;
        case Op::ToBool:
            stack[sp] = stack[sp] != 0 ? 1 : 0;
            break;
        case Op::Jz:
            if (stack[sp--] == 0) pc = static_cast<size_t>(in.arg) - 1;
            break;
        case Op::Jmp:
            pc = static_cast<size_t>(in.arg) - 1;
            break;
        case Op::AndJ:
            if (stack[sp] == 0) {
                stack[sp] = 0;
                pc = static_cast<size_t>(in.arg) - 1;
            } else {
                --sp;
            }
            break;
        case Op::OrJ:
            if (stack[sp] != 0) {
                stack[sp] = 1;
                pc = static_cast<size_t>(in.arg) - 1;
            } else {
                --sp;
            }
            break;
        case Op::Sgn:
        case Op::Abs:
            if constexpr (isInt) {
                T x = stack[sp];
                stack[sp] = in.op == Op::Sgn ? (x > 0) - (x < 0) : (x < 0 ? wrapSub(0, x) : x);
            } else {
                stack[sp] = applyFunction(in.op, stack[sp]);
            }
            break;
        case Op::Trunc:
        case Op::Floor:
        case Op::Ceil:
        case Op::Round:
            if constexpr (!isInt) stack[sp] = applyFunction(in.op, stack[sp]);
            break;
        case Op::Sqrt:
        case Op::Atan:
        case Op::Asin:
        case Op::Acos:
        case Op::Cos:
        case Op::Sin:
        case Op::Tan:
        case Op::Exp:
        case Op::Ln:
        case Op::Lg:
            if constexpr (isInt)
                stack[sp] = toInt(applyFunction(in.op, static_cast<double>(stack[sp])));
            else
                stack[sp] = applyFunction(in.op, stack[sp]);
            break;
        default: {
            T b = stack[sp--];
            T a = stack[sp];
            T r{};
            switch (in.op) {
            case Op::Add:
                if constexpr (isInt)
                    r = wrapAdd(a, b);
                else
                    r = a + b;
                break;
            case Op::Sub:
                if constexpr (isInt)
                    r = wrapSub(a, b);
                else
                    r = a - b;
                break;
            case Op::Mul:
                if constexpr (isInt)
                    r = wrapMul(a, b);
                else
                    r = a * b;
                break;
            case Op::Div:
                if (b == 0) divisionByZero(text_);
                if constexpr (isInt)
                    r = (b == -1) ? wrapSub(0, a) : a / b;
                else
                    r = a / b;
                break;
            case Op::Mod:
                if (b == 0) divisionByZero(text_);
                if constexpr (isInt)
                    r = (b == -1) ? 0 : a % b;
                else
                    r = std::fmod(a, b);
                break;
            case Op::Pow:
                if constexpr (isInt)
                    r = ipow(a, b);
                else
                    r = std::pow(a, b);
                break;
            case Op::And:
                r = static_cast<T>(toIntT(a) & toIntT(b));
                break;
            case Op::Or:
                r = static_cast<T>(toIntT(a) | toIntT(b));
                break;
            case Op::Xor:
                r = static_cast<T>(toIntT(a) ^ toIntT(b));
                break;
            case Op::Shl:
                r = static_cast<T>(shl(toIntT(a), toIntT(b)));
                break;
            case Op::Shr:
                r = static_cast<T>(shr(toIntT(a), toIntT(b)));
                break;
            case Op::Eq:
                r = a == b;
                break;
            case Op::Ne:
                r = a != b;
                break;
            case Op::Lt:
                r = a < b;
                break;
            case Op::Le:
                r = a <= b;
                break;
            case Op::Gt:
                r = a > b;
                break;
            case Op::Ge:
                r = a >= b;
                break;
            case Op::RoundTo:
                // Integers have no decimal places: only a negative precision changes them.
                if constexpr (isInt)
                    r = b >= 0 ? a : toInt(roundTo(static_cast<double>(a), b));
                else
                    r = roundTo(a, b);
                break;
            default:
                break;
            }
            stack[sp] = r;
        }
        }
    }
    return sp >= 0 ? stack[sp] : T{};
}

int64_t FormulaCode::EvaluateInt(FormulaVariables& vars) const {
    return Run<int64_t>(vars);
}
double FormulaCode::EvaluateFloat(FormulaVariables& vars) const {
    return Run<double>(vars);
}

} // namespace genicam
