#include "connection/dlg_splash.h"

#include "connection/device_list.h"
#include "connection/dlg_force_ip.h"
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
    gigeButton_->setToolTip("Give the selected GigE camera a new IP address (Force IP)");

    auto* layout = new QGridLayout(this);
    layout->addWidget(label, 0, 0);
    layout->addWidget(deviceList_, 0, 1, 1, 2);
    layout->addWidget(gigeButton_, 1, 1);
    layout->addWidget(probeButton_, 1, 2);

    connect(probeButton_, &QPushButton::clicked, this, &DlgSplash::probeDevice);
    connect(gigeButton_, &QPushButton::clicked, this, &DlgSplash::gigeConfig);

    fillDeviceList();
}

void DlgSplash::fillDeviceList() {
    if (!g_enumerateOnce) return;
    g_enumerateOnce = false;
    loadDevices({});
}

void DlgSplash::loadDevices(const QString& preferred) {
    deviceList_->clear();
    // Discovery order, unsorted; entry 0 is the default. Item i is device-list entry i.
    const std::vector<std::string> names = enumerateDeviceNames(api_);
    for (size_t i = 0; i < names.size(); ++i) {
        const int index = static_cast<int>(i);
        deviceList_->addItem(QString::fromLocal8Bit(names[i].c_str()),
                             devicePortClass(api_, index));
        if (needsForceIp(names[i]))
            deviceList_->setItemData(index,
                                     "Outside the subnet of every network interface: give it an "
                                     "address there with GigE Config before opening it",
                                     Qt::ToolTipRole);
    }
    const int match = preferred.isEmpty() ? -1 : deviceList_->findText(preferred);
    deviceList_->setCurrentIndex(match >= 0 ? match : (deviceList_->count() > 0 ? 0 : -1));
}

void DlgSplash::gigeConfig() {
    // The button stays clickable for every entry, so a click always gets an answer.
    const int index = deviceList_->currentIndex();
    if (index < 0) {
        ui::message(this, "No camera is selected: GigE Config needs a GigE Vision camera.",
                    "GigE Config");
        return;
    }
    const QString name = deviceList_->currentText();
    if (deviceList_->currentData().toInt() != TARSEL_PORT_GIGE) {
        ui::message(this,
                    QString("\"%1\" is not a GigE Vision camera. GigE Config gives a new IP "
                            "address to GigE Vision cameras only.")
                        .arg(name),
                    "GigE Config");
        return;
    }
    DlgForceIp dialog(api_, index, name, this);
    emit forceIpOpened(&dialog);
    if (dialog.exec() != QDialog::Accepted) return;
    // The library has listed its devices again; the camera keeps its place under its name
    // without the note (which may stand before the plug-in's key) where it can be found.
    QString same = name;
    const QString note = QString::fromLatin1(kNeedsForceIpNote.data(),
                                             static_cast<qsizetype>(kNeedsForceIpNote.size()));
    if (const qsizetype at = same.lastIndexOf(note); at >= 0) same.remove(at, note.size());
    loadDevices(same);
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
    // Opening it would only time out: the camera cannot be reached at its present address.
    if (needsForceIp(deviceList_->currentText().toLocal8Bit().toStdString())) {
        ui::message(this,
                    QString("\"%1\" lies outside the subnet of every network interface and "
                            "cannot be opened. Give it an address in your network with "
                            "\"GigE Config\" first.")
                        .arg(deviceList_->currentText()),
                    "Error");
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
