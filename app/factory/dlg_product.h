// dlg_product.h - the factory panel: sensor calibration, defect pixels, photoelectric response
// and maintenance of the open camera.
//
// The panel lives in the "Product" pane. Every handler looks the open device up first and does
// nothing without one. Runs that need frames (statistics, defects, the photoelectric sweep,
// the channel test) are armed here and carried out by the measurement engine, which reports
// back through runFinished(); the panel then reports the end of the run through MsgRunDone.
#ifndef VYN_FACTORY_DLG_PRODUCT_H
#define VYN_FACTORY_DLG_PRODUCT_H

#include "connection/feature_access.h"
#include "factory/product_state.h"
#include "factory/write_and_wait.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QGridLayout;
class QLineEdit;
class QTimer;

namespace vyn {

// The values bound to the panel's edits and radio groups.
struct ProductFields {
    QString serialText;           // 1051, at most 63 characters
    int noiseOffset = 120;        // 1052, 0 to 4095
    int dpcPercent = 15;          // 1056, 5 to 50
    int darkValue = 70;           // 1058, 0 to 4095
    int adGain = 30;              // 1061, 30 to 45
    int targetDark = 200;         // 1070
    int correctionType = 0;       // 1071 DSNU (0), 1074 PRNU (1)
    int pePoints = 1;             // 1078, 1 to 30
    int peInterval = 300;         // 1076, 1 to 1000000
    int peImagesPerPoint = 4;     // 1080, 4 to 32
    unsigned rateMax = 2047;      // 1083
    int agingPeriodSec = 300;     // 1091
    int pePointIndex = 0;         // 1106
    int peShift = 0;              // 1094, -4 to 4
    double channelStdLimit = 3.0; // 1095
    double peQe = 0.8;            // 1088, 0.01 to 1
    int peSat50 = 2048;           // 1090, 128 to 32768
    int lineMode = 0;             // 1085 Row (0), 1086 Col (1), 1098 Frame (2)
};

// The shared run state of the panel's tools.
struct ProductState {
    RunMode runMode = RunMode::Idle;
    // Allocated by the arming of a run that needs them; none before.
    std::optional<std::vector<uint8_t>> statisticsBuffer;
    std::optional<std::vector<uint8_t>> correctionBuffer;
    int lineBytes = 0;
    int statisticsBytes = 0;
    jxPeriod period;
    std::string deviceFolder; // base folder, serial number, '/'; set by the serial-number read
    std::string modelLogName; // "DeviceModelName" + ".txt"
    DefectList lightDefects{};
    DefectList darkDefects{};
    std::array<uint8_t, kDefectTableBytes> defectTable{};
};

class DlgProduct : public QWidget {
    Q_OBJECT
public:
    // `device` answers the device open in the main window (null when none) at each call.
    using DeviceSource = std::function<HwDevice*()>;

    DlgProduct(TarselApi& api, DeviceSource device, QWidget* parent = nullptr);
    ~DlgProduct() override;

    // The engine that carries out armed runs; not owned. Without one, armed runs never end.
    void setEngine(RunEngine* engine);
    // Bounds of the waits on "DevStatusReg" (tests shorten them).
    void setWaitPolicy(const WaitPolicy& policy) { waitPolicy_ = policy; }

    // Controls by their dialog id (buttons, check boxes, radio buttons; edits).
    QAbstractButton* button(int id) const;
    QLineEdit* edit(int id) const;

    ProductFields& fields() { return fields_; }
    ProductState& state() { return state_; }
    bool agingRunning() const { return agingRunning_; }

    // Copies every control into the fields; a value out of range shows the range message,
    // keeps the field and returns false (the others are still stored).
    bool store();
    // Copies the fields into the controls.
    void show();

    // Posts the click of control `id` to the panel's own queue; it runs after the current
    // handler has returned.
    void queueCommand(int id);

    // Pixel depth of the open device's "PixelFormat": 8 for Mono8 (or the value 8), else 12;
    // 8 without the feature.
    int pixelDepth() const;

signals:
    // The end of a run: a completion code and a value. Connected queued to runDone().
    void MsgRunDone(int code, double value);

public slots:
    // What MsgRunDone does (GUI thread).
    void runDone(int code, double value);
    // The engine's report of a finished run (GUI thread, queued by the receiver).
    void runFinished(const vyn::RunResult& result);

    // Sensor calibration.
    void onWriteAdGain();          // 1062
    void onReadAdGain();           // 1063
    void onWriteOffset();          // 1053
    void onReadOffset();           // 1054
    void onDsnuEnable();           // 1046
    void onPrnuEnable();           // 1087
    void onSoftEnable();           // 1067
    void onCorrectionType();       // 1071, 1074
    void onArmStatistics();        // 1065
    void onDifferenceOrQuotient(); // 1072
    void onWriteHardware();        // 1044
    void onMergeFiles();           // 1047

    // Defect pixel correction.
    void onLightField();       // 1048
    void onDarkField();        // 1055
    void onDefectStatistics(); // 1064
    void onMergeDefects();     // 1059
    void onDefectWrite();      // 1057

    // Photoelectric response.
    void onArmPhotoelectric(); // 1045
    void onGeneratePe();       // 1066
    void onStoredPe();         // 1105

    // Maintenance.
    void onWriteSerial(); // 1049
    void onReadSerial();  // 1050
    void onAging();       // 1060
    void agingTick();
    void onChannelTest(); // 1111
    void onEqualRows();   // 1104
    void onUploadXml();   // 1107

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    // Control makers: each registers the control under `id` with the name "idc<id>".
    QAbstractButton* addButton(int id, const QString& text, QWidget* parent);
    QAbstractButton* addCheck(int id, const QString& text, QWidget* parent);
    QAbstractButton* addRadio(int id, const QString& text, QWidget* parent);
    QLineEdit* addEdit(int id, QWidget* parent);
    // A label and its edit on one row of `grid`.
    QLineEdit* addLabelledEdit(QGridLayout* grid, int row, const QString& label, int id,
                               QWidget* parent);
    void connectHandlers();
    void enableControl(int id, bool enabled);
    bool isChecked(int id) const;
    void setChecked(int id, bool checked);
    // The browse button of the base folder edit.
    void chooseBaseFolder();
    // Writes `bytes` as they stand to register `name` when the device has it.
    void writeRegisterBytes(HwDevice* device, const char* name, const uint8_t (&bytes)[4]);
    HwDevice* openDevice() const { return device_ ? device_() : nullptr; }
    HwFeature* feature(const char* name) const;
    // Minimum, maximum and increment of an integer feature; a failed read leaves 0.
    IntegerRange readRange(HwFeature* feature) const;
    // Hands the armed run to the engine.
    void startRun(RunPlan plan);
    // Arms a light- or dark-field defect run on one averaged image.
    void armFieldDefects(RunMode mode, const char* startText);

    TarselApi& api_;
    FeatureAccess access_;
    DeviceSource device_;
    RunEngine* engine_ = nullptr;
    WaitPolicy waitPolicy_;
    ProductFields fields_;
    ProductState state_;
    std::map<int, QAbstractButton*> buttons_;
    std::map<int, QLineEdit*> edits_;
    QTimer* agingTimer_ = nullptr;
    bool agingRunning_ = false;
};

} // namespace vyn

Q_DECLARE_METATYPE(vyn::RunResult)

#endif
