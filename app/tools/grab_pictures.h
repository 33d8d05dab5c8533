// grab_pictures.h - the two faces of the "Grab" button, drawn in code.
#ifndef VYN_TOOLS_GRAB_PICTURES_H
#define VYN_TOOLS_GRAB_PICTURES_H

#include <QPixmap>

namespace vyn::art {

// Idle: a lens with a green start mark; running: the lens with a red stop mark.
QPixmap grabIdlePicture();
QPixmap grabRunningPicture();

} // namespace vyn::art

#endif
