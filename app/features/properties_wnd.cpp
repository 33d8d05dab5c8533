#include "features/properties_wnd.h"

#include "common/camera_log.h"
#include "connection/device_list.h"
#include "connection/device_watch.h"
#include "connection/dlg_splash.h"
#include "connection/status_text.h"
#include "features/feature_rules.h"
#include "features/feature_search.h"

#include <QApplication>
#include <QEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vyn {

namespace {

QString fromLocal(const std::string& text) {
    return QString::fromLocal8Bit(text.c_str());
}

// An arrow step of the integer editor: the increment, within what the editor can hold.
int spinStep(int64_t increment) {
    return static_cast<int>(std::clamp<int64_t>(increment, 1, INT32_MAX));
}

QString realText(double value) {
    return QLocale::c().toString(value, 'g', 12);
}

} // namespace

CPropertiesWnd::CPropertiesWnd(TarselApi& api, int deviceIndex, DlgSplash* splash, QWidget* parent)
    : QDockWidget("Devices", parent), api_(api), access_(api) {
    setObjectName("featurePane");
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                QDockWidget::DockWidgetFloatable);

    body_ = new QWidget(this);
    body_->setObjectName("featurePaneBody");
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(0);
    // The capture panel's place: the top of the pane, its own height, the full width.
    capturePanel_ = new QWidget(body_);
    capturePanel_->setObjectName("capturePanel");
    capturePanel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    bodyLayout_->addWidget(capturePanel_);
    grid_ = new CPropertyGrid(body_);
    search_ = new CFeatureSearch(grid_, body_);
    bodyLayout_->addWidget(search_);
    bodyLayout_->addWidget(grid_, 1);
    setWidget(body_);
    setFocusProxy(grid_->tree());

    applyGridFont();
    connect(grid_, &CPropertyGrid::propertyChanged, this, &CPropertiesWnd::writeBack);

    openDevice(deviceIndex, splash);
    if (device_) buildGrid();
}

CPropertiesWnd::~CPropertiesWnd() {
    closeDevice();
}

void CPropertiesWnd::closeDevice() {
    watch_.reset();
    // Acquisition first: its worker uses the device until it has stopped.
    if (acquisition_) {
        acquisition_->stop();
        acquisition_.reset();
    }
    delete histogram_;
    histogram_ = nullptr;
    featureMap_.clear();
    notifyEnabled_ = false;
    if (device_) {
        api_.deviceClose(device_);
        device_ = nullptr;
    }
}

void CPropertiesWnd::setCapturePanel(QWidget* panel) {
    if (!panel) return;
    panel->setParent(body_);
    delete bodyLayout_->replaceWidget(capturePanel_, panel); // the layout's old item is ours
    delete capturePanel_;
    capturePanel_ = panel;
    capturePanel_->show();
}

void CPropertiesWnd::setHistogram(QWidget* window) {
    if (window == histogram_) return;
    delete histogram_;
    histogram_ = window;
    if (histogram_) histogram_->hide();
}

void CPropertiesWnd::addFrameSink(FrameSink sink) {
    tarsel::MutexLocker lock(sinksLock_);
    frameSinks_.push_back(std::move(sink));
}

void CPropertiesWnd::frameFunction(HwBuffer* buffer, void* context) {
    auto* pane = static_cast<CPropertiesWnd*>(context);
    tarsel::MutexLocker lock(pane->sinksLock_);
    for (const FrameSink& sink : pane->frameSinks_)
        sink(buffer, pane->device_);
}

void CPropertiesWnd::setAcquisition(std::unique_ptr<AcquisitionControl> acquisition) {
    if (acquisition_) acquisition_->stop();
    acquisition_ = std::move(acquisition);
    notifyAcquisitionState();
}

void CPropertiesWnd::focusInEvent(QFocusEvent* event) {
    QDockWidget::focusInEvent(event);
    grid_->tree()->setFocus();
}

void CPropertiesWnd::changeEvent(QEvent* event) {
    QDockWidget::changeEvent(event);
    if (event->type() == QEvent::ApplicationFontChange) applyGridFont();
}

void CPropertiesWnd::applyGridFont() {
    // A little larger and heavier than the menu font, italic as that is.
    const QFont menu = QApplication::font("QMenu");
    QFont font = QApplication::font();
    if (menu.pixelSize() > 0)
        font.setPixelSize(static_cast<int>(menu.pixelSize() * 1.1));
    else
        font.setPointSizeF(static_cast<int>(menu.pointSizeF() * 1.1 * 10) / 10.0);
    const int weight = static_cast<int>(static_cast<int>(menu.weight()) * 1.1);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    font.setItalic(menu.italic());
    grid_->tree()->setFont(font);
}

void CPropertiesWnd::featureNotify(int event, const char* featureName, void* context) {
    auto* pane = static_cast<CPropertiesWnd*>(context);
    if (!pane || !pane->notifyEnabled_.load()) return;
    // Copy now: the work runs later on the GUI thread.
    QByteArray name = featureName ? QByteArray(featureName) : QByteArray();
    const unsigned generation = pane->generation_.load();
    QMetaObject::invokeMethod(
        pane,
        [pane, event, name, generation]() {
            if (generation == pane->generation_.load()) pane->applyFeatureNotify(event, name);
        },
        Qt::QueuedConnection);
}

void CPropertiesWnd::openDevice(int deviceIndex, DlgSplash* splash) {
    if (splash) splash->showSplash("Probing Device...");
    const std::string name = deviceName(api_, deviceIndex);
    HwDevice* device = nullptr;
    const int rc = api_.deviceOpen(&device, &CPropertiesWnd::featureNotify, this, name.c_str());
    const QString shownName = fromLocal(name);
    if (rc != 0) {
        // The library hands back a handle even when opening fails.
        if (device) api_.deviceClose(device);
        CameraLog::post(QString("Could not open \"%1\" (%2)").arg(shownName, statusText(rc)));
        return;
    }
    device_ = device;
    deviceName_ = name;
    notifyEnabled_ = true;
    CameraLog::post(QString("Opened \"%1\"").arg(shownName));
    if (splash) splash->showSplash("Loading XML File...");
}

std::unique_ptr<GridProperty> CPropertiesWnd::makeProperty(const FeatureEntry& entry) {
    HwFeature* feature = entry.handle;
    const QString label = fromLocal(entry.displayName);
    const QString name = fromLocal(entry.name);
    std::unique_ptr<GridProperty> property;
    switch (entry.type) {
    case TARSEL_INTERFACE_INTEGER:
    case TARSEL_INTERFACE_BOOLEAN: {
        const int64_t value = access_.int64(feature, TARSEL_PROP_VALUE);
        const int64_t minimum = access_.int64(feature, TARSEL_PROP_MINIMUM);
        const int64_t maximum = access_.int64(feature, TARSEL_PROP_MAXIMUM);
        const int64_t increment = access_.int64(feature, TARSEL_PROP_INCREMENT);
        property = std::make_unique<GridProperty>(GridProperty::Kind::Integer, label);
        property->setInitialValue(static_cast<int32_t>(value));
        if (entry.type == TARSEL_INTERFACE_BOOLEAN) {
            property->setSpinRange(0, 1);
        } else if (integerHasSpinControl(minimum, maximum)) {
            property->setSpinRange(static_cast<int32_t>(minimum), static_cast<int32_t>(maximum),
                                   spinStep(increment));
        }
        property->setDescriptionText(integerDescription(name, minimum, maximum, increment));
        break;
    }
    case TARSEL_INTERFACE_COMMAND:
        property = std::make_unique<CMFCPGButton>(label);
        property->setDescriptionText(name);
        break;
    case TARSEL_INTERFACE_FLOAT: {
        property = std::make_unique<GridProperty>(GridProperty::Kind::Float, label);
        property->setInitialValue(access_.real(feature, TARSEL_PROP_VALUE));
        property->setDescriptionText(floatDescription(name,
                                                      access_.real(feature, TARSEL_PROP_MINIMUM),
                                                      access_.real(feature, TARSEL_PROP_MAXIMUM)));
        break;
    }
    case TARSEL_INTERFACE_STRING: {
        property = std::make_unique<GridProperty>(GridProperty::Kind::String, label);
        const QString value = fromLocal(access_.text(feature, TARSEL_PROP_VALUE));
        property->setInitialValue(value);
        property->setDescriptionText(value);
        break;
    }
    case TARSEL_INTERFACE_ENUMERATION: {
        property = std::make_unique<GridProperty>(GridProperty::Kind::Enumeration, label);
        const int64_t maximum = access_.int64(feature, TARSEL_PROP_MAXIMUM, -1);
        const int64_t increment =
            std::max<int64_t>(1, access_.int64(feature, TARSEL_PROP_INCREMENT, 1));
        // A drop-down beyond this many entries would be a broken description, not a choice.
        constexpr int64_t kMaxOptions = 65536;
        for (int64_t k = 0; k <= maximum && k < kMaxOptions; k += increment) {
            std::string text;
            access_.readEntryText(feature, k, &text);
            property->addOption(fromLocal(text));
        }
        std::string current;
        int64_t index = -1;
        if (access_.readInt64(feature, TARSEL_PROP_VALUE, &index) == 0)
            access_.readEntryText(feature, index, &current);
        property->setInitialValue(fromLocal(current));
        property->setDescriptionText(name);
        break;
    }
    default:
        return nullptr;
    }
    property->setToolTipText(toolTipOf(feature));
    return property;
}

QString CPropertiesWnd::toolTipOf(HwFeature* feature) const {
    return featureToolTip(fromLocal(access_.text(feature, TARSEL_PROP_TOOLTIP)),
                          fromLocal(access_.text(feature, TARSEL_PROP_DESCRIPTION)),
                          fromLocal(access_.text(feature, TARSEL_PROP_UNIT)));
}

void CPropertiesWnd::buildGrid() {
    // Walk the whole list from the root category, which itself is not shown.
    std::vector<FeatureEntry> walk;
    HwFeature* feature = nullptr;
    if (api_.getFeature(device_, &feature, "Root") != 0 || !feature) return;
    HwFeature* next = nullptr;
    while (api_.getFeatureNext(feature, &next) == 0 && next) {
        feature = next;
        FeatureEntry entry;
        entry.handle = feature;
        entry.displayName = access_.text(feature, TARSEL_PROP_DISPLAY_NAME);
        entry.visibility =
            access_.code(feature, TARSEL_PROP_VISIBILITY, TARSEL_VISIBILITY_INVISIBLE);
        if (entry.visibility > TARSEL_VISIBILITY_GURU) continue;
        entry.name = access_.text(feature, TARSEL_PROP_NAME);
        entry.type = access_.code(feature, TARSEL_PROP_INTERFACE_TYPE);
        entry.access = access_.code(feature, TARSEL_PROP_ACCESS_MODE, TARSEL_ACCESS_NI);
        walk.push_back(std::move(entry));
    }

    for (const FeatureGroup& group : groupByCategory(walk)) {
        GridProperty* groupProperty = grid_->addGroup(
            group.category ? fromLocal(group.category->displayName) : QString(kUngroupedTitle));
        if (group.category) grid_->setToolTip(groupProperty, toolTipOf(group.category->handle));
        if (group.category) groupProperty->setName(fromLocal(group.category->name));
        for (const FeatureEntry* entry : group.features) {
            std::unique_ptr<GridProperty> property = makeProperty(*entry);
            if (!property) continue;
            property->setInitiallyEnabled(isWritableAccess(entry->access));
            property->setName(fromLocal(entry->name));
            GridProperty* shown = grid_->addProperty(groupProperty, std::move(property));
            featureMap_[entry->handle] = shown;
        }
    }
    grid_->fitLabelColumn();
}

GridProperty* CPropertiesWnd::propertyFor(HwFeature* feature) const {
    const auto it = featureMap_.find(feature);
    return it == featureMap_.end() ? nullptr : it->second;
}

HwFeature* CPropertiesWnd::featureFor(const GridProperty* property) const {
    for (const auto& [feature, shown] : featureMap_)
        if (shown == property) return feature;
    return nullptr;
}

void CPropertiesWnd::writeBack(GridProperty* property) {
    HwFeature* feature = featureFor(property);
    if (!feature || !device_) return;
    const QString name = fromLocal(access_.text(feature, TARSEL_PROP_NAME));
    const int type = access_.code(feature, TARSEL_PROP_INTERFACE_TYPE);
    switch (type) {
    case TARSEL_INTERFACE_INTEGER:
    case TARSEL_INTERFACE_BOOLEAN:
        writeInteger(feature, property, name, type);
        break;
    case TARSEL_INTERFACE_COMMAND:
        if (const int rc = access_.writeCommand(feature))
            CameraLog::post(
                QString("%1: the camera refused the command (%2)").arg(name, statusText(rc)));
        break;
    case TARSEL_INTERFACE_FLOAT:
        writeFloat(feature, property, name);
        break;
    case TARSEL_INTERFACE_STRING: {
        const QString text = property->value().toString();
        if (const int rc = access_.writeText(feature, text.toLocal8Bit().toStdString())) {
            CameraLog::post(refusedWriteText(name, "\"" + text + "\"", rc));
            // The camera kept its own text; show that rather than the refused one.
            refreshValue(feature, property, type, false, name);
        }
        break;
    }
    case TARSEL_INTERFACE_ENUMERATION: {
        const QString text = property->value().toString();
        const qsizetype position = property->options().indexOf(text);
        if (position < 0) break;
        if (const int rc = access_.writeInt64(feature, position)) {
            CameraLog::post(refusedWriteText(name, text, rc));
            refreshValue(feature, property, type, false, name);
        }
        break;
    }
    default:
        break;
    }
}

void CPropertiesWnd::writeInteger(HwFeature* feature, GridProperty* property, const QString& name,
                                  int type) {
    const int32_t entered = property->value().toInt();
    const int32_t base = property->originalValue().toInt();
    const int64_t minimum = access_.int64(feature, TARSEL_PROP_MINIMUM);
    const int64_t maximum = access_.int64(feature, TARSEL_PROP_MAXIMUM);
    const int64_t increment = access_.int64(feature, TARSEL_PROP_INCREMENT);
    const int64_t sent = type == TARSEL_INTERFACE_BOOLEAN
                             ? booleanWriteValue(entered)
                             : integerWriteValue(entered, base, minimum, maximum, increment);
    if (const int rc = access_.writeInt64(feature, sent)) {
        const QString range = type == TARSEL_INTERFACE_INTEGER
                                  ? QString("%1 to %2").arg(minimum).arg(maximum)
                                  : QString();
        CameraLog::post(refusedWriteText(name, QString::number(sent), rc, range));
    }
    int64_t kept = 0;
    if (access_.readInt64(feature, TARSEL_PROP_VALUE, &kept) == 0) {
        // What the camera kept becomes both the shown value and the one later edits are
        // compared with, so the next edit rounds in the right direction.
        grid_->setValue(property, static_cast<int32_t>(kept));
        grid_->setOriginalValue(property, static_cast<int32_t>(kept));
    }
    grid_->setDescription(property, integerDescription(name, minimum, maximum, increment));
}

void CPropertiesWnd::writeFloat(HwFeature* feature, GridProperty* property, const QString& name) {
    const double entered = property->value().toDouble();
    const int rc = access_.writeDouble(feature, entered);
    double kept = entered;
    const bool readBack = access_.readDouble(feature, TARSEL_PROP_VALUE, &kept) == 0;
    const double minimum = access_.real(feature, TARSEL_PROP_MINIMUM);
    const double maximum = access_.real(feature, TARSEL_PROP_MAXIMUM);
    if (rc != 0)
        CameraLog::post(refusedWriteText(name, realText(entered), rc,
                                         realText(minimum) + " to " + realText(maximum)));
    if (readBack && kept != entered) grid_->setValue(property, kept);
    grid_->setDescription(property, floatDescription(name, minimum, maximum));
}

void CPropertiesWnd::applyFeatureNotify(int event, const QByteArray& featureName) {
    if (event == TARSEL_EVENT_DEVICE_LOST) {
        onDeviceLost();
        return;
    }
    if (featureName.isEmpty() || !device_ || lost_) return;
    HwFeature* feature = nullptr;
    if (api_.getFeature(device_, &feature, featureName.constData()) != 0 || !feature) return;
    GridProperty* property = propertyFor(feature);
    if (!property) return;

    if (event == TARSEL_EVENT_REREAD)
        reread(feature, property);
    else
        refreshValue(feature, property, access_.code(feature, TARSEL_PROP_INTERFACE_TYPE), false,
                     QString());
}

void CPropertiesWnd::reread(HwFeature* feature, GridProperty* property) {
    // Another write may have changed anything about this feature: whether it can be written,
    // its value and its limits.
    const QString name = fromLocal(access_.text(feature, TARSEL_PROP_NAME));
    grid_->setPropertyEnabled(property, isWritableAccess(access_.code(
                                            feature, TARSEL_PROP_ACCESS_MODE, TARSEL_ACCESS_NI)));
    refreshValue(feature, property, access_.code(feature, TARSEL_PROP_INTERFACE_TYPE), true, name);
}

void CPropertiesWnd::rereadAll() {
    if (!device_ || lost_) return;
    for (const auto& [feature, property] : featureMap_)
        reread(feature, property);
}

void CPropertiesWnd::refreshValue(HwFeature* feature, GridProperty* property, int type, bool reread,
                                  const QString& name) {
    switch (type) {
    case TARSEL_INTERFACE_INTEGER:
    case TARSEL_INTERFACE_BOOLEAN: {
        int64_t value = 0;
        if (access_.readInt64(feature, TARSEL_PROP_VALUE, &value) == 0) {
            grid_->setValue(property, static_cast<int32_t>(value));
            grid_->setOriginalValue(property, static_cast<int32_t>(value));
        }
        if (!reread || type != TARSEL_INTERFACE_INTEGER) break;
        int64_t minimum = 0;
        int64_t maximum = 0;
        int64_t increment = 0;
        if (access_.readInt64(feature, TARSEL_PROP_MINIMUM, &minimum) != 0 ||
            access_.readInt64(feature, TARSEL_PROP_MAXIMUM, &maximum) != 0 ||
            access_.readInt64(feature, TARSEL_PROP_INCREMENT, &increment) != 0)
            break; // limits it cannot tell now: keep the last ones
        if (integerHasSpinControl(minimum, maximum))
            grid_->setSpin(property, true, static_cast<int32_t>(minimum),
                           static_cast<int32_t>(maximum), spinStep(increment));
        else
            grid_->setSpin(property, false);
        grid_->setDescription(property,
                              integerRefreshDescription(name, minimum, maximum, increment));
        break;
    }
    case TARSEL_INTERFACE_FLOAT: {
        double value = 0;
        if (access_.readDouble(feature, TARSEL_PROP_VALUE, &value) == 0) {
            grid_->setValue(property, value);
            grid_->setOriginalValue(property, value);
        }
        double minimum = 0;
        double maximum = 0;
        if (reread && access_.readDouble(feature, TARSEL_PROP_MINIMUM, &minimum) == 0 &&
            access_.readDouble(feature, TARSEL_PROP_MAXIMUM, &maximum) == 0)
            grid_->setDescription(property, floatDescription(name, minimum, maximum));
        break;
    }
    case TARSEL_INTERFACE_ENUMERATION: {
        int64_t index = -1;
        std::string text;
        if (access_.readInt64(feature, TARSEL_PROP_VALUE, &index) != 0 ||
            access_.readEntryText(feature, index, &text) != 0)
            return;
        grid_->setValue(property, fromLocal(text));
        grid_->setOriginalValue(property, fromLocal(text));
        break;
    }
    case TARSEL_INTERFACE_STRING: {
        // The library re-read it; show the camera's text rather than a stale one.
        std::string text;
        if (access_.readText(feature, TARSEL_PROP_VALUE, &text) != 0) return;
        grid_->setValue(property, fromLocal(text));
        grid_->setOriginalValue(property, fromLocal(text));
        grid_->setDescription(property, fromLocal(text));
        break;
    }
    default:
        break;
    }
}

void CPropertiesWnd::onDeviceLost() {
    if (lost_ || !device_) return;
    lost_ = true;
    CameraLog::post(QString("device lost: %1").arg(fromLocal(deviceName_)));
    // The values shown are the last ones known; nothing can be written until reconnect.
    grid_->setEnabled(false);
    capturePanel_->setEnabled(false);
    emit deviceLost();
    watch_ = std::make_unique<DeviceWatch>(api_, deviceName_);
    connect(watch_.get(), &DeviceWatch::presenceChanged, this, [this](bool present) {
        if (present) CameraLog::post(QString("%1 answers again").arg(fromLocal(deviceName_)));
        emit reconnectAvailable(present);
    });
}

bool CPropertiesWnd::canReconnect() const {
    return lost_ && watch_ && watch_->present();
}

void CPropertiesWnd::replaceGrid() {
    auto* fresh = new CPropertyGrid(body_);
    delete bodyLayout_->replaceWidget(grid_, fresh); // the layout's old item is ours
    delete grid_;
    grid_ = fresh;
    search_->setGrid(grid_);
    setFocusProxy(grid_->tree());
    applyGridFont();
    connect(grid_, &CPropertyGrid::propertyChanged, this, &CPropertiesWnd::writeBack);
}

int CPropertiesWnd::reconnect() {
    if (!lost_) return 0;
    // The worker must not use the device being closed; a stop after a loss is quick.
    if (acquisition_ && acquisition_->isRunning()) acquisition_->stop();
    featureMap_.clear();
    notifyEnabled_ = false;
    ++generation_;
    if (device_) {
        api_.deviceClose(device_);
        device_ = nullptr;
    }
    replaceGrid();
    const QString shownName = fromLocal(deviceName_);
    HwDevice* device = nullptr;
    const int rc =
        api_.deviceOpen(&device, &CPropertiesWnd::featureNotify, this, deviceName_.c_str());
    if (rc != 0) {
        if (device) api_.deviceClose(device);
        CameraLog::post(QString("Could not reconnect \"%1\" (%2); still watching for it")
                            .arg(shownName, statusText(rc)));
        grid_->setEnabled(false);
        emit deviceReplaced();
        emit reconnectAvailable(canReconnect()); // the user may try again
        return rc;
    }
    device_ = device;
    notifyEnabled_ = true;
    lost_ = false;
    watch_.reset();
    buildGrid();
    capturePanel_->setEnabled(true);
    CameraLog::post(QString("Reconnected \"%1\"").arg(shownName));
    emit deviceReplaced();
    emit reconnectAvailable(false);
    notifyAcquisitionState();
    return 0;
}

} // namespace vyn
