// dlg_splash.h - the device selector, and the start-up splash drawn by a second instance.
#ifndef VYN_CONNECTION_DLG_SPLASH_H
#define VYN_CONNECTION_DLG_SPLASH_H

#include <QDialog>
#include <QPixmap>
#include <QString>

class QComboBox;
class QPushButton;

namespace vyn {

class DlgForceIp;
class TarselApi;

// The first instance that initialises lists the discovered devices (the selector, modal,
// caption "Device Selector"); later instances keep their list empty and serve as the
// splash window on which start-up progress texts are drawn. "GigE Config" gives the selected
// GigE camera a new address (the Force IP dialog) and lists the devices again after; for any
// other entry it says why it opens nothing.
class DlgSplash : public QDialog {
    Q_OBJECT
public:
    explicit DlgSplash(TarselApi& api, QWidget* parent = nullptr);

    // Turns the window into the borderless splash (726 x 473, centred on the primary
    // screen) and draws `text` on it at once.
    void showSplash(const QString& text);
    QString splashText() const { return splashText_; }
    bool isSplash() const { return splash_; }

    QComboBox* deviceList() const { return deviceList_; }
    QPushButton* gigeConfigButton() const { return gigeButton_; }

    // A new process starts with the enumerate-once flag set; tests that build several
    // selectors in one process set it again.
    static void resetEnumerateOnce();

    // Where the splash text goes: (2w/5, 3h/4) of the picture.
    static QPoint splashTextOrigin(QSize picture);

signals:
    // The Force IP dialog is about to run modally (tests answer it from here).
    void forceIpOpened(vyn::DlgForceIp* dialog);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fillDeviceList();
    // Lists the library's devices, selecting the entry named `preferred` when there is one.
    void loadDevices(const QString& preferred);
    void probeDevice();
    void gigeConfig();
    void centreOnScreen(QSize size);

    TarselApi& api_;
    QComboBox* deviceList_ = nullptr;
    QPushButton* probeButton_ = nullptr;
    QPushButton* gigeButton_ = nullptr;
    QPixmap picture_;
    QString splashText_;
    bool splash_ = false;
};

} // namespace vyn

#endif
