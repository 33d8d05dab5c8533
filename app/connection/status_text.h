// status_text.h - what a status code of the camera library means, in words a user reads in the
// camera log ("access denied", "value outside the feature's range").
#ifndef VYN_CONNECTION_STATUS_TEXT_H
#define VYN_CONNECTION_STATUS_TEXT_H

#include <QString>

namespace vyn {

// A short lower-case text for `status`; codes without a meaning of their own are named by
// number ("status -1234"). 0 is "success".
QString statusText(int status);

} // namespace vyn

#endif
