// dlg_upgrade.h - "Upgrade": loads a new firmware image or FPGA configuration into the open
// camera.
//
// The image goes to the camera in one register write on a worker thread: erase, a fixed wait,
// the data block, then (without "Old acknowledge") a second step in which the camera programs
// the image and reports its progress in "DevStatusReg". Three one-second timers on the GUI
// thread drive the progress bar; the transfer state is shared between them and the worker.
#ifndef VYN_TOOLS_DLG_UPGRADE_H
#define VYN_TOOLS_DLG_UPGRADE_H

#include "connection/feature_access.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vyn {

namespace upgrade {

enum class Kind { Fpga, Firmware };

// The block the camera receives, whatever the files' size.
inline constexpr size_t kFirmwareBlockSize = 0x100000; // 1 MiB
inline constexpr size_t kFpgaBlockSize = 0x4000000;    // 64 MiB
// The camera takes 23 040 bytes per 4 seconds.
inline constexpr uint32_t kBytesPerStep = 23040;
inline constexpr int kSecondsPerStep = 4;

size_t blockSize(Kind kind);
// The length header in front of the contents with "Old acknowledge": the 4-byte total, and
// for firmware the 2-byte checksum. None without it.
size_t headerSize(Kind kind, bool oldAcknowledge);
// Estimated seconds of the transfer: whole steps of 23 040 bytes, 4 seconds each.
int estimateSeconds(uint32_t total);

// The Internet checksum (RFC 1071): 16-bit words with the first byte high, an odd last byte
// as the high byte of a last word, the sum folded to 16 bits, then complemented.
uint16_t internetChecksum(std::span<const uint8_t> bytes);

// Writes the "Old acknowledge" header in front of the `total` content bytes that follow it in
// `block`: the total as 32-bit little-endian, for firmware then the contents' checksum as
// 16-bit little-endian. `block` must hold headerSize(kind, true) + total bytes; a shorter one
// is left alone and false is returned.
bool writeHeader(Kind kind, std::span<uint8_t> block, uint32_t total);

// A data block with the chosen files' contents, in order, after the header's room.
struct Block {
    std::vector<uint8_t> data; // blockSize(kind) bytes
    uint32_t total = 0;        // content bytes, without the header
    size_t sent = 0;           // bytes to write to the data register: header + total
};

// Reads `files` into a fresh block and, with "Old acknowledge", writes its header. A file that
// cannot be opened or read completely, or files that together exceed the block's room, leave
// `out` alone and fail with a text for the user that names the file or the sizes.
bool loadBlock(Kind kind, bool oldAcknowledge, const QStringList& files, Block* out,
               QString* error);

} // namespace upgrade

// Modal, opened with a device; with a null device the write buttons do nothing. It refuses to
// close (Close Dialog is disabled; Escape, the window's close and reject() are refused) while
// the worker runs.
class CDlgUpgrade : public QDialog {
    Q_OBJECT
public:
    // The transfer state shared by the worker and the timers.
    enum State : int {
        PROCESS_FPGA = 1,
        PROCESS_FIRMWARE = 2,
        PROCESS_SECOND_STEP = 3,
        PROCESS_DONE = 5,
    };

    // The fixed waits and the timer period; tests shorten them.
    struct Timing {
        std::chrono::milliseconds firmwareErase{3000};  // after the firmware erase
        std::chrono::milliseconds fpgaErase{1000};      // after the FPGA erase
        std::chrono::milliseconds secondStepWait{4000}; // before and between state checks
        std::chrono::milliseconds timerPeriod{1000};    // progress and status timers
        // The camera has this long to report the end of programming.
        std::chrono::milliseconds secondStepLimit{std::chrono::minutes(10)};
    };

    CDlgUpgrade(TarselApi& api, HwDevice* device, QWidget* parent = nullptr);
    // Waits for a running worker (after waking it from its waits) as a last resort.
    ~CDlgUpgrade() override;
    CDlgUpgrade(const CDlgUpgrade&) = delete;
    CDlgUpgrade& operator=(const CDlgUpgrade&) = delete;

    // Takes effect at the next press of a write button.
    void setTiming(const Timing& timing) { timing_ = timing; }

    bool isBusy() const { return running_.load(); }
    int state() const { return state_.load(); }

    QPushButton* firmwareButton() const { return firmware_; }
    QPushButton* fpgaButton() const { return fpga_; }
    QPushButton* closeButton() const { return close_; }
    QProgressBar* progressBar() const { return progress_; }
    QLabel* progressLabel() const { return progressText_; }
    QLabel* timeLabel() const { return timeText_; }
    QCheckBox* oldAcknowledgeBox() const { return oldAcknowledge_; }
    QCheckBox* readCheckBox() const { return readCheck_; }

    // Shown when the camera does not report the end of programming in time.
    static QString timeOutText();
    // Shown when the camera has no "DevStatusReg" to report the end of programming.
    static QString noStatusText();

public slots:
    void reject() override;

signals:
    // From the worker to the GUI thread (queued).
    void workerProgressRange(int minimum, int maximum);
    void workerProgressValue(int value);
    void workerProgressText(const QString& text);
    void workerTimeText(const QString& text);
    void workerStartTimer(int role);
    void workerStopTimer(int role);
    void workerFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum SecondStepEnd : int { EndFinished, EndNoStatus, EndTimedOut };

    // What one press hands to its worker; the worker owns it.
    struct Job {
        upgrade::Kind kind = upgrade::Kind::Firmware;
        bool oldAcknowledge = false;
        bool readCheck = false;
        upgrade::Block block;
        Timing timing;
    };

    void startUpgrade(upgrade::Kind kind);
    void setButtonsEnabled(bool enabled);
    QTimer* timerFor(int role) const;

    // Worker thread: the transfer, then the second step and the read-back.
    void run(Job job);
    // False when the step did not end with the camera done (time-out, destruction).
    bool runSecondStep(const Job& job);
    void readBack(const Job& job, std::string* problem);
    // Sleeps, or returns false at once when the dialog is being destroyed.
    bool pause(std::chrono::milliseconds duration);
    bool cancelRequested();

    // GUI thread: the timers.
    void progressTick(int role);
    void statusTick();
    void endSecondStep(SecondStepEnd end, const QString& text);
    void startRoleTimer(int role);
    void onWorkerFinished();

    void writeLock(int64_t value) const;

    FeatureAccess access_;
    HwDevice* device_ = nullptr;
    Timing timing_;

    std::atomic<int> state_{PROCESS_DONE};
    std::atomic<int> estimate_{0};
    std::atomic<bool> running_{false};
    // How the status timer ended the second step; set before the state becomes PROCESS_DONE.
    std::atomic<int> secondStepEnd_{EndFinished};

    // Wakes the worker's waits when the dialog is being destroyed.
    std::mutex cancelMutex_; // guards cancel_ for the condition variable
    std::condition_variable cancelled_;
    bool cancel_ = false;
    std::thread worker_;

    // GUI thread only: the timing of the running press, and when its second step began.
    Timing active_;
    QElapsedTimer secondStep_;

    QPushButton* firmware_ = nullptr;
    QPushButton* fpga_ = nullptr;
    QPushButton* close_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* progressText_ = nullptr;
    QLabel* timeText_ = nullptr;
    QCheckBox* oldAcknowledge_ = nullptr;
    QCheckBox* readCheck_ = nullptr;
    QTimer* firmwareTimer_ = nullptr; // role 1000
    QTimer* fpgaTimer_ = nullptr;     // role 1001
    QTimer* statusTimer_ = nullptr;   // role 1002
};

} // namespace vyn

#endif
