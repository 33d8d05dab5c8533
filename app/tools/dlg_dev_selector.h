// dlg_dev_selector.h - the capture panel at the top of the "Devices" pane: "Grab" starts and
// stops live acquisition; "Sequence  Snap" records the next frames as raw files, written as
// they arrive ("Disk") or kept in memory (at most 50) and written at the end of the run.
#ifndef VYN_TOOLS_DLG_DEV_SELECTOR_H
#define VYN_TOOLS_DLG_DEV_SELECTOR_H

#include "tools/sequence_files.h"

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
    ~CDlgDevSelector() override;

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
    // the frame was not recorded, -1021 when no buffer came or the disk is full, else 0.
    int frameEntry(HwBuffer* buffer, HwDevice* device);

public slots:
    void onGrab();
    void onSequenceSnap();
    void onBrowse();

signals:
    // A run ended (all frames written, or the disk became full).
    void runEnded();

private:
    // Active flag and captured counter in one word, so that a run's end clears both at once.
    static constexpr uint32_t kActive = 1u << 16;
    static constexpr uint32_t kCapturedMask = 0xFFFF;

    void showPicture(bool running);
    void readFirstFrameFormat(HwDevice* device);
    int writeFrame(const void* data);
    void endRun(bool diskFull);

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

    std::atomic<uint32_t> state_{0};
    // Guards the run's settings and its kept frames; the worker holds it for a whole frame.
    mutable std::mutex runLock_;
    unsigned count_ = 1;
    bool diskMode_ = true;
    QString folderPath_;
    QString prefixText_ = "Prefixion";
    std::vector<std::unique_ptr<uint8_t[]>> frames_;
    int32_t width_ = 0, height_ = 0, bits_ = 8, channels_ = 1;
};

} // namespace vyn

#endif
