// A device for stream tests: features in a small map, a record of writes and executes, and the
// entry-point table of a real test plug-in loaded with dlopen.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/device/hwdevice.h"
#include "core/base/hwdescriptor.h"
#include "hwproducer.h"
#include "tarsel.h"

namespace streamtest {

// A producer file opened for the life of the object, with its entry-point table.
class Producer {
public:
    explicit Producer(const std::string& path) {
        module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module_) return;
        void** slots = reinterpret_cast<void**>(&calls_);
        for (int i = 0; i < 15; ++i)
            slots[i] = dlsym(module_, kHwEntryPointNames[i]);
        callLog_ = reinterpret_cast<size_t (*)(char*, size_t)>(dlsym(module_, "TestcamCallLog"));
        resetLog_ = reinterpret_cast<void (*)()>(dlsym(module_, "TestcamResetLog"));
    }
    ~Producer() {
        if (module_) dlclose(module_);
    }
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    bool loaded() const { return module_ != nullptr; }
    jx_calls* calls() { return &calls_; }

    // The plug-in's record of lifecycle calls, one a line.
    std::string log() const {
        if (!callLog_) return {};
        std::string text(callLog_(nullptr, 0) + 1, '\0');
        text.resize(callLog_(text.data(), text.size()));
        return text;
    }
    void resetLog() const {
        if (resetLog_) resetLog_();
    }

private:
    void* module_ = nullptr;
    jx_calls calls_{};
    size_t (*callLog_)(char*, size_t) = nullptr;
    void (*resetLog_)() = nullptr;
};

// Camera features the stream uses, with a record of what the stream did to them.
class FakeDevice : public HwDevice {
public:
    FakeDevice(jx_calls* calls, int portClass, int index = 0) {
        entry_.calls = calls;
        entry_.portClass = portClass;
        entry_.index = index;
        entry_.name = "fake";
        features_ = {{"Width", 64},
                     {"Height", 16},
                     {"PixelFormat", 0x01080001},
                     {"PayloadSize", 64 * 16},
                     {"TLParamsLocked", 0}};
        commands_ = {"AcquisitionStart", "AcquisitionStop"};
    }

    int Open() override { return 0; }
    tarsel::HwDescriptor& Descriptor() override { return entry_; }
    void* DeviceHandle() override { return &deviceToken_; }
    void* ControlHandle() override { return &controlToken_; }
    void ConfigFileName(char (&name)[256]) override {
        if (!configFile.empty()) std::strncpy(name, configFile.c_str(), 255);
    }

    bool HasFeature(const char* name) override {
        std::lock_guard<std::mutex> guard(mutex_);
        return features_.count(name) || commands_.count(name);
    }
    int ReadFeatureInteger(const char* name, int64_t* value) override {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = features_.find(name);
        if (it == features_.end()) return GC_ERR_NOT_IMPLEMENTED;
        *value = it->second;
        return 0;
    }
    int WriteFeatureInteger(const char* name, int64_t value) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!features_.count(name)) return GC_ERR_NOT_IMPLEMENTED;
        features_[name] = value;
        events_.push_back(std::string(name) + "=" + std::to_string(value));
        return 0;
    }
    int ExecuteFeature(const char* name) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!commands_.count(name)) return GC_ERR_NOT_IMPLEMENTED;
        events_.push_back(name);
        auto it = executeStatus.find(name);
        return it == executeStatus.end() ? 0 : it->second;
    }

    int64_t feature(const std::string& name) {
        std::lock_guard<std::mutex> guard(mutex_);
        return features_.at(name);
    }
    void remove(const std::string& name) {
        std::lock_guard<std::mutex> guard(mutex_);
        features_.erase(name);
        commands_.erase(name);
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }

    std::string configFile;
    std::map<std::string, int> executeStatus;
    int deviceToken_ = 0, controlToken_ = 0;

private:
    tarsel::HwDescriptor entry_;
    std::mutex mutex_; // guards the maps and the record
    std::map<std::string, int64_t> features_;
    std::set<std::string> commands_;
    std::vector<std::string> events_;
};

// Sets an environment variable for the life of the object (tests set them before a stream
// opens, while no plug-in thread runs).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

} // namespace streamtest
