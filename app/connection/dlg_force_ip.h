// dlg_force_ip.h - "Force IP": gives a GigE camera a new address, for a camera whose address
// does not suit the network it is on.
#ifndef VYN_CONNECTION_DLG_FORCE_IP_H
#define VYN_CONNECTION_DLG_FORCE_IP_H

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vyn {

class TarselApi;

// Modal. "Force IP" stays disabled until IP, Subnet and Gateway are valid; pressing it sends
// them with DeviceForceIp for device-list entry `deviceIndex`. On success the dialog ends
// with Accepted (the library has rebuilt its device list); on failure it says why and stays
// open with the texts as typed.
class DlgForceIp : public QDialog {
    Q_OBJECT
public:
    DlgForceIp(TarselApi& api, int deviceIndex, const QString& deviceName,
               QWidget* parent = nullptr);

    QLineEdit* ipEdit() const { return ip_; }
    QLineEdit* subnetEdit() const { return subnet_; }
    QLineEdit* gatewayEdit() const { return gateway_; }
    QPushButton* forceButton() const { return force_; }
    // Why "Force IP" is disabled; empty when it is enabled.
    QString problemText() const;

private:
    void validate();
    void forceIp();

    TarselApi& api_;
    int deviceIndex_ = -1;
    QLineEdit* ip_ = nullptr;
    QLineEdit* subnet_ = nullptr;
    QLineEdit* gateway_ = nullptr;
    QLabel* problem_ = nullptr;
    QPushButton* force_ = nullptr;
};

} // namespace vyn

#endif
