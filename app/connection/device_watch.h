// device_watch.h - watches, once a second and off the GUI thread, whether a camera that went
// away answers again, so that the program can offer to reconnect it.
#ifndef VYN_CONNECTION_DEVICE_WATCH_H
#define VYN_CONNECTION_DEVICE_WATCH_H

#include <QObject>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vyn {

class TarselApi;

class DeviceWatch : public QObject {
    Q_OBJECT
public:
    // Starts asking the library about device `name` at once, then every `periodMs`.
    DeviceWatch(TarselApi& api, std::string name, int periodMs = 1000, QObject* parent = nullptr);
    // Ends the thread; waits at most for the one question in progress.
    ~DeviceWatch() override;
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    const std::string& name() const { return name_; }
    // The last answer, as delivered on the GUI thread.
    bool present() const { return present_; }

signals:
    // The device began or stopped answering; on the thread that made this object.
    void presenceChanged(bool present);

private:
    void run();

    TarselApi& api_;
    const std::string name_;
    const int periodMs_;
    bool present_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false; // guarded by mutex_
    std::thread thread_;
};

} // namespace vyn

#endif
