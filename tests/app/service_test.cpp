// The service tools' shared access to the camera, on the real library with the simulated USB3
// camera (the test's environment asks for it); without a camera every test skips.
#include "common/ui_seams.h"
#include "connection/dlg_splash.h"
#include "connection/tarsel_library.h"
#include "factory/write_and_wait.h"
#include "features/properties_wnd.h"
#include "gui_support.h"
#include "opened_camera.h"
#include "shell/main_frame.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace vyn {
namespace {

using namespace std::chrono_literals;

using ServiceAccess = test::OnFirstCamera;

TEST_F(ServiceAccess, RegistersReadAndWriteAsRawBytes) {
    const FeatureAccess& access = camera->access();
    HwFeature* lut = camera->feature("LUTReg");
    ASSERT_NE(lut, nullptr);
    size_t length = 0;
    ASSERT_EQ(access.registerLength(lut, &length), 0);
    // 4096 entries of four bytes each, the layout the lookup table test below reads back.
    EXPECT_EQ(length, 16384u);

    // A buffer of 100 bytes cannot hold 16384, and the read must return an error rather than the
    // part that fits.
    std::vector<uint8_t> small(100);
    EXPECT_EQ(access.readBytes(lut, small.data(), small.size()), GC_ERR_BUFFER_TOO_SMALL);

    // A shorter write replaces the first bytes only.
    const std::vector<uint8_t> head = {9, 0, 0, 0, 8, 0, 0, 0};
    ASSERT_EQ(access.writeBytes(lut, head.data(), head.size()), 0);
    std::vector<uint8_t> table;
    // This overload sizes the vector to the whole register, so the caller need not ask for the
    // length first.
    ASSERT_EQ(access.readBytes(lut, &table), 0);
    ASSERT_EQ(table.size(), 16384u);
    EXPECT_EQ(std::vector<uint8_t>(table.begin(), table.begin() + 8), head);
    // Byte 8 is where entry 2 begins, at four bytes an entry. The eight bytes written cover
    // entries 0 and 1, so entry 2 must still hold 2.
    EXPECT_EQ(table[8], 2) << "entry 2 keeps its identity value";

    EXPECT_EQ(camera->feature("NoSuchReg"), nullptr);
}

TEST_F(ServiceAccess, BigEndianValuesAndTheWaitForTheCamera) {
    const FeatureAccess& access = camera->access();
    HwFeature* state = camera->feature("FFCStateReg");
    ASSERT_NE(state, nullptr);
    // Read back as raw bytes, the value 1 must have its lowest byte last: 0, 0, 0, 1.
    ASSERT_EQ(access.writeBigEndian32(state, 1), 0);
    EXPECT_EQ(camera->read("FFCStateReg"), (std::vector<uint8_t>{0, 0, 0, 1}));

    // The simulated camera works on a command for three seconds.
    std::vector<int32_t> seen;
    // The limit of 300 ms is far below the three seconds the camera works, so this wait must give
    // up; the 10 s of the second policy leave ample room.
    const WaitPolicy brief{50ms, 300ms};
    EXPECT_EQ(writeAndWait(access, camera->device, brief), WaitResult::TimedOut);
    const WaitPolicy patient{100ms, 10s};
    // Collects every status reported during the wait. The last one must have reached 100, and the
    // register read below confirms it independently of the callback.
    EXPECT_EQ(writeAndWait(access, camera->device, patient,
                           [&](int32_t status) { seen.push_back(status); }),
              WaitResult::Done);
    ASSERT_FALSE(seen.empty());
    EXPECT_GE(seen.back(), 100);
    uint32_t status = 0;
    ASSERT_EQ(access.readBigEndian32(camera->feature("DevStatusReg"), &status), 0);
    EXPECT_EQ(status, 100u);
}

// Each tool opened from Vyn's menus on the open camera, driven through its own widgets.
class ToolsFromTheMenus : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        if (!test::offersCamera(library)) GTEST_SKIP() << test::kNoCamera;
        // Enumeration runs once per process, so without this reset a test that comes after another
        // one would start with no devices listed.
        DlgSplash::resetEnumerateOnce();
        frame = std::make_unique<CMainFrame>(library, 0);
        frame->newDocument();
        frame->show();
        ASSERT_NE(frame->featurePane()->device(), nullptr);
    }
    // Runs even when SetUp skipped, in which case the frame is still null and the reset does
    // nothing. The two handlers outlive a test and may refer to its locals, so they are cleared
    // here as well.
    void TearDown() override {
        ui::setModalHook({});
        ui::setOpenFileHandler({});
        frame.reset();
    }

    // Triggers `command`; `drive` runs once the dialog's loop has started and ends it.
    QString runTool(CommandId command, const std::function<void(QDialog&)>& drive) {
        QString title;
        // Triggering the action blocks until the dialog ends, so the hook may hold references to
        // locals. It is removed right after the trigger, before those locals go away.
        ui::setModalHook([&](QDialog& dialog) {
            title = dialog.windowTitle();
            // A zero timer set before the dialog's loop starts fires inside that loop. The call to
            // done follows the drive even when an assertion made it return early, so a failed
            // check cannot leave the dialog blocking the run.
            QTimer::singleShot(0, &dialog, [&dialog, &drive] {
                drive(dialog);
                dialog.done(QDialog::Accepted);
            });
        });
        frame->action(command)->trigger();
        ui::setModalHook({});
        return title;
    }
    // Reads through an access object of its own, so the result is what the camera holds and not
    // what a dialog shows. An unknown name gives an empty vector, which fails the callers' checks.
    std::vector<uint8_t> cameraRegister(const char* name) {
        std::vector<uint8_t> bytes;
        FeatureAccess access(library);
        if (HwFeature* f = access.find(frame->featurePane()->device(), name))
            access.readBytes(f, &bytes);
        return bytes;
    }
    static void click(QDialog& dialog, const char* button) {
        auto* b = dialog.findChild<QPushButton*>(button);
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // A missing label reads as empty text, so a wait for a certain text runs into its time limit
    // instead of crashing.
    static QString text(QDialog& dialog, const char* label) {
        auto* l = dialog.findChild<QLabel*>(label);
        return l ? l->text() : QString();
    }

    // Declared before the frame, so it is destroyed after the frame that uses it.
    TarselLibrary library;
    test::MessageRecorder recorder;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(ToolsFromTheMenus, LookupTableSendsAGammaTable) {
    const QString title = runTool(CommandId::LookupTable, [](QDialog& dialog) {
        auto* gamma = dialog.findChild<QLineEdit*>("lutGamma");
        ASSERT_NE(gamma, nullptr);
        gamma->setText("2.0");
        click(dialog, "lutApply");
        click(dialog, "lutDownload");
    });
    EXPECT_EQ(title, "LUT");
    const std::vector<uint8_t> table = cameraRegister("LUTReg");
    ASSERT_EQ(table.size(), 16384u);
    // Puts the value together from the two low bytes of a four-byte entry, low byte first. For
    // gamma 2.0 the expected values are i * i / 4096 without the fraction: 2048 gives 1024, and
    // 4095 gives 4094.
    const auto entry = [&](size_t i) { return table[4 * i] | (table[4 * i + 1] << 8); };
    EXPECT_EQ(entry(2048), 1024);
    EXPECT_EQ(entry(4095), 4094);
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(ToolsFromTheMenus, FlatFieldStartShowsItsProgressToTheEnd) {
    QString finished;
    const QString title = runTool(CommandId::FlatFieldCorrection, [&](QDialog& dialog) {
        click(dialog, "start");
        // The wait keeps the dialog's events running while the camera works. The text is copied
        // here because the dialog is finished once runTool returns.
        test::waitFor([&] { return text(dialog, "progressText") == "Finish!"; }, 10s);
        finished = text(dialog, "progressText");
    });
    EXPECT_EQ(title, "Flat Field Correction");
    EXPECT_EQ(finished, "Finish!");
    EXPECT_EQ(cameraRegister("FFCStateReg"), (std::vector<uint8_t>{0, 0, 0, 1}));
}

TEST_F(ToolsFromTheMenus, UpgradeSendsTheFirmwareWithItsHeader) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString image = folder.filePath("camera.bin");
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromHex("01020304"));
    file.close();
    // Stands in for the file dialog. The image file is written and closed before this point, so
    // its four bytes are on disk when the tool opens it.
    ui::setOpenFileHandler([&](const ui::OpenFileRequest&) { return QStringList{image}; });

    QString finished;
    runTool(CommandId::Upgrade, [&](QDialog& dialog) {
        auto* oldAcknowledge = dialog.findChild<QCheckBox*>("oldAcknowledge");
        ASSERT_NE(oldAcknowledge, nullptr);
        oldAcknowledge->setChecked(true);
        click(dialog, "firmwareWrite");
        const QString done = "Finish! Please close software and power off the device!";
        test::waitFor([&] { return text(dialog, "progressText") == done; }, 20s);
        finished = text(dialog, "progressText");
        // The dialog closes only once the worker has ended.
        test::waitFor([&] { return dialog.findChild<QPushButton*>("closeDialog")->isEnabled(); });
    });
    EXPECT_EQ(finished, "Finish! Please close software and power off the device!");
    const std::vector<uint8_t> sent = cameraRegister("FirmwareReg");
    // Six header bytes and the four bytes of the image. The check comes first because the next
    // line reads ten bytes from the start.
    ASSERT_GE(sent.size(), 10u);
    EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + 10),
              (std::vector<uint8_t>{0x04, 0, 0, 0, 0xF9, 0xFB, 1, 2, 3, 4}));
}

} // namespace
} // namespace vyn
