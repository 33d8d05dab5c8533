// Enumeration: an integer value source with named entries.
#pragma once

#include "genicam/ienumeration.h"
#include "genicam/node.h"

namespace genicam {

class EnumEntryNode;

class EnumerationNode final : public Node, public IEnumeration {
public:
    using Node::Node;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumeration; }

    const std::vector<IEnumEntry*>& GetEntries() const override { return entries_; }
    int64_t GetIntValue(bool verify = false, bool ignoreCache = false) override;
    void SetIntValue(int64_t value, bool verify = true) override;
    IEnumEntry* GetCurrentEntry(bool verify = false, bool ignoreCache = false) override;
    IEnumEntry* GetEntryByName(const std::string& symbolic) override;
    std::string ToString(bool verify = false, bool ignoreCache = false) override;
    void FromString(const std::string& symbolic, bool verify = true) override;

    bool Configure(const XmlProperty& p, Builder& b) override;
    void Finalize(Builder& b) override;
    // The entry node for a formula reference "Enumeration.Symbolic".
    EnumEntryNode* Entry(std::string_view symbolic) const;

protected:
    int64_t DoReadInt(bool verify, bool ignoreCache) override;
    void DoWriteInt(int64_t value, bool verify) override;
    EAccessMode BaseAccess() override;

private:
    Node* pValue_ = nullptr;
    int64_t value_ = 0;
    std::vector<IEnumEntry*> entries_;
    std::vector<EnumEntryNode*> entryNodes_;
};

} // namespace genicam
