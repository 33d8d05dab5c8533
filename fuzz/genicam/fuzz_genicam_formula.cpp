// Arbitrary text as a formula over a few variables: parse, then evaluate with both semantics.
#include "genicam/exceptions.h"
#include "genicam/formula.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

class Vars : public genicam::FormulaSymbols, public genicam::FormulaVariables {
public:
    int Variable(std::string_view name, std::string_view member) override {
        if (name.size() != 1 || name[0] < 'A' || name[0] > 'D') return -1;
        if (!member.empty() && member != "Value" && member != "Min" && member != "Max") return -1;
        return name[0] - 'A';
    }
    const std::string* Expression(std::string_view name) override {
        static const std::string sub = "A*B+C", loop = "S+1";
        if (name == "X") return &sub;
        if (name == "S") return &loop;
        return nullptr;
    }
    int64_t IntVariable(int slot) override {
        static const int64_t v[] = {0, -1, INT64_MIN, INT64_MAX};
        return v[slot];
    }
    double FloatVariable(int slot) override {
        static const double v[] = {0.0, -1.5, 1e308, -1e-308};
        return v[slot];
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Vars vars;
    try {
        genicam::Formula f = genicam::Formula::Parse(
            std::string_view(reinterpret_cast<const char*>(data), size), vars);
        try {
            (void)f.EvaluateInt(vars);
        } catch (const genicam::GenericException&) {
        }
        try {
            (void)f.EvaluateFloat(vars);
        } catch (const genicam::GenericException&) {
        }
    } catch (const genicam::GenericException&) {
    }
    return 0;
}
