#include "shell/about_dlg.h"

#include "resources/artwork.h"

#include <QHBoxLayout>
#include <QLabel>

namespace vyn {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("aboutDialog");
    setWindowTitle("Orvane Capture");
    setWindowIcon(art::icon(art::Icon::Application));
    auto* icon = new QLabel(this);
    icon->setPixmap(art::icon(art::Icon::Application).pixmap(32, 32));
    auto* text = new QLabel("Orvane Capture, Version 1.0", this);
    text->setObjectName("aboutText");
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(icon);
    layout->addWidget(text, 1);
    // No buttons: the window's close box and Escape end it.
}

} // namespace vyn
