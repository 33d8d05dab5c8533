/*
 * Runs the camera's flat-field operations from a small frameless dialog and keeps the coefficient
 * block they move. A button click reaches startOperation, which marks the operation as running and
 * starts a worker thread; the worker does the register access while a timer drives the progress
 * bar. The two threads meet in `operation_`: the worker clears it last, and the next tick sees
 * that, joins the thread and gives buttons back. Until then the block belongs to the worker.
 * Import and export run on the GUI thread and touch only the block and a file.
 */
#include "factory/dlg_ffc.h"

#include "common/dialog_keys.h"
#include "common/ui_seams.h"
#include "connection/feature_access.h"

#include <platform/debug.h>

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTime>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace vyn {

namespace {

constexpr const char* kBlockRegister = "FFCDATAReg";
constexpr const char* kStateRegister = "FFCStateReg";
constexpr const char* kDirectRegister = "FFCDirectReg";

// Nominal durations of the operations, in timer steps.
constexpr int kStartSeconds = 240;
// These durations scale the bar and its percentage; they are not timeouts, and a worker that takes
// longer is simply waited for.
constexpr int kSaveSeconds = 20;
constexpr int kTransferSeconds = 180;

// A register length beyond this is a misreporting device, not a coefficient block.
constexpr size_t kMaxBlockBytes = size_t{64} << 20;

const QString kFilter = QStringLiteral("(*.ffc)");
const QString kSuffix = QStringLiteral("ffc");
const QString kCaption = QStringLiteral("Flat Field Correction");

QPushButton* makeButton(const char* text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    // A focused button must not take Enter: the dialog swallows it.
    button->setAutoDefault(false);
    return button;
}

void warn(QWidget* parent, const QString& text) {
    ui::warning(parent, text, kCaption);
}

} // namespace

QString ffcExportName(const QTime& time) {
    return QString::asprintf("FFC_%d%d%d.ffc", time.hour(), time.minute(), time.second());
}

// Builds the widgets, wires the buttons, then asks the device for the block's length. No operation
// is started here, so opening the dialog changes nothing on the camera through the worker.
CDlgFFC::CDlgFFC(TarselApi& api, HwDevice* device, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), api_(api), device_(device) {
    setObjectName("ffcDialog");
    setWindowTitle(kCaption);

    // No title bar, so the frame gives the dialog its border.
    auto* frame = new QFrame(this);
    frame->setObjectName("ffcFrame");
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setLineWidth(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    auto* title = new QLabel(kCaption, frame);
    title->setObjectName("ffcTitle");
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    progress_ = new QProgressBar(frame);
    progress_->setObjectName("progress");
    progress_->setTextVisible(false);
    // A range of 0 to 0 would make Qt show a moving busy bar, so the idle bar uses 0 to 1.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progressText_ = new QLabel("Progress:0%", frame);
    progressText_->setObjectName("progressText");

    start_ = makeButton("Start", "start", frame);
    save_ = makeButton("Save", "save", frame);
    download_ = makeButton("Download", "download", frame);
    upload_ = makeButton("Upload", "upload", frame);
    import_ = makeButton("Import Data", "importData", frame);
    export_ = makeButton("Export Data", "exportData", frame);
    close_ = makeButton("Close Dialog", "closeDialog", frame);

    auto* buttons = new QGridLayout();
    buttons->addWidget(start_, 0, 0);
    buttons->addWidget(save_, 0, 1);
    buttons->addWidget(download_, 1, 0);
    buttons->addWidget(upload_, 1, 1);
    buttons->addWidget(import_, 2, 0);
    buttons->addWidget(export_, 2, 1);
    auto* closeRow = new QHBoxLayout();
    closeRow->addStretch();
    closeRow->addWidget(close_);

    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(title);
    layout->addWidget(progress_);
    layout->addWidget(progressText_);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    layout->addSpacing(6);
    layout->addLayout(closeRow);
    setMinimumWidth(460);

    connect(start_, &QPushButton::clicked, this,
            [this] { startOperation(StartCalibration, kStartSeconds); });
    connect(save_, &QPushButton::clicked, this,
            [this] { startOperation(SaveCalibration, kSaveSeconds); });
    connect(download_, &QPushButton::clicked, this,
            [this] { transfer(Download, kTransferSeconds); });
    connect(upload_, &QPushButton::clicked, this, [this] { transfer(Upload, kTransferSeconds); });
    connect(import_, &QPushButton::clicked, this, &CDlgFFC::importData);
    connect(export_, &QPushButton::clicked, this, &CDlgFFC::exportData);
    // Goes through done(), so the check for a running worker applies to this button as well.
    connect(close_, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(&timer_, &QTimer::timeout, this, &CDlgFFC::tick);

    // The size query answers the register's length by the CopyOut rule.
    const FeatureAccess access(api_);
    // The length stays 0 and the block empty if the register is missing, its length cannot be read
    // or it exceeds the limit; transfer() and exportData() test `blockSize_` for that.
    size_t length = 0;
    if (HwFeature* feature = access.find(device_, kBlockRegister);
        feature && access.registerLength(feature, &length) == 0) {
        if (length <= kMaxBlockBytes) {
            // The block starts as zeros, and this is what Download or Export would pass on before
            // an Upload or Import has filled it. `blockSize_` is set together with it, so the two
            // agree; the limit of 64 MiB keeps the cast within int.
            block_.assign(length, 0);
            blockSize_ = static_cast<int>(length);
        } else {
            platform::DebugPrintf("flat field: %s reports %zu bytes; no block\n", kBlockRegister,
                                  length);
        }
    }
}

// Destroying a std::thread that is still joinable ends the program, so the join is required. It
// blocks the calling thread until the device call has returned.
CDlgFFC::~CDlgFFC() {
    timer_.stop();
    if (worker_.joinable()) worker_.join();
}

void CDlgFFC::done(int result) {
    if (running()) return; // the worker uses the block and the device until it ends
    QDialog::done(result);
}

// Enter and Escape are accepted here and go no further; passed on, QDialog would treat them as its
// default button and as a reject.
void CDlgFFC::keyPressEvent(QKeyEvent* event) {
    if (ui::isEnterOrEscape(event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Switches all seven buttons together. The finish path in tick() does not use it, because it gives
// back only some of them.
void CDlgFFC::setBusy(bool busy) {
    for (QPushButton* button : {start_, save_, close_, download_, upload_, import_, export_})
        button->setEnabled(!busy);
}

void CDlgFFC::transfer(Operation code, int seconds) {
    if (blockSize_ <= 0) return; // nothing to move
    startOperation(code, seconds);
}

// Runs on the GUI thread. The fields the worker and tick() rely on are set before the thread
// exists, so neither can see values of the previous operation.
void CDlgFFC::startOperation(Operation code, int seconds) {
    if (running()) return;
    // Assigning to a std::thread that is still joinable would end the program, so a finished but
    // unjoined worker is collected first.
    if (worker_.joinable()) worker_.join(); // the last one has already cleared `operation_`
    setBusy(true);
    current_ = code;
    expectedSeconds_ = seconds;
    status_ = 0;
    // Has to precede the thread's start: stored afterwards, it could overwrite the None of a
    // worker that had already finished, and running() would stay true.
    operation_.store(code, std::memory_order_release);
    // The maximum lies one step above the nominal duration and is reached only on finishing. Save,
    // with 20 steps, gets the range 0 to 21 and waits at 19.
    progress_->setRange(0, seconds + 1);
    progress_->setValue(0);
    try {
        worker_ = std::thread(&CDlgFFC::work, this, code);
    } catch (const std::system_error& error) {
        platform::DebugPrintf("flat field: operation %d not started: %s\n", static_cast<int>(code),
                              error.what());
        operation_.store(None, std::memory_order_release);
    }
    timer_.start(timerPeriod_);
}

void CDlgFFC::work(Operation code) {
    // `status_` is a plain int, so it must be written before the release store below; the acquire
    // load in tick() then makes it visible to the GUI thread.
    status_ = runOperation(code);
    // Last act: from here on the GUI thread owns the block again.
    operation_.store(None, std::memory_order_release);
}

// Runs on the worker thread and so touches no widget; the outcome travels back as a status. The
// first switch picks the register, the second the access, with one shared lookup between them.
// Without a device it returns 0 and accesses nothing.
int CDlgFFC::runOperation(Operation code) {
    if (!device_) return 0;
    const FeatureAccess access(api_);
    const char* name = nullptr;
    switch (code) {
    case StartCalibration:
        name = kStateRegister;
        break;
    case SaveCalibration:
        name = kDirectRegister;
        break;
    case Download:
    case Upload:
        name = kBlockRegister;
        break;
    case None:
        return 0;
    }
    HwFeature* feature = access.find(device_, name);
    if (!feature) {
        platform::DebugPrintf("flat field: operation %d: the device has no %s\n",
                              static_cast<int>(code), name);
        return GC_ERR_NOT_AVAILABLE;
    }
    int rc = 0;
    switch (code) {
    case StartCalibration:
        rc = access.writeBigEndian32(feature, 1);
        break;
    case SaveCalibration:
        rc = access.writeBigEndian32(feature, 0);
        break;
    case Download:
        // Uses `block_` without a lock, which holds only while the buttons that reach the block
        // stay disabled.
        rc = access.writeBytes(feature, block_.data(), block_.size());
        break;
    case Upload:
        // Reads straight into `block_`, with no copy aside as in importData(); tick() looks at the
        // status before it offers Export.
        rc = access.readBytes(feature, block_.data(), block_.size());
        break;
    case None:
        break;
    }
    platform::DebugPrintf("flat field: operation %d on %s: status %d\n", static_cast<int>(code),
                          name, rc);
    return rc;
}

// Moves the bar and, once the worker is done, finishes the operation on the GUI thread. The end is
// noticed at a tick, so it can show up to one timer period late.
void CDlgFFC::tick() {
    // The second test also protects the division below from a zero duration.
    if (!timer_.isActive() || expectedSeconds_ <= 0) return;
    int p = progress_->value();
    // Stops one short of the nominal duration. For Start, with 240 steps, the first tick shows
    // 0.42 % and the text then waits at 99.58 % for as long as the worker needs.
    if (p < expectedSeconds_ - 1) ++p;
    const float percent = static_cast<float>(p) * 100.0F / static_cast<float>(expectedSeconds_);
    QString text = QString::asprintf("Progress:%.2f %%", static_cast<double>(percent));
    if (operation_.load(std::memory_order_acquire) == None) {
        timer_.stop();
        // Returns almost at once, since clearing `operation_` was the worker's last act.
        if (worker_.joinable()) worker_.join();
        text = QStringLiteral("Finish!");
        start_->setEnabled(true);
        save_->setEnabled(true);
        close_->setEnabled(true);
        // The uploaded block can only be kept through Export, so Export comes back after a
        // good Upload; the other transfers stay off until the next opening.
        if (current_ == Upload && status_ == 0) export_->setEnabled(true);
        // The top of the range set in startOperation, so the bar jumps to full even if the worker
        // finished early.
        p = expectedSeconds_ + 1;
    }
    progress_->setValue(p);
    progressText_->setText(text);
}

// Runs on the GUI thread and may write the block, because its button is disabled while a worker
// owns it. A cancelled file dialog gives an empty path and changes nothing.
void CDlgFFC::importData() {
    ui::OpenFileRequest request;
    request.parent = this;
    request.caption = QStringLiteral("Import Data");
    request.defaultName = QStringLiteral("FFC_***.ffc");
    request.filter = kFilter;
    request.defaultSuffix = kSuffix;
    const QString path = ui::askOpenFileName(request);
    if (path.isEmpty()) return;

    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        warn(this,
             QString("Cannot read the flat-field file %1:\n%2").arg(shown, file.errorString()));
        return;
    }
    // The smaller size wins: a longer file is cut to the block, and a shorter one replaces only
    // the beginning. With a block of 1000 bytes and a file of 600, the last 400 bytes keep their
    // values.
    const qint64 wanted = std::min<qint64>(file.size(), blockSize_);
    // Read aside first, so a failed read leaves the block as it was.
    const QByteArray data = file.read(wanted);
    if (data.size() != wanted) {
        const QString reason = file.error() != QFileDevice::NoError
                                   ? file.errorString()
                                   : QStringLiteral("the file ended early");
        warn(this, QString("Cannot read the flat-field file %1:\n%2").arg(shown, reason));
        return;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (wanted > 0) std::memcpy(block_.data(), data.constData(), static_cast<size_t>(wanted));
}

void CDlgFFC::exportData() {
    ui::SaveFileRequest request;
    request.parent = this;
    request.caption = QStringLiteral("Export Data");
    request.defaultName = ffcExportName(QTime::currentTime());
    request.filter = kFilter;
    request.defaultSuffix = kSuffix;
    const QString path = ui::askSaveFileName(request);
    if (path.isEmpty() || blockSize_ <= 0) return;

    // Written aside and renamed on success: a failed export leaves no partial file and keeps
    // any earlier file of that name.
    QSaveFile file(path);
    // Stays empty on success; a failing step below puts its error text here, and that alone
    // decides whether a warning appears.
    QString reason;
    if (!file.open(QIODevice::WriteOnly)) {
        reason = file.errorString();
    } else if (file.write(reinterpret_cast<const char*>(block_.data()), blockSize_) != blockSize_) {
        reason = file.errorString();
        // Makes sure the incomplete data cannot be committed over an existing file.
        file.cancelWriting();
    } else if (!file.commit()) {
        // The target file appears only with commit(), which can itself fail, so its result counts
        // as much as that of the write.
        reason = file.errorString();
    }
    if (!reason.isEmpty())
        warn(this, QString("Cannot write the flat-field file %1:\n%2")
                       .arg(QDir::toNativeSeparators(path), reason));
}

} // namespace vyn
