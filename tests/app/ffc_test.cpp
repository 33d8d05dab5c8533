// "Flat Field Correction" on the real library with the simulated USB3 camera (the test's
// environment asks for it); the camera tests skip without a camera.
#include "connection/tarsel_library.h"
#include "factory/dlg_ffc.h"
#include "forwarding_api.h"
#include "gui_support.h"
#include "opened_camera.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace vyn {
namespace {

using namespace std::chrono_literals;

// Forwards to the real library; while held, register writes wait (at most ten seconds) until
// released, so a test sees an operation that is still running.
class HeldWrites final : public test::ForwardingApi {
public:
    explicit HeldWrites(TarselApi& inner) : ForwardingApi(inner) {}

    // Call this before the click that starts an operation, or its write may already have gone
    // through.
    void hold() {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    // The flag changes under the mutex so that a writer about to sleep cannot miss it. Notifying
    // after the unlock lets the woken thread take the mutex at once.
    void release() {
        {
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // True only while a write is blocked, which proves that the dialog's worker has reached the
    // camera call and cannot finish yet.
    bool writeWaiting() {
        const std::lock_guard lock(mutex_);
        return waiting_;
    }

    int setPropertyInfo(HwFeature* feature, int property, const void* value,
                        size_t* size) override {
        {
            std::unique_lock lock(mutex_);
            waiting_ = held_;
            // The result of the wait is ignored: after ten seconds the write goes on even without
            // release(), so a failed test does not block the worker for good. While nothing is
            // held, the predicate is true and the call returns at once.
            changed_.wait_for(lock, 10s, [this] { return !held_; });
            waiting_ = false;
        }
        // Runs outside the lock, so hold(), release() and writeWaiting() do not have to wait for
        // the real write.
        return ForwardingApi::setPropertyInfo(feature, property, value, size);
    }

private:
    std::mutex mutex_; // guards held_ and waiting_
    std::condition_variable changed_;
    bool held_ = false;
    bool waiting_ = false;
};

// Finds a widget by type and object name. A miss is recorded as a failure with the name, but does
// not stop the test by itself.
template <class W> W* child(const QWidget& dialog, const char* name) {
    W* widget = dialog.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}
QPushButton* button(const QWidget& dialog, const char* name) {
    return child<QPushButton>(dialog, name);
}
std::string progressText(const QWidget& dialog) {
    return child<QLabel>(dialog, "progressText")->text().toStdString();
}
int progressValue(const QWidget& dialog) {
    return child<QProgressBar>(dialog, "progress")->value();
}

// enabledButtons reports in this order, so the expected lists in the tests have to follow it.
const char* const kAllButtons[] = {"start",      "save",       "download",   "upload",
                                   "importData", "exportData", "closeDialog"};

// The buttons that are enabled, in the order of kAllButtons.
std::vector<std::string> enabledButtons(const QWidget& dialog) {
    std::vector<std::string> names;
    for (const char* name : kAllButtons)
        if (button(dialog, name)->isEnabled()) names.emplace_back(name);
    return names;
}

// Makes repeatable bytes that differ by seed. Without the shifted term the data would repeat every
// 256 bytes; with it, seed 3 gives 3 at index 0 but 2 at index 256, so a block shifted by 256
// bytes does not match.
std::vector<uint8_t> pattern(size_t size, unsigned seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 7 + seed) ^ (i >> 8));
    return bytes;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = file.readAll();
    return {data.begin(), data.end()};
}

bool writeFile(const QString& path, const std::vector<uint8_t>& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

// Answers every file question with `path` and remembers what was asked.
struct FileAnswers {
    // Both handlers capture this, so the object has to stay where it is while they are installed.
    // An empty path stands for a cancelled question.
    explicit FileAnswers(QString answer) : path(std::move(answer)) {
        ui::setOpenFileHandler([this](const ui::OpenFileRequest& request) {
            opens.push_back(request);
            return path.isEmpty() ? QStringList() : QStringList{path};
        });
        ui::setSaveFileHandler([this](const ui::SaveFileRequest& request) {
            saves.push_back(request);
            return path;
        });
    }
    // Removes the handlers before the object they point to goes away.
    ~FileAnswers() {
        ui::setOpenFileHandler({});
        ui::setSaveFileHandler({});
    }
    FileAnswers(const FileAnswers&) = delete;
    FileAnswers& operator=(const FileAnswers&) = delete;
    QString path;
    std::vector<ui::OpenFileRequest> opens;
    std::vector<ui::SaveFileRequest> saves;
};

// Clicks the button and lets the dialog's own timer run the operation to its end.
bool runToFinish(CDlgFFC& dialog, const char* name) {
    // A short period makes the finishing tick follow soon after the worker ends.
    dialog.setTimerPeriod(5ms);
    QTest::mouseClick(button(dialog, name), Qt::LeftButton);
    // Looks at the text alone. The tests call this once per dialog, so a "Finish!" from an earlier
    // run cannot satisfy it.
    return test::waitFor([&] { return progressText(dialog) == "Finish!"; }, 10s);
}

void importFile(CDlgFFC& dialog, const QString& path) {
    // Has to live through the click, since the dialog asks its file question while the click is
    // handled.
    const FileAnswers answers(path);
    QTest::mouseClick(button(dialog, "importData"), Qt::LeftButton);
}

// Returns what reached the disk, so a failed export to a new path gives an empty vector.
std::vector<uint8_t> exportToFile(CDlgFFC& dialog, const QString& path) {
    const FileAnswers answers(path);
    QTest::mouseClick(button(dialog, "exportData"), Qt::LeftButton);
    return readFile(path);
}

class FfcDialog : public test::OnFirstCamera {
protected:
    void SetUp() override {
        OnFirstCamera::SetUp();
        // Without a usable camera there is nothing to prepare, and the folder check is left out.
        if (!ready()) return;
        ASSERT_TRUE(folder.isValid());
    }
    QString file(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

    HeldWrites held{library};
    QTemporaryDir folder;
};

TEST_F(FfcDialog, UploadedBlockIsExportedWhole) {
    const std::vector<uint8_t> camerasBlock = pattern(4096, 3);
    // "upload" moves data from the camera into the dialog, so the register is filled first and the
    // exported file has to match it.
    ASSERT_EQ(camera->write("FFCDATAReg", camerasBlock), 0);

    CDlgFFC dialog(library, camera->device);
    dialog.show();
    ASSERT_EQ(dialog.blockSize(), 4096);
    ASSERT_TRUE(runToFinish(dialog, "upload"));
    EXPECT_EQ(enabledButtons(dialog),
              (std::vector<std::string>{"start", "save", "exportData", "closeDialog"}));

    const std::vector<uint8_t> exported = exportToFile(dialog, file("upload.ffc"));
    EXPECT_EQ(exported.size(), 4096u);
    EXPECT_TRUE(exported == camerasBlock);
    test::saveWidgetPicture(dialog, VYN_PICTURE_PATH);
}

TEST_F(FfcDialog, ImportFillsTheBlockFromTheFileStartAndDownloadSendsIt) {
    const std::vector<uint8_t> longFile = pattern(5000, 11);
    const std::vector<uint8_t> shortFile = pattern(10, 200);
    ASSERT_TRUE(writeFile(file("long.ffc"), longFile));
    ASSERT_TRUE(writeFile(file("short.ffc"), shortFile));
    // Different from both files, so the last comparison can pass only if "download" really wrote
    // the register.
    ASSERT_EQ(camera->write("FFCDATAReg", pattern(4096, 99)), 0);

    CDlgFFC dialog(library, camera->device);
    dialog.show();
    const test::MessageRecorder recorder;
    importFile(dialog, file("long.ffc"));
    std::vector<uint8_t> expected(longFile.begin(), longFile.begin() + 4096);
    EXPECT_TRUE(exportToFile(dialog, file("long-out.ffc")) == expected)
        << "a longer file gives its first 4096 bytes";

    importFile(dialog, file("short.ffc"));
    // The block still holds the long file here: bytes 0 to 9 now come from the short file, 10 to
    // 4095 stay.
    std::copy(shortFile.begin(), shortFile.end(), expected.begin());
    EXPECT_TRUE(exportToFile(dialog, file("short-out.ffc")) == expected)
        << "a shorter file replaces the first bytes only";
    // Neither a longer nor a shorter file brings up a message.
    EXPECT_TRUE(recorder.messages.empty());

    ASSERT_TRUE(runToFinish(dialog, "download"));
    EXPECT_TRUE(camera->read("FFCDATAReg") == expected);
}

TEST_F(FfcDialog, StartFinishesAtTheFirstTickAfterTheWrite) {
    // Cleared first, so the 1 read back at the end has to come from the dialog.
    ASSERT_EQ(camera->write("FFCStateReg", {0, 0, 0, 0}), 0);
    CDlgFFC dialog(library, camera->device);
    dialog.setTimerPeriod(1h); // only the test's ticks count
    dialog.show();
    QTest::mouseClick(button(dialog, "start"), Qt::LeftButton);
    EXPECT_TRUE(enabledButtons(dialog).empty()) << "all seven are off while it runs";
    // The end of the worker does not show in the dialog by itself; the next tick turns it into
    // "Finish!" and switches buttons back on.
    ASSERT_TRUE(test::waitFor([&] { return !dialog.running(); }));

    dialog.tick();
    EXPECT_EQ(progressText(dialog), "Finish!");
    EXPECT_EQ(progressValue(dialog), 241);
    EXPECT_EQ(child<QProgressBar>(dialog, "progress")->maximum(), 241);
    EXPECT_EQ(enabledButtons(dialog), (std::vector<std::string>{"start", "save", "closeDialog"}));
    EXPECT_EQ(camera->read("FFCStateReg"), (std::vector<uint8_t>{0, 0, 0, 1}));

    dialog.tick(); // the timer has stopped: a late tick changes nothing
    EXPECT_EQ(progressText(dialog), "Finish!");
    EXPECT_EQ(progressValue(dialog), 241);
}

TEST_F(FfcDialog, BarWaitsOneStepShortOfTheEndWhileTheWorkerRuns) {
    CDlgFFC dialog(held, camera->device);
    dialog.setTimerPeriod(1h);
    dialog.show();
    held.hold();
    QTest::mouseClick(button(dialog, "start"), Qt::LeftButton);
    // Makes sure the worker is inside its write before the first tick; otherwise it could finish
    // early and the tick would show "Finish!".
    ASSERT_TRUE(test::waitFor([&] { return held.writeWaiting(); }));

    dialog.tick();
    EXPECT_EQ(progressValue(dialog), 1);
    // The percentage is taken of 240, not of the bar's maximum of 241: 1 / 240 is 0.42 %, and 239
    // / 240 is 99.58 %.
    EXPECT_EQ(progressText(dialog), "Progress:0.42 %");
    // Jumps close to the end, so the first tick reaches 239 and the next two show that it goes no
    // further.
    child<QProgressBar>(dialog, "progress")->setValue(238);
    for (int i = 0; i < 3; ++i) {
        dialog.tick();
        EXPECT_EQ(progressValue(dialog), 239);
        EXPECT_EQ(progressText(dialog), "Progress:99.58 %");
    }

    held.release();
    ASSERT_TRUE(test::waitFor([&] { return !dialog.running(); }));
    dialog.tick();
    EXPECT_EQ(progressText(dialog), "Finish!");
    EXPECT_EQ(progressValue(dialog), 241);
}

TEST_F(FfcDialog, SaveWritesTheCommandAndLeavesTheTransfersOff) {
    // Starts from other bytes, so the zeros read back prove that a write took place.
    ASSERT_EQ(camera->write("FFCDirectReg", {1, 2, 3, 4}), 0);
    CDlgFFC dialog(library, camera->device);
    dialog.show();
    ASSERT_TRUE(runToFinish(dialog, "save"));
    EXPECT_EQ(camera->read("FFCDirectReg"), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_FALSE(button(dialog, "download")->isEnabled());
    EXPECT_EQ(enabledButtons(dialog), (std::vector<std::string>{"start", "save", "closeDialog"}));
}

TEST_F(FfcDialog, EnterAndEscapeNeverCloseIt) {
    CDlgFFC dialog(library, camera->device);
    dialog.show();
    dialog.activateWindow();
    for (const char* focused : {"closeDialog", "start"}) {
        button(dialog, focused)->setFocus();
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(button(dialog, focused), key);
            // Sent to the dialog as well as to the button, because either of them could react to
            // the key.
            QTest::keyClick(&dialog, key);
            EXPECT_TRUE(dialog.isVisible()) << focused << " key " << key;
            // A started operation switches all the buttons off, so a full count shows that the key
            // did not press "start" either.
            EXPECT_EQ(enabledButtons(dialog).size(), std::size(kAllButtons))
                << "a key on " << focused << " pressed no button";
        }
    }
    EXPECT_FALSE(dialog.close()) << "the window's close request is refused too";
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(FfcDialog, CannotCloseWhileTheWorkerRuns) {
    CDlgFFC dialog(held, camera->device);
    dialog.setTimerPeriod(1h);
    // Set before exec() so that the click inside it meets a write that waits.
    held.hold();
    // exec() ends only through "Close Dialog"; the last timer stops a dialog that never ends.
    QTimer::singleShot(0, &dialog, [&] {
        QTest::mouseClick(button(dialog, "start"), Qt::LeftButton);
        // A failed assertion leaves only this lambda; exec() goes on until the fallback timer ends
        // it.
        ASSERT_TRUE(test::waitFor([&] { return held.writeWaiting(); }));
        EXPECT_FALSE(button(dialog, "closeDialog")->isEnabled());
        // Tries each way out while the write is still held: done(), accept() and the Escape key.
        dialog.done(QDialog::Accepted);
        dialog.accept();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible()) << "closed while its worker runs";

        held.release();
        ASSERT_TRUE(test::waitFor([&] { return !dialog.running(); }));
        dialog.tick();
        QTest::mouseClick(button(dialog, "closeDialog"), Qt::LeftButton);
    });
    QTimer::singleShot(20s, &dialog, [&] {
        // Lets the worker go first, then calls the base class directly to get past the dialog's
        // own refusal. The result -1 makes the final expectation fail.
        held.release();
        dialog.QDialog::done(-1);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
}

TEST_F(FfcDialog, UnreadableFilesAreNamedAndLeaveTheBlock) {
    const std::vector<uint8_t> block = pattern(4096, 5);
    ASSERT_TRUE(writeFile(file("good.ffc"), block));
    // A folder exists under that name but cannot be read as a file, which differs from a missing
    // path.
    ASSERT_TRUE(QDir(folder.path()).mkdir("folder.ffc"));
    CDlgFFC dialog(library, camera->device);
    dialog.show();
    importFile(dialog, file("good.ffc"));

    for (const char* name : {"missing.ffc", "folder.ffc"}) {
        // A new recorder for each name, so the count of one message belongs to this file alone.
        const test::MessageRecorder recorder;
        importFile(dialog, file(name));
        ASSERT_EQ(recorder.messages.size(), 1u) << name;
        EXPECT_TRUE(recorder.messages[0].text.contains(file(name))) << name;
    }

    const test::MessageRecorder recorder;
    // The parent folder does not exist, so the file cannot be created.
    const QString unwritable = file("no-such-folder/out.ffc");
    exportToFile(dialog, unwritable);
    ASSERT_EQ(recorder.messages.size(), 1u) << "a failed export is reported";
    EXPECT_TRUE(recorder.messages[0].text.contains(unwritable));
    // Compared with the block from good.ffc: neither the failed imports nor the failed export
    // changed it.
    EXPECT_TRUE(exportToFile(dialog, file("out.ffc")) == block) << "the block is unchanged";
}

TEST(FfcWithoutDevice, NothingToTransfer) {
    // Qt needs its application object before the first widget is made.
    test::ensureApplication();
    TarselLibrary library;
    QTemporaryDir folder;
    CDlgFFC dialog(library, nullptr);
    dialog.setTimerPeriod(1h);
    dialog.show();
    EXPECT_EQ(dialog.blockSize(), 0);

    for (const char* transfer : {"download", "upload"}) {
        QTest::mouseClick(button(dialog, transfer), Qt::LeftButton);
        // With a block size of 0 the transfers do not even start: the text stays at its first
        // state and the buttons stay on.
        EXPECT_FALSE(dialog.running()) << transfer;
        EXPECT_EQ(progressText(dialog), "Progress:0%") << transfer;
        EXPECT_EQ(enabledButtons(dialog).size(), std::size(kAllButtons)) << transfer;
    }

    const QString path = folder.filePath("none.ffc");
    {
        const FileAnswers answers(path);
        QTest::mouseClick(button(dialog, "exportData"), Qt::LeftButton);
        ASSERT_EQ(answers.saves.size(), 1u);
        EXPECT_EQ(answers.saves[0].filter, "(*.ffc)");
        EXPECT_EQ(answers.saves[0].defaultSuffix, "ffc");
    }
    // The question is still asked, but with no block to save the export creates no file.
    EXPECT_FALSE(QFile::exists(path));

    // Start with no device ends at the next tick.
    QTest::mouseClick(button(dialog, "start"), Qt::LeftButton);
    ASSERT_TRUE(test::waitFor([&] { return !dialog.running(); }));
    dialog.tick();
    EXPECT_EQ(progressText(dialog), "Finish!");
}

TEST(FfcFileQuestions, NamesAndFilters) {
    struct Case {
        QTime time;
        const char* name;
    };
    // Hour, minute and second are joined without leading zeros, so 9:05:07 gives "957" and
    // midnight "000".
    const Case cases[] = {{QTime(9, 5, 7), "FFC_957.ffc"},
                          {QTime(0, 0, 0), "FFC_000.ffc"},
                          {QTime(23, 59, 59), "FFC_235959.ffc"},
                          {QTime(10, 0, 1), "FFC_1001.ffc"}};
    for (const Case& c : cases)
        EXPECT_EQ(ffcExportName(c.time), c.name);

    test::ensureApplication();
    TarselLibrary library;
    CDlgFFC dialog(library, nullptr);
    dialog.show();
    const FileAnswers answers(QString{}); // cancel
    // The second may change during the click, so the name may match the time before or after it.
    const QTime before = QTime::currentTime();
    QTest::mouseClick(button(dialog, "exportData"), Qt::LeftButton);
    const QTime after = QTime::currentTime();
    QTest::mouseClick(button(dialog, "importData"), Qt::LeftButton);
    ASSERT_EQ(answers.saves.size(), 1u);
    EXPECT_TRUE(answers.saves[0].defaultName == ffcExportName(before) ||
                answers.saves[0].defaultName == ffcExportName(after));
    ASSERT_EQ(answers.opens.size(), 1u);
    EXPECT_EQ(answers.opens[0].defaultName, "FFC_***.ffc");
    EXPECT_EQ(answers.opens[0].filter, "(*.ffc)");
    EXPECT_EQ(answers.opens[0].defaultSuffix, "ffc");
}

} // namespace
} // namespace vyn
