#include "shell/about_dlg.h"

#include "connection/tarsel_api.h"
#include "resources/artwork.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vyn {

QString CAboutDlg::programVersion() {
    return QStringLiteral(VYN_VERSION_TEXT);
}

CAboutDlg::CAboutDlg(TarselApi& api, QWidget* parent) : QDialog(parent) {
    setObjectName("aboutDialog");
    setWindowTitle("Orvane Capture");
    setWindowIcon(art::icon(art::Icon::Application));
    auto* icon = new QLabel(this);
    icon->setPixmap(art::icon(art::Icon::Application).pixmap(32, 32));
    auto* text = new QLabel(QString("Orvane Capture, Version %1").arg(programVersion()), this);
    text->setObjectName("aboutText");
    // A library that cannot tell its version still gets a line, so the box always has both.
    QString library = QString::fromStdString(api.libraryVersion());
    if (library.isEmpty()) library = "unknown";
    auto* libraryText = new QLabel(QString("Tarsel library %1").arg(library), this);
    libraryText->setObjectName("aboutLibrary");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setObjectName("aboutButtons");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* lines = new QVBoxLayout();
    lines->addWidget(text);
    lines->addWidget(libraryText);
    auto* top = new QHBoxLayout();
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(lines, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
}

} // namespace vyn
