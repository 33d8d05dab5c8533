// String: text held in the node (<Value>) or in another string node (<pValue>, usually a
// StringReg), whose value, length and access mode it then shows.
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
    int64_t GetMaxLength() override;
    bool Configure(const XmlProperty& p, Builder& b) override;

protected:
    EAccessMode BaseAccess() override;
    std::string DoReadString(bool verify, bool ignoreCache) override;
    void DoWriteString(const std::string& value, bool verify) override;
    int64_t DoStringMaxLength() override;

private:
    Node* pValue_ = nullptr;
    std::string value_;
};

} // namespace genicam
