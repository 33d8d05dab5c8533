// Vyn: the capture program.
#include "connection/tarsel_library.h"
#include "shell/main_frame.h"
#include "shell/vyn_app.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vyn");
    QApplication::setOrganizationName("Orvane Capture Dock");
    QApplication::setDesktopFileName("Vyn.AppID.NoVersion");

    vyn::TarselLibrary library;
    vyn::CVynApp vyn(library);
    switch (vyn.initInstance()) {
    case vyn::CVynApp::StartResult::Running:
        break;
    case vyn::CVynApp::StartResult::SelectorClosed:
        return 0;
    case vyn::CVynApp::StartResult::AlreadyRunning:
        return 1;
    }
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    return app.exec();
}
