// Vyn: the capture program.
#include "acquisition/tarsel_streams.h"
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
    vyn::TarselStreams streams;
    vyn::CVynApp vyn(library, &streams);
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
