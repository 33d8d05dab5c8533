// opened_camera.h - the first camera of a camera library, opened for a tool dialog's test,
// with raw access to its service registers for setting up and checking the camera's side.
#ifndef VYN_TESTS_OPENED_CAMERA_H
#define VYN_TESTS_OPENED_CAMERA_H

#include "connection/device_list.h"
#include "connection/feature_access.h"
#include "connection/tarsel_library.h"
#include "gui_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vyn::test {

class OpenedCamera {
public:
    explicit OpenedCamera(TarselApi& api) : api_(api), access_(api) {
        const std::string name = deviceName(api, 0);
        if (!name.empty() && api.deviceOpen(&device, nullptr, nullptr, name.c_str()) != 0)
            device = nullptr;
    }
    ~OpenedCamera() {
        if (device) api_.deviceClose(device);
    }
    OpenedCamera(const OpenedCamera&) = delete;
    OpenedCamera& operator=(const OpenedCamera&) = delete;

    const FeatureAccess& access() const { return access_; }
    HwFeature* feature(const char* name) const { return access_.find(device, name); }

    // The whole register; empty when it cannot be read.
    std::vector<uint8_t> read(const char* name) const {
        std::vector<uint8_t> bytes;
        if (HwFeature* f = feature(name)) access_.readBytes(f, &bytes);
        return bytes;
    }
    int write(const char* name, const std::vector<uint8_t>& bytes) const {
        HwFeature* f = feature(name);
        return f ? access_.writeBytes(f, bytes.data(), bytes.size()) : GC_ERR_NOT_AVAILABLE;
    }

    HwDevice* device = nullptr;

private:
    TarselApi& api_;
    FeatureAccess access_;
};

// The fixture of the tool tests: the real library and its first camera, opened. A derived
// SetUp calls this one first and returns when it skipped or failed.
class OnFirstCamera : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        if (!offersCamera(library)) GTEST_SKIP() << kNoCamera;
        camera = std::make_unique<OpenedCamera>(library);
        ASSERT_NE(camera->device, nullptr);
    }
    bool ready() const { return !IsSkipped() && !HasFatalFailure(); }

    TarselLibrary library;
    std::unique_ptr<OpenedCamera> camera;
};

// Keeps a picture of a dialog as the tests left it, for looking at by hand.
inline bool saveWidgetPicture(QWidget& widget, const QString& path) {
    return widget.grab().toImage().save(path);
}

} // namespace vyn::test

#endif
