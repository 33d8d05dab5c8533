/*
 * Shows live camera frames in a Qt widget and lets the user zoom, pan, read pixel values and save
 * the picture. The acquisition worker enters through frameFunction(), converts a frame into the
 * shared pixel buffer and posts a repaint; the GUI thread paints from that buffer. One mutex
 * covers the buffer, its size and its channel count: the worker drops a frame when the mutex is
 * taken, while GUI code waits for it. The channel mode has to be known and the stream interface
 * stored before the view is registered for frames, an order initialUpdate() keeps. Zooming and
 * dragging change the source rectangle, which the next paint maps onto the fit rectangle.
 */
#include "view/vyn_view.h"

#include "acquisition/conversion.h"
#include "acquisition/grab_stream.h"
#include "connection/feature_access.h"
#include "factory/dlg_ffc.h"
#include "features/properties_wnd.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "common/ui_seams.h"
#include "view/dlg_display_setting.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QDateTime>
#include <QFile>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <new>

namespace vyn {

namespace {

// The pointer while the image is held for panning: four arrows about a hand-sized centre.
QCursor dragCursor() {
    // Built on the first call and shared afterwards. QPixmap needs the GUI application to exist,
    // so this can't become a namespace-level constant.
    static const QCursor cursor = [] {
        QPixmap picture(32, 32);
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        QPen outline(Qt::white, 3);
        const auto arrows = [&p](const QColor& colour, qreal width) {
            p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawLine(QPointF(16, 3), QPointF(16, 29));
            p.drawLine(QPointF(3, 16), QPointF(29, 16));
            const QPointF tips[4][3] = {{{12, 7}, {16, 3}, {20, 7}},
                                        {{12, 25}, {16, 29}, {20, 25}},
                                        {{7, 12}, {3, 16}, {7, 20}},
                                        {{25, 12}, {29, 16}, {25, 20}}};
            for (const auto& tip : tips)
                p.drawPolyline(tip, 3);
        };
        // The same strokes are drawn twice, wide white and then narrow black. That leaves a white
        // rim of (4.0 - 1.6) / 2 = 1.2 pixels on each side, which keeps the cursor visible on dark
        // and bright images.
        arrows(outline.color(), 4.0);
        arrows(Qt::black, 1.6);
        p.setBrush(Qt::black);
        p.setPen(QPen(Qt::white, 1.5));
        p.drawEllipse(QPointF(16, 16), 4, 4);
        // The hot spot is the centre of the 32 x 32 picture, where the arrows cross.
        return QCursor(picture, 16, 16);
    }();
    return cursor;
}

// Drops the fraction, so (12.9, 7.2) becomes (12, 7). The view geometry works in whole window
// pixels.
view::Point pointOf(const QPointF& p) {
    return {static_cast<int>(p.x()), static_cast<int>(p.y())};
}

} // namespace

CVynView::CVynView(QWidget* parent) : QWidget(parent) {
    setObjectName("vynView");
    // Qt no longer erases the background before a paint, so paintEvent() has to cover the whole
    // client area itself, also where there is no image.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(64, 64);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends move events only while a button is held, and the read-out would
    // not follow a free pointer.
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
}

CVynView::~CVynView() {
    // Waits for a conversion in progress; afterwards the worker no longer sees this view.
    if (acquisition_) acquisition_->clearViewReceiver(this);
}

// The two values are stored one after the other, not as a pair. Call this only while no frame is
// being converted, or the worker could combine the new channel count with the old colour code.
void CVynView::setChannelMode(int channels, int colourCode) {
    display_.channels = channels;
    display_.colourCode = colourCode;
    platform::DebugPrintf("\n**********channel:%d, colur:%d********\n", channels, colourCode);
}

void CVynView::readChannelMode() {
    // pane_ is a QPointer and turns null when the pane is destroyed, so it is tested at each use
    // instead of once at set-up.
    if (!pane_ || !pane_->device()) return;
    FeatureAccess access(pane_->api());
    HwFeature* feature = nullptr;
    int64_t colorType = 0;
    if (pane_->api().getFeature(pane_->device(), &feature, "ColorType") != 0 || !feature) return;
    // An enumeration gives its entry's number; a plain integer feature its value.
    if (access.readInt64(feature, TARSEL_PROP_ENUM_INT_VALUE, &colorType) == 0 ||
        access.readInt64(feature, TARSEL_PROP_VALUE, &colorType) == 0) {
        // Reached when either read succeeded; the second is tried only after the first failed. If
        // both fail, the earlier mode stays in force.
        const convert::ChannelMode mode = convert::channelModeForColorType(colorType);
        setChannelMode(mode.channels, mode.colourCode);
    }
}

void CVynView::initialUpdate(CPropertiesWnd* pane, CGrabStream* acquisition) {
    pane_ = pane;
    acquisition_ = acquisition;
    if (pane && pane->device()) {
        // Comes before receiveFrames() below, so that the first frame is already converted with
        // the device's mode.
        readChannelMode();
        if (auto* child = qobject_cast<QMdiSubWindow*>(parentWidget()))
            child->setWindowTitle("image");
    }
    // Emitted before the worker starts, so the new mode is in place for the run's first frame.
    if (acquisition)
        connect(acquisition, &CGrabStream::runStarting, this, &CVynView::readChannelMode,
                Qt::UniqueConnection);
    setCursor(Qt::ArrowCursor);
    // Queued, the zoom reset below runs once control is back in the event loop. Having the view as
    // its context object, it is dropped if the view is gone by then.
    receiveFrames();
    QMetaObject::invokeMethod(
        this, [this]() { handleCommand(CommandId::ZoomRecover); }, Qt::QueuedConnection);
}

void CVynView::receiveFrames() {
    if (acquisition_) {
        // Stored before the registration: the worker may call as soon as the receiver is set, and
        // convert() drops frames while this pointer is null.
        streams_ = &acquisition_->streams();
        acquisition_->setViewReceiver(&CVynView::frameFunction, this);
    }
}

// The signal goes out first, also for commands that end up unhandled. The result says whether the
// command belongs to this view, not whether it succeeded: a save the user cancels still returns
// true.
bool CVynView::handleCommand(CommandId id) {
    emit commandRequested(id);
    switch (id) {
    case CommandId::ZoomIn:
        zoom(view::ZoomStep::In);
        return true;
    case CommandId::ZoomOut:
        zoom(view::ZoomStep::Out);
        return true;
    case CommandId::ZoomRecover:
        zoom(view::ZoomStep::Recover);
        return true;
    case CommandId::SaveSingleImage:
    case CommandId::SaveDisplayImage:
        saveDisplayedImage();
        return true;
    case CommandId::DisplaySetting:
        showDisplaySetting();
        return true;
    case CommandId::Histogram:
        // Without a pane or without a histogram window the user gets a message, and the command
        // still counts as handled.
        if (QWidget* histogram = pane_ ? pane_->histogram() : nullptr) {
            histogram->show();
            histogram->raise();
            histogram->activateWindow();
        } else {
            ui::message(this, "The histogram needs an open camera with acquisition.");
        }
        return true;
    case CommandId::FlatFieldCorrection:
        // With whatever device the pane holds, also none: the dialog then has nothing to move.
        if (pane_) {
            CDlgFFC dialog(pane_->api(), pane_->device(), this);
            ui::runModal(dialog);
        }
        return true;
    default:
        return false;
    }
}

// The caller decides the lifetime, through the parent or a delete-on-close attribute. The actions
// are tied to this view, so they do nothing once it is destroyed.
QMenu* CVynView::createContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName("viewContextMenu");
    const std::pair<const char*, CommandId> items[] = {
        {"Save Display Image", CommandId::SaveDisplayImage},
        {"Display Setting...", CommandId::DisplaySetting},
    };
    for (const auto& [text, id] : items) {
        QAction* action = menu->addAction(text);
        action->setEnabled(true);
        action->setCheckable(false);
        action->setStatusTip(commandPrompt(id));
        // A plain copy, because a structured binding such as id can't be captured by a lambda
        // before C++20.
        const CommandId command = id;
        connect(action, &QAction::triggered, this, [this, command]() { handleCommand(command); });
    }
    return menu;
}

// ---------------------------------------------------------------------------------------------
// Frames (acquisition worker)

void CVynView::frameFunction(HwBuffer* buffer, void* context) {
    // The context is the pointer that receiveFrames() registered. As a static function this can be
    // handed over as a plain function pointer.
    auto* view = static_cast<CVynView*>(context);
    // An early way out that saves work while a paint is running; the lock in convert() is what
    // protects the pixels.
    if (view->display_.painting) return;
    // The worker must not touch the widget, so the repaint is queued to the GUI thread. A frame
    // that was dropped or refused causes none.
    if (view->convert(buffer)) QMetaObject::invokeMethod(view, "update", Qt::QueuedConnection);
}

bool CVynView::convert(HwBuffer* buffer) {
    // Loaded once, so that the null check and the calls below use the same pointer.
    StreamApi* streams = streams_;
    if (!streams || !buffer) return false;
    convert::Frame frame;
    frame.width = static_cast<int64_t>(streams->bufferInfo(buffer, TARSEL_BUFFER_INFO_WIDTH));
    frame.height = static_cast<int64_t>(streams->bufferInfo(buffer, TARSEL_BUFFER_INFO_HEIGHT));
    frame.pixelFormat = streams->bufferInfo(buffer, TARSEL_BUFFER_INFO_PIXEL_FORMAT);
    frame.data = streams->bufferData(buffer, &frame.size);

    // Only tried: the worker never waits for the GUI.
    if (!display_.lock.try_lock()) return false;
    const bool shown = convertLocked(frame);
    display_.lock.unlock();
    if (!shown) return false;

    // The frame rate comes from the camera's frame numbers, not from a count of converted frames,
    // so frames dropped here still count. The first shown frame only sets the reference point.
    const uint64_t now = platform::TickCountMs();
    if (display_.lastTick == 0) {
        display_.lastTick = now;
        display_.lastFrameId =
            static_cast<int64_t>(streams->bufferInfo(buffer, TARSEL_BUFFER_INFO_FRAME_ID));
    } else if (now - display_.lastTick > 1000) {
        const auto id =
            static_cast<int64_t>(streams->bufferInfo(buffer, TARSEL_BUFFER_INFO_FRAME_ID));
        // Renewed after more than a second. From frame 100 to frame 160 in 1200 ms gives 60 * 1000
        // / 1200 = 50 frames per second.
        display_.fps = static_cast<float>(id - display_.lastFrameId) * 1000.0f /
                       static_cast<float>(now - display_.lastTick);
        display_.lastFrameId = id;
        display_.lastTick = now;
    }
    return true;
}

bool CVynView::convertLocked(const convert::Frame& frame) {
    // Read once, so that the buffer size and the conversion agree on the channel count even if the
    // mode changes meanwhile.
    const int channels = display_.channels;
    const bool resized = frame.width != display_.width || frame.height != display_.height;
    // A new channel mode needs a buffer of its own size even when the frame size stays.
    if (resized || channels != display_.pixelChannels) {
        // The old buffer is released before the new one is requested, so both never exist
        // together. From here to the allocation, pixels is null and pixelBytes is 0, which readers
        // take as "no image".
        display_.pixels.reset();
        display_.pixelBytes = 0;
        display_.width = frame.width;
        display_.height = frame.height;
        display_.pixelChannels = channels;
        const size_t bytes = convert::displayBytes(frame.width, frame.height, channels);
        if (bytes) {
            // Zero-filled, and without an exception when memory runs out. pixelBytes is set only
            // on success, so it never claims bytes that don't exist.
            display_.pixels.reset(new (std::nothrow) uint8_t[bytes]());
            if (display_.pixels) display_.pixelBytes = bytes;
        }
    }
    // Queued because zoom() takes the lock held here and updates the widget. A change of channel
    // mode alone keeps the user's zoom and position.
    if (resized)
        QMetaObject::invokeMethod(
            this, [this]() { handleCommand(CommandId::ZoomRecover); }, Qt::QueuedConnection);
    if (!display_.pixels) return false;
    const convert::SampleDepth depth = convert::depthOfPixelFormat(frame.pixelFormat);
    display_.depthLabel = static_cast<int64_t>(depth);
    const convert::ConvertResult result = convert::convertFrame(
        frame, channels, display_.colourCode, display_.bitWindow, display_.pixels.get());
    return result != convert::ConvertResult::Refused;
}

// ---------------------------------------------------------------------------------------------
// Geometry, zoom, panning and read-out (GUI thread)

view::ImageSize CVynView::imageSize() const {
    // Size and buffer change together under the lock; the GUI thread reads the size only
    // where it also holds the lock or where a stale size is harmless (the next paint fixes it).
    return {display_.pixels != nullptr, display_.width, display_.height};
}

// Takes no lock, because painting, dragging and the read-out call it while they already hold the
// display lock.
view::Rect CVynView::fitRect() const {
    return view::fitRect(imageSize(), width(), height(), display_.zoom);
}

// Keeps the image point under the anchor in place while the scale changes.
void CVynView::zoom(view::ZoomStep step) {
    tarsel::MutexLocker lock(display_.lock);
    const view::ImageSize image = imageSize();
    const view::Rect fit = view::fitRect(image, width(), height(), display_.zoom);
    display_.zoomAnchor = view::limitToFit(fit, display_.zoomAnchor);
    // Has to be found with the old source and the old zoom. Once display_.zoom changes, the point
    // under the anchor could no longer be worked out.
    const view::Point target = view::imagePointAt(display_.source, fit, display_.zoomAnchor);
    display_.zoom = view::zoomAfter(display_.zoom, step);
    const view::Rect newFit = view::fitRect(image, width(), height(), display_.zoom);
    display_.source = view::sourceRect(image, newFit, display_.zoom, target, display_.zoomAnchor);
    update();
}

void CVynView::wheelEvent(QWheelEvent* event) {
    // The anchor is remembered, so a later zoom command without a pointer position also works
    // around the last wheel position.
    display_.zoomAnchor = pointOf(event->position());
    zoom(event->angleDelta().y() > 0 ? view::ZoomStep::In : view::ZoomStep::Out);
    event->accept();
}

void CVynView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setCursor(dragCursor());
        tarsel::MutexLocker lock(display_.lock);
        // Remembers the image point that was grabbed, not the window position. The picture stays
        // still during the drag and moves when the button is released.
        display_.dragAnchor =
            view::imagePointAt(display_.source, fitRect(), pointOf(event->position()));
        return;
    }
    QWidget::mousePressEvent(event);
}

void CVynView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        QMenu* menu = createContextMenu(this);
        // popup() returns at once, so the menu has to outlive this function; it deletes itself
        // when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPosition().toPoint());
        return;
    }
    if (event->button() == Qt::LeftButton) {
        setCursor(Qt::ArrowCursor);
        {
            tarsel::MutexLocker lock(display_.lock);
            const view::Rect fit = fitRect();
            // Limited to the fit rectangle, so letting go outside the picture counts as letting go
            // at its edge. The grabbed image point is then placed at this position.
            const view::Point release = view::limitToFit(fit, pointOf(event->position()));
            display_.source =
                view::sourceRect(imageSize(), fit, display_.zoom, display_.dragAnchor, release);
        }
        update();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CVynView::mouseMoveEvent(QMouseEvent* event) {
    updateReadOut(pointOf(event->position()));
    QWidget::mouseMoveEvent(event);
}

void CVynView::updateReadOut(view::Point windowPoint) {
    {
        tarsel::MutexLocker lock(display_.lock);
        const view::Point at = view::imagePointAt(display_.source, fitRect(), windowPoint);
        // The position is stored even off the image, and replaced below by the limited one when a
        // pixel was found. Off the image, pixelValue keeps its last value.
        display_.cursorX = at.x;
        display_.cursorY = at.y;
        view::Point limited;
        const int64_t index = view::readOutIndex(imageSize(), at, &limited);
        // The second test also covers a missing buffer, for which pixelBytes is 0 and no index
        // passes.
        if (index >= 0 && static_cast<size_t>(index) < display_.pixelBytes) {
            display_.cursorX = limited.x;
            display_.cursorY = limited.y;
            display_.pixelValue = display_.pixels[static_cast<size_t>(index)];
        }
    }
    if (!display_.painting) update();
}

// ---------------------------------------------------------------------------------------------
// Painting

QString CVynView::informationText() {
    tarsel::MutexLocker lock(display_.lock);
    return informationLine();
}

QString CVynView::informationLine() const {
    if (!display_.showInfo) return {};
    // Uses the channel count of the frame in the buffer, not the requested mode, so that the text
    // describes the picture on screen. A grey value is given only for one channel.
    const int channels = display_.pixelChannels;
    return view::informationLine(
        display_.zoom, display_.width, display_.height,
        view::shownBits(display_.depthLabel, channels), display_.fps, display_.cursorX,
        display_.cursorY, channels == 1 ? std::optional<int>(display_.pixelValue) : std::nullopt);
}

void CVynView::paintEvent(QPaintEvent*) {
    // Set before waiting for the lock, so that the worker starts no new conversion while the paint
    // is due.
    display_.painting = true;
    {
        tarsel::MutexLocker lock(display_.lock);
        // Lives inside the locked block, so painting has ended before the worker can get at the
        // pixels again.
        QPainter p(this);
        if (!display_.pixels) {
            p.fillRect(rect(), Qt::white);
        } else {
            paintImage(p);
        }
    }
    display_.painting = false;
}

void CVynView::paintImage(QPainter& p) {
    const int w = static_cast<int>(display_.width);
    const int h = static_cast<int>(display_.height);
    const view::Rect fit = fitRect();
    // Everything right of and below the image is white.
    p.fillRect(QRect(fit.right, 0, width() - fit.right, height()), Qt::white);
    // This strip ends at fit.right, since the one above already covers the full height to the
    // right of it.
    p.fillRect(QRect(0, fit.bottom, fit.right, height() - fit.bottom), Qt::white);

    const int channels = display_.pixelChannels;
    QImage picture;
    // QImage only wraps the buffer here, so the lock must be held until the drawing is done. The
    // row length is passed because rows are packed, whereas QImage would otherwise expect them
    // padded to four bytes.
    if (channels == 1)
        picture = QImage(display_.pixels.get(), w, h, w, QImage::Format_Grayscale8);
    else if (channels == 3)
        picture = QImage(display_.pixels.get(), w, h, 3 * w, QImage::Format_BGR888);
    else
        picture = QImage(display_.pixels.get(), w, h, 4 * w, QImage::Format_RGB32);

    // The source rectangle may reach past a very small image; draw only the part inside.
    const view::Rect& source = display_.source;
    // QRect includes its bottom-right corner, hence the - 1: a source from 0 to 100 covers columns
    // 0 to 99.
    const QRect inside =
        QRect(QPoint(source.left, source.top), QPoint(source.right - 1, source.bottom - 1))
            .intersected(QRect(0, 0, w, h));
    if (!inside.isEmpty() && source.width() > 0 && source.height() > 0) {
        // Window pixels per image pixel. With a fit width of 800 and a source width of 400, sx is
        // 2; if the source starts at -10, the first real column is drawn at (0 + 10) * 2 = 20.
        const double sx = static_cast<double>(fit.width()) / source.width();
        const double sy = static_cast<double>(fit.height()) / source.height();
        const QRectF target((inside.left() - source.left) * sx, (inside.top() - source.top) * sy,
                            inside.width() * sx, inside.height() * sy);
        // Without smoothing, enlarged pixels stay sharp blocks with their own values.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.save();
        p.setClipRect(QRect(0, 0, fit.right, fit.bottom));
        if (channels == 3) {
            // Colour rows are in camera order.
            p.drawImage(target, picture, QRectF(inside));
        } else {
            // Mono rows are stored bottom-up, as a bitmap.
            const QRectF flipped(inside.left(), h - inside.top() - inside.height(), inside.width(),
                                 inside.height());
            // Mirrors the painter about the middle of the target, so the target maps onto itself
            // with its rows reversed. The source rows are counted from the other end to match:
            // with h = 100, shown rows 10 to 29 are stored rows 70 to 89.
            p.translate(0, target.top() + target.bottom());
            p.scale(1, -1);
            p.drawImage(target, picture, flipped);
        }
        p.restore();
    }

    const QString line = informationLine();
    if (!line.isEmpty()) {
        QFont font("Arial");
        font.setPointSize(13);
        p.setFont(font);
        p.setPen(Qt::red);
        p.setBackgroundMode(Qt::TransparentMode);
        p.drawText(QRect(0, 0, width(), height()), Qt::AlignLeft | Qt::AlignTop, line);
    }
}

// ---------------------------------------------------------------------------------------------
// Saving and display settings

int CVynView::saveDisplayedImage() {
    {
        tarsel::MutexLocker lock(display_.lock);
        // Checked first so that no dialog opens without an image. The lock is not held while the
        // dialog is up, so frames keep arriving.
        if (!display_.pixels) return 1;
    }
    StreamApi* streams = streams_;
    if (!streams) return 1;
    ui::SaveFileRequest request;
    request.parent = this;
    request.caption = "Save";
    const QTime now = QTime::currentTime();
    // Built from minute and second only: at 14:05:09 the proposed name is P0509.tif.
    request.defaultName = QString::asprintf("P%02d%02d.tif", now.minute(), now.second());
    request.filter = "(*.tif);;(*.bmp);;(*.png);;(*.jpg);;(*.raw)";
    request.defaultSuffix = "tif";
    const QString path = ui::askSaveFileName(request);
    if (path.isEmpty()) return 1;
    const QByteArray nativePath = QFile::encodeName(path);

    cv::Mat copy;
    int width = 0, height = 0, channels = 1;
    {
        tarsel::MutexLocker lock(display_.lock);
        // Checked again, as the buffer may have been replaced during the dialog. What gets saved
        // is the picture present now, not the one shown when the dialog opened.
        if (!display_.pixels) return 1;
        width = static_cast<int>(display_.width);
        height = static_cast<int>(display_.height);
        channels = display_.pixelChannels;
        uint8_t* pixels = display_.pixels.get();
        if (channels == 1) {
            // The Mat around pixels owns nothing; flip() writes into memory that copy owns. That
            // lets the file be written after the lock is released. Code 0 reverses the rows,
            // turning the stored bottom-up order into the shown one.
            cv::flip(cv::Mat(height, width, CV_8UC1, pixels), copy, 0);
        } else if (channels == 3) {
            // Colour rows are already top to bottom, as shown.
            copy = cv::Mat(height, width, CV_8UC3, pixels).clone();
        } else {
            cv::Mat bgr;
            // The fourth byte is dropped, so that three- and four-channel pictures both reach
            // saveImage() as BGR8.
            cv::cvtColor(cv::Mat(height, width, CV_8UC4, pixels), bgr, cv::COLOR_BGRA2BGR);
            cv::flip(bgr, copy, 0);
        }
    }
    const int format = channels == 1 ? TARSEL_PIXEL_MONO8 : TARSEL_PIXEL_BGR8;
    const int rc = streams->saveImage(copy.data, width, height, format, nativePath.constData());
    if (rc == GC_ERR_OUT_OF_MEMORY)
        ui::message(this, "Insufficient disk space!", "Error");
    else if (rc < 0)
        ui::message(this, QString("The image could not be saved to %1.").arg(path), "Error");
    return rc;
}

// Asks the device for its present pixel format instead of using the last frame, so it also works
// before the first frame. When the format can't be read, 0 is passed to the depth lookup.
int CVynView::currentDepth() const {
    int64_t format = 0;
    if (pane_ && pane_->device()) {
        HwFeature* feature = nullptr;
        FeatureAccess access(pane_->api());
        if (pane_->api().getFeature(pane_->device(), &feature, "PixelFormat") != 0 || !feature ||
            access.readInt64(feature, TARSEL_PROP_ENUM_INT_VALUE, &format) != 0)
            format = 0;
    }
    return static_cast<int>(convert::depthOfPixelFormat(static_cast<uint64_t>(format)));
}

void CVynView::showDisplaySetting() {
    CDlgDisplaySetting dialog(currentDepth(), display_.bitWindow, display_.showInfo, this);
    // The new window takes effect with the next converted frame. The information line below is
    // drawn by the painter, so that change asks for a repaint.
    connect(&dialog, &CDlgDisplaySetting::bitWindowChanged, this,
            [this](int index) { display_.bitWindow = index; });
    connect(&dialog, &CDlgDisplaySetting::showInfoChanged, this, [this](bool on) {
        display_.showInfo = on;
        update();
    });
    // Emitted before exec(), which returns only after the dialog has closed.
    emit displaySettingOpened(&dialog);
    dialog.exec();
}

} // namespace vyn
