// camera_log.h - the program's log of camera events (a device opened, a write the camera
// refused, frames lost). The main window shows each event in the status bar and appends it to
// the "Output" pane's "Camera" list; panes and tools only post.
#ifndef VYN_COMMON_CAMERA_LOG_H
#define VYN_COMMON_CAMERA_LOG_H

#include <QObject>
#include <QString>

namespace vyn {

class CameraLog : public QObject {
    Q_OBJECT
public:
    // The one log of the program; lives on the GUI thread.
    static CameraLog& instance();

    // Records one event. Callable from any thread: events from other threads arrive on the GUI
    // thread in the order they were posted.
    static void post(const QString& text);

signals:
    void event(const QString& text);

private:
    CameraLog() = default;
};

} // namespace vyn

#endif
