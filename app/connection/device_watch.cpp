#include "connection/device_watch.h"

#include "connection/tarsel_api.h"

#include <chrono>
#include <utility>

namespace vyn {

DeviceWatch::DeviceWatch(TarselApi& api, std::string name, int periodMs, QObject* parent)
    : QObject(parent), api_(api), name_(std::move(name)), periodMs_(periodMs) {
    thread_ = std::thread([this] { run(); });
}

DeviceWatch::~DeviceWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DeviceWatch::run() {
    bool last = false;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        // The question may take a while (a camera on the network that does not answer): it is
        // asked without the lock, so that the destructor's stop request is taken at once.
        const bool now = api_.devicePresent(name_.c_str()) == 0;
        if (now != last) {
            last = now;
            // Delivered on this object's thread; dropped if the object has gone by then.
            QMetaObject::invokeMethod(
                this,
                [this, now]() {
                    present_ = now;
                    emit presenceChanged(now);
                },
                Qt::QueuedConnection);
        }
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(periodMs_), [this] { return stopping_; });
    }
}

} // namespace vyn
