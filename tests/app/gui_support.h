// gui_support.h - what the window tests share: one application object on the offscreen
// platform with private settings and lock folders, recorded message boxes, bounded waits.
#ifndef VYN_TESTS_GUI_SUPPORT_H
#define VYN_TESTS_GUI_SUPPORT_H

#include "common/ui_seams.h"
#include "connection/tarsel_api.h"

#include <QString>

#include <chrono>
#include <functional>
#include <vector>

namespace vyn::test {

// Creates the QApplication on first use. Settings (XDG_CONFIG_HOME) and the instance lock
// (VYN_LOCK_DIR) go to a fresh temporary folder, so parallel runs never meet.
void ensureApplication();
QString scratchFolder();

// Records every message box instead of showing it; restores the real ones when destroyed.
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    std::vector<ui::MessageRequest> messages;
};

// True when the library lists at least one device; the tests on a camera skip without one.
bool offersCamera(TarselApi& api);
inline constexpr const char* kNoCamera = "no camera found (the library offers no device)";

// Processes events until `done` holds or the time runs out; returns `done()`.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(5));

} // namespace vyn::test

#endif
