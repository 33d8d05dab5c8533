// dlg_product_maintenance.cpp - the factory panel's defect-pixel group and maintenance tools
// (serial number, aging log, channel test, equal rows, XML upload).
#include "factory/defect_list.h"
#include "factory/dlg_product.h"
#include "factory/maintenance.h"

#include "common/ui_seams.h"

#include <platform/debug.h>

#include <opencv2/imgcodecs.hpp>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <vector>

namespace vyn {

namespace {

constexpr int kLightFieldButton = 1048;
constexpr int kDefectWriteButton = 1057;
constexpr int kAgingButton = 1060;
constexpr int kReadSerialButton = 1050;
constexpr int kChannelTestButton = 1111;
constexpr int kBaseFolderEdit = 1075;

constexpr size_t kSerialBytes = 64;
// "DPNCReg" carries the threshold percentage instead of a table when its word is this.
constexpr int32_t kDpncThresholdMode = 4;
// A register longer than this is a misreporting device, not a serial number.
constexpr size_t kMaxSerialRegister = 4096;

const QString kErrorCaption = QStringLiteral("Error");

void error(QWidget* parent, const QString& text) {
    ui::warning(parent, text, kErrorCaption);
}

QString refusedName(const char* what, const QString& name) {
    return QStringLiteral("The %1 \"%2\" cannot be used as a file name: only a plain name "
                          "(no '/', '\\', \".\", \"..\" or control characters) is accepted.")
        .arg(QString::fromLatin1(what), name);
}

// The sweep over the channels after the first.
PeriodAxis channelAxis(const IntegerRange& range, HwDevice* device) {
    return rangeAxis(range, "Channel", device, true);
}

// Appends `line` to the file at `path` (opened and closed again, so the log can be read at
// any time). Returns an empty text, or what went wrong.
QString appendLine(const std::string& path, const std::string& line) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return file.errorString();
    const auto size = static_cast<qint64>(line.size());
    if (file.write(line.data(), size) != size || !file.flush()) return file.errorString();
    file.close();
    return {};
}

} // namespace

// Defect pixel correction.

void DlgProduct::armFieldDefects(RunMode mode, const char* startText) {
    HwDevice* device = openDevice();
    if (!device) return;
    state_.runMode = mode;
    store();
    platform::DebugOutput(startText);
    RunPlan plan;
    plan.mode = mode;
    plan.device = device;
    plan.dpcPercent = fields_.dpcPercent;
    plan.darkValue = fields_.darkValue;
    startRun(std::move(plan));
}

void DlgProduct::onLightField() {
    armFieldDefects(RunMode::LightField, "Start Light-DPC ...\n");
}

void DlgProduct::onDarkField() {
    armFieldDefects(RunMode::DarkField, "Start Dark-DPC ...\n");
}

void DlgProduct::onDefectStatistics() {
    HwDevice* device = openDevice();
    if (!device) return;
    HwFeature* channel = feature("Channel");
    if (!channel) return;
    const IntegerRange range = readRange(channel);
    const PeriodAxis axis = channelAxis(range, device);
    // The increment is the first channel after the minimum on the usual 0-based cameras; the
    // engine sets the sweep's own start value when the run begins.
    access_.writeInt64(channel, range.increment);

    HwFeature* dpnc = feature("DPNCReg");
    if (!dpnc) return;
    std::vector<uint8_t> bytes;
    if (access_.readBytes(dpnc, &bytes) != 0) return;
    const std::optional<int32_t> word = dpncWord(bytes);
    if (!word || *word <= 0) return;

    state_.period.arm({axis});
    store();
    state_.runMode = RunMode::DefectStatistics;
    enableControl(kDefectWriteButton, false);
    RunPlan plan;
    plan.mode = RunMode::DefectStatistics;
    plan.device = device;
    plan.sweep = state_.period;
    plan.dpcPercent = fields_.dpcPercent;
    plan.darkValue = fields_.darkValue;
    startRun(std::move(plan));
}

void DlgProduct::onMergeDefects() {
    if (!openDevice()) return;
    const MergedDefects merged = mergeDefectLists(state_.lightDefects, state_.darkDefects);
    state_.defectTable = merged.table;
    platform::DebugOutput(merged.listText);
}

void DlgProduct::onDefectWrite() {
    bool written = true;
    if (HwFeature* dpnc = feature("DPNCReg")) {
        std::vector<uint8_t> bytes;
        const int readStatus = access_.readBytes(dpnc, &bytes);
        const std::optional<int32_t> word = readStatus == 0 ? dpncWord(bytes) : std::nullopt;
        int status = readStatus;
        if (!word) {
            // Without the word the camera's mode is unknown: writing either form could undo it.
            written = false;
        } else if (*word == kDpncThresholdMode) {
            store();
            status = access_.writeBigEndian32(dpnc, static_cast<uint32_t>(fields_.dpcPercent));
        } else {
            // The table is all there is to send; a shorter register takes its first part.
            const size_t length = std::min(bytes.size(), state_.defectTable.size());
            status = access_.writeBytes(dpnc, state_.defectTable.data(), length);
        }
        if (status != 0) written = false;
        if (!written) platform::DebugPrintf("Write DPC failed (status %d)!\n", status);
    }
    if (written) platform::DebugOutput("Write DPC finish!\n");
    enableControl(kLightFieldButton, true);
}

// Serial number.

void DlgProduct::onWriteSerial() {
    HwDevice* device = openDevice();
    if (!device) return;
    store();
    HwFeature* serial = feature("SNReg");
    if (serial) {
        if (!isPlainName(fields_.serialText)) {
            // The read that follows would make a folder of it; the camera keeps its old one.
            error(this, refusedName("serial number", fields_.serialText));
            return;
        }
        std::array<char, kSerialBytes> text{};
        const QByteArray local = fields_.serialText.toLocal8Bit();
        std::memcpy(text.data(), local.constData(),
                    std::min(text.size(), static_cast<size_t>(local.size())));
        access_.writeBytes(serial, text.data(), text.size());
        if (writeAndWait(access_, device, waitPolicy_) == WaitResult::TimedOut)
            platform::DebugOutput("SNReg: the camera did not report completion\n");
    }
    queueCommand(kReadSerialButton);
}

void DlgProduct::onReadSerial() {
    if (!openDevice()) return;
    HwFeature* serial = feature("SNReg");
    if (!serial) return;
    size_t length = 0;
    if (access_.registerLength(serial, &length) != 0 || length == 0 ||
        length > kMaxSerialRegister) {
        platform::DebugOutput("SNReg: no serial number to read\n");
        return;
    }
    std::vector<char> bytes(length + 1, '\0'); // the zero ends a text that fills the register
    if (access_.readBytes(serial, bytes.data(), length) != 0) {
        platform::DebugOutput("SNReg: the serial number could not be read\n");
        return;
    }
    fields_.serialText = QString::fromLocal8Bit(bytes.data());
    show();

    if (isPlainName(fields_.serialText)) {
        const QLineEdit* baseEdit = edit(kBaseFolderEdit);
        const QString base =
            baseEdit ? baseEdit->text()
                     : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const QString folder = deviceFolderPath(base, fields_.serialText);
        // One level only: a missing base folder is the operator's to make.
        if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder)) {
            const bool parentMissing = !QFileInfo(base).isDir();
            error(
                this,
                parentMissing
                    ? QStringLiteral("The base folder \"%1\" does not exist, so the "
                                     "device folder \"%2\" was not created.")
                          .arg(base, folder)
                    : QStringLiteral("The device folder \"%1\" could not be created.").arg(folder));
        }
        // Kept even when it could not be made, so later writes into it fail visibly.
        state_.deviceFolder = folder.toLocal8Bit().toStdString();
    } else {
        error(this, refusedName("serial number", fields_.serialText));
        state_.deviceFolder.clear();
    }

    if (HwFeature* model = feature("DeviceModelName")) {
        std::string name;
        if (access_.readText(model, TARSEL_PROP_VALUE, &name) == 0) {
            const QString text = QString::fromLocal8Bit(name);
            if (isPlainName(text)) {
                state_.modelLogName = name + ".txt";
            } else {
                error(this, refusedName("model name", text));
                state_.modelLogName.clear();
            }
        }
    }
}

// Aging test.

void DlgProduct::onAging() {
    if (!openDevice()) return;
    store();
    QAbstractButton* toggle = button(kAgingButton);
    if (agingRunning_) {
        if (agingTimer_) agingTimer_->stop();
        agingRunning_ = false;
        if (toggle) toggle->setText(QStringLiteral("Start"));
        return;
    }
    // A period under a second would flood the log; one beyond the timer's range never fires.
    const int seconds = fields_.agingPeriodSec;
    if (seconds < 1 || seconds > INT_MAX / 1000) {
        error(this, QStringLiteral("The sampling period of %1 s is not usable: give 1 to %2 "
                                   "seconds.")
                        .arg(seconds)
                        .arg(INT_MAX / 1000));
        return;
    }
    if (!agingTimer_) agingTimer_ = new QTimer(this);
    connect(agingTimer_, &QTimer::timeout, this, &DlgProduct::agingTick, Qt::UniqueConnection);
    agingTimer_->start(seconds * 1000);
    agingRunning_ = true;
    if (toggle) toggle->setText(QStringLiteral("Stop"));
}

void DlgProduct::agingTick() {
    if (!openDevice()) return;
    HwFeature* temperature = feature("DeviceTemperature");
    if (!temperature) return;
    int64_t degrees = 0;
    if (access_.readInt64(temperature, TARSEL_PROP_VALUE, &degrees) != 0) {
        platform::DebugOutput("Aging: DeviceTemperature could not be read\n");
        return;
    }
    const std::string path = state_.deviceFolder + state_.modelLogName;
    if (path.empty()) return; // no serial number read yet: nowhere to log
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string line = agingLogLine(local, static_cast<int32_t>(degrees));
    if (const QString failure = appendLine(path, line); !failure.isEmpty())
        platform::DebugPrintf("Aging: cannot append to %s: %s\n", path.c_str(),
                              failure.toLocal8Bit().constData());
}

// Channel test.

void DlgProduct::onChannelTest() {
    HwDevice* device = openDevice();
    if (!device) return;
    store();
    HwFeature* channel = feature("Channel");
    if (!channel) return;
    const IntegerRange range = readRange(channel);
    access_.writeInt64(channel, range.minimum);
    state_.period.arm({channelAxis(range, device)});
    state_.runMode = RunMode::ChannelTest;
    enableControl(kChannelTestButton, false);
    RunPlan plan;
    plan.mode = RunMode::ChannelTest;
    plan.device = device;
    plan.sweep = state_.period;
    startRun(std::move(plan));
}

// Equal adjacent rows.

void DlgProduct::onEqualRows() {
    if (!openDevice()) return;
    ui::OpenFileRequest request;
    request.parent = this;
    request.defaultName = QStringLiteral("*.*");
    request.filter = QStringLiteral("img.tif (*.bmp *.jpg *.tif *.png)");
    const QString path = ui::askOpenFileName(request);
    if (path.isEmpty()) return;

    cv::Mat image;
    try {
        image = cv::imread(path.toLocal8Bit().toStdString(), cv::IMREAD_GRAYSCALE);
    } catch (const cv::Exception&) {
        image.release(); // a decoder that gives up on a damaged file
    }
    if (image.empty()) {
        error(this, QStringLiteral("The image \"%1\" could not be read.").arg(path));
        return;
    }
    if (const std::optional<int> row = firstEqualRows(image)) {
        const std::string text = platform::Format("row_%d", *row);
        platform::DebugOutput(text);
        ui::message(this, QString::fromStdString(text), kErrorCaption);
    }
}

// XML upload.

void DlgProduct::onUploadXml() {
    if (!openDevice()) return;
    ui::OpenFileRequest request;
    request.parent = this;
    request.defaultName = QStringLiteral("*.xml");
    request.filter = QStringLiteral("camera.xml (*.xml)");
    const QString path = ui::askOpenFileName(request);
    if (path.isEmpty()) return;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error(this, QStringLiteral("The file \"%1\" could not be opened: %2")
                        .arg(path, file.errorString()));
        return;
    }
    const qint64 size = file.size();
    if (size <= 0) {
        ui::message(this, QStringLiteral("文件不对"), kErrorCaption);
        return;
    }
    HwFeature* sizeRegister = feature("XMLSizeReg");
    HwFeature* dataRegister = feature("XMLDataReg");
    size_t capacity = std::numeric_limits<uint32_t>::max(); // what the size register can say
    if (dataRegister) {
        size_t length = 0;
        if (access_.registerLength(dataRegister, &length) == 0)
            capacity = std::min(capacity, length);
    }
    if (static_cast<uint64_t>(size) > capacity) {
        // A cut description would leave the camera with a broken XML.
        error(this, QStringLiteral("The file \"%1\" has %2 bytes; the camera takes at most %3. "
                                   "Nothing was written.")
                        .arg(path)
                        .arg(size)
                        .arg(static_cast<qulonglong>(capacity)));
        return;
    }

    std::vector<char> data;
    try {
        data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        ui::message(this, QStringLiteral("内存申请失败"), kErrorCaption);
        return;
    }
    if (file.read(data.data(), size) != size) {
        error(this, QStringLiteral("The file \"%1\" could not be read whole: %2")
                        .arg(path, file.errorString()));
        return;
    }

    int status = 0;
    if (sizeRegister) status = access_.writeBigEndian32(sizeRegister, static_cast<uint32_t>(size));
    if (status == 0 && dataRegister)
        status = access_.writeBytes(dataRegister, data.data(), data.size());
    if (status != 0) {
        error(this, QStringLiteral("Writing \"%1\" to the camera failed (status %2).")
                        .arg(path)
                        .arg(status));
        return;
    }
    platform::DebugOutput("Write XML finish!\n");
}

} // namespace vyn
