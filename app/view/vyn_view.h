// vyn_view.h - the MDI child's view: the live image, zoom, panning, the read-out under the
// cursor, the information line, the display settings and saving the shown image.
#ifndef VYN_VIEW_VYN_VIEW_H
#define VYN_VIEW_VYN_VIEW_H

#include "acquisition/conversion.h"
#include "common/commands.h"
#include "view/view_geometry.h"

#include <hwthread.h>

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class QMenu;
class QPainter;

struct HwBuffer;

namespace vyn {

class CDlgDisplaySetting;
class CGrabStream;
class CPropertiesWnd;
class StreamApi;

// The display state. The worker converts frames into `pixels` under `lock` (only tried, so
// it never waits for the GUI); painting, the read-out and saving hold it while they read.
struct CImageDisplay {
    tarsel::Mutex lock;
    std::unique_ptr<uint8_t[]> pixels TARSEL_GUARDED_BY(lock);
    size_t pixelBytes TARSEL_GUARDED_BY(lock) = 0;
    int64_t width TARSEL_GUARDED_BY(lock) = 0;
    int64_t height TARSEL_GUARDED_BY(lock) = 0;
    int64_t depthLabel TARSEL_GUARDED_BY(lock) = 8;
    // Channels of the frame in `pixels`; the mode below may already be a newer one.
    int pixelChannels TARSEL_GUARDED_BY(lock) = 1;

    // The channel mode, set at view set-up and at every acquisition start, before the worker
    // runs; read by the worker.
    std::atomic<int> channels{1};
    std::atomic<int> colourCode{1};
    // Written by the settings dialog, read by the worker and the painter.
    std::atomic<int64_t> bitWindow{0};
    std::atomic<bool> showInfo{true};
    // Set while the view paints; the worker drops frames meanwhile.
    std::atomic<bool> painting{false};
    std::atomic<float> fps{0.0f};

    // GUI thread only.
    float zoom = 1.0f;
    int pixelValue = 0;
    int cursorX = 0, cursorY = 0;
    view::Rect source = view::kInitialSource;
    view::Point dragAnchor;
    view::Point zoomAnchor = view::kInitialZoomAnchor;

    // Written by the worker only: the frame-rate reference point.
    std::atomic<int64_t> lastFrameId{0};
    uint64_t lastTick = 0;
};

class CVynView : public QWidget {
    Q_OBJECT
public:
    explicit CVynView(QWidget* parent = nullptr);
    ~CVynView() override;

    // The view's initial update: remembers the pane and the acquisition that feeds it (null
    // when there is none), sets the channel mode from "ColorType", registers as the frame
    // receiver and posts "Zoom Recover". The channel mode is read again at every start of the
    // acquisition, so a pixel format chosen later shows as it should.
    void initialUpdate(CPropertiesWnd* pane, CGrabStream* acquisition);
    // Sets the channel mode from the device's "ColorType"; kept when it has none.
    void readChannelMode();
    // Makes this view the one that receives the live frames.
    void receiveFrames();

    // Commands the frame routes to the active view (save, zoom, histogram, flat field, the
    // context menu's). Returns false for a command the view does not handle.
    virtual bool handleCommand(CommandId id);

    // The context menu: every item enabled and unchecked.
    QMenu* createContextMenu(QWidget* parent);

    // The frame function registered with the acquisition (runs on its worker).
    static void frameFunction(HwBuffer* buffer, void* context);

    CImageDisplay& display() { return display_; }
    // The fit rectangle for the current client size and zoom.
    view::Rect fitRect() const;
    // Read without the lock where a stale size is harmless (the next paint fixes it).
    view::ImageSize imageSize() const TARSEL_NO_THREAD_SAFETY_ANALYSIS;
    // The information line as painted now, empty when it is off.
    QString informationText();
    // Saves the shown image (with the save dialog); the result of SaveImage, or 1 when
    // nothing was saved.
    int saveDisplayedImage();
    // "Display Setting..." as a modal dialog.
    void showDisplaySetting();

signals:
    void commandRequested(vyn::CommandId id);
    // The settings dialog is about to run modally (tests answer it from here).
    void displaySettingOpened(vyn::CDlgDisplaySetting* dialog);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setChannelMode(int channels, int colourCode);
    void zoom(view::ZoomStep step);
    void updateReadOut(view::Point windowPoint);
    bool convert(HwBuffer* buffer);
    // Converts into the display's pixels (re-sized to the frame first); false when refused or
    // when no pixels could be had.
    bool convertLocked(const convert::Frame& frame) TARSEL_REQUIRES(display_.lock);
    void paintImage(QPainter& p) TARSEL_REQUIRES(display_.lock);
    // The information line; the caller holds the display lock.
    QString informationLine() const TARSEL_REQUIRES(display_.lock);
    int currentDepth() const;

    CImageDisplay display_;
    QPointer<CPropertiesWnd> pane_;
    // Owned by the pane; reads as null once the pane has destroyed it.
    QPointer<CGrabStream> acquisition_;
    // Set before the view is registered for frames; read by the worker.
    std::atomic<StreamApi*> streams_{nullptr};
};

} // namespace vyn

#endif
