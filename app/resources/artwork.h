// artwork.h - the program's pictures, drawn in code: the start-up splash and the icons.
#ifndef VYN_RESOURCES_ARTWORK_H
#define VYN_RESOURCES_ARTWORK_H

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace vyn::art {

// The splash picture behind the start-up texts.
inline constexpr QSize kSplashSize{726, 473};
QPixmap splashPixmap();

enum class Icon {
    Application,
    SaveImage,
    ZoomIn,
    ZoomOut,
    ZoomRecover,
    Histogram,
    Help,
    OutputPane,
    FeaturePane,
};

// Toolbar images are 16 x 15; the others are square.
QIcon icon(Icon which);

} // namespace vyn::art

#endif
