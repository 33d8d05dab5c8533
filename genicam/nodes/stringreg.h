// StringReg: text in a register, ended by the first zero byte or the register's end.
#pragma once

#include "genicam/istring.h"
#include "genicam/nodes/register.h"

namespace genicam {

class StringRegNode final : public RegisterBase, public IString {
public:
    using RegisterBase::RegisterBase;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }

    std::string GetValue(bool verify = false, bool ignoreCache = false) override;
    void SetValue(const std::string& value, bool verify = true) override;
    int64_t GetMaxLength() override;

protected:
    std::string DoReadString(bool verify, bool ignoreCache) override;
    void DoWriteString(const std::string& value, bool verify) override;
    int64_t DoStringMaxLength() override { return Length(); }
};

} // namespace genicam
