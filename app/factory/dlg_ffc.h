// dlg_ffc.h - "Flat Field Correction": starts and stores the camera's own flat-field
// calibration, and moves its coefficient block ("FFCDATAReg") between the camera and a file.
//
// Each device operation runs on a worker thread of its own while a timer moves the progress
// bar one step per period. The camera gives no progress for these operations, so the bar
// follows each one's nominal duration and waits one step short of the end until the worker
// has finished.
#ifndef VYN_FACTORY_DLG_FFC_H
#define VYN_FACTORY_DLG_FFC_H

#include "connection/tarsel_api.h"

#include <QDialog>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTime;

namespace vyn {

// The name Export proposes: "FFC_" with the hour, minute and second, each without leading
// zeros (9:05:07 gives "FFC_957.ffc").
QString ffcExportName(const QTime& time);

// Modal (run with exec()); closes only through "Close Dialog", which is disabled while an
// operation runs. The coefficient block lives as long as the dialog: Upload or Import fill it,
// Download or Export send it on.
class CDlgFFC : public QDialog {
    Q_OBJECT
public:
    enum Operation : int {
        None = 0,
        StartCalibration = 1, // 00 00 00 01 to "FFCStateReg"
        SaveCalibration = 2,  // 00 00 00 00 to "FFCDirectReg"
        Download = 3,         // the block to "FFCDATAReg"
        Upload = 4,           // "FFCDATAReg" into the block
    };

    // `device` may be null: then there is no block and the transfers do nothing.
    CDlgFFC(TarselApi& api, HwDevice* device, QWidget* parent = nullptr);
    // Waits for a worker that still runs (the dialog refuses to close while one does, so this
    // only happens when the owner destroys it anyway).
    ~CDlgFFC() override;
    CDlgFFC(const CDlgFFC&) = delete;
    CDlgFFC& operator=(const CDlgFFC&) = delete;

    // Length of "FFCDATAReg" as the device reports it; 0 without the register.
    int blockSize() const { return blockSize_; }
    // True from the start of an operation until its worker has finished.
    bool running() const { return operation_.load(std::memory_order_acquire) != None; }

    // Period of the progress timer (1000 ms unless changed); takes effect at the next start.
    void setTimerPeriod(std::chrono::milliseconds period) { timerPeriod_ = period; }
    std::chrono::milliseconds timerPeriod() const { return timerPeriod_; }

    // Refused while an operation runs.
    void done(int result) override;
    // Escape and the window's close request end nothing here.
    void reject() override {}

public slots:
    // One step of the progress timer; does nothing unless an operation is in progress.
    void tick();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void startOperation(Operation code, int seconds);
    void transfer(Operation code, int seconds);
    // Worker thread: the device action, then `operation_` cleared as its last act.
    void work(Operation code);
    int runOperation(Operation code);
    void importData();
    void exportData();
    void setBusy(bool busy);

    TarselApi& api_;
    HwDevice* device_ = nullptr;
    // Owned by the worker while one runs (every control that could touch it is disabled).
    std::vector<uint8_t> block_;
    int blockSize_ = 0;
    // Written by the GUI thread before a worker starts; cleared by the worker as it ends.
    std::atomic<int> operation_{None};
    // The worker's status for the device action; read once `operation_` is back to None.
    int status_ = 0;
    Operation current_ = None; // the operation the running timer belongs to
    int expectedSeconds_ = 0;
    std::thread worker_;
    QTimer timer_;
    std::chrono::milliseconds timerPeriod_{1000};

    QProgressBar* progress_ = nullptr;
    QLabel* progressText_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* upload_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace vyn

#endif
