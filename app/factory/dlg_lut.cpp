#include "factory/dlg_lut.h"

#include "common/dialog_keys.h"
#include "common/ui_seams.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vyn {

namespace {

// The chart picture and where the plot sits in it.
constexpr int kChartWidth = 594;
constexpr int kChartHeight = 386;
constexpr int kPlotLeft = 47;   // x of the plot origin
constexpr int kPlotBottom = 35; // the origin's distance from the picture's bottom edge
constexpr int kPlotColumns = 512;
constexpr int kPlotHeight = 328; // pixels for output level 4096
constexpr int kOriginY = kChartHeight - kPlotBottom;

const QColor kCurveColour(0, 255, 0);
constexpr int kCurveWidth = 2;

// Height above the origin of `level` (input or output); the table's values are limited to
// the plot, whatever a camera sent. Multiplied before the division: 328 / 4096 alone is 0 in
// integers and would flatten the curve.
int plotHeightOf(uint32_t level) {
    return static_cast<int>(int64_t{std::min(level, lut::kMaxLevel)} * kPlotHeight / lut::kEntries);
}
int plotXOf(int level) {
    return kPlotLeft + level * kPlotColumns / lut::kEntries;
}

// The grid under the curve: the plot's frame, a line at each tick, the tick values on both
// axes and the axis names.
QImage chartBackground() {
    QImage image(kChartWidth, kChartHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int right = plotXOf(lut::kEntries);
    const int top = kOriginY - kPlotHeight;

    const int ticks[] = {0, 1023, 2047, 3071, 4095};
    for (const int tick : ticks) {
        const int x = plotXOf(tick);
        const int y = kOriginY - plotHeightOf(static_cast<uint32_t>(tick));
        painter.setPen(QPen(QColor(200, 200, 200), 1, Qt::DotLine));
        painter.drawLine(x, top, x, kOriginY);
        painter.drawLine(kPlotLeft, y, right, y);
        painter.setPen(Qt::black);
        painter.drawLine(x, kOriginY, x, kOriginY + 4);
        painter.drawLine(kPlotLeft - 4, y, kPlotLeft, y);
        const QString text = QString::number(tick);
        const int width = metrics.horizontalAdvance(text);
        painter.drawText(x - width / 2, kOriginY + 6 + metrics.ascent(), text);
        painter.drawText(kPlotLeft - 6 - width, y + metrics.ascent() / 2, text);
    }
    painter.setPen(Qt::black);
    painter.drawRect(kPlotLeft, top, right - kPlotLeft, kOriginY - top);

    QFont bold = font;
    bold.setBold(true);
    painter.setFont(bold);
    const QFontMetrics boldMetrics(bold);
    painter.drawText((kPlotLeft + right - boldMetrics.horizontalAdvance("INPUT")) / 2,
                     kChartHeight - 3, "INPUT");
    painter.drawText(4, top - 6, "OUTPUT");
    return image;
}

} // namespace

// The chart: the grid picture with the table's curve over it. Column i of the plot shows
// entry i x 8 as a vertical stroke to the next column's entry, so the strokes join into one
// curve that ends at entry 4088.
class LutChart : public QWidget {
public:
    LutChart(const lut::Table& table, QWidget* parent)
        : QWidget(parent), table_(table), background_(chartBackground()) {
        setObjectName("lutChart");
        setFixedSize(kChartWidth, kChartHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Drawn off screen, then shown in one copy.
        QImage surface = background_;
        {
            QPainter painter(&surface);
            const int step = lut::kEntries / kPlotColumns;
            for (int i = 0; i + 1 < kPlotColumns; ++i) {
                const int from = kOriginY - plotHeightOf(table_[size_t(i) * step]);
                const int to = kOriginY - plotHeightOf(table_[size_t(i + 1) * step]);
                // Both ends included, so a flat stretch of the curve is drawn too.
                painter.fillRect(kPlotLeft + i, std::min(from, to), kCurveWidth,
                                 std::abs(to - from) + 1, kCurveColour);
            }
        }
        QPainter(this).drawImage(0, 0, surface);
    }

private:
    const lut::Table& table_;
    QImage background_;
};

namespace {

QPushButton* button(const char* text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // Enter must not press a button.
    b->setAutoDefault(false);
    return b;
}

} // namespace

DlgLUT::DlgLUT(TarselApi& api, HwDevice* device, QWidget* parent)
    : QDialog(parent), access_(api), device_(device), table_(lut::gammaTable(1.0)) {
    setObjectName("lutDialog");
    setWindowTitle("LUT");

    chart_ = new LutChart(table_, this);
    auto* gammaLabel = new QLabel("Gamma:", this);
    gammaEdit_ = new QLineEdit(QString::number(gamma_, 'g', 15), this);
    gammaEdit_->setObjectName("lutGamma");
    gammaEdit_->setMaxLength(32);
    gammaLabel->setBuddy(gammaEdit_);
    QPushButton* apply = button("Apply", "lutApply", this);
    QPushButton* exportButton = button("Export Data", "lutExport", this);
    QPushButton* importButton = button("Import Data", "lutImport", this);
    download_ = button("Download", "lutDownload", this);
    upload_ = button("Upload", "lutUpload", this);

    auto* controls = new QVBoxLayout();
    controls->setContentsMargins(0, 11, 11, 11);
    controls->addWidget(gammaLabel);
    controls->addWidget(gammaEdit_);
    controls->addWidget(apply);
    controls->addSpacing(16);
    controls->addWidget(exportButton);
    controls->addWidget(importButton);
    controls->addSpacing(16);
    controls->addWidget(download_);
    controls->addWidget(upload_);
    controls->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0); // the chart sits at the client area's origin
    layout->setSpacing(11);
    layout->addWidget(chart_, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addLayout(controls);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(apply, &QPushButton::clicked, this, &DlgLUT::apply);
    connect(exportButton, &QPushButton::clicked, this, &DlgLUT::exportData);
    connect(importButton, &QPushButton::clicked, this, &DlgLUT::importData);
    connect(download_, &QPushButton::clicked, this, &DlgLUT::download);
    connect(upload_, &QPushButton::clicked, this, &DlgLUT::upload);

    // The dialog starts from the camera's table, and the camera restarts its pipeline.
    readDeviceTable();
    resetPipeline();
}

void DlgLUT::keyPressEvent(QKeyEvent* event) {
    if (ui::isEnterOrEscape(event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void DlgLUT::apply() {
    bool isNumber = false;
    const double typed = gammaEdit_->text().trimmed().toDouble(&isNumber);
    if (!isNumber || std::isnan(typed)) {
        ui::message(this, "Please enter a number.");
    } else {
        // An out-of-range value is taken, reported, then limited below.
        gamma_ = typed;
        if (typed < lut::kMinGamma || typed > lut::kMaxGamma)
            ui::message(this, "Please enter a number between 0.2 and 5.");
    }
    gamma_ = std::clamp(gamma_, lut::kMinGamma, lut::kMaxGamma);
    gammaEdit_->setText(QString::number(gamma_, 'g', 15));
    table_ = lut::gammaTable(gamma_);
    chart_->update();
}

void DlgLUT::exportData() {
    ui::SaveFileRequest request;
    request.parent = this;
    request.caption = "Export Data";
    request.defaultName = lut::exportFileName(QTime::currentTime());
    request.filter = "(*.xml)";
    request.defaultSuffix = "xml";
    const QString path = ui::askSaveFileName(request);
    if (path.isEmpty()) return;
    const lut::FileResult result = lut::writeFile(path, table_);
    if (!result.ok()) ui::message(this, QString::fromStdString(result.error));
}

void DlgLUT::importData() {
    ui::OpenFileRequest request;
    request.parent = this;
    request.caption = "Import Data";
    request.defaultName = "LUT_***.xml";
    request.filter = "(*.xml)";
    request.defaultSuffix = "xml";
    const QString path = ui::askOpenFileName(request);
    if (path.isEmpty()) return;
    const lut::FileResult result = lut::readFile(path, &table_);
    switch (result.status) {
    case lut::FileResult::Status::Ok:
        chart_->update();
        break;
    case lut::FileResult::Status::LoadFailed:
        std::printf("%s\n", result.error.c_str());
        std::fflush(stdout);
        break;
    default:
        // The entries read before the failing one stay; the chart is left as it was.
        ui::message(this, QString::fromStdString(result.error));
        break;
    }
}

void DlgLUT::download() {
    setTransferEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    lockParameters(true);
    if (HwFeature* lutReg = access_.find(device_, "LUTReg")) {
        const std::vector<uint8_t> bytes = lut::toRegisterBytes(table_);
        access_.writeBytes(lutReg, bytes.data(), bytes.size());
    }
    const WaitResult waited = writeAndWait(access_, device_, waitPolicy_);
    // The camera is released even when it has not confirmed the table.
    resetPipeline();
    lockParameters(false);
    QGuiApplication::restoreOverrideCursor();
    setTransferEnabled(true);
    if (waited == WaitResult::TimedOut)
        ui::message(this, "The camera did not confirm the new lookup table in time.");
}

void DlgLUT::upload() {
    setTransferEnabled(false);
    lockParameters(true);
    readDeviceTable();
    resetPipeline();
    lockParameters(false);
    setTransferEnabled(true);
    chart_->update();
}

void DlgLUT::readDeviceTable() {
    HwFeature* lutReg = access_.find(device_, "LUTReg");
    if (!lutReg) return;
    // A register longer than the table does not fit in it, and the table stays as it is.
    size_t length = 0;
    if (access_.registerLength(lutReg, &length) != 0 || length == 0 || length > lut::kRegisterBytes)
        return;
    std::vector<uint8_t> bytes(length);
    if (access_.readBytes(lutReg, bytes.data(), bytes.size()) != 0) return;
    lut::fromRegisterBytes(bytes, &table_);
}

void DlgLUT::resetPipeline() {
    if (HwFeature* reset = access_.find(device_, "ResetReg")) access_.writeBigEndian32(reset, 1);
}

void DlgLUT::lockParameters(bool locked) {
    if (HwFeature* lock = access_.find(device_, "TLParamsLocked"))
        access_.writeInt64(lock, locked ? 1 : 0);
}

void DlgLUT::setTransferEnabled(bool enabled) {
    download_->setEnabled(enabled);
    upload_->setEnabled(enabled);
    // The GUI thread is busy until the transfer ends; show the state now.
    download_->repaint();
    upload_->repaint();
}

} // namespace vyn
