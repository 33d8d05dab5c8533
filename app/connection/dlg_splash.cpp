#include "connection/dlg_splash.h"

#include "connection/device_list.h"
#include "resources/artwork.h"
#include "common/ui_seams.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace vyn {

namespace {
bool g_enumerateOnce = true;
}

void DlgSplash::resetEnumerateOnce() {
    g_enumerateOnce = true;
}

QPoint DlgSplash::splashTextOrigin(QSize picture) {
    return {(2 * picture.width()) / 5, (3 * picture.height()) / 4};
}

DlgSplash::DlgSplash(TarselApi& api, QWidget* parent) : QDialog(parent), api_(api) {
    setObjectName("deviceSelector");
    setWindowTitle("Device Selector");
    setWindowIcon(art::icon(art::Icon::Application));

    auto* label = new QLabel("Device:", this);
    deviceList_ = new QComboBox(this);
    deviceList_->setObjectName("deviceList");
    deviceList_->setEditable(false);
    deviceList_->setMinimumWidth(320);
    probeButton_ = new QPushButton("Probe Device", this);
    probeButton_->setObjectName("probeDevice");
    probeButton_->setDefault(true);
    gigeButton_ = new QPushButton("GigE Config", this);
    gigeButton_->setObjectName("gigeConfig");

    auto* layout = new QGridLayout(this);
    layout->addWidget(label, 0, 0);
    layout->addWidget(deviceList_, 0, 1, 1, 2);
    layout->addWidget(gigeButton_, 1, 1);
    layout->addWidget(probeButton_, 1, 2);

    connect(probeButton_, &QPushButton::clicked, this, &DlgSplash::probeDevice);
    // GigE Config has no action yet: the address dialogs it would open are not offered.

    fillDeviceList();
}

void DlgSplash::fillDeviceList() {
    if (!g_enumerateOnce) return;
    g_enumerateOnce = false;
    // Discovery order, unsorted; entry 0 is the default.
    for (const std::string& name : enumerateDeviceNames(api_))
        deviceList_->addItem(QString::fromLocal8Bit(name.c_str()));
    deviceList_->setCurrentIndex(deviceList_->count() > 0 ? 0 : -1);
}

void DlgSplash::probeDevice() {
    const int index = deviceList_->currentIndex();
    setSelectedDeviceIndex(index);
    if (index < 0) {
        ui::MessageRequest request;
        request.parent = this;
        request.text = "Invalid, or unsupported option was used.";
        request.caption = "Error";
        ui::message(request);
        return;
    }
    accept();
}

void DlgSplash::centreOnScreen(QSize size) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    move(area.x() + (area.width() - size.width()) / 2,
         area.y() + (area.height() - size.height()) / 2);
}

void DlgSplash::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!splash_) centreOnScreen(size());
}

void DlgSplash::showSplash(const QString& text) {
    if (!splash_) {
        splash_ = true;
        picture_ = art::splashPixmap();
        // Only the picture remains: no caption, no border, no controls.
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->hide();
        setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
        setFixedSize(picture_.size());
        centreOnScreen(picture_.size());
    }
    splashText_ = text;
    show();
    repaint(); // start-up work blocks the event loop; paint now
}

void DlgSplash::paintEvent(QPaintEvent* event) {
    if (!splash_) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, picture_);
    QFont font = QGuiApplication::font();
    font.setPixelSize(16);
    p.setFont(font);
    p.setPen(QColor(245, 245, 245));
    // The origin is the text's top-left corner, so the text stays inside the given position.
    const QPoint origin = splashTextOrigin(picture_.size());
    p.drawText(QRect(origin, QSize(picture_.width() - origin.x(), 24)),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, splashText_);
}

} // namespace vyn
