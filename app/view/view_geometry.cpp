/*
 * Works out which part of the image is visible and where it lands in the window. The fit rectangle
 * is computed first and passed to the source rectangle, and the two together map a window point
 * back to an image point. Integer products are formed in 64 bits before dividing, and zero sizes
 * are replaced by one where they would be divisors.
 */
#include "view/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace vyn::view {

Rect fitRect(const ImageSize& image, int clientWidth, int clientHeight, float zoom) {
    if (!image.present) return {0, 0, 640, 480};
    const double w = image.width > 0 ? static_cast<double>(image.width) : 1.0;
    const double h = image.height > 0 ? static_cast<double>(image.height) : 1.0;
    const double sx = clientWidth / w;
    const double sy = clientHeight / h;
    Rect fit;
    // The tighter direction fills the client area and the other grows with the zoom until it fills
    // too. A 1000 x 500 image in 800 x 600 gives 800 x 400 at zoom 1 and 800 x 600 at zoom 2.
    if (sx > sy) {
        fit.right = static_cast<int>(std::min<double>(clientWidth, std::trunc(w * sy * zoom)));
        fit.bottom = clientHeight;
    } else {
        fit.bottom = static_cast<int>(std::min<double>(clientHeight, std::trunc(h * sx * zoom)));
        fit.right = clientWidth;
    }
    return fit;
}

Rect sourceRect(const ImageSize& image, const Rect& fit, float zoom, Point imagePoint,
                Point windowPoint) {
    if (!image.present) return {};
    const int64_t dW = fit.width() > 0 ? fit.width() : 1;
    const int64_t dH = fit.height() > 0 ? fit.height() : 1;
    const int64_t w = image.width;
    const int64_t h = image.height;

    int64_t sw0 = static_cast<int64_t>(static_cast<double>(w) / zoom);
    sw0 = std::max<int64_t>(sw0 / 4 * 4, 4);
    const int64_t sh0 = std::max<int64_t>(static_cast<int64_t>(static_cast<double>(h) / zoom), 4);
    int64_t sw = 0, sh = 0;
    const double wd = w > 0 ? static_cast<double>(w) : 1.0;
    const double hd = h > 0 ? static_cast<double>(h) : 1.0;
    // The direction with the larger fit-to-image ratio takes its size from the zoom; the other
    // follows the fit's aspect, so pixels stay about square. For 1000 x 500 in an 800 x 600 fit at
    // zoom 2, sh is 250 and sw is 333, then rounded up to 336.
    if (static_cast<double>(dW) / wd > static_cast<double>(dH) / hd) {
        sw = sw0;
        sh = sw0 * dH / dW;
    } else {
        sh = sh0;
        sw = sh0 * dW / dH;
    }
    sw = std::max<int64_t>((sw + 3) / 4 * 4, 4);

    int64_t left = std::max<int64_t>(imagePoint.x - windowPoint.x * sw / dW, 0);
    int64_t top = std::max<int64_t>(imagePoint.y - windowPoint.y * sh / dH, 0);
    // Near the right or bottom edge the rectangle is moved back, not shrunk. If it is larger than
    // the image, the origin turns negative: width 2 with sw 4 gives left -2.
    if (left + sw > w) left = w - sw;
    if (top + sh > h) top = h - sh;
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(left + sw),
            static_cast<int>(top + sh)};
}

Point limitToFit(const Rect& fit, Point p) {
    return {std::clamp(p.x, 0, std::max(fit.width(), 0)),
            std::clamp(p.y, 0, std::max(fit.height(), 0))};
}

Point imagePointAt(const Rect& source, const Rect& fit, Point p) {
    const int64_t dW = fit.width() > 0 ? fit.width() : 1;
    const int64_t dH = fit.height() > 0 ? fit.height() : 1;
    // The limit includes the fit's far edge, so the result can equal source.right or
    // source.bottom, one past the last pixel; readOutIndex limits it again.
    const Point q = limitToFit(fit, p);
    return {static_cast<int>(int64_t{source.width()} * q.x / dW + source.left),
            static_cast<int>(int64_t{source.height()} * q.y / dH + source.top)};
}

float zoomAfter(float zoom, ZoomStep step) {
    switch (step) {
    case ZoomStep::In:
        return std::min(zoom * 2.0f, kMaxZoom);
    case ZoomStep::Out:
        return std::max(zoom * 0.5f, kMinZoom);
    case ZoomStep::Recover:
        break;
    }
    return 1.0f;
}

QString informationLine(float zoom, int64_t width, int64_t height, int64_t bits, float fps, int x,
                        int y, std::optional<int> value) {
    QString line = QString::asprintf("(X%.2f)   %dx%dx%d(bit)@%.2ffps   position[x:%d y:%d]",
                                     static_cast<double>(zoom), static_cast<int>(width),
                                     static_cast<int>(height), static_cast<int>(bits),
                                     static_cast<double>(fps), x, y);
    if (value) line += QString::asprintf("value=%d", *value);
    return line;
}

int64_t shownBits(int64_t depthLabel, int channels) {
    return channels == 1 ? depthLabel : depthLabel * 3;
}

int64_t readOutIndex(const ImageSize& image, Point p, Point* limited) {
    if (!image.present || image.width <= 0 || image.height <= 0) return -1;
    const int64_t x = std::clamp<int64_t>(p.x, 0, image.width - 1);
    const int64_t y = std::clamp<int64_t>(p.y, 0, image.height - 1);
    if (limited) *limited = {static_cast<int>(x), static_cast<int>(y)};
    // The top displayed row is last in the buffer: in a 4 x 3 image, point (1, 0) is index 4 * 2 +
    // 1 = 9.
    const int64_t index = image.width * (image.height - y - 1) + x;
    return std::clamp<int64_t>(index, 0, image.width * image.height - 1);
}

} // namespace vyn::view
