// dlg_product.cpp - the factory panel: controls, fields, the shared run state, sensor
// calibration, the file merge and the completion of runs.
#include "factory/dlg_product.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLineEdit>

namespace vyn {

DlgProduct::DlgProduct(TarselApi& api, DeviceSource device, QWidget* parent)
    : QWidget(parent), api_(api), access_(api), device_(std::move(device)) {}

DlgProduct::~DlgProduct() {
    if (engine_) engine_->setReceiver({});
}

void DlgProduct::setEngine(RunEngine* engine) {
    engine_ = engine;
}

QAbstractButton* DlgProduct::button(int id) const {
    const auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

QLineEdit* DlgProduct::edit(int id) const {
    const auto it = edits_.find(id);
    return it == edits_.end() ? nullptr : it->second;
}

bool DlgProduct::store() {
    return true;
}
void DlgProduct::show() {}
void DlgProduct::queueCommand(int) {}
int DlgProduct::pixelDepth() const {
    return 8;
}
void DlgProduct::runDone(int, double) {}
void DlgProduct::runFinished(const RunResult&) {}
void DlgProduct::onWriteAdGain() {}
void DlgProduct::onReadAdGain() {}
void DlgProduct::onWriteOffset() {}
void DlgProduct::onReadOffset() {}
void DlgProduct::onDsnuEnable() {}
void DlgProduct::onPrnuEnable() {}
void DlgProduct::onSoftEnable() {}
void DlgProduct::onCorrectionType() {}
void DlgProduct::onArmStatistics() {}
void DlgProduct::onDifferenceOrQuotient() {}
void DlgProduct::onWriteHardware() {}
void DlgProduct::onMergeFiles() {}
void DlgProduct::keyPressEvent(QKeyEvent* event) {
    QWidget::keyPressEvent(event);
}
bool DlgProduct::eventFilter(QObject* watched, QEvent* event) {
    return QWidget::eventFilter(watched, event);
}
void DlgProduct::buildControls() {}
HwFeature* DlgProduct::feature(const char* name) const {
    HwDevice* device = openDevice();
    return device ? access_.find(device, name) : nullptr;
}
void DlgProduct::startRun(RunPlan plan) {
    if (engine_) engine_->arm(std::move(plan));
}

} // namespace vyn
