// vyn_app.h - the application object: start-up order and what lives as long as the process.
#ifndef VYN_SHELL_VYN_APP_H
#define VYN_SHELL_VYN_APP_H

#include "shell/instance_lock.h"

#include <memory>

namespace vyn {

class CMainFrame;
class StreamApi;
class TarselApi;

class CVynApp {
public:
    enum class StartResult {
        Running,        // the main window is shown
        AlreadyRunning, // another copy holds the instance lock
        SelectorClosed, // the user closed the device selector
    };

    // Without `streams` the program shows and edits features but cannot acquire.
    explicit CVynApp(TarselApi& api, StreamApi* streams = nullptr);
    ~CVynApp();

    // Start-up: the single-instance lock, the settings store, the device selector, then the
    // main frame with one view. Anything but Running leaves no window behind.
    StartResult initInstance();

    CMainFrame* mainFrame() const { return frame_.get(); }

private:
    TarselApi& api_;
    StreamApi* streams_ = nullptr;
    InstanceLock lock_;
    std::unique_ptr<CMainFrame> frame_;
};

} // namespace vyn

#endif
