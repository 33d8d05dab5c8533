// properties_wnd.h - the "Devices" pane: owns the open camera and shows its features.
#ifndef VYN_FEATURES_PROPERTIES_WND_H
#define VYN_FEATURES_PROPERTIES_WND_H

#include "connection/feature_access.h"
#include "features/acquisition_control.h"
#include "features/property_grid.h"

#include <hwthread.h>

#include <QByteArray>
#include <QDockWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QVBoxLayout;

namespace vyn {

class DeviceWatch;
class CFeatureSearch;
class DlgSplash;
class TarselApi;

class CPropertiesWnd : public QDockWidget {
    Q_OBJECT
public:
    // Builds the pane, opens device-list entry `deviceIndex` (showing the start-up texts on
    // `splash` when given) and fills the grid. A device that cannot be opened leaves the pane
    // empty; no message is shown.
    CPropertiesWnd(TarselApi& api, int deviceIndex, DlgSplash* splash, QWidget* parent = nullptr);
    // Stops acquisition, then closes the device.
    ~CPropertiesWnd() override;

    HwDevice* device() const { return device_; }
    TarselApi& api() const { return api_; }
    CPropertyGrid* grid() const { return grid_; }

    // The capture panel sits above the grid; the pane takes ownership.
    void setCapturePanel(QWidget* panel);
    QWidget* capturePanel() const { return capturePanel_; }

    // The running acquisition, if any; stopped before the device is closed.
    void setAcquisition(std::unique_ptr<AcquisitionControl> acquisition);
    AcquisitionControl* acquisition() const { return acquisition_.get(); }
    bool isAcquisitionRunning() const { return acquisition_ && acquisition_->isRunning(); }

    // The histogram window, hidden until the Histogram command shows it; set before acquisition
    // starts. The pane owns it and deletes it once acquisition has stopped, since the worker
    // hands it frames.
    void setHistogram(QWidget* window);
    QWidget* histogram() const { return histogram_; }

    // What the pane hands each frame to (the capture panel, the histogram), in order. The
    // pane's frame function runs on the acquisition worker; a sink copies what it keeps.
    using FrameSink = std::function<void(HwBuffer* buffer, HwDevice* device)>;
    void addFrameSink(FrameSink sink);
    static void frameFunction(HwBuffer* buffer, void* pane);
    // The acquisition calls this when it starts or stops, so that commands update.
    void notifyAcquisitionState() { emit acquisitionStateChanged(isAcquisitionRunning()); }

    // The grid property that shows `feature`, or null.
    GridProperty* propertyFor(HwFeature* feature) const;
    HwFeature* featureFor(const GridProperty* property) const;

    // Applies a change reported by the library (event 0: polled change; 1: re-read after
    // another write). Runs on the GUI thread.
    void applyFeatureNotify(int event, const QByteArray& featureName);
    // Re-reads every feature the grid shows (after many writes at once, e.g. a settings file).
    void rereadAll();

    // Device removal. A lost device stays open (its grid greyed out) until reconnect()
    // closes it and opens the device of the same name again, with a new grid; acquisition
    // stays stopped. While lost, the pane watches whether the camera answers again.
    bool isDeviceLost() const { return lost_; }
    // True while the device is lost and its camera answers again.
    bool canReconnect() const;
    // 0, or the status of the failed open (the pane then keeps watching).
    int reconnect();

signals:
    void acquisitionStateChanged(bool running);
    // The device stopped answering; emitted once per loss, after "device lost" was posted.
    void deviceLost();
    // A lost device's camera answers again (true) or went away again (false).
    void reconnectAvailable(bool available);
    // reconnect() closed the lost device and opened it again: device() is the new handle
    // (null when the open failed).
    void deviceReplaced();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The change callback handed to DeviceOpen: may run on a library thread, so it copies
    // the name and queues the work to the GUI thread.
    static void featureNotify(int event, const char* featureName, void* context);

    void openDevice(int deviceIndex, DlgSplash* splash);
    void buildGrid();
    std::unique_ptr<GridProperty> makeProperty(const struct FeatureEntry& entry);
    QString toolTipOf(HwFeature* feature) const;
    void writeBack(GridProperty* property);
    void writeInteger(HwFeature* feature, GridProperty* property, const QString& name, int type);
    void writeFloat(HwFeature* feature, GridProperty* property, const QString& name);
    void refreshValue(HwFeature* feature, GridProperty* property, int type, bool reread,
                      const QString& name);
    // Access, value and limits of one shown feature, read again.
    void reread(HwFeature* feature, GridProperty* property);
    void applyGridFont();
    void closeDevice();
    void onDeviceLost();
    // A new, empty grid in place of the old one.
    void replaceGrid();

    TarselApi& api_;
    FeatureAccess access_;
    tarsel::Mutex sinksLock_;
    std::vector<FrameSink> frameSinks_ TARSEL_GUARDED_BY(sinksLock_);
    HwDevice* device_ = nullptr;
    std::atomic<bool> notifyEnabled_{false};
    std::unique_ptr<AcquisitionControl> acquisition_;
    QWidget* histogram_ = nullptr;
    std::map<HwFeature*, GridProperty*> featureMap_;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    QWidget* capturePanel_ = nullptr;
    CPropertyGrid* grid_ = nullptr;
    CFeatureSearch* search_ = nullptr; // filters whichever grid is shown
    // Removal: the open device's list name, whether it is lost, and the watch for its return.
    std::string deviceName_;
    bool lost_ = false;
    std::unique_ptr<DeviceWatch> watch_;
    // Counts the devices this pane opened: a report queued by one never reaches the next.
    std::atomic<unsigned> generation_{0};
};

} // namespace vyn

#endif
