// EnumEntry: one value of an enumeration, with its symbolic name.
#pragma once

#include "genicam/ienumentry.h"
#include "genicam/node.h"

namespace genicam {

class EnumEntryNode final : public Node, public IEnumEntry {
public:
    using Node::Node;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumEntry; }
    int64_t GetValue() override { return value_; }
    const std::string& GetSymbolic() const override { return symbolic_; }
    // Without a DisplayName an entry shows its symbolic name ("Mono8"), not the node name that
    // keeps entries apart from features ("EnumEntry_PixelFormat_Mono8").
    const std::string& GetDisplayName() const override {
        const std::string* own = OwnDisplayName();
        return own ? *own : symbolic_;
    }
    double GetNumericValue() override { return numeric_; }
    bool IsSelfClearing() override { return selfClearing_; }
    bool Configure(const XmlProperty& p, Builder& b) override;

    // Called by the enumeration that lists the entry: the default symbolic name drops the
    // "EnumEntry_<Enumeration>_" prefix of the node name.
    void SetEnumeration(const std::string& enumName);
    int64_t Value() const { return value_; }

protected:
    int64_t DoReadInt(bool, bool) override { return value_; }
    double DoReadFloat(bool, bool) override { return numeric_; }

private:
    int64_t value_ = 0;
    double numeric_ = 0;
    bool hasNumeric_ = false;
    bool selfClearing_ = false;
    std::string symbolic_;
};

} // namespace genicam
