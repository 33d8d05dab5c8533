// Boolean: true when its value source holds OnValue (default 1), false for OffValue (default 0).
#pragma once

#include "genicam/iboolean.h"
#include "genicam/node.h"

namespace genicam {

class BooleanNode final : public Node, public IBoolean {
public:
    using Node::Node;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBoolean; }
    bool GetValue(bool verify = false, bool ignoreCache = false) override;
    void SetValue(bool value, bool verify = true) override;
    bool Configure(const XmlProperty& p, Builder& b) override;

protected:
    int64_t DoReadInt(bool verify, bool ignoreCache) override; // 1 or 0
    void DoWriteInt(int64_t value, bool verify) override;
    EAccessMode BaseAccess() override;

private:
    Node* pValue_ = nullptr;
    int64_t value_ = 0;
    int64_t on_ = 1, off_ = 0;
};

} // namespace genicam
