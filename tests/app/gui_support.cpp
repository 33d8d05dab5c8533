#include "gui_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

namespace vyn::test {

namespace {
QTemporaryDir* g_scratch = nullptr;
}

void ensureApplication() {
    if (QCoreApplication::instance()) return;
    g_scratch = new QTemporaryDir();
    qputenv("XDG_CONFIG_HOME", (g_scratch->path() + "/config").toLocal8Bit());
    // A helper process started by a test keeps the folder its parent gave it.
    if (qEnvironmentVariableIsEmpty("VYN_LOCK_DIR"))
        qputenv("VYN_LOCK_DIR", (g_scratch->path() + "/run").toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "vyn_test";
    static char* argv[] = {name, nullptr};
    // Lives until the process ends: Qt objects in static storage must not outlive it.
    new QApplication(argc, argv);
    QCoreApplication::setApplicationName("Vyn");
}

QString scratchFolder() {
    ensureApplication();
    return g_scratch->path();
}

MessageRecorder::MessageRecorder() {
    ui::setMessageHandler([this](const ui::MessageRequest& request) {
        messages.push_back(request);
        return QMessageBox::Ok;
    });
}

MessageRecorder::~MessageRecorder() {
    ui::setMessageHandler({});
}

bool offersCamera(TarselApi& api) {
    int count = 0;
    return api.enumDevices(&count) == 0 && count > 0;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Windows closed with delete-on-close go through deferred deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

} // namespace vyn::test
