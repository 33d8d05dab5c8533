#include "tools/dlg_dev_selector.h"

#include "acquisition/conversion.h"
#include "acquisition/grab_stream.h"
#include "common/camera_log.h"
#include "common/settings.h"
#include "common/ui_seams.h"
#include "connection/feature_access.h"
#include "connection/status_text.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "tools/grab_pictures.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <unistd.h>

namespace vyn {

namespace {

constexpr int kNotRecorded = GC_ERR_INVALID_PARAMETER; // the frame was not taken
constexpr unsigned kCountsMin = 1;
constexpr unsigned kCountsMax = 999;
// Disk mode: frames that may wait for the writer at once (memory mode's bound).
constexpr unsigned kMaxWaitingFrames = sequence::kMaxMemoryFrames;
// "Recording n / N" is refreshed at most this often.
constexpr int kProgressPeriodMs = 100;
constexpr const char* kDefaultPrefix = "Prefixion";

sequence::Stamp stampNow() {
    const platform::LocalTimeMs now = platform::LocalTimeNow();
    return {now.tm.tm_year + 1900, now.tm.tm_mon + 1, now.tm.tm_mday,
            now.tm.tm_min,         now.tm.tm_sec,     now.milliseconds};
}

QString frames(unsigned n) {
    return QString("%1 %2").arg(n).arg(n == 1 ? "frame" : "frames");
}

// What the camera log says when a run ends.
QString endText(const sequence::RunOutcome& outcome, unsigned count, const QString& folder) {
    if (outcome.diskFull)
        return QString("Recording stopped, the disk is full: %1 of %2 written to %3")
            .arg(outcome.written)
            .arg(frames(count), folder);
    if (outcome.written == count && outcome.failed == 0)
        return QString("Recorded %1 to %2").arg(frames(count), folder);
    QString text =
        QString("Recorded %1 of %2 to %3").arg(outcome.written).arg(frames(count), folder);
    if (outcome.failed)
        text += QString("; %1 could not be written (%2)")
                    .arg(outcome.failed)
                    .arg(statusText(outcome.lastError));
    return text;
}

// The folder the panel offers until one is chosen: the user's pictures folder.
QString defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

} // namespace

CDlgDevSelector::CDlgDevSelector(CGrabStream* grab, StreamApi& streams, TarselApi& api,
                                 QWidget* parent)
    : QWidget(parent), grabStream_(grab), streams_(streams), api_(api) {
    setObjectName("capturePanel");
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setHorizontalSpacing(6);
    layout->setVerticalSpacing(4);

    idlePicture_ = art::grabIdlePicture();
    runningPicture_ = art::grabRunningPicture();
    grab_ = new QPushButton("Grab", this);
    grab_->setObjectName("grab");
    grab_->setIconSize(idlePicture_.size());
    grab_->setToolTip("Grab");
    grab_->setMinimumHeight(idlePicture_.height() + 10);
    showPicture(false);
    layout->addWidget(grab_, 0, 0, 1, 4);

    layout->addWidget(new QLabel("Counts:", this), 1, 0);
    counts_ = new QLineEdit("1", this);
    counts_->setObjectName("counts");
    counts_->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), counts_));
    counts_->setMaximumWidth(64);
    layout->addWidget(counts_, 1, 1);
    disk_ = new QCheckBox("Disk", this);
    disk_->setObjectName("disk");
    disk_->setChecked(true);
    layout->addWidget(disk_, 1, 2);

    layout->addWidget(new QLabel("Folder:", this), 2, 0);
    auto* folderRow = new QHBoxLayout();
    folderRow->setSpacing(2);
    folder_ = new QLineEdit(this);
    folder_->setObjectName("folder");
    folderRow->addWidget(folder_, 1);
    browse_ = new QToolButton(this);
    browse_->setObjectName("browse");
    browse_->setText("...");
    folderRow->addWidget(browse_);
    layout->addLayout(folderRow, 2, 1, 1, 3);

    layout->addWidget(new QLabel("Name:", this), 3, 0);
    prefix_ = new QLineEdit(this);
    prefix_->setObjectName("prefix");
    layout->addWidget(prefix_, 3, 1, 1, 2);
    snap_ = new QPushButton("Sequence  Snap", this);
    snap_->setObjectName("sequenceSnap");
    layout->addWidget(snap_, 3, 3);
    layout->setColumnStretch(2, 1);

    connect(grab_, &QPushButton::clicked, this, &CDlgDevSelector::onGrab);
    connect(snap_, &QPushButton::clicked, this, &CDlgDevSelector::onSequenceSnap);
    connect(browse_, &QToolButton::clicked, this, &CDlgDevSelector::onBrowse);

    loadSettings();
    for (QLineEdit* edit : {counts_, folder_, prefix_})
        connect(edit, &QLineEdit::textChanged, this, &CDlgDevSelector::saveSettings);
    connect(disk_, &QCheckBox::toggled, this, &CDlgDevSelector::saveSettings);

    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(kProgressPeriodMs);
    connect(progressTimer_, &QTimer::timeout, this, &CDlgDevSelector::showProgress);

    writer_ = std::make_unique<sequence::Writer>(
        [this](const sequence::FrameJob& frame) { return writeFrame(frame); },
        [this](uint64_t run, const sequence::RunOutcome& outcome) { finishRun(run, outcome); });
}

CDlgDevSelector::~CDlgDevSelector() {
    // Before any member it uses goes; the acquisition feeding frameEntry has stopped by now.
    writer_.reset();
}

void CDlgDevSelector::loadSettings() {
    QSettings store = settingsStore();
    bool numeric = false;
    const QString counts = store.value(kCountsKey).toString();
    counts.toUInt(&numeric);
    counts_->setText(numeric && counts.size() <= 6 ? counts : QString("1"));
    disk_->setChecked(store.value(kDiskKey, true).toBool());
    const QString folder = store.value(kFolderKey).toString();
    folder_->setText(folder.isEmpty() ? defaultFolder() : folder);
    prefix_->setText(store.value(kNameKey, kDefaultPrefix).toString());
}

void CDlgDevSelector::saveSettings() const {
    QSettings store = settingsStore();
    store.setValue(kCountsKey, counts_->text());
    store.setValue(kDiskKey, disk_->isChecked());
    store.setValue(kFolderKey, folder_->text());
    store.setValue(kNameKey, prefix_->text());
}

void CDlgDevSelector::showStatus(const QString& text, bool post) {
    // Docked or floating, the panel's main window is among its parents.
    for (QWidget* w = this; w; w = w->parentWidget()) {
        if (auto* main = qobject_cast<QMainWindow*>(w)) {
            if (main->statusBar()->currentMessage() != text) main->statusBar()->showMessage(text);
            break;
        }
    }
    if (post) CameraLog::post(text);
}

void CDlgDevSelector::showProgress() {
    if (!isActive()) return;
    showStatus(QString("Recording %1 / %2").arg(captured()).arg(count()));
}

bool CDlgDevSelector::prepareFolder(const QString& folder) {
    const QFileInfo folderInfo(folder);
    const QByteArray nativeFolder = QFile::encodeName(folder);
    if (folderInfo.isDir()) {
        if (::access(nativeFolder.constData(), W_OK) == 0) return true;
        ui::message(this,
                    "The directory is read-only! Applications but cannot write to it or delete it.",
                    "Error");
        CameraLog::post(QString("No recording: the folder %1 is read-only").arg(folder));
        return false;
    }
    // A missing folder (the pictures folder of a new account, or a new one typed in) is made.
    std::error_code error;
    if (folder.isEmpty())
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    else if (folderInfo.exists())
        error = std::make_error_code(std::errc::not_a_directory);
    else
        std::filesystem::create_directories(nativeFolder.constData(), error);
    if (!error && QFileInfo(folder).isDir()) return true;
    const QString text = QString("The folder %1 could not be made: %2")
                             .arg(folder, QString::fromLocal8Bit(error.message().c_str()));
    ui::message(this, text, "Error");
    CameraLog::post(text);
    return false;
}

void CDlgDevSelector::showPicture(bool running) {
    showsRunning_ = running;
    grab_->setIcon(QIcon(running ? runningPicture_ : idlePicture_));
}

unsigned CDlgDevSelector::count() const {
    tarsel::MutexLocker lock(runLock_);
    return count_;
}

void CDlgDevSelector::onGrab() {
    if (!grabStream_ || grabStream_->stopping()) return;
    if (grabStream_->workerRunning()) {
        // The stop takes a few seconds; Grab waits for it without holding up the window.
        grab_->setEnabled(false);
        grabStream_->stopAndDelete([this]() {
            showPicture(false);
            grab_->setEnabled(true);
        });
        return;
    }
    // The running picture stays even when the start fails; the next press tries again.
    showPicture(true);
    grabStream_->start();
}

void CDlgDevSelector::onBrowse() {
    ui::DirectoryRequest request;
    request.parent = this;
    request.caption = "Folder";
    request.start = folder_->text();
    const QString chosen = ui::askDirectory(request);
    if (!chosen.isEmpty()) folder_->setText(QDir::toNativeSeparators(chosen));
}

void CDlgDevSelector::onSequenceSnap() {
    if (isActive()) return;
    bool numeric = false;
    const qlonglong requested = counts_->text().toLongLong(&numeric);
    if (!numeric || requested < kCountsMin || requested > kCountsMax)
        ui::message(this, QString::asprintf("Please enter an integer between %u and %u.",
                                            kCountsMin, kCountsMax));
    QString folder = folder_->text();
    if (folder.isEmpty()) {
        folder = defaultFolder();
        folder_->setText(folder);
    }
    if (!prepareFolder(folder)) return;
    const bool diskMode = disk_->isChecked();
    const unsigned count = sequence::limitCount(numeric ? requested : 0, diskMode);
    {
        tarsel::MutexLocker lock(runLock_);
        count_ = count;
        diskMode_ = diskMode;
        folderPath_ = folder;
        prefixText_ = prefix_->text();
        frames_.clear();
        ++run_;
        state_ = kActive;
    }
    counts_->setText(QString::number(count));
    snap_->setEnabled(false);
    if (!diskMode && numeric && requested > static_cast<qlonglong>(count))
        CameraLog::post(QString("Memory mode keeps at most %1 frames: recording %1 of %2")
                            .arg(count)
                            .arg(requested));
    showProgress();
    progressTimer_->start();
}

void CDlgDevSelector::readFirstFrameFormat(HwDevice* device) {
    FeatureAccess access(api_);
    const auto read = [&](const char* name, int property, int64_t fallback) {
        HwFeature* feature = nullptr;
        int64_t value = fallback;
        if (api_.getFeature(device, &feature, name) != 0 || !feature ||
            access.readInt64(feature, property, &value) != 0)
            return fallback;
        return value;
    };
    width_ = static_cast<int32_t>(read("Width", TARSEL_PROP_VALUE, 0));
    height_ = static_cast<int32_t>(read("Height", TARSEL_PROP_VALUE, 0));
    const int64_t format = read("PixelFormat", TARSEL_PROP_ENUM_INT_VALUE, 0);
    bits_ = static_cast<int>(convert::depthOfPixelFormat(static_cast<uint64_t>(format)));
    channels_ = 1;
}

sequence::FrameJob CDlgDevSelector::frameJob(std::unique_ptr<uint8_t[]> data) const {
    sequence::FrameJob frame;
    frame.run = run_;
    frame.data = std::move(data);
    frame.width = width_;
    frame.height = height_;
    frame.format = sequence::rawFormat(bits_, channels_);
    frame.folder = folderPath_;
    frame.prefix = prefixText_;
    return frame;
}

int CDlgDevSelector::writeFrame(const sequence::FrameJob& frame) {
    // The name is taken when the file is written, on this one thread, so names stay unique.
    const QString name =
        sequence::uniqueName(sequence::fileName(frame.folder, frame.prefix, stampNow()),
                             [](const QString& candidate) { return QFileInfo::exists(candidate); });
    const QByteArray path = QFile::encodeName(name);
    const int rc = streams_.saveImage(frame.data.get(), frame.width, frame.height, frame.format,
                                      path.constData());
    if (rc < 0 && rc != GC_ERR_OUT_OF_MEMORY)
        platform::DebugPrintf("sequence frame not written (%d): %s\n", rc, path.constData());
    return rc;
}

void CDlgDevSelector::finishRun(uint64_t run, const sequence::RunOutcome& outcome) {
    QString folder;
    unsigned count = 0;
    {
        tarsel::MutexLocker lock(runLock_);
        if (run != run_ || !isActive()) return;
        frames_.clear();
        folder = folderPath_;
        count = count_;
        state_ = 0;
    }
    QMetaObject::invokeMethod(
        this,
        [this, outcome, count, folder]() {
            progressTimer_->stop();
            snap_->setEnabled(true);
            showStatus(endText(outcome, count, folder), true);
            if (outcome.diskFull) ui::message(this, "Insufficient disk space!", "Error");
            emit runEnded();
        },
        Qt::QueuedConnection);
}

int CDlgDevSelector::frameEntry(HwBuffer* buffer, HwDevice* device) {
    if (!isActive()) return kNotRecorded;
    if (!buffer) return GC_ERR_OUT_OF_MEMORY;
    // What goes to the writer is handed over after runLock_ is released (one lock at a time);
    // this thread alone hands frames over, so their order stays.
    std::vector<sequence::FrameJob> handOver;
    uint64_t endedRun = 0;
    const int rc = takeFrame(buffer, device, &handOver, &endedRun);
    for (sequence::FrameJob& frame : handOver)
        writer_->push(std::move(frame));
    if (endedRun) writer_->endRun(endedRun);
    return rc;
}

int CDlgDevSelector::takeFrame(HwBuffer* buffer, HwDevice* device,
                               std::vector<sequence::FrameJob>* handOver, uint64_t* endedRun) {
    tarsel::MutexLocker lock(runLock_);
    const uint32_t state = state_.load();
    if (!(state & kActive) || (state & kClosing)) return kNotRecorded;
    size_t available = 0;
    const void* data = streams_.bufferData(buffer, &available);

    const unsigned done = state & kCapturedMask;
    if (done == 0) {
        readFirstFrameFormat(device);
    } else if (done >= count_) {
        // Frame count + 1 ends the run; it is not recorded itself. The writer ends the run once
        // the frames before it are on disk; until then the run stays active.
        state_.fetch_or(kClosing);
        for (auto& kept : frames_)
            handOver->push_back(frameJob(std::move(kept)));
        frames_.clear();
        *endedRun = run_;
        return kNotRecorded;
    }

    const size_t bytes = convert::frameBytes(
        width_, height_, bits_ == 8 ? convert::SampleDepth::Bits8 : convert::SampleDepth::Bits12);
    if (!data || bytes == 0 || available < bytes) {
        // The camera's size changed since the run's first frame: this frame does not fit.
        platform::DebugPrintf("sequence frame skipped: %zu bytes for %dx%d\n", available, width_,
                              height_);
        return kNotRecorded;
    }
    if (diskMode_ && writer_->pending() >= kMaxWaitingFrames) {
        // The disk is behind by as many frames as memory mode keeps: this one is not taken,
        // like a frame whose copy finds no memory; the run goes on with the next.
        platform::DebugPrintf("sequence frame skipped: %u frames wait for the disk\n",
                              kMaxWaitingFrames);
        return GC_ERR_OUT_OF_MEMORY;
    }
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[bytes + 1]);
    if (!copy) return GC_ERR_OUT_OF_MEMORY;
    std::memcpy(copy.get(), data, bytes);
    if (diskMode_)
        handOver->push_back(frameJob(std::move(copy)));
    else
        frames_.push_back(std::move(copy));
    state_.fetch_add(1);
    return 0;
}

} // namespace vyn
