// dlg_lut.h - "LUT": edits the camera's output lookup table.
//
// The dialog builds tables from a gamma value, shows the table's curve over a chart, sends it
// to the camera ("Download") or reads the camera's ("Upload"), and saves or loads it as a LUT
// file. It reads the camera's table as it opens.
#ifndef VYN_FACTORY_DLG_LUT_H
#define VYN_FACTORY_DLG_LUT_H

#include "connection/feature_access.h"
#include "factory/lut_file.h"
#include "factory/write_and_wait.h"

#include <QDialog>

class QKeyEvent;
class QLineEdit;
class QPushButton;

namespace vyn {

class LutChart;

// Modal; run with exec(). Everything runs on the GUI thread: "Download" blocks it while the
// camera confirms the new table, for at most the wait policy's limit.
class DlgLUT : public QDialog {
    Q_OBJECT
public:
    DlgLUT(TarselApi& api, HwDevice* device, QWidget* parent = nullptr);

    const lut::Table& table() const { return table_; }
    double gamma() const { return gamma_; }

    // How long "Download" waits for the camera to confirm the table (30 s by default).
    void setWaitPolicy(const WaitPolicy& policy) { waitPolicy_ = policy; }

protected:
    // Enter and Escape do nothing here: neither applies a value nor closes the dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void apply();
    void exportData();
    void importData();
    void download();
    void upload();

    // "LUTReg" into the table, when the camera has it and it fits.
    void readDeviceTable();
    // Restarts the camera's image pipeline ("ResetReg" 1).
    void resetPipeline();
    void lockParameters(bool locked);
    void setTransferEnabled(bool enabled);

    FeatureAccess access_;
    HwDevice* device_ = nullptr;
    double gamma_ = 1.0;
    lut::Table table_;
    WaitPolicy waitPolicy_;

    QLineEdit* gammaEdit_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* upload_ = nullptr;
    LutChart* chart_ = nullptr;
};

} // namespace vyn

#endif
