#include "shell/main_frame.h"

#include "acquisition/grab_stream.h"
#include "common/camera_log.h"
#include "connection/device_list.h"
#include "connection/dlg_splash.h"
#include "connection/feature_access.h"
#include "factory/dlg_lut.h"
#include "factory/measurement_engine.h"
#include "factory/product_wnd.h"
#include "features/feature_rules.h"
#include "features/properties_wnd.h"
#include "features/xml_export.h"
#include "resources/artwork.h"
#include "shell/about_dlg.h"
#include "shell/child_frame.h"
#include "shell/help_guide.h"
#include "shell/output_wnd.h"
#include "common/settings.h"
#include "common/ui_seams.h"
#include "tools/dlg_dev_selector.h"
#include "tools/dlg_histo.h"
#include "tools/camera_settings.h"
#include "tools/dlg_upgrade.h"
#include "view/vyn_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>

#include <memory>

namespace vyn {

namespace {

constexpr int kStatisticsPeriodMs = 1000;
constexpr const char* kNoCamera = "No camera is open.";

// What Vyn itself received, then the producer's counters when it keeps them.
QString statisticsText(const CGrabStream::Delivery& delivery,
                       const TarselStreamStatistics* counters) {
    const QString dot = QString::fromUtf8(" \u00b7 ");
    QString text = QString("Frames %1").arg(delivery.frames) + dot +
                   QString("MB/s %1").arg(delivery.megabytesPerSecond, 0, 'f', 1);
    if (counters)
        text += dot + QString("incomplete %1").arg(counters->incomplete) + dot +
                QString("lost frames %1").arg(counters->lostFrames) + dot +
                QString("resent packets %1").arg(counters->resentPackets) + dot +
                QString("lost packets %1").arg(counters->lostPackets) + dot +
                QString("overruns %1").arg(counters->overruns);
    return text;
}

} // namespace

CMainFrame::CMainFrame(TarselApi& api, int deviceIndex, QWidget* parent, StreamApi* streams)
    : QMainWindow(parent), api_(api), streams_(streams) {
    setObjectName("mainFrame");
    applicationLook_ = settingsStore().value(kApplicationLookKey, kDefaultApplicationLook).toInt();

    // The caption never carries the document title.
    setWindowTitle("Orvane Capture");
    setWindowIcon(art::icon(art::Icon::Application));

    // Start-up splash: the feature pane draws its progress on it while it opens the device.
    splash_ = new DlgSplash(api_, this);
    splash_->setObjectName("startupSplash");

    mdi_ = new QMdiArea(this);
    mdi_->setObjectName("mdiArea");
    mdi_->setViewMode(QMdiArea::TabbedView);
    mdi_->setTabsClosable(true);
    mdi_->setTabsMovable(true);
    mdi_->setDocumentMode(true);
    setCentralWidget(mdi_);

    createActions();
    createMenus();
    createToolBar();
    createStatusBar();
    createPanes(api, deviceIndex);
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks |
                   QMainWindow::AllowNestedDocks);

    splash_->hide();
    delete splash_;
    splash_ = nullptr;

    connect(mdi_, &QMdiArea::subWindowActivated, this, [this]() { updateDocumentMenus(); });
    onApplicationLook(applicationLook_);

    QSettings store = settingsStore();
    restoreGeometry(store.value("Workspace/Geometry").toByteArray());
    restoreState(store.value("Workspace/State").toByteArray());
    if (statusBar()->isHidden()) action(CommandId::StatusBar)->setChecked(false);
    updateDocumentMenus();
    updateCommandStates();
}

CMainFrame::~CMainFrame() {
    // Panes post while they close the device; the frame that shows the log is going.
    disconnect(cameraLog_);
    // The factory panel works on the feature pane's device, so it goes before the pane.
    delete productPane_;
    productPane_ = nullptr;
    // A run in progress writes to the camera from the engine's thread: it ends before the
    // device is closed.
    if (engine_) engine_->shutdown();
    // The pane first: it stops acquisition (which feeds the views) and closes the device.
    delete featurePane_;
    featurePane_ = nullptr;
    // Children still signal while QWidget tears them down; this object is no frame by then.
    disconnect(mdi_, nullptr, this, nullptr);
    disconnect(statusBar(), nullptr, this, nullptr);
}

QAction* CMainFrame::action(CommandId id) const {
    const auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

QAction* CMainFrame::addCommand(CommandId id, const QString& text, QKeySequence shortcut) {
    auto* act = new QAction(text, this);
    act->setObjectName(QString("command%1").arg(static_cast<int>(id)));
    act->setData(static_cast<int>(id));
    if (!shortcut.isEmpty()) act->setShortcut(shortcut);
    act->setStatusTip(commandPrompt(id));
    act->setToolTip(commandTooltip(id));
    // Shortcuts work whether or not the menu holding the command is shown.
    addAction(act);
    actions_[id] = act;
    return act;
}

void CMainFrame::createActions() {
    QAction* save = addCommand(CommandId::SaveSingleImage, "&Save Single Image",
                               QKeySequence(Qt::CTRL | Qt::Key_S));
    save->setIcon(art::icon(art::Icon::SaveImage));
    addCommand(CommandId::ExportXml, "Export XML");
    addCommand(CommandId::Exit, "E&xit");
    addCommand(CommandId::ZoomIn, "Zoom In", QKeySequence(Qt::CTRL | Qt::Key_Up))
        ->setIcon(art::icon(art::Icon::ZoomIn));
    addCommand(CommandId::ZoomOut, "Zoom Out", QKeySequence(Qt::CTRL | Qt::Key_Down))
        ->setIcon(art::icon(art::Icon::ZoomOut));
    addCommand(CommandId::ZoomRecover, "Zoom Recover", QKeySequence(Qt::CTRL | Qt::Key_Left))
        ->setIcon(art::icon(art::Icon::ZoomRecover));
    addCommand(CommandId::Histogram, "Histogram")->setIcon(art::icon(art::Icon::Histogram));
    addCommand(CommandId::LookupTable, "Lookup Table");
    addCommand(CommandId::FlatFieldCorrection, "Flat Field Correction");
    addCommand(CommandId::Upgrade, "Upgrade");
    addCommand(CommandId::Options, "Options");
    QAction* statusBarToggle = addCommand(CommandId::StatusBar, "&Status Bar");
    statusBarToggle->setCheckable(true);
    statusBarToggle->setChecked(true);
    addCommand(CommandId::Contents, "Contents")->setIcon(art::icon(art::Icon::Help));
    addCommand(CommandId::About, "&About ...");
    addCommand(CommandId::NewDocument, "New", QKeySequence(Qt::CTRL | Qt::Key_N));
    addCommand(CommandId::NextPane, "Next Pane", QKeySequence(Qt::Key_F6));
    addCommand(CommandId::PreviousPane, "Previous Pane", QKeySequence(Qt::SHIFT | Qt::Key_F6));
    addCommand(CommandId::Reconnect, "&Reconnect")->setEnabled(false);
    connect(action(CommandId::Reconnect), &QAction::triggered, this, &CMainFrame::onReconnect);

    connect(action(CommandId::ExportXml), &QAction::triggered, this, &CMainFrame::onExportXml);
    connect(action(CommandId::Exit), &QAction::triggered, this, &QWidget::close);
    for (CommandId id :
         {CommandId::SaveSingleImage, CommandId::ZoomIn, CommandId::ZoomOut, CommandId::ZoomRecover,
          CommandId::Histogram, CommandId::FlatFieldCorrection})
        connect(action(id), &QAction::triggered, this, [this, id]() { routeToView(id); });
    for (CommandId id : {CommandId::LookupTable, CommandId::Upgrade}) {
        connect(action(id), &QAction::triggered, this, [this, id]() {
            // Frame tools act only on an open device.
            if (refuseWithoutDevice(id)) return;
            emit toolCommand(id);
            runDeviceTool(id);
        });
    }
    // Camera settings files; the work is in tools/camera_settings.
    addCommand(CommandId::SaveCameraSettings, "Save Camera Settings...");
    addCommand(CommandId::LoadCameraSettings, "Load Camera Settings...");
    for (CommandId id : {CommandId::SaveCameraSettings, CommandId::LoadCameraSettings}) {
        connect(action(id), &QAction::triggered, this, [this, id]() {
            if (!refuseWithoutDevice(id)) runCameraSettingsCommand(id, this, *featurePane_);
        });
    }
    connect(action(CommandId::Options), &QAction::triggered, this,
            [this]() { ui::message(this, "Vyn has no options to set yet.", "Options"); });
    connect(statusBarToggle, &QAction::toggled, this,
            [this](bool on) { statusBar()->setVisible(on); });
    connect(action(CommandId::Contents), &QAction::triggered, this, &CMainFrame::onContents);
    connect(action(CommandId::About), &QAction::triggered, this, &CMainFrame::onAbout);
    connect(action(CommandId::NewDocument), &QAction::triggered, this, [this]() { newDocument(); });
    connect(action(CommandId::NextPane), &QAction::triggered, this, [this]() { cyclePane(1); });
    connect(action(CommandId::PreviousPane), &QAction::triggered, this,
            [this]() { cyclePane(-1); });
}

void CMainFrame::createMenus() {
    QMenu* camera = menuBar()->addMenu("&Camera");
    camera->setObjectName("menuCamera");
    camera->addAction(action(CommandId::SaveSingleImage));
    camera->addAction(action(CommandId::ExportXml));
    camera->addAction(action(CommandId::SaveCameraSettings));
    camera->addAction(action(CommandId::LoadCameraSettings));
    connect(camera, &QMenu::aboutToShow, this, [this]() {
        const bool open = featurePane_ && featurePane_->device() && !featurePane_->isDeviceLost();
        action(CommandId::SaveCameraSettings)->setEnabled(open);
        action(CommandId::LoadCameraSettings)->setEnabled(open);
    });
    camera->addAction(action(CommandId::Reconnect));
    camera->addSeparator();
    camera->addAction(action(CommandId::Exit));

    QMenu* view = menuBar()->addMenu("&View");
    view->setObjectName("menuView");
    // The list of toolbars and panes, filled when the menu opens.
    connect(view, &QMenu::aboutToShow, this, [this, view]() {
        view->clear();
        // The toggles belong to the bars and panes; the temporary menu only lists them.
        const std::unique_ptr<QMenu> list(createPopupMenu());
        if (list)
            for (QAction* toggle : list->actions())
                view->addAction(toggle);
    });

    zoomMenu_ = menuBar()->addMenu("&Zoom");
    zoomMenu_->setObjectName("menuZoom");
    zoomMenu_->addAction(action(CommandId::ZoomIn));
    zoomMenu_->addAction(action(CommandId::ZoomOut));
    zoomMenu_->addAction(action(CommandId::ZoomRecover));

    QMenu* dialog = menuBar()->addMenu("&Dialog");
    dialog->setObjectName("menuDialog");
    dialog->addAction(action(CommandId::Histogram));
    dialog->addAction(action(CommandId::LookupTable));
    dialog->addAction(action(CommandId::FlatFieldCorrection));
    dialog->addAction(action(CommandId::Upgrade));
    dialog->addAction(action(CommandId::Options));
    connect(dialog, &QMenu::aboutToShow, this, &CMainFrame::updateCommandStates);

    QMenu* help = menuBar()->addMenu("&Help");
    help->setObjectName("menuHelp");
    help->addAction(action(CommandId::StatusBar));
    help->addAction(action(CommandId::Contents));
    help->addSeparator();
    help->addAction(action(CommandId::About));
}

void CMainFrame::createToolBar() {
    toolBar_ = addToolBar("Toolbar");
    toolBar_->setObjectName("toolBar");
    toolBar_->setIconSize(QSize(16, 15));
    toolBar_->setMovable(true);
    toolBar_->addAction(action(CommandId::SaveSingleImage));
    toolBar_->addSeparator();
    toolBar_->addAction(action(CommandId::ZoomIn));
    toolBar_->addAction(action(CommandId::ZoomOut));
    toolBar_->addAction(action(CommandId::ZoomRecover));
    toolBar_->addSeparator();
    toolBar_->addAction(action(CommandId::Histogram));
    toolBar_->addAction(action(CommandId::Contents));
}

void CMainFrame::createStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName("statusBar");
    // Permanent, so that command prompts never cover the counters.
    statistics_ = new QLabel(bar);
    statistics_->setObjectName("streamStatistics");
    statistics_->setToolTip(
        "Frames: frames received by Vyn; MB/s: their bytes over the last second. From the "
        "camera's driver when it keeps them: incomplete: frames with data missing; lost frames: "
        "frames the camera sent that never arrived; resent packets: packets that came back "
        "after a resend request; lost packets: packets that never came; overruns: frames "
        "dropped because no buffer was free");
    statistics_->hide();
    bar->addPermanentWidget(statistics_);
    statisticsTimer_ = new QTimer(this);
    statisticsTimer_->setInterval(kStatisticsPeriodMs);
    connect(statisticsTimer_, &QTimer::timeout, this, &CMainFrame::refreshStatistics);
    // Three indicator fields with a single blank each.
    for (int i = 0; i < 3; ++i) {
        auto* indicator = new QLabel(" ", bar);
        indicator->setObjectName(QString("indicator%1").arg(59137 + i));
        indicator->setMinimumWidth(24);
        bar->addPermanentWidget(indicator);
    }
    reconnect_ = new QPushButton("Reconnect", bar);
    reconnect_->setObjectName("reconnectButton");
    reconnect_->setToolTip(commandPrompt(CommandId::Reconnect));
    reconnect_->hide();
    connect(reconnect_, &QPushButton::clicked, this, &CMainFrame::onReconnect);
    bar->addPermanentWidget(reconnect_);
    bar->showMessage(kIdlePrompt);
    connect(bar, &QStatusBar::messageChanged, this, [bar](const QString& text) {
        if (text.isEmpty()) bar->showMessage(kIdlePrompt);
    });
}

void CMainFrame::createPanes(TarselApi& api, int deviceIndex) {
    // Listening before the feature pane opens the device, which it reports; the pane comes
    // first so that the View menu lists it first, and its events wait for the Output pane.
    cameraLog_ =
        connect(&CameraLog::instance(), &CameraLog::event, this, &CMainFrame::showCameraEvent);
    featurePane_ = new CPropertiesWnd(api, deviceIndex, splash_, this);
    featurePane_->setWindowIcon(art::icon(art::Icon::FeaturePane));
    outputPane_ = new COutputWnd(this);
    for (const QString& line : earlyEvents_)
        outputPane_->cameraList()->appendLine(line);
    earlyEvents_.clear();
    addDockWidget(Qt::LeftDockWidgetArea, featurePane_);
    addDockWidget(Qt::LeftDockWidgetArea, outputPane_);
    splitDockWidget(featurePane_, outputPane_, Qt::Vertical);
    resizeDocks({featurePane_, outputPane_}, {200, 100}, Qt::Vertical);
    resizeDocks({featurePane_}, {360}, Qt::Horizontal);
    connect(featurePane_, &CPropertiesWnd::acquisitionStateChanged, this,
            [this](bool) { updateCommandStates(); });
    productPane_ = new CProductWnd(
        api, [this]() { return featurePane_ ? featurePane_->device() : nullptr; }, this);
    addDockWidget(Qt::RightDockWidgetArea, productPane_);
    productPane_->hide();
    if (streams_) createAcquisition(api);
    followDeviceRemoval();
}

void CMainFrame::followDeviceRemoval() {
    connect(featurePane_, &CPropertiesWnd::deviceLost, this, [this]() {
        // Stopped without waiting: the stop of a dead camera's stream fails fast anyway.
        if (grabStream_ && grabStream_->isRunning()) grabStream_->stopAndDelete();
        updateCommandStates();
    });
    connect(featurePane_, &CPropertiesWnd::reconnectAvailable, this, &CMainFrame::offerReconnect);
    connect(featurePane_, &CPropertiesWnd::deviceReplaced, this, [this]() {
        if (grabStream_) grabStream_->setDevice(featurePane_->device());
        updateCommandStates();
    });
}

void CMainFrame::offerReconnect(bool available) {
    action(CommandId::Reconnect)->setEnabled(available);
    reconnect_->setVisible(available);
    if (available)
        statusBar()->showMessage("The camera answers again: Camera > Reconnect",
                                 kCameraEventTimeoutMs);
}

void CMainFrame::onReconnect() {
    if (!featurePane_ || !featurePane_->canReconnect()) return;
    offerReconnect(false);
    featurePane_->reconnect();
}

void CMainFrame::createAcquisition(TarselApi& api) {
    auto grab = std::make_unique<CGrabStream>(*streams_, api, featurePane_->device());
    grab->setPaneReceiver(&CPropertiesWnd::frameFunction, featurePane_);
    auto* panel = new CDlgDevSelector(grab.get(), *streams_, api);
    featurePane_->setCapturePanel(panel);
    auto* histogram = new CDlgHisto(*streams_, featurePane_);
    featurePane_->setHistogram(histogram);
    featurePane_->addFrameSink([histogram](HwBuffer* buffer, HwDevice*) {
        if (histogram->acceptsFrames()) histogram->frameIntake(buffer);
    });
    featurePane_->addFrameSink([panel](HwBuffer* buffer, HwDevice* device) {
        if (panel->isActive()) panel->frameEntry(buffer, device);
    });
    // The factory panel's runs measure the same frames; the sink keeps the engine alive for
    // as long as the worker may call it.
    engine_ = std::make_shared<MeasurementEngine>(api, *streams_);
    featurePane_->addFrameSink(
        [engine = engine_](HwBuffer* buffer, HwDevice* device) { engine->frame(buffer, device); });
    connect(featurePane_, &CPropertiesWnd::acquisitionStateChanged, this,
            [engine = engine_.get()](bool running) { engine->acquisitionChanged(running); });
    productPane_->setEngine(engine_.get());
    connect(grab.get(), &CGrabStream::stateChanged, featurePane_,
            &CPropertiesWnd::notifyAcquisitionState);
    connect(grab.get(), &CGrabStream::stateChanged, this, &CMainFrame::followAcquisition);
    grabStream_ = grab.get();
    featurePane_->setAcquisition(std::move(grab));
}

CGrabStream* CMainFrame::grabStream() const {
    return grabStream_;
}

void CMainFrame::followAcquisition() {
    const CGrabStream* grab = grabStream_;
    if (grab && grab->workerRunning() && !grab->stopping()) {
        if (statisticsTimer_->isActive()) return;
        statisticsTimer_->start();
        refreshStatistics();
        return;
    }
    statisticsTimer_->stop();
    statistics_->clear();
    statistics_->hide();
}

void CMainFrame::refreshStatistics() {
    CGrabStream* grab = grabStream_;
    TarselStreamStatistics counters{};
    const int rc = grab ? grab->statistics(&counters) : GC_ERR_NOT_INITIALIZED;
    // A stopped stream has gone: asking again would only repeat the answer. A plug-in without
    // counters still has the frames Vyn counts itself (the grab asks the plug-in only once).
    if (rc == GC_ERR_NOT_INITIALIZED) {
        statistics_->clear();
        statistics_->hide();
        statisticsTimer_->stop();
        return;
    }
    statistics_->setText(statisticsText(grab->delivery(), rc == 0 ? &counters : nullptr));
    statistics_->show();
}

CChildFrame* CMainFrame::newDocument() {
    auto* child = new CChildFrame();
    mdi_->addSubWindow(child);
    views_.append(QPointer<CVynView>(child->view()));
    child->view()->initialUpdate(featurePane_, grabStream_);
    // A closed live view hands the live image to the newest view left.
    connect(child->view(), &QObject::destroyed, this, [this]() {
        QTimer::singleShot(0, this, [this]() {
            if (CVynView* view = liveView()) view->receiveFrames();
        });
    });
    child->showMaximized();
    mdi_->setActiveSubWindow(child);
    updateDocumentMenus();
    return child;
}

CVynView* CMainFrame::liveView() const {
    // When the newest view is closed the live image goes to the newest one left.
    for (auto it = views_.crbegin(); it != views_.crend(); ++it)
        if (*it) return it->data();
    return nullptr;
}

CVynView* CMainFrame::activeView() const {
    // Before the frame is first activated the area has no current window yet.
    QMdiSubWindow* current = mdi_->currentSubWindow();
    if (!current && !mdi_->subWindowList().isEmpty()) current = mdi_->subWindowList().last();
    auto* child = qobject_cast<CChildFrame*>(current);
    return child ? child->view() : nullptr;
}

void CMainFrame::routeToView(CommandId id) {
    if (CVynView* view = activeView()) view->handleCommand(id);
}

void CMainFrame::updateDocumentMenus() {
    // Without a document the document commands are not offered.
    const bool hasDocument = !mdi_->subWindowList().isEmpty();
    for (CommandId id :
         {CommandId::SaveSingleImage, CommandId::Histogram, CommandId::FlatFieldCorrection})
        action(id)->setVisible(hasDocument);
    zoomMenu_->menuAction()->setVisible(hasDocument);
    for (CommandId id : {CommandId::ZoomIn, CommandId::ZoomOut, CommandId::ZoomRecover})
        action(id)->setVisible(hasDocument);
}

void CMainFrame::updateCommandStates() {
    const bool running = featurePane_ && featurePane_->isAcquisitionRunning();
    // A lost camera takes no tool until it is reconnected.
    const bool lost = featurePane_ && featurePane_->isDeviceLost();
    action(CommandId::ExportXml)->setEnabled(!lost);
    for (CommandId id :
         {CommandId::LookupTable, CommandId::FlatFieldCorrection, CommandId::Upgrade}) {
        action(id)->setEnabled(!running && !lost);
        action(id)->setChecked(false);
    }
    action(CommandId::Options)->setChecked(false);
}

void CMainFrame::cyclePane(int step) {
    QList<QWidget*> panes;
    if (CVynView* view = activeView()) panes << view;
    if (featurePane_ && featurePane_->isVisible()) panes << featurePane_->grid()->tree();
    if (outputPane_ && outputPane_->isVisible()) panes << outputPane_->tabs()->currentWidget();
    if (panes.isEmpty()) return;
    qsizetype current = -1;
    for (qsizetype i = 0; i < panes.size(); ++i)
        if (panes[i] && (panes[i] == focusWidget() || panes[i]->isAncestorOf(focusWidget())))
            current = i;
    const qsizetype next = (current + step + panes.size()) % panes.size();
    if (panes[next]) panes[next]->setFocus(Qt::ShortcutFocusReason);
}

void CMainFrame::showCameraEvent(const QString& text) {
    // One status-bar line, however the event was worded.
    QString line = text;
    line.replace('\n', ' ');
    statusBar()->showMessage(line, kCameraEventTimeoutMs);
    const QString stamped = QTime::currentTime().toString("HH:mm:ss") + "  " + line;
    if (outputPane_)
        outputPane_->cameraList()->appendLine(stamped);
    else
        earlyEvents_ << stamped;
}

bool CMainFrame::refuseWithoutDevice(CommandId id) {
    if (featurePane_ && featurePane_->device()) return false;
    ui::message(this, kNoCamera, action(id)->text().remove('&'));
    return true;
}

void CMainFrame::onExportXml() {
    if (refuseWithoutDevice(CommandId::ExportXml)) return;
    ui::SaveFileRequest request;
    request.parent = this;
    request.caption = "Export XML";
    request.defaultName = defaultXmlFileName(QDateTime::currentDateTime());
    request.filter = "(*.xml)";
    request.defaultSuffix = "xml";
    const QString path = ui::askSaveFileName(request);
    if (path.isEmpty()) return;
    const QString failure = writeDeviceXml(featurePane_->api(), featurePane_->device(), path);
    if (!failure.isEmpty()) ui::message(this, failure, "Error");
}

void CMainFrame::runDeviceTool(CommandId id) {
    std::unique_ptr<QDialog> dialog;
    if (id == CommandId::LookupTable)
        dialog = std::make_unique<DlgLUT>(featurePane_->api(), featurePane_->device(), this);
    else if (id == CommandId::Upgrade)
        dialog = std::make_unique<CDlgUpgrade>(featurePane_->api(), featurePane_->device(), this);
    if (dialog) ui::runModal(*dialog);
}

void CMainFrame::onContents() {
    const QString caption = "Contents";
    // The guide belongs to the camera's model, which only an open camera tells.
    if (!featurePane_ || !featurePane_->device()) {
        ui::message(this, "A camera must be open to find its guide.", caption);
        return;
    }
    HwFeature* model = nullptr;
    std::string text;
    if (api_.getFeature(featurePane_->device(), &model, "DeviceModelName") != 0 || !model ||
        FeatureAccess(api_).readText(model, TARSEL_PROP_VALUE, &text) != 0) {
        ui::message(this,
                    "The camera does not tell its model (DeviceModelName), so its guide cannot "
                    "be found.",
                    caption);
        return;
    }
    const QString path = helpGuidePath(QCoreApplication::applicationDirPath() + '/',
                                       QString::fromLocal8Bit(text.c_str()), QLocale::system());
    // Checked here, so the message names the file rather than a viewer's complaint.
    if (!QFileInfo(path).isFile()) {
        ui::message(this, QString("The guide \"%1\" was not found.").arg(path), caption);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        ui::message(this, QString("No program could open the guide \"%1\".").arg(path), caption);
}

void CMainFrame::onAbout() {
    CAboutDlg about(api_, this);
    ui::runModal(about);
}

void CMainFrame::onApplicationLook(int look) {
    if (look != kDefaultApplicationLook) return;
    if (QStyle* style = QStyleFactory::create("Fusion")) QApplication::setStyle(style);
    outputPane_->updateFonts();
    update();
    applicationLook_ = look;
    settingsStore().setValue(kApplicationLookKey, look);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    QSettings store = settingsStore();
    store.setValue("Workspace/Geometry", saveGeometry());
    store.setValue("Workspace/State", saveState());
    mdi_->closeAllSubWindows();
    QMainWindow::closeEvent(event);
}

} // namespace vyn
