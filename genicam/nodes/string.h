// String: text held in the node (<Value>).
#pragma once

#include "genicam/istring.h"
#include "genicam/node.h"

namespace genicam {

class StringNode final : public Node, public IString {
public:
    static constexpr int64_t kMaxLength = 65535;

    using Node::Node;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }
    std::string GetValue(bool verify = false, bool ignoreCache = false) override;
    void SetValue(const std::string& value, bool verify = true) override;
    int64_t GetMaxLength() override { return kMaxLength; }
    bool Configure(const XmlProperty& p, Builder& b) override;

protected:
    EAccessMode BaseAccess() override { return RW; }

private:
    std::string value_;
};

} // namespace genicam
