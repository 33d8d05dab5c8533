// view_geometry.h - where the image goes in the view: the fit and source rectangles, the
// image point under a window point, the zoom steps and the information line.
//
// Pure functions over the display state's numbers, so that the rules can be tested without a
// window. Image coordinates are as displayed: x to the right, y downwards.
#ifndef VYN_VIEW_VIEW_GEOMETRY_H
#define VYN_VIEW_VIEW_GEOMETRY_H

#include <QString>

#include <cstdint>
#include <optional>

namespace vyn::view {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// The image size as the geometry sees it; `present` is false while there is no display
// buffer.
struct ImageSize {
    bool present = false;
    int64_t width = 0;
    int64_t height = 0;
};

inline constexpr float kMinZoom = 1.0f;
inline constexpr float kMaxZoom = 256.0f;
// The visible rectangle before the first frame, and the centre of the 640 x 480 area used
// while there is no frame.
inline constexpr Rect kInitialSource{0, 0, 8192, 5436};
inline constexpr Point kInitialZoomAnchor{320, 240};

// Where the image is drawn in a client area of cw x ch: always from the origin.
Rect fitRect(const ImageSize& image, int clientWidth, int clientHeight, float zoom);

// The part of the image that shows image point (ix, iy) at window point (px, py), with `fit`
// the fit rectangle at the current zoom. Its width is a multiple of 4 and at least 4.
Rect sourceRect(const ImageSize& image, const Rect& fit, float zoom, Point imagePoint,
                Point windowPoint);

// The image point under window point p; p is limited to the fit rectangle first.
Point imagePointAt(const Rect& source, const Rect& fit, Point p);

// Window point p limited to 0 ... fit width and 0 ... fit height.
Point limitToFit(const Rect& fit, Point p);

enum class ZoomStep { In, Out, Recover };
float zoomAfter(float zoom, ZoomStep step);

// "(X%.2f)   %dx%dx%d(bit)@%.2ffps   position[x:%d y:%d]" and, for an 8-bit display,
// "value=%d" right after it.
QString informationLine(float zoom, int64_t width, int64_t height, int64_t bits, float fps, int x,
                        int y, std::optional<int> value);

// Bits shown in the information line: the depth for a mono display, three times it for colour.
int64_t shownBits(int64_t depthLabel, int channels);

// Index of the display byte read out at image point (x, y) of a bottom-up mono buffer, with
// (x, y) limited to the image; -1 without an image.
int64_t readOutIndex(const ImageSize& image, Point p, Point* limited);

} // namespace vyn::view

#endif
