// main_frame.h - the main window: menus, toolbar, status bar, the tabbed views and the
// "Devices" and "Output" panes.
#ifndef VYN_SHELL_MAIN_FRAME_H
#define VYN_SHELL_MAIN_FRAME_H

#include "common/commands.h"
#include "view/vyn_view.h"

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>

class QLabel;
class QMdiArea;
class QMenu;
class QPushButton;
class QTimer;
class QToolBar;

namespace vyn {

class CChildFrame;
class CGrabStream;
class COutputWnd;
class CProductWnd;
class MeasurementEngine;
class CPropertiesWnd;
class DlgSplash;
class StreamApi;
class TarselApi;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // Builds the frame; the feature pane opens device-list entry `deviceIndex` behind the
    // start-up splash. With `streams` the pane gets the capture panel and acquisition.
    CMainFrame(TarselApi& api, int deviceIndex, QWidget* parent = nullptr,
               StreamApi* streams = nullptr);
    ~CMainFrame() override;

    QAction* action(CommandId id) const;
    CPropertiesWnd* featurePane() const { return featurePane_; }
    // The pane's acquisition; null without a stream library or once the pane has gone.
    CGrabStream* grabStream() const;
    COutputWnd* outputPane() const { return outputPane_; }
    // The factory panel's pane; hidden until chosen in the View menu.
    CProductWnd* productPane() const { return productPane_; }
    // The engine behind the factory panel's runs; null without a stream library.
    MeasurementEngine* measurementEngine() const { return engine_.get(); }
    QMdiArea* mdiArea() const { return mdi_; }
    QToolBar* toolBar() const { return toolBar_; }
    // The running stream's transport counters in the status bar; hidden while none are known.
    QLabel* statisticsField() const { return statistics_; }
    // The status-bar prompt to reconnect a lost camera; shown while it answers again.
    QPushButton* reconnectButton() const { return reconnect_; }
    // The view that was created last and is still open; it receives the live image.
    CVynView* liveView() const;
    CVynView* activeView() const;
    // The start-up splash, while the frame is being built.
    DlgSplash* splash() const { return splash_; }
    int applicationLook() const { return applicationLook_; }

    // A new document: another child frame and view, which becomes the live view.
    CChildFrame* newDocument();

    // Enables or disables the commands that must not run during acquisition.
    void updateCommandStates();

    // How long a camera event stays in the status bar before the idle prompt returns.
    static constexpr int kCameraEventTimeoutMs = 10000;

public slots:
    void onExportXml();
    void onContents();
    void onAbout();
    void onApplicationLook(int look);

signals:
    // A device tool ("Lookup Table", "Upgrade") is about to open its dialog.
    void toolCommand(vyn::CommandId id);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* addCommand(CommandId id, const QString& text, QKeySequence shortcut = {});
    void createActions();
    void createMenus();
    void createToolBar();
    void createStatusBar();
    void createPanes(TarselApi& api, int deviceIndex);
    void createAcquisition(TarselApi& api);
    // Shows the counters while the worker runs (read again every second), hides them after.
    void followAcquisition();
    void refreshStatistics();
    void updateDocumentMenus();
    void routeToView(CommandId id);
    // "Lookup Table" and "Upgrade": the tool's modal dialog on the open device.
    void runDeviceTool(CommandId id);
    void cyclePane(int step);
    // Shows one camera event in the status bar and adds it to the "Camera" list.
    void showCameraEvent(const QString& text);
    // Says why device command `id` opens nothing; true when no device is open.
    bool refuseWithoutDevice(CommandId id);
    // Device removal: a lost camera stops acquisition; one that answers again is offered for
    // reconnection (Camera menu and status bar) until it is reconnected.
    void followDeviceRemoval();
    void offerReconnect(bool available);
    void onReconnect();

    TarselApi& api_;
    StreamApi* streams_ = nullptr;
    std::map<CommandId, QAction*> actions_;
    QMdiArea* mdi_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QMenu* zoomMenu_ = nullptr;
    QLabel* statistics_ = nullptr;
    QTimer* statisticsTimer_ = nullptr;
    QPushButton* reconnect_ = nullptr;
    CPropertiesWnd* featurePane_ = nullptr;
    // The pane's acquisition (the pane owns it), handed to each view it feeds.
    QPointer<CGrabStream> grabStream_;
    COutputWnd* outputPane_ = nullptr;
    CProductWnd* productPane_ = nullptr;
    // The factory panel's measurement engine, fed by the pane's frames.
    std::shared_ptr<MeasurementEngine> engine_;
    DlgSplash* splash_ = nullptr;
    // Views in the order they were created; closed ones read as null.
    QList<QPointer<CVynView>> views_;
    int applicationLook_ = 0;
    QMetaObject::Connection cameraLog_;
    // Camera events from before the Output pane exists (the device being opened).
    QStringList earlyEvents_;
};

} // namespace vyn

#endif
