// The Camera menu's settings files on the real library with the simulated USB3 camera: the
// real menu actions, the file dialogs answered through the ui seams, the grid and the report.
#include "common/camera_log.h"
#include "common/settings.h"
#include "common/ui_seams.h"
#include "connection/dlg_splash.h"
#include "connection/feature_access.h"
#include "connection/tarsel_library.h"
#include "features/properties_wnd.h"
#include "gui_support.h"
#include "opened_camera.h"
#include "shell/main_frame.h"
#include "tools/camera_settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

namespace vyn {
namespace {

class CameraSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        if (!test::offersCamera(library)) GTEST_SKIP() << test::kNoCamera;
        DlgSplash::resetEnumerateOnce();
        frame = std::make_unique<CMainFrame>(library, 0);
        frame->show();
        ASSERT_NE(frame->featurePane()->device(), nullptr);
        folder = QDir(test::scratchFolder()).filePath("settings");
        QDir().mkpath(folder);
        connection = QObject::connect(&CameraLog::instance(), &CameraLog::event,
                                      [this](const QString& text) { events << text; });
        ui::setSaveFileHandler([this](const ui::SaveFileRequest& r) {
            EXPECT_EQ(r.filter, kCameraSettingsFilter);
            return answer;
        });
        ui::setOpenFileHandler([this](const ui::OpenFileRequest& r) {
            EXPECT_EQ(r.filter, kCameraSettingsFilter);
            return answer.isEmpty() ? QStringList() : QStringList{answer};
        });
        // The report dialog: its lines are kept, its picture too, then it is closed.
        ui::setModalHook([this](QDialog& dialog) {
            QTimer::singleShot(0, &dialog, [this, &dialog] {
                if (auto* list = dialog.findChild<QListWidget*>("reportList"))
                    for (int i = 0; i < list->count(); ++i)
                        reported << list->item(i)->text();
                test::saveWidgetPicture(dialog, VYN_PICTURE_PATH);
                dialog.accept();
            });
        });
    }
    void TearDown() override {
        ui::setModalHook({});
        ui::setSaveFileHandler({});
        ui::setOpenFileHandler({});
        QObject::disconnect(connection);
        frame.reset();
    }

    HwFeature* feature(const char* name) const {
        return access.find(frame->featurePane()->device(), name);
    }
    // Changes the camera behind the menu's back, and lets the grid catch up.
    void cameraSets(const char* name, int64_t value) {
        ASSERT_EQ(access.writeInt64(feature(name), value), 0) << name;
        frame->featurePane()->applyFeatureNotify(TARSEL_EVENT_REREAD, name);
    }
    int gridValue(const char* name) const {
        GridProperty* row = frame->featurePane()->propertyFor(feature(name));
        return row ? row->value().toInt() : -1;
    }
    // Opens the Camera menu (which enables its entries) and picks `id` there.
    void choose(CommandId id) {
        auto* menu = frame->menuBar()->findChild<QMenu*>("menuCamera");
        ASSERT_NE(menu, nullptr);
        emit menu->aboutToShow();
        QAction* entry = frame->action(id);
        ASSERT_TRUE(menu->actions().contains(entry));
        ASSERT_TRUE(entry->isEnabled());
        entry->trigger();
    }
    void writeFile(const QString& path, const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    TarselLibrary library;
    FeatureAccess access{library};
    test::MessageRecorder recorder;
    std::unique_ptr<CMainFrame> frame;
    QString folder;
    QString answer; // the file the dialogs choose
    QStringList events, reported;
    QMetaObject::Connection connection;
};

TEST_F(CameraSettingsTest, SavedSettingsComeBackIntoTheCameraAndTheGrid) {
    cameraSets("OffsetX", 0);
    cameraSets("Width", 1024);
    answer = QDir(folder).filePath("camera.tcs");
    choose(CommandId::SaveCameraSettings);
    QFile saved(answer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("\nWidth\t1024\n"));
    EXPECT_EQ(settingsStore().value(kCameraSettingsFolderKey).toString(), folder);

    cameraSets("Width", 640);
    ASSERT_EQ(gridValue("Width"), 640);
    choose(CommandId::LoadCameraSettings);
    EXPECT_EQ(access.int64(feature("Width"), TARSEL_PROP_VALUE), 1024);
    EXPECT_TRUE(test::waitFor([&] { return gridValue("Width") == 1024; }));
    EXPECT_TRUE(reported.isEmpty()) << reported.join('\n').toStdString();
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_TRUE(events.filter("Loaded camera settings from").size() == 1)
        << events.join('\n').toStdString();
}

TEST_F(CameraSettingsTest, ReportListsWhatTheCameraRefusedOrChanged) {
    cameraSets("Gain", 0);
    answer = QDir(folder).filePath("edited.tcs");
    writeFile(answer, "# Tarsel camera settings 1\nWidth\t99999\nGain\t3\nHeight\t1001\n"
                      "NoSuchFeature\t1\n");
    choose(CommandId::LoadCameraSettings);
    ASSERT_EQ(reported.size(), 3) << reported.join('\n').toStdString();
    EXPECT_TRUE(reported.filter("Height: wanted 1001, camera has 1000").size() == 1);
    EXPECT_TRUE(reported.filter("NoSuchFeature: not a feature of this camera").size() == 1);
    const QRegularExpression refused("^Width: refused \\(.+\\): wanted 99999, now \\d+$");
    EXPECT_EQ(reported.filter(refused).size(), 1) << reported.join('\n').toStdString();
    for (const QString& line : reported)
        EXPECT_TRUE(events.contains(line)) << line.toStdString();
    EXPECT_TRUE(test::waitFor([&] { return gridValue("Gain") == 3; }));
    EXPECT_TRUE(QFile::exists(VYN_PICTURE_PATH));
}

TEST_F(CameraSettingsTest, FailuresAreToldWithTheirReason) {
    writeFile(QDir(folder).filePath("notes.txt"), "Width\t640\n");
    const struct {
        CommandId command;
        QString file;
        const char* reason;
    } cases[] = {
        {CommandId::SaveCameraSettings, QDir(folder).filePath("no/such/folder.tcs"),
         "cannot be written"},
        {CommandId::LoadCameraSettings, QDir(folder).filePath("notes.txt"),
         "not a camera settings file"},
        {CommandId::LoadCameraSettings, QDir(folder).filePath("missing.tcs"), "cannot be read"},
    };
    for (const auto& c : cases) {
        recorder.messages.clear();
        answer = c.file;
        choose(c.command);
        ASSERT_EQ(recorder.messages.size(), 1u) << c.reason;
        EXPECT_TRUE(recorder.messages[0].text.contains(c.reason))
            << recorder.messages[0].text.toStdString();
        EXPECT_EQ(recorder.messages[0].caption, "Error");
    }
    EXPECT_TRUE(reported.isEmpty());
}

} // namespace
} // namespace vyn
