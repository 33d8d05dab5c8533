// Command: executing writes CommandValue to the value source; the command is done once the
// source no longer reads back that value.
#pragma once

#include "genicam/icommand.h"
#include "genicam/node.h"
#include "genicam/nodes/valueprop.h"

namespace genicam {

class CommandNode final : public Node, public ICommand {
public:
    using Node::Node;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfICommand; }
    void Execute(bool verify = true) override;
    bool IsDone(bool verify = true) override;
    bool Configure(const XmlProperty& p, Builder& b) override;

protected:
    EAccessMode BaseAccess() override;

private:
    Node* pValue_ = nullptr;
    int64_t value_ = 0;
    IntProp command_;
};

} // namespace genicam
