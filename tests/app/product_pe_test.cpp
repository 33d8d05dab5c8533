// The factory panel's photoelectric group through its real widgets: arming the live run (on
// the in-memory library and on the simulated USB3 camera of the real library, which the
// test's environment asks for; those cases skip without a camera) and the statistics of a
// stored point.
#include "factory/dlg_product.h"
#include "factory/pe_statistics.h"
#include "fake_tarsel.h"
#include "gui_support.h"
#include "opened_camera.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vyn {
namespace {

// Keeps what the panel hands over instead of running it.
class RecordingEngine final : public RunEngine {
public:
    // Nothing runs and no result is reported, so the panel stays in the state that arming left it
    // in and the tests can inspect it.
    void arm(RunPlan plan) override { plans.push_back(std::move(plan)); }
    void cancel() override {}
    void setReceiver(Receiver receiver) override { receiver_ = std::move(receiver); }

    std::vector<RunPlan> plans;

private:
    Receiver receiver_;
};

// Replaces the text through key events, as a user would. A failed ASSERT in this helper returns
// from the helper alone; the calling test goes on.
void type(QLineEdit* edit, const QString& text) {
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void click(QAbstractButton* control) {
    ASSERT_NE(control, nullptr);
    QTest::mouseClick(control, Qt::LeftButton);
}

// Check boxes answer a click on their box or caption only; the space key toggles wherever.
void toggle(QAbstractButton* box) {
    ASSERT_NE(box, nullptr);
    const bool before = box->isChecked();
    QTest::keyClick(box, Qt::Key_Space);
    // Proves that the key reached the box; without this a disabled or hidden box would leave the
    // test running with the wrong setting.
    ASSERT_NE(box->isChecked(), before);
}

std::string local(const QString& path) {
    return path.toLocal8Bit().toStdString();
}

// The panel on a camera library, with its start-up reads done.
struct Panel {
    // The order matters: the base folder is set before the event loop runs, because the queued
    // start-up reads create a folder in it. The engine must also be in place before a test clicks
    // the start button.
    Panel(TarselApi& api, HwDevice* device) {
        panel = std::make_unique<DlgProduct>(api, [device] { return device; });
        // The first serial-number read makes its device folder in the base folder.
        panel->edit(1075)->setText(base.path());
        panel->setEngine(&engine);
        panel->resize(720, 820);
        panel->QWidget::show();
        // Lets the queued start-up reads run now, so they cannot change fields that a test types
        // into later.
        QCoreApplication::processEvents();
    }
    // The panel holds a pointer to `engine`, so it has to go first, while the engine and the base
    // folder still exist.
    ~Panel() { panel.reset(); }

    // Lets a test write `panel->edit(...)` for the dialog and `panel.engine` for this helper's own
    // members.
    DlgProduct* operator->() { return panel.get(); }

    QTemporaryDir base;
    RecordingEngine engine;
    std::unique_ptr<DlgProduct> panel;
};

class ProductPeFake : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        fake.devices = {"FakeCam #1"};
        fake.add(test::integerFeature("Width", 64));
        fake.add(test::integerFeature("Height", 32));
        ASSERT_EQ(fake.deviceOpen(&device, nullptr, nullptr, "FakeCam #1"), 0);
        ASSERT_TRUE(scratch.isValid());
        // The trailing slash is part of the value: file names are appended to it directly, as in
        // deviceFolder + "PEDark.txt".
        deviceFolder = local(scratch.path()) + "/SN7/";
        std::filesystem::create_directories(deviceFolder);
    }

    test::FakeTarsel fake;
    HwDevice* device = nullptr;
    QTemporaryDir scratch;
    std::string deviceFolder;
};

// Arming builds two axes: the images of a point, which run fastest, and the exposure. With minimum
// 10, step 300 and 3 points the exposures are 10, 310 and 610. A feature that is missing, or
// neither integer nor float, leaves the image axis alone, and the run is still armed.
TEST_F(ProductPeFake, ArmingSweepsTheExposureFromItsMinimum) {
    struct Case {
        const char* name;
        int type; // of "ExposureTime"; 0: no such feature
        double minimum;
        std::vector<int64_t> exposures; // the axis at the first image of each point
    };
    const Case cases[] = {
        {"integer", TARSEL_INTERFACE_INTEGER, 10, {10, 310, 610}},
        {"float", TARSEL_INTERFACE_FLOAT, 12.7, {12, 312, 612}},
        {"command", TARSEL_INTERFACE_COMMAND, 0, {}},
        {"missing", 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new library for each case keeps the exposure feature and its recorded writes from
        // carrying over to the next case.
        test::FakeTarsel lib;
        lib.devices = {"FakeCam #1"};
        lib.add(test::integerFeature("Width", 64));
        lib.add(test::integerFeature("Height", 32));
        if (c.type != 0) {
            test::FakeFeature exposure = test::integerFeature("ExposureTime", 500);
            exposure.type = c.type;
            // The integer fields take the truncated minimum and the real fields below the exact
            // one, so 12.7 gives 12 here and stays 12.7 in realMin.
            exposure.minimum = static_cast<int64_t>(c.minimum);
            exposure.maximum = 1000000;
            exposure.real = 500;
            exposure.realMin = c.minimum;
            exposure.realMax = 1000000;
            lib.add(exposure);
        }
        HwDevice* opened = nullptr;
        ASSERT_EQ(lib.deviceOpen(&opened, nullptr, nullptr, "FakeCam #1"), 0);
        Panel panel(lib, opened);
        // Set directly in the state, so the result file's path does not depend on a serial number
        // read from the camera.
        panel->state().deviceFolder = deviceFolder;
        // Edit 1076 holds the exposure step, 1078 the number of points and 1080 the images per
        // point.
        type(panel->edit(1076), "300");
        type(panel->edit(1078), "3");
        type(panel->edit(1080), "4");
        click(panel->button(1045));

        ASSERT_EQ(panel.engine.plans.size(), 1u);
        const RunPlan& plan = panel.engine.plans[0];
        EXPECT_EQ(plan.mode, RunMode::Photoelectric);
        EXPECT_EQ(plan.device, opened);
        EXPECT_EQ(plan.imagesPerPoint, 4);
        // A "line" is a whole frame in this mode: 64 * 32 pixels at one byte each, as the library
        // has no "PixelFormat" and the depth is then 8.
        EXPECT_EQ(plan.lineBytes, 64 * 32);
        EXPECT_EQ(plan.bytesPerPixel, 1);
        EXPECT_EQ(plan.resultFile, deviceFolder + "PEDark.txt");
        EXPECT_EQ(plan.exposureType, c.exposures.empty() ? 0 : c.type);
        EXPECT_EQ(panel->state().runMode, RunMode::Photoelectric);
        EXPECT_FALSE(panel->button(1045)->isEnabled());
        // The buffer holds the images of one point, 4 frames of 2048 bytes, and not those of the
        // whole sweep.
        EXPECT_EQ(panel->state().statisticsBuffer->size(), 4u * 64 * 32);

        const jxPeriod& sweep = plan.sweep;
        ASSERT_EQ(sweep.axes().size(), c.exposures.empty() ? 1u : 2u);
        EXPECT_EQ(sweep.valuesOf(0), 4);
        // The image axis has no feature name: it counts repeated images and sets nothing on the
        // camera.
        EXPECT_EQ(sweep.axes()[0].feature, "");
        // The remaining checks read the second axis, which does not exist without a usable
        // exposure feature.
        if (c.exposures.empty()) continue;
        EXPECT_EQ(sweep.total(), 12);
        EXPECT_EQ(sweep.axes()[1].feature, "ExposureTime");
        std::vector<int64_t> exposures;
        // The image axis runs through 4 values before the exposure moves, so point n begins at
        // step n * 4: steps 0, 4 and 8.
        for (int64_t point = 0; point < sweep.valuesOf(1); ++point)
            exposures.push_back(sweep.valueAt(1, point * 4));
        EXPECT_EQ(exposures, c.exposures);
        const test::FakeFeature* written = lib.find("ExposureTime");
        // Arming itself writes the first exposure, through the accessor that fits the feature's
        // type. A float camera gets the exact 12.7 although the axis, which holds integers, starts
        // at 12.
        if (c.type == TARSEL_INTERFACE_INTEGER) {
            EXPECT_EQ(written->written, (std::vector<int64_t>{10}));
        } else {
            EXPECT_EQ(written->writtenReal, (std::vector<double>{12.7}));
        }
    }
}

// A failed arming must leave the panel ready for another try: one message that names the path, no
// plan handed over, the mode idle and the start button enabled.
TEST_F(ProductPeFake, ArmingStopsWhenItsFilesCannotBeMade) {
    // A plain file where the device folder should be: neither PE/ nor the result file can be
    // made inside it.
    const std::string blocked = local(scratch.path()) + "/blocked";
    // The temporary QFile closes at the end of the statement, leaving an empty plain file under
    // that name.
    ASSERT_TRUE(QFile(QString::fromStdString(blocked)).open(QIODevice::WriteOnly));
    struct Case {
        const char* name;
        std::string folder;
        bool saveImages;
        std::string named; // in the message
    };
    const Case cases[] = {
        {"missing folder", local(scratch.path()) + "/missing/", false, "PEDark.txt"},
        {"result file", blocked + "/", false, "blocked/PEDark.txt"},
        {"image folder", blocked + "/", true, "blocked/PE/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MessageRecorder recorder;
        Panel panel(fake, device);
        panel->state().deviceFolder = c.folder;
        // With image saving on, the PE/ folder is made before the result file. That is why the
        // third case names blocked/PE/ and the second, on the same folder, names PEDark.txt.
        if (c.saveImages) toggle(panel->button(1068));
        click(panel->button(1045));

        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_TRUE(recorder.messages[0].text.contains(QString::fromStdString(c.named)))
            << recorder.messages[0].text.toStdString();
        EXPECT_EQ(recorder.messages[0].caption, "错误");
        EXPECT_TRUE(panel.engine.plans.empty());
        EXPECT_EQ(panel->state().runMode, RunMode::Idle);
        EXPECT_TRUE(panel->button(1045)->isEnabled());
    }
}

// Writes the dark series 000..003 of 4 x 2 images filled with base + n * 10 into `folder`.
void writeDarkPoint(const std::string& folder, int base, int images = 4) {
    std::filesystem::create_directories(folder);
    for (int n = 0; n < images; ++n) {
        // cv::Mat takes rows before columns. Each image has one uniform value, so each pixel has
        // the same mean and variance over the series.
        const cv::Mat image(4, 2, CV_16UC1, cv::Scalar(base + n * 10));
        ASSERT_TRUE(cv::imwrite(folder + peImageName(false, n), image));
    }
}

// Base 100 gives 100, 110, 120 and 130: mean 115, squared deviations 225 + 25 + 25 + 225 = 500,
// divided by 3 as a sample variance. The failing cases print nothing, write no images and show one
// message.
TEST_F(ProductPeFake, StoredPointPrintsItsLineOrSaysWhatIsWrong) {
    struct Case {
        const char* name;
        QString serial;
        std::function<void(const std::string& base)> layout;
        std::string printed; // on standard output
        QString message;     // part of the message text; empty for none
        bool writesImages;   // mean.tif and eta.tif in the current folder
    };
    // Variance of 4 images 10 apart: 500 / 3.
    const Case cases[] = {
        {"device folder", "SN7", [](const std::string& b) { writeDarkPoint(b + "/SN7/", 100); },
         "\n1, 115.000, 166.6667, 0.0000. Noise=166.6667 counts=0\n", "", true},
        {"run's folder first", "SN7",
         [](const std::string& b) {
             writeDarkPoint(b + "/SN7/", 100);
             // Both folders hold a complete series, so the mean tells which one was read: 2015 for
             // PE/, 115 for the device folder.
             writeDarkPoint(b + "/SN7/PE/", 2000);
         },
         "\n1, 2015.000, 166.6667, 0.0000. Noise=166.6667 counts=0\n", "", true},
        {"missing image", "SN7", [](const std::string& b) { writeDarkPoint(b + "/SN7/", 100, 3); },
         "", "SN7/d003.tif", false},
        {"serial with a path", "../SN7",
         [](const std::string& b) { writeDarkPoint(b + "/SN7/", 100); }, "", "../SN7", false},
        {"read-only base folder", "SN7",
         [](const std::string& b) {
             // The images are written before the write permission is taken away; afterwards the
             // base folder could not receive the SN7 folder.
             writeDarkPoint(b + "/SN7/", 100);
             std::filesystem::permissions(b,
                                          std::filesystem::perms::owner_write |
                                              std::filesystem::perms::group_write |
                                              std::filesystem::perms::others_write,
                                          std::filesystem::perm_options::remove);
         },
         "", "权限不够无法写入.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir base;
        QTemporaryDir current;
        const QString previous = QDir::currentPath();
        // The results go to the current folder, so each case gets an empty one of its own; files
        // left by an earlier case would otherwise satisfy the checks.
        ASSERT_TRUE(QDir::setCurrent(current.path()));
        c.layout(local(base.path()));

        test::MessageRecorder recorder;
        {
            Panel panel(fake, device);
            // Replaces the base folder that the Panel helper set with the one that holds this
            // case's images.
            type(panel->edit(1075), base.path());
            type(panel->edit(1051), c.serial);
            type(panel->edit(1080), "4");
            type(panel->edit(1106), "0");
            // Capturing begins just before the click, so output from the panel's start-up is not
            // compared.
            testing::internal::CaptureStdout();
            click(panel->button(1105));
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        }
        // Leaves the temporary folder before it is deleted at the end of the iteration; otherwise
        // the process would be left in a folder that no longer exists.
        QDir::setCurrent(previous);
        // Gives the owner write permission back, without which QTemporaryDir could not remove the
        // folder's contents.
        std::filesystem::permissions(local(base.path()), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);

        if (c.message.isEmpty()) {
            EXPECT_TRUE(recorder.messages.empty());
        } else {
            ASSERT_EQ(recorder.messages.size(), 1u);
            EXPECT_TRUE(recorder.messages[0].text.contains(c.message))
                << recorder.messages[0].text.toStdString();
            EXPECT_EQ(recorder.messages[0].caption, "ERROR");
        }
        EXPECT_EQ(QFile::exists(current.filePath("mean.tif")), c.writesImages);
        EXPECT_EQ(QFile::exists(current.filePath("eta.tif")), c.writesImages);
    }
}

// The simulated camera: a float "ExposureTime" and the frame size of its own features.
class ProductPeCamera : public test::OnFirstCamera {};

// The dialog keeps its default of 4 images per point, so 2 points make 8 steps. With the
// light-field box ticked the run uses PELight.txt and must not create PEDark.txt.
TEST_F(ProductPeCamera, ArmingMakesTheFoldersAndHandsTheEngineThePlan) {
    if (!ready()) return;
    QTemporaryDir scratch;
    const std::string deviceFolder = local(scratch.path()) + "/SN1/";
    std::filesystem::create_directories(deviceFolder);
    {
        // Leaves text from an earlier run in the result file, so the size of 0 checked below
        // proves that arming empties it.
        QFile old(QString::fromStdString(deviceFolder + "PELight.txt"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older run\n");
    }
    HwFeature* exposure = camera->feature("ExposureTime");
    ASSERT_NE(exposure, nullptr);
    ASSERT_EQ(camera->access().code(exposure, TARSEL_PROP_INTERFACE_TYPE), TARSEL_INTERFACE_FLOAT);
    // Read before arming, because arming writes this minimum to the camera as the first exposure.
    const double minimum = camera->access().real(exposure, TARSEL_PROP_MINIMUM);
    const int64_t width = camera->access().int64(camera->feature("Width"), TARSEL_PROP_VALUE);
    const int64_t height = camera->access().int64(camera->feature("Height"), TARSEL_PROP_VALUE);

    Panel panel(library, camera->device);
    panel->state().deviceFolder = deviceFolder;
    type(panel->edit(1078), "2");
    toggle(panel->button(1068)); // keep the source images
    toggle(panel->button(1082)); // light field
    click(panel->button(1045));

    EXPECT_TRUE(std::filesystem::is_directory(deviceFolder + "PE"));
    EXPECT_TRUE(std::filesystem::exists(deviceFolder + "PELight.txt"));
    EXPECT_EQ(std::filesystem::file_size(deviceFolder + "PELight.txt"), 0u);
    EXPECT_FALSE(std::filesystem::exists(deviceFolder + "PEDark.txt"));
    // The camera receives the exact minimum, while the axis further down starts at its integer
    // part.
    EXPECT_DOUBLE_EQ(camera->access().real(exposure, TARSEL_PROP_VALUE), minimum);

    ASSERT_EQ(panel.engine.plans.size(), 1u);
    const RunPlan& plan = panel.engine.plans[0];
    EXPECT_EQ(plan.mode, RunMode::Photoelectric);
    EXPECT_EQ(plan.device, camera->device);
    EXPECT_TRUE(plan.lightField);
    EXPECT_TRUE(plan.saveImages);
    EXPECT_EQ(plan.peFolder, deviceFolder + "PE/");
    EXPECT_EQ(plan.resultFile, deviceFolder + "PELight.txt");
    EXPECT_EQ(plan.exposureType, TARSEL_INTERFACE_FLOAT);
    EXPECT_EQ(plan.lineBytes, width * height * plan.bytesPerPixel);
    // The simulated camera's pixel format is not fixed by the test, so the expected size follows
    // the depth that the panel reads.
    EXPECT_EQ(plan.bytesPerPixel, panel->pixelDepth() == 8 ? 1 : 2);
    ASSERT_EQ(plan.sweep.axes().size(), 2u);
    EXPECT_EQ(plan.sweep.axes()[1].feature, "ExposureTime");
    EXPECT_EQ(plan.sweep.axes()[1].start, static_cast<int64_t>(minimum));
    EXPECT_EQ(plan.sweep.total(), 4 * 2);
    EXPECT_FALSE(panel->button(1045)->isEnabled());

#ifdef VYN_PICTURE_PATH
    EXPECT_TRUE(test::saveWidgetPicture(*panel.panel, VYN_PICTURE_PATH));
#endif
}

} // namespace
} // namespace vyn
