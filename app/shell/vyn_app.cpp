#include "shell/vyn_app.h"

#include "connection/device_list.h"
#include "connection/dlg_splash.h"
#include "shell/main_frame.h"
#include "common/ui_seams.h"

namespace vyn {

CVynApp::CVynApp(TarselApi& api, StreamApi* streams) : api_(api), streams_(streams) {}

CVynApp::~CVynApp() {
    frame_.reset();
    lock_.release();
}

CVynApp::StartResult CVynApp::initInstance() {
    if (!lock_.acquire()) {
        ui::message(nullptr, "Already exists!");
        return StartResult::AlreadyRunning;
    }

    {
        DlgSplash selector(api_);
        if (selector.exec() != QDialog::Accepted) {
            lock_.release();
            return StartResult::SelectorClosed;
        }
    }

    frame_ = std::make_unique<CMainFrame>(api_, selectedDeviceIndex(), nullptr, streams_);
    frame_->newDocument();
    frame_->show();
    return StartResult::Running;
}

} // namespace vyn
