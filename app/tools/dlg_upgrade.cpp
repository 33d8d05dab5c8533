#include "tools/dlg_upgrade.h"

#include "common/ui_seams.h"

#include <platform/clock.h>
#include <platform/debug.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>
#include <memory>

namespace vyn {

namespace upgrade {

size_t blockSize(Kind kind) {
    return kind == Kind::Firmware ? kFirmwareBlockSize : kFpgaBlockSize;
}

size_t headerSize(Kind kind, bool oldAcknowledge) {
    if (!oldAcknowledge) return 0;
    return kind == Kind::Firmware ? 6 : 4;
}

int estimateSeconds(uint32_t total) {
    return static_cast<int>(total / kBytesPerStep) * kSecondsPerStep;
}

uint16_t internetChecksum(std::span<const uint8_t> bytes) {
    // 64 bits hold the sum of 64 MiB of words before folding, so no carry is lost.
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += (uint32_t{bytes[i]} << 8) | bytes[i + 1];
    if (i < bytes.size()) sum += uint32_t{bytes[i]} << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

bool writeHeader(Kind kind, std::span<uint8_t> block, uint32_t total) {
    const size_t header = headerSize(kind, true);
    if (block.size() < header || block.size() - header < total) return false;
    for (int i = 0; i < 4; ++i)
        block[i] = static_cast<uint8_t>(total >> (8 * i));
    if (kind == Kind::Firmware) {
        const uint16_t sum = internetChecksum(block.subspan(header, total));
        block[4] = static_cast<uint8_t>(sum & 0xFF);
        block[5] = static_cast<uint8_t>(sum >> 8);
    }
    return true;
}

bool loadBlock(Kind kind, bool oldAcknowledge, const QStringList& files, Block* out,
               QString* error) {
    const size_t header = headerSize(kind, oldAcknowledge);
    const size_t room = blockSize(kind) - header;
    const char* what = kind == Kind::Firmware ? "firmware" : "FPGA";

    // Every file is opened and measured before any is read, so a bad choice sends nothing.
    std::vector<std::unique_ptr<QFile>> opened;
    std::vector<qint64> sizes;
    qint64 sum = 0;
    for (const QString& path : files) {
        if (!QFileInfo(path).isFile()) {
            *error =
                QString("Cannot open %1: it is not a readable file. Nothing was sent.").arg(path);
            return false;
        }
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly)) {
            *error =
                QString("Cannot open %1: %2. Nothing was sent.").arg(path, file->errorString());
            return false;
        }
        sizes.push_back(file->size());
        sum += sizes.back();
        opened.push_back(std::move(file));
    }
    if (sum > static_cast<qint64>(room)) {
        *error = QString("The chosen files hold %1 bytes together; the %2 block has room for "
                         "%3 bytes. Nothing was sent.")
                     .arg(sum)
                     .arg(what)
                     .arg(room);
        return false;
    }
    if (sum == 0) {
        *error = QString("The chosen files are empty. Nothing was sent.");
        return false;
    }

    Block block;
    block.data.assign(blockSize(kind), 0);
    size_t offset = header;
    for (size_t i = 0; i < opened.size(); ++i) {
        QFile& file = *opened[i];
        const auto wanted = static_cast<size_t>(sizes[i]);
        size_t got = 0;
        while (got < wanted) {
            const qint64 n = file.read(reinterpret_cast<char*>(block.data.data() + offset + got),
                                       static_cast<qint64>(wanted - got));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got != wanted) {
            *error = QString("Cannot read all of %1 (%2 of %3 bytes): %4. Nothing was sent.")
                         .arg(file.fileName())
                         .arg(got)
                         .arg(wanted)
                         .arg(file.errorString());
            return false;
        }
        offset += wanted;
    }
    block.total = static_cast<uint32_t>(sum);
    block.sent = header + block.total;
    if (oldAcknowledge) writeHeader(kind, block.data, block.total);
    *out = std::move(block);
    return true;
}

} // namespace upgrade

namespace {

constexpr int kFirmwareTimer = 1000;
constexpr int kFpgaTimer = 1001;
constexpr int kStatusTimer = 1002;
constexpr int kSecondStepTop = 110;
constexpr int kSecondStepBase = 10;
// A register longer than this is not read back (a misbehaving library, not a camera).
constexpr size_t kMaxReadBack = size_t{256} << 20;

const char* const kFinishText = "Finish! Please close software and power off the device!";

QString fromText(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

QString CDlgUpgrade::timeOutText() {
    return "The camera did not finish the upgrade in time. Do not power it off; check it and "
           "try again.";
}

QString CDlgUpgrade::noStatusText() {
    return "The camera has no DevStatusReg, so the end of programming cannot be checked.";
}

CDlgUpgrade::CDlgUpgrade(TarselApi& api, HwDevice* device, QWidget* parent)
    : QDialog(parent), access_(api), device_(device) {
    setObjectName("upgradeDialog");
    setWindowTitle("Upgrade");

    firmware_ = new QPushButton("Firmware Write", this);
    firmware_->setObjectName("firmwareWrite");
    fpga_ = new QPushButton("FPGA Write", this);
    fpga_->setObjectName("fpgaWrite");
    close_ = new QPushButton("Close Dialog", this);
    close_->setObjectName("closeDialog");
    progress_ = new QProgressBar(this);
    progress_->setObjectName("upgradeProgress");
    progress_->setTextVisible(false);
    progressText_ = new QLabel("Progress:0%", this);
    progressText_->setObjectName("progressText");
    progressText_->setWordWrap(true);
    timeText_ = new QLabel("0", this);
    timeText_->setObjectName("timeText");
    auto* warning = new QLabel("Don't power off during the upgrade!!!", this);
    warning->setObjectName("powerWarning");
    oldAcknowledge_ = new QCheckBox("Old acknowledge", this);
    oldAcknowledge_->setObjectName("oldAcknowledge");
    readCheck_ = new QCheckBox("Read Check", this);
    readCheck_->setObjectName("readCheck");

    auto* buttons = new QHBoxLayout();
    buttons->addWidget(firmware_);
    buttons->addWidget(fpga_);
    buttons->addStretch();
    buttons->addWidget(close_);
    auto* options = new QHBoxLayout();
    options->addWidget(oldAcknowledge_);
    options->addWidget(readCheck_);
    options->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(progress_);
    layout->addWidget(progressText_);
    layout->addWidget(timeText_);
    layout->addWidget(warning);
    layout->addLayout(options);
    setMinimumWidth(460);

    firmwareTimer_ = new QTimer(this);
    fpgaTimer_ = new QTimer(this);
    statusTimer_ = new QTimer(this);
    connect(firmwareTimer_, &QTimer::timeout, this, [this] { progressTick(kFirmwareTimer); });
    connect(fpgaTimer_, &QTimer::timeout, this, [this] { progressTick(kFpgaTimer); });
    connect(statusTimer_, &QTimer::timeout, this, &CDlgUpgrade::statusTick);

    connect(firmware_, &QPushButton::clicked, this,
            [this] { startUpgrade(upgrade::Kind::Firmware); });
    connect(fpga_, &QPushButton::clicked, this, [this] { startUpgrade(upgrade::Kind::Fpga); });
    connect(close_, &QPushButton::clicked, this, &CDlgUpgrade::reject);

    // The worker's reports; it never touches a widget itself.
    connect(this, &CDlgUpgrade::workerProgressRange, progress_, &QProgressBar::setRange,
            Qt::QueuedConnection);
    connect(this, &CDlgUpgrade::workerProgressValue, progress_, &QProgressBar::setValue,
            Qt::QueuedConnection);
    connect(this, &CDlgUpgrade::workerProgressText, progressText_, &QLabel::setText,
            Qt::QueuedConnection);
    connect(this, &CDlgUpgrade::workerTimeText, timeText_, &QLabel::setText, Qt::QueuedConnection);
    connect(this, &CDlgUpgrade::workerStartTimer, this, &CDlgUpgrade::startRoleTimer,
            Qt::QueuedConnection);
    connect(
        this, &CDlgUpgrade::workerStopTimer, this, [this](int role) { timerFor(role)->stop(); },
        Qt::QueuedConnection);
    connect(this, &CDlgUpgrade::workerFinished, this, &CDlgUpgrade::onWorkerFinished,
            Qt::QueuedConnection);
}

CDlgUpgrade::~CDlgUpgrade() {
    {
        const std::lock_guard lock(cancelMutex_);
        cancel_ = true;
    }
    cancelled_.notify_all();
    // The worker reports to this object; it must be gone before the members are.
    if (worker_.joinable()) worker_.join();
}

void CDlgUpgrade::reject() {
    if (running_.load()) return; // the worker uses the dialog
    QDialog::reject();
}

void CDlgUpgrade::closeEvent(QCloseEvent* event) {
    if (running_.load()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CDlgUpgrade::setButtonsEnabled(bool enabled) {
    fpga_->setEnabled(enabled);
    firmware_->setEnabled(enabled);
    close_->setEnabled(enabled);
}

QTimer* CDlgUpgrade::timerFor(int role) const {
    if (role == kFirmwareTimer) return firmwareTimer_;
    if (role == kFpgaTimer) return fpgaTimer_;
    return statusTimer_;
}

void CDlgUpgrade::startUpgrade(upgrade::Kind kind) {
    if (!device_ || running_.load()) return;
    const bool firmware = kind == upgrade::Kind::Firmware;
    ui::OpenFileRequest request;
    request.parent = this;
    request.caption = firmware ? "Firmware Write" : "FPGA Write";
    request.defaultName = firmware ? "*.bin" : "*.bit";
    request.filter = firmware ? "Firmware (*.bin);;All files (*)" : "FPGA (*.bit);;All files (*)";
    request.multiple = firmware;
    const QStringList files = ui::askOpenFileNames(request);
    if (files.isEmpty()) return;

    Job job;
    job.kind = kind;
    job.oldAcknowledge = oldAcknowledge_->isChecked();
    job.readCheck = readCheck_->isChecked();
    job.timing = timing_;
    QString error;
    if (!upgrade::loadBlock(kind, job.oldAcknowledge, files, &job.block, &error)) {
        ui::message(this, error, "Error");
        return;
    }

    if (worker_.joinable()) worker_.join(); // the last press's worker has ended
    active_ = timing_;
    secondStepEnd_ = EndFinished;
    running_ = true;
    setButtonsEnabled(false);
    state_ = firmware ? PROCESS_FIRMWARE : PROCESS_FPGA;
    worker_ = std::thread([this, job = std::move(job)]() mutable { run(std::move(job)); });
    startRoleTimer(firmware ? kFirmwareTimer : kFpgaTimer);
}

void CDlgUpgrade::startRoleTimer(int role) {
    if (role == kStatusTimer) secondStep_.start();
    timerFor(role)->start(static_cast<int>(active_.timerPeriod.count()));
}

void CDlgUpgrade::onWorkerFinished() {
    if (worker_.joinable()) worker_.join(); // it has made its last report
    running_ = false;
    setButtonsEnabled(true);
}

void CDlgUpgrade::writeLock(int64_t value) const {
    if (HwFeature* lock = access_.find(device_, "TLParamsLocked")) access_.writeInt64(lock, value);
}

bool CDlgUpgrade::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(cancelMutex_);
    return !cancelled_.wait_for(lock, duration, [this] { return cancel_; });
}

bool CDlgUpgrade::cancelRequested() {
    const std::lock_guard lock(cancelMutex_);
    return cancel_;
}

// ---- worker thread ----------------------------------------------------------------------

void CDlgUpgrade::run(Job job) {
    const bool fpga = job.kind == upgrade::Kind::Fpga;
    const int estimate = upgrade::estimateSeconds(job.block.total);
    estimate_ = estimate;
    emit workerProgressRange(0, estimate + 1);
    emit workerProgressValue(0);
    emit workerProgressText(fromText(platform::Format("Progress:%d %%", 0)));

    const std::time_t started = std::time(nullptr);
    const struct tm start = platform::LocalTime(started);
    const std::string startText =
        platform::Format(" Start time:[%02d:%02d:%02d] Estimated time:%4d seconds", start.tm_hour,
                         start.tm_min, start.tm_sec, estimate);
    emit workerTimeText(fromText(startText));

    writeLock(1);
    if (HwFeature* erase = access_.find(device_, fpga ? "FPGAEraseReg" : "FirmwareEraseReg"))
        access_.writeBigEndian32(erase, 1);
    bool live = pause(fpga ? job.timing.fpgaErase : job.timing.firmwareErase);
    if (live) {
        if (HwFeature* data = access_.find(device_, fpga ? "FPGAReg" : "FirmwareReg"))
            access_.writeBytes(data, job.block.data.data(), job.block.sent);
    }
    // Only the sent size is needed from here on.
    std::vector<uint8_t>().swap(job.block.data);

    bool programmed = live;
    if (live && !job.oldAcknowledge) programmed = runSecondStep(job);
    std::string problem;
    if (programmed && job.readCheck) readBack(job, &problem);
    // A camera that has not reported the end of programming is never reset.
    if (programmed) {
        if (HwFeature* reset = access_.find(device_, "ResetReg"))
            access_.writeBigEndian32(reset, 1);
    }
    const bool cancelled = cancelRequested();
    state_ = PROCESS_DONE;
    // The timers unlock the parameters; after a destruction no timer runs any more.
    if (cancelled) writeLock(0);

    const std::time_t finished = std::time(nullptr);
    const struct tm end = platform::LocalTime(finished);
    std::string finishText = platform::Format(
        "%s\nFinish time:[%02d:%02d:%02d]      Used time:%4d seconds", startText.c_str(),
        end.tm_hour, end.tm_min, end.tm_sec, static_cast<int>(finished - started));
    if (!job.oldAcknowledge && live) {
        if (secondStepEnd_ == EndNoStatus) finishText += "\n" + noStatusText().toStdString();
        if (secondStepEnd_ == EndTimedOut) finishText += "\n" + timeOutText().toStdString();
    }
    if (!problem.empty()) finishText += "\n" + problem;
    emit workerTimeText(fromText(finishText));
    emit workerFinished();
}

bool CDlgUpgrade::runSecondStep(const Job& job) {
    const bool fpga = job.kind == upgrade::Kind::Fpga;
    // The FPGA progress timer keeps running through the second step.
    if (!fpga) emit workerStopTimer(kFirmwareTimer);
    if (!pause(job.timing.secondStepWait)) return false;
    emit workerProgressRange(0, kSecondStepTop);
    emit workerProgressValue(kSecondStepBase);
    state_ = PROCESS_SECOND_STEP;
    if (fpga) platform::DebugOutput("setTimeer PROCESS_SECOND_STEP\n");
    emit workerStartTimer(kStatusTimer);
    while (state_ != PROCESS_DONE) {
        if (!pause(job.timing.secondStepWait)) return false;
        if (fpga) platform::DebugOutput("wait while second stop\n");
    }
    if (secondStepEnd_ == EndTimedOut) return false;
    emit workerProgressValue(kSecondStepTop);
    return true;
}

void CDlgUpgrade::readBack(const Job& job, std::string* problem) {
    const bool fpga = job.kind == upgrade::Kind::Fpga;
    const int estimate = estimate_;
    state_ = fpga ? PROCESS_FPGA : PROCESS_FIRMWARE;
    emit workerProgressRange(0, estimate + 1);
    emit workerProgressValue(0);
    emit workerStartTimer(fpga ? kFpgaTimer : kFirmwareTimer);

    const char* registerName = fpga ? "FPGAReg" : "FirmwareReg";
    const char* fileName = fpga ? "fpga.oxr" : "firmware.oxr";
    HwFeature* data = access_.find(device_, registerName);
    if (!data) return;
    size_t length = 0;
    if (access_.registerLength(data, &length) != 0 || length == 0 || length > kMaxReadBack) {
        *problem = platform::Format("Read Check: the length of %s cannot be read; %s was not "
                                    "written.",
                                    registerName, fileName);
        return;
    }
    if (!fpga) platform::DebugPrintf("length:%d. \n", static_cast<int>(length));
    std::vector<uint8_t> bytes(length + 1);
    if (const int rc = access_.readBytes(data, bytes.data(), length); rc != 0) {
        *problem = platform::Format("Read Check: %s cannot be read (status %d); %s was not "
                                    "written.",
                                    registerName, rc, fileName);
        return;
    }
    const size_t size = std::min(length, job.block.sent);
    QFile file(fileName);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (written) {
        const auto want = static_cast<qint64>(size);
        written = file.write(reinterpret_cast<const char*>(bytes.data()), want) == want;
    }
    if (written) written = file.flush(); // a full disk shows here at the latest
    if (!written) {
        *problem = platform::Format("Read Check: %s cannot be written: %s", fileName,
                                    file.errorString().toStdString().c_str());
        return;
    }
    file.close();
    platform::DebugPrintf("write:%s size=%d. \n", fileName, static_cast<int>(size));
    emit workerProgressValue(estimate + 1);
}

// ---- GUI thread: the timers -----------------------------------------------------------------

void CDlgUpgrade::progressTick(int role) {
    const int estimate = estimate_;
    int p = progress_->value();
    if (p < estimate - 1) ++p;
    // Files under one step estimate 0 seconds: 0 % until the end.
    const float percent =
        estimate > 0 ? static_cast<float>(p) * 100.0f / static_cast<float>(estimate) : 0.0f;
    QString text = fromText(platform::Format("Progress:%.2f %%", static_cast<double>(percent)));
    if (state_ == PROCESS_DONE) {
        p = estimate;
        timerFor(role)->stop();
        text = kFinishText;
        writeLock(0);
        p += 1;
    }
    progress_->setValue(p);
    progressText_->setText(text);
    platform::DebugOutput("1 PROCESS_FPGA\n");
}

void CDlgUpgrade::statusTick() {
    platform::DebugOutput("2 PROCESS_SECOND_STEP getDevStatusReg\n");
    if (state_ != PROCESS_SECOND_STEP) { // ended already
        statusTimer_->stop();
        return;
    }
    HwFeature* status = access_.find(device_, "DevStatusReg");
    if (!status) {
        endSecondStep(EndNoStatus, noStatusText());
        return;
    }
    uint32_t raw = 0;
    if (access_.readBigEndian32(status, &raw) == 0) {
        const auto s = static_cast<int32_t>(raw);
        const auto progress = static_cast<int>(std::clamp<int64_t>(
            int64_t{s} + kSecondStepBase, 0, static_cast<int64_t>(kSecondStepTop)));
        platform::DebugPrintf("PROCESS_SECOND_STEP getDevStatusReg:%d\n", progress);
        progress_->setValue(progress);
        progressText_->setText(fromText(platform::Format("Progress:%d %%", progress)));
        if (s > 99) {
            endSecondStep(EndFinished, kFinishText);
            return;
        }
    }
    if (secondStep_.elapsed() >= active_.secondStepLimit.count()) {
        // No finish text may follow: the progress timers stop too.
        firmwareTimer_->stop();
        fpgaTimer_->stop();
        endSecondStep(EndTimedOut, timeOutText());
    }
}

void CDlgUpgrade::endSecondStep(SecondStepEnd end, const QString& text) {
    progressText_->setText(text);
    secondStepEnd_ = end; // before the state, which the worker watches
    state_ = PROCESS_DONE;
    writeLock(0);
    if (end != EndTimedOut) progress_->setValue(kSecondStepTop);
    statusTimer_->stop();
}

} // namespace vyn
