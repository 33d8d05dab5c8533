// Port: the node through which registers reach the connected IPort.
#pragma once

#include "genicam/node.h"
#include "genicam/port.h"

namespace genicam {

class PortNode final : public Node {
public:
    PortNode(NodeMap& map, std::string_view name, std::string_view nameSpace);

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIPort; }
    void Attach(IPort* port) { port_ = port; }
    bool Attached() const { return port_ != nullptr; }

    // Port failures that are not GenICam exceptions are reported as RuntimeException.
    void Read(void* buffer, int64_t address, int64_t length);
    void Write(const void* buffer, int64_t address, int64_t length);

    bool Configure(const XmlProperty& p, Builder& b) override;

protected:
    EAccessMode BaseAccess() override;

private:
    IPort* port_ = nullptr;
};

} // namespace genicam
