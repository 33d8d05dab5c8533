// dlg_dev_selector.h - the capture panel at the top of the "Devices" pane: "Grab" starts and
// stops live acquisition; "Sequence  Snap" records the next frames as raw files, written as
// they arrive ("Disk") or kept in memory (at most 50) and written at the end of the run. The
// files are written by the panel's writer thread, never on the acquisition worker. A run shows
// its progress in the main window's status bar and posts its end to the camera log; the
// fields are kept in the settings store between runs of the program.
#ifndef VYN_TOOLS_DLG_DEV_SELECTOR_H
#define VYN_TOOLS_DLG_DEV_SELECTOR_H

#include "tools/sequence_files.h"
#include "tools/sequence_writer.h"

#include <hwthread.h>
#include <tarsel.h>

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QCheckBox;
class QLineEdit;
class QTimer;
class QPushButton;
class QToolButton;

namespace vyn {

class CGrabStream;
class StreamApi;
class TarselApi;

class CDlgDevSelector : public QWidget {
    Q_OBJECT
public:
    // `grab` may be null (no acquisition possible): the panel is shown, Grab does nothing.
    CDlgDevSelector(CGrabStream* grab, StreamApi& streams, TarselApi& api,
                    QWidget* parent = nullptr);
    // Writes every frame already handed to the writer, then joins it.
    ~CDlgDevSelector() override;

    // Settings-store keys of the fields.
    static constexpr const char* kCountsKey = "Capture/Counts";
    static constexpr const char* kDiskKey = "Capture/Disk";
    static constexpr const char* kFolderKey = "Capture/Folder";
    static constexpr const char* kNameKey = "Capture/Name";

    QPushButton* grabButton() const { return grab_; }
    QLineEdit* countsEdit() const { return counts_; }
    QCheckBox* diskBox() const { return disk_; }
    QLineEdit* folderEdit() const { return folder_; }
    QToolButton* browseButton() const { return browse_; }
    QLineEdit* prefixEdit() const { return prefix_; }
    QPushButton* snapButton() const { return snap_; }
    // True while the Grab button shows its running picture.
    bool showsRunningPicture() const { return showsRunning_; }

    // A run is in progress (read by the pane's frame function on the worker).
    bool isActive() const { return (state_.load() & kActive) != 0; }
    unsigned captured() const { return state_.load() & kCapturedMask; }
    unsigned count() const;

    // Frame entry, called on the acquisition worker while a run is active. Returns -1009 when
    // the frame was not recorded, -1021 when no buffer came or no memory for its copy, else
    // 0. A recorded frame is copied and handed to the writer; a full disk is reported when
    // the writer meets it.
    int frameEntry(HwBuffer* buffer, HwDevice* device);

public slots:
    void onGrab();
    void onSequenceSnap();
    void onBrowse();

signals:
    // A run ended (all frames written, or the disk became full).
    void runEnded();

private:
    // Active flag, closing flag and captured counter in one word, so that a run's end clears
    // them at once. Closing: the run has all its frames and waits for the writer.
    static constexpr uint32_t kActive = 1u << 16;
    static constexpr uint32_t kClosing = 1u << 17;
    static constexpr uint32_t kCapturedMask = 0xFFFF;

    void showPicture(bool running);
    void loadSettings();
    void saveSettings() const;
    // Makes `folder` when it is missing; false (after saying why) when it cannot be used.
    bool prepareFolder(const QString& folder);
    // In the main window's status bar; `post` also records it in the camera log.
    void showStatus(const QString& text, bool post = false);
    void showProgress();
    void readFirstFrameFormat(HwDevice* device) TARSEL_REQUIRES(runLock_);
    // The worker's part of a frame entry, under runLock_: what it hands to the writer comes
    // back in `handOver`, and the run that has all its frames in `endedRun`.
    int takeFrame(HwBuffer* buffer, HwDevice* device, std::vector<sequence::FrameJob>* handOver,
                  uint64_t* endedRun) TARSEL_EXCLUDES(runLock_);
    sequence::FrameJob frameJob(std::unique_ptr<uint8_t[]> data) const TARSEL_REQUIRES(runLock_);
    // Writer thread.
    int writeFrame(const sequence::FrameJob& frame);
    void finishRun(uint64_t run, const sequence::RunOutcome& outcome);

    CGrabStream* grabStream_ = nullptr;
    StreamApi& streams_;
    TarselApi& api_;

    QPushButton* grab_ = nullptr;
    QLineEdit* counts_ = nullptr;
    QCheckBox* disk_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QToolButton* browse_ = nullptr;
    QLineEdit* prefix_ = nullptr;
    QPushButton* snap_ = nullptr;
    QPixmap idlePicture_, runningPicture_;
    bool showsRunning_ = false;
    // Shows "Recording n / N" while a run is active (GUI thread).
    QTimer* progressTimer_ = nullptr;

    std::atomic<uint32_t> state_{0};
    // Guards the run's settings and its kept frames; the worker holds it for a whole frame
    // entry, which copies at most one frame and never writes.
    mutable tarsel::Mutex runLock_;
    // Numbers the runs, so that the writer ends only its own.
    uint64_t run_ TARSEL_GUARDED_BY(runLock_) = 0;
    unsigned count_ TARSEL_GUARDED_BY(runLock_) = 1;
    bool diskMode_ TARSEL_GUARDED_BY(runLock_) = true;
    QString folderPath_ TARSEL_GUARDED_BY(runLock_);
    QString prefixText_ TARSEL_GUARDED_BY(runLock_); // the Name field when the run began
    std::vector<std::unique_ptr<uint8_t[]>> frames_ TARSEL_GUARDED_BY(runLock_);
    int32_t width_ TARSEL_GUARDED_BY(runLock_) = 0;
    int32_t height_ TARSEL_GUARDED_BY(runLock_) = 0;
    int32_t bits_ TARSEL_GUARDED_BY(runLock_) = 8;
    int32_t channels_ TARSEL_GUARDED_BY(runLock_) = 1;
    // Last member: its destructor writes what is queued while everything it uses still lives.
    std::unique_ptr<sequence::Writer> writer_;
};

} // namespace vyn

#endif
