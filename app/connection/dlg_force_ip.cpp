#include "connection/dlg_force_ip.h"

#include "common/ui_seams.h"
#include "connection/force_ip.h"
#include "connection/tarsel_api.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vyn {

namespace {

QLineEdit* addressEdit(const char* name, const QString& example, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(example);
    edit->setMaxLength(15); // "255.255.255.255"
    return edit;
}

} // namespace

DlgForceIp::DlgForceIp(TarselApi& api, int deviceIndex, const QString& deviceName, QWidget* parent)
    : QDialog(parent), api_(api), deviceIndex_(deviceIndex) {
    setObjectName("forceIpDialog");
    setWindowTitle("Force IP");

    auto* device = new QLabel(deviceName, this);
    device->setObjectName("forceIpDevice");
    ip_ = addressEdit("ip", "192.168.1.20", this);
    subnet_ = addressEdit("subnet", "255.255.255.0", this);
    gateway_ = addressEdit("gateway", "none", this);
    problem_ = new QLabel(this);
    problem_->setObjectName("forceIpProblem");
    problem_->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(this);
    force_ = buttons->addButton("Force IP", QDialogButtonBox::AcceptRole);
    force_->setObjectName("forceIp");
    force_->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);

    auto* fields = new QFormLayout();
    fields->addRow("IP", ip_);
    fields->addRow("Subnet", subnet_);
    fields->addRow("Gateway", gateway_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(device);
    layout->addLayout(fields);
    layout->addWidget(problem_);
    layout->addWidget(buttons);

    for (QLineEdit* edit : {ip_, subnet_, gateway_})
        connect(edit, &QLineEdit::textChanged, this, &DlgForceIp::validate);
    // The button box would end the dialog on its own; the call decides.
    connect(force_, &QPushButton::clicked, this, &DlgForceIp::forceIp);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    validate();
}

QString DlgForceIp::problemText() const {
    return problem_->text();
}

void DlgForceIp::validate() {
    const QString problem = force_ip::problem(ip_->text().trimmed(), subnet_->text().trimmed(),
                                              gateway_->text().trimmed());
    problem_->setText(problem);
    force_->setEnabled(problem.isEmpty());
}

void DlgForceIp::forceIp() {
    validate();
    if (!force_->isEnabled()) return;
    const QByteArray ip = ip_->text().trimmed().toLatin1();
    const QByteArray subnet = subnet_->text().trimmed().toLatin1();
    const QByteArray gateway = gateway_->text().trimmed().toLatin1();
    // The camera has a few seconds to answer, and the library rebuilds its list after.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int rc =
        api_.deviceForceIp(deviceIndex_, ip.constData(), subnet.constData(), gateway.constData());
    QApplication::restoreOverrideCursor();
    if (rc == 0) {
        accept();
        return;
    }
    ui::message(this, force_ip::failureText(rc), "Error");
}

} // namespace vyn
