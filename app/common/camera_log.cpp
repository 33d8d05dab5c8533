#include "common/camera_log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace vyn {

CameraLog& CameraLog::instance() {
    static CameraLog* log = []() {
        auto* created = new CameraLog();
        // Lives as long as the program; it has no parent, so it follows the application's
        // thread, on which its receivers are.
        if (QCoreApplication* app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return *log;
}

void CameraLog::post(const QString& text) {
    CameraLog& log = instance();
    if (QThread::currentThread() == log.thread()) {
        emit log.event(text);
        return;
    }
    QMetaObject::invokeMethod(
        &log, [text]() { emit instance().event(text); }, Qt::QueuedConnection);
}

} // namespace vyn
