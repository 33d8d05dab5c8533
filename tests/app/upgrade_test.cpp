// The upgrade dialog: the block and its header as pure functions, and the dialog's real
// widgets against the simulated USB3 camera on the real library (the test's environment asks
// for it); without a camera the dialog tests skip.
#include "connection/tarsel_library.h"
#include "forwarding_api.h"
#include "gui_support.h"
#include "opened_camera.h"
#include "tools/dlg_upgrade.h"

#include <platform/debug.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vyn {
namespace {

using namespace std::chrono_literals;
using upgrade::Kind;
using Bytes = std::vector<uint8_t>;

// waitForEnd compares the whole label with this text, so a change in the dialog's wording makes
// the waits for a finish run to their limit and fail.
const QString kFinish = "Finish! Please close software and power off the device!";

// ---- the block, alone --------------------------------------------------------------------

TEST(UpgradeBlock, InternetChecksum) {
    struct Case {
        const char* name;
        Bytes bytes;
        uint16_t expected;
    };
    // The sum takes big-endian 16-bit words, adds any carry back in and is then inverted. For 01
    // 02 03 04 that is 0x0102 + 0x0304 = 0x0406, inverted 0xFBF9. An odd last byte is padded with
    // a zero low byte: 0x0102 + 0x0300 = 0x0402 gives 0xFBFD. For FF FF 00 01 the sum 0x10000
    // folds to 1, which gives 0xFFFE.
    const std::vector<Case> cases = {
        {"empty", {}, 0xFFFF},
        {"two words", {0x01, 0x02, 0x03, 0x04}, 0xFBF9},
        {"one odd byte is a high byte", {0x01}, 0xFEFF},
        {"odd last byte", {0x01, 0x02, 0x03}, 0xFBFD},
        {"RFC 1071 example", {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x220D},
        {"carry folds back", {0xFF, 0xFF, 0x00, 0x01}, 0xFFFE},
        // The sum of 1 MiB of FF needs more than 32 bits before it is folded.
        {"1 MiB of FF", Bytes(upgrade::kFirmwareBlockSize, 0xFF), 0x0000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(upgrade::internetChecksum(c.bytes), c.expected) << c.name;
}

// The length goes in as four bytes, lowest first, and counts the contents alone, without the
// header. Firmware adds the checksum of the contents, also low byte first: 0xFBF9 becomes F9 FB.
// That makes six header bytes for firmware and four for the FPGA.
TEST(UpgradeBlock, HeaderInFrontOfTheContents) {
    struct Case {
        Kind kind;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {Kind::Firmware, {0x04, 0, 0, 0, 0xF9, 0xFB, 1, 2, 3, 4}},
        {Kind::Fpga, {0x04, 0, 0, 0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        const size_t header = upgrade::headerSize(c.kind, true);
        // The 0xEE filler makes a header byte that writeHeader leaves alone visible in the
        // comparison below.
        Bytes block(header, 0xEE);
        block.insert(block.end(), {1, 2, 3, 4});
        ASSERT_TRUE(upgrade::writeHeader(c.kind, block, 4));
        EXPECT_EQ(block, c.expected);
        // Too short for header and contents: nothing is written.
        Bytes shorter(header + 3, 0xEE);
        // One byte short, with room for the header and three of the four content bytes. The
        // refusal must come before the first write, so the filler has to survive whole.
        EXPECT_FALSE(upgrade::writeHeader(c.kind, shorter, 4));
        EXPECT_EQ(shorter, Bytes(header + 3, 0xEE));
    }
    // Without the old acknowledge there is no header, so the files' bytes start at the front of
    // the block.
    EXPECT_EQ(upgrade::headerSize(Kind::Firmware, false), 0u);
    EXPECT_EQ(upgrade::headerSize(Kind::Fpga, false), 0u);
}

TEST(UpgradeBlock, EstimateIsWholeStepsOfFourSeconds) {
    // Each full 23040 bytes count as four seconds and the remainder is dropped: 46079 / 23040 is
    // 1, so 4 s, and 230400 / 23040 is 10, so 40 s. Anything under 23040 bytes gives an estimate
    // of 0, which the progress display has to cope with.
    const std::vector<std::pair<uint32_t, int>> cases = {
        {0, 0}, {23039, 0}, {23040, 4}, {46079, 4}, {230400, 40}};
    for (const auto& [total, seconds] : cases)
        EXPECT_EQ(upgrade::estimateSeconds(total), seconds) << total;
}

// ---- the dialog on the simulated camera ----------------------------------------------------

Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    // i * 7 alone would repeat every 256 bytes; adding i >> 8 shifts each run by one, so data
    // moved by 256 bytes does not compare equal. With seed 3, byte 0 is 3, byte 1 is 10 and byte
    // 256 is 4.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

// The size must not exceed bytes.size(), as nothing here checks it. The tests use this to cut a
// register's contents down to the part they compare.
Bytes head(const Bytes& bytes, size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes fileBytes(const QString& path) {
    QFile file(path);
    // A file that cannot be opened looks the same as an empty one, so compare the result with
    // contents that are not empty.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = file.readAll();
    return Bytes(data.begin(), data.end());
}

// The real library with one feature hidden, as a camera without it would show.
class HidingApi final : public test::ForwardingApi {
public:
    HidingApi(TarselApi& api, std::string hidden)
        : ForwardingApi(api), hidden_(std::move(hidden)) {}
    int getFeature(HwDevice* device, HwFeature** feature, const char* name) override {
        // Returns before the real library is asked and leaves *feature unwritten. Other names are
        // forwarded, so an upgrade can run up to the point where it needs the hidden feature.
        if (hidden_ == name) return GC_ERR_NOT_AVAILABLE;
        return ForwardingApi::getFeature(device, feature, name);
    }

private:
    std::string hidden_;
};

// Shortened waits for tests that are not about the real timing. The second step's limit must stay
// above the camera's own 3 s, or ordinary runs would end in a time-out.
CDlgUpgrade::Timing quick() {
    CDlgUpgrade::Timing timing;
    timing.firmwareErase = 10ms;
    timing.fpgaErase = 10ms;
    timing.secondStepWait = 20ms;
    timing.timerPeriod = 20ms;
    timing.secondStepLimit = 20s; // the simulated camera takes 3 s
    return timing;
}

// A test fills chosen, calls open() and clicks a button. The dialog's request for files is
// answered from chosen and recorded in requests, while debug texts collect in debug for logged().
// The worker runs on its own thread, so results are looked at after waitForEnd().
class Upgrade : public test::OnFirstCamera {
protected:
    void SetUp() override {
        OnFirstCamera::SetUp();
        // ready() is false without a camera. TearDown still runs after this early return, so it
        // must cope with a dialog that was never made.
        if (!ready()) return;
        ASSERT_TRUE(folder.isValid());
        // chosen is read when the dialog asks, not now, so a test can change the choice between
        // clicks on one dialog.
        ui::setOpenFileHandler([this](const ui::OpenFileRequest& request) {
            requests.push_back(request);
            return chosen;
        });
        platform::SetDebugSink([this](std::string_view text) {
            const std::lock_guard lock(debugMutex);
            debug.emplace_back(text);
        });
    }
    void TearDown() override {
        // The dialog goes first, while the debug sink and its mutex still exist, because its
        // worker may log until it has ended. After a failed assertion the worker can still be
        // running, hence the wait.
        if (dialog) {
            EXPECT_TRUE(test::waitFor([&] { return !dialog->isBusy(); }, 30s));
            dialog.reset();
        }
        // Both handlers captured this fixture, so they must be gone before it is destroyed.
        ui::setOpenFileHandler({});
        platform::SetDebugSink({});
    }

    // The timing is set before the dialog is shown and before any click can start a worker. The
    // reference is valid until dialog is reset or open() is called again.
    CDlgUpgrade& open(TarselApi& api, const CDlgUpgrade::Timing& timing = quick()) {
        dialog = std::make_unique<CDlgUpgrade>(api, camera->device);
        dialog->setTiming(timing);
        dialog->show();
        return *dialog;
    }
    QString file(const QString& name, const Bytes& bytes) {
        const QString path = folder.filePath(name);
        QFile out(path);
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning
        // void. The file is flushed and closed when out goes out of scope at the return.
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }
    // The worker has ended and the timers have shown how.
    bool waitForEnd(const QString& text, std::chrono::milliseconds limit = 30s) {
        // Both conditions are needed: the worker can end before a timer has updated the label. The
        // text must match exactly, and open() must have been called.
        return test::waitFor(
            [&] { return !dialog->isBusy() && dialog->progressLabel()->text() == text; }, limit);
    }
    bool buttonsEnabled() const {
        return dialog->firmwareButton()->isEnabled() && dialog->fpgaButton()->isEnabled() &&
               dialog->closeButton()->isEnabled();
    }
    // Reads the camera directly and not through the dialog, so it still works once the dialog is
    // destroyed.
    int64_t locked() const {
        return camera->access().int64(camera->feature("TLParamsLocked"), TARSEL_PROP_VALUE, -1);
    }
    bool logged(const std::string& text) {
        const std::lock_guard lock(debugMutex);
        // Matches a whole text, including its trailing newline; use loggedStartingWith when the
        // rest varies.
        return std::find(debug.begin(), debug.end(), text) != debug.end();
    }
    bool loggedStartingWith(const std::string& text) {
        const std::lock_guard lock(debugMutex);
        // rfind with position 0 can match at the start only, so it tests for a prefix without
        // searching the rest of the text.
        return std::any_of(debug.begin(), debug.end(),
                           [&](const std::string& t) { return t.rfind(text, 0) == 0; });
    }

    std::unique_ptr<CDlgUpgrade> dialog; // destroyed before the camera closes
    QTemporaryDir folder;
    QStringList chosen;
    std::vector<ui::OpenFileRequest> requests;
    std::mutex debugMutex; // the worker's texts arrive on its thread
    std::vector<std::string> debug;
};

// Changes the current directory for the read-back files, and restores it.
class CurrentDirectory {
public:
    // The current directory belongs to the whole process. Declare this after the temporary folder
    // it enters, so that the old directory is restored before the folder is removed.
    explicit CurrentDirectory(const QString& path) : previous_(QDir::currentPath()) {
        QDir::setCurrent(path);
    }
    ~CurrentDirectory() { QDir::setCurrent(previous_); }
    // A copy would restore the directory a second time, at a moment nobody expects.
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    QString previous_;
};

// On the real waits and period: the status is polled until the camera reports 100.
TEST_F(Upgrade, FirmwareOnTheRealTimingIsPolledToTheFinish) {
    const Bytes image = pattern(230400, 3);
    chosen = {file("image.bin", image)};
    CDlgUpgrade& dlg = open(library, CDlgUpgrade::Timing{});
    EXPECT_EQ(dlg.progressLabel()->text(), "Progress:0%");
    QTest::mouseClick(dlg.firmwareButton(), Qt::LeftButton);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].defaultName, "*.bin");
    EXPECT_TRUE(requests[0].multiple);
    ASSERT_TRUE(dlg.isBusy());
    EXPECT_FALSE(dlg.firmwareButton()->isEnabled());
    EXPECT_FALSE(dlg.fpgaButton()->isEnabled());
    EXPECT_FALSE(dlg.closeButton()->isEnabled());

    // 230 400 bytes are ten steps of 4 s: 40 s, one tick of progress is 2.5 %.
    EXPECT_TRUE(test::waitFor([&] { return dlg.progressBar()->maximum() == 41; }));
    EXPECT_EQ(dlg.progressBar()->minimum(), 0);
    EXPECT_TRUE(dlg.timeLabel()->text().contains("Estimated time:  40 seconds"));
    EXPECT_TRUE(test::waitFor([&] { return dlg.progressLabel()->text() == "Progress:2.50 %"; }));

    // No way out while the worker runs.
    EXPECT_FALSE(dlg.close());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    dlg.reject();
    EXPECT_TRUE(dlg.isVisible());
    QTest::mouseClick(dlg.closeButton(), Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible());

    ASSERT_TRUE(waitForEnd(kFinish));
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_EQ(dlg.state(), CDlgUpgrade::PROCESS_DONE);
    EXPECT_EQ(locked(), 0);
    // The register is longer than the image, so only its first 230400 bytes are compared.
    EXPECT_EQ(head(camera->read("FirmwareReg"), image.size()), image);
    EXPECT_EQ(camera->read("FirmwareEraseReg"), (Bytes{0, 0, 0, 1}));
    EXPECT_TRUE(logged("2 PROCESS_SECOND_STEP getDevStatusReg\n"));
    EXPECT_TRUE(logged("PROCESS_SECOND_STEP getDevStatusReg:110\n"));
    // This text appears in a firmware run too, despite its name.
    EXPECT_TRUE(logged("1 PROCESS_FPGA\n"));
    const QString times = dlg.timeLabel()->text();
    EXPECT_TRUE(times.startsWith(" Start time:[")) << times.toStdString();
    EXPECT_TRUE(times.contains("\nFinish time:[")) << times.toStdString();
    EXPECT_TRUE(times.contains("Used time:")) << times.toStdString();
    EXPECT_TRUE(test::saveWidgetPicture(dlg, VYN_PICTURE_PATH));

    // Idle again: the dialog closes.
    EXPECT_TRUE(dlg.close());
}

// "Old acknowledge": the length header (and for firmware the checksum) goes first, and the
// status is not polled.
TEST_F(Upgrade, OldAcknowledgeSendsTheHeaderFirst) {
    struct Case {
        Kind kind;
        const char* reg;
        const char* defaultName;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {Kind::Firmware, "FirmwareReg", "*.bin", {4, 0, 0, 0, 0xF9, 0xFB, 1, 2, 3, 4}},
        {Kind::Fpga, "FPGAReg", "*.bit", {4, 0, 0, 0, 1, 2, 3, 4}},
    };
    chosen = {file("four.bin", {1, 2, 3, 4})};
    CDlgUpgrade::Timing timing = quick();
    // Long enough for progress ticks: with an estimate of 0 s they show 0 %.
    timing.firmwareErase = timing.fpgaErase = 1s;
    CDlgUpgrade& dlg = open(library, timing);
    QTest::mouseClick(dlg.oldAcknowledgeBox(), Qt::LeftButton);
    ASSERT_TRUE(dlg.oldAcknowledgeBox()->isChecked());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg);
        // Sixteen filler bytes are more than either block: firmware sends 10 and the FPGA 8. The
        // bytes behind the block must still be 0xEE afterwards, which shows that nothing extra was
        // sent.
        ASSERT_EQ(camera->write(c.reg, Bytes(16, 0xEE)), 0);
        // The same dialog serves both rounds, so the requests start from zero for the count below.
        requests.clear();
        QTest::mouseClick(c.kind == Kind::Firmware ? dlg.firmwareButton() : dlg.fpgaButton(),
                          Qt::LeftButton);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].defaultName, c.defaultName);
        EXPECT_EQ(requests[0].multiple, c.kind == Kind::Firmware);
        // In the second round this also makes sure that the first round's finish text has left the
        // label before waitForEnd looks for the same text again.
        EXPECT_TRUE(
            test::waitFor([&] { return dlg.progressLabel()->text() == "Progress:0.00 %"; }));
        ASSERT_TRUE(waitForEnd(kFinish));
        EXPECT_EQ(head(camera->read(c.reg), 16), [&] {
            Bytes sent = c.expected;
            sent.resize(16, 0xEE);
            return sent;
        }());
        EXPECT_EQ(locked(), 0);
        EXPECT_TRUE(buttonsEnabled());
    }
    // The debug texts are not cleared between the rounds, so this covers both kinds.
    EXPECT_FALSE(loggedStartingWith("2 PROCESS_SECOND_STEP"));
}

TEST_F(Upgrade, TwoFilesGoAsOneBlockAndReadCheckKeepsTheSentSize) {
    QTemporaryDir here;
    ASSERT_TRUE(here.isValid());
    const CurrentDirectory cd(here.path());
    // Different seeds and sizes make swapped files, or a wrong joint at byte 1000, show up in the
    // comparison.
    const Bytes first = pattern(1000, 11);
    const Bytes second = pattern(2000, 97);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    // Zeros reach past the 3000 bytes to be sent, so byte 3000 reveals a block that is too long.
    ASSERT_EQ(camera->write("FirmwareReg", Bytes(4000, 0)), 0);
    chosen = {file("a.bin", first), file("b.bin", second)};

    CDlgUpgrade& dlg = open(library);
    QTest::mouseClick(dlg.readCheckBox(), Qt::LeftButton);
    QTest::mouseClick(dlg.firmwareButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForEnd(kFinish));

    const Bytes registerBytes = camera->read("FirmwareReg");
    EXPECT_EQ(head(registerBytes, 3000), both);
    EXPECT_EQ(registerBytes[3000], 0) << "nothing past the block's 3000 bytes";
    // The file name is relative, which is why the test moves into a temporary folder. The read
    // reports a length of 4194304, but the file must hold only the 3000 bytes that were sent.
    EXPECT_EQ(fileBytes(QDir(here.path()).filePath("firmware.oxr")), both);
    EXPECT_TRUE(logged("length:4194304. \n"));
    EXPECT_TRUE(logged("write:firmware.oxr size=3000. \n"));
    EXPECT_TRUE(logged("2 PROCESS_SECOND_STEP getDevStatusReg\n"));
    EXPECT_EQ(locked(), 0);
    EXPECT_TRUE(buttonsEnabled());
}

// A bad choice of files is refused with a message that names it, before anything is sent.
TEST_F(Upgrade, BadChoicesAreRefusedBeforeAnythingIsSent) {
    const QString big = folder.filePath("big.bit");
    {
        QFile out(big);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_TRUE(out.resize(static_cast<qint64>(upgrade::kFpgaBlockSize) + 1)); // sparse
    }
    const QString fullFirmware = file("full.bin", Bytes(upgrade::kFirmwareBlockSize, 1));
    const QString one = file("one.bin", {7});
    // Five bytes below the block size fits without a header. The firmware header takes six,
    // leaving 1048576 - 6 = 1048570, so these 1048571 bytes are one too many.
    const QString almost = file("almost.bin", Bytes(upgrade::kFirmwareBlockSize - 5, 2));
    const QString empty = file("empty.bin", {});
    const QString missing = folder.filePath("missing.bin");
    struct Case {
        const char* name;
        Kind kind;
        bool oldAcknowledge;
        QStringList files;
        QStringList mentioned;
    };
    // The size cases each exceed their limit by exactly one byte, and the message must give both
    // the size and the limit. In the fourth case a readable file comes first, so one bad file has
    // to reject the whole choice.
    const std::vector<Case> cases = {
        {"two files past the firmware block",
         Kind::Firmware,
         false,
         {fullFirmware, one},
         {"1048577", "1048576"}},
        {"the firmware header's room", Kind::Firmware, true, {almost}, {"1048571", "1048570"}},
        {"past the FPGA block", Kind::Fpga, false, {big}, {"67108865", "67108864"}},
        {"a file that cannot be opened", Kind::Firmware, false, {one, missing}, {missing}},
        {"a folder", Kind::Fpga, false, {folder.path()}, {folder.path()}},
        {"only empty files", Kind::Firmware, false, {empty}, {"empty"}},
    };
    CDlgUpgrade& dlg = open(library);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* reg = c.kind == Kind::Firmware ? "FirmwareReg" : "FPGAReg";
        const char* erase = c.kind == Kind::Firmware ? "FirmwareEraseReg" : "FPGAEraseReg";
        // Known values go into both registers. If they are unchanged afterwards, the refusal came
        // before the erase as well as before the data.
        ASSERT_EQ(camera->write(reg, Bytes(8, 0xA5)), 0);
        ASSERT_EQ(camera->write(erase, Bytes(4, 0)), 0);
        // A click toggles the box, and its state carries over from the previous case, so click
        // only when it differs.
        if (dlg.oldAcknowledgeBox()->isChecked() != c.oldAcknowledge)
            QTest::mouseClick(dlg.oldAcknowledgeBox(), Qt::LeftButton);
        chosen = c.files;
        // A new recorder for each case, so the single message counted belongs to this click.
        test::MessageRecorder recorder;
        QTest::mouseClick(c.kind == Kind::Firmware ? dlg.firmwareButton() : dlg.fpgaButton(),
                          Qt::LeftButton);
        ASSERT_EQ(recorder.messages.size(), 1u);
        for (const QString& text : c.mentioned)
            EXPECT_TRUE(recorder.messages[0].text.contains(text))
                << recorder.messages[0].text.toStdString();
        EXPECT_FALSE(dlg.isBusy());
        EXPECT_TRUE(buttonsEnabled());
        EXPECT_EQ(dlg.progressLabel()->text(), "Progress:0%");
        EXPECT_EQ(head(camera->read(reg), 8), Bytes(8, 0xA5));
        EXPECT_EQ(camera->read(erase), Bytes(4, 0));
    }
    // The successful firmware run logs this text, so its absence backs up the register checks.
    EXPECT_FALSE(logged("1 PROCESS_FPGA\n"));
}

// A camera that never reports the end: the step gives up, unlocks, and neither reads back nor
// resets. The FPGA progress timer, which runs through the second step, must not then report a
// finish.
TEST_F(Upgrade, SecondStepTimeOutGivesTheButtonsBack) {
    QTemporaryDir here;
    ASSERT_TRUE(here.isValid());
    const CurrentDirectory cd(here.path());
    chosen = {file("image.bit", pattern(5000, 5))};
    CDlgUpgrade::Timing timing = quick();
    timing.secondStepLimit = 100ms; // the simulated camera takes 3 s
    CDlgUpgrade& dlg = open(library, timing);
    // Read check is switched on so that the missing fpga.oxr below means something: the time-out
    // must skip a read-back that was asked for.
    QTest::mouseClick(dlg.readCheckBox(), Qt::LeftButton);
    QTest::mouseClick(dlg.fpgaButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForEnd(CDlgUpgrade::timeOutText()));
    EXPECT_TRUE(buttonsEnabled());
    // The state is the same as after a success; what tells the two apart is the text in the label.
    EXPECT_EQ(dlg.state(), CDlgUpgrade::PROCESS_DONE);
    EXPECT_EQ(locked(), 0);
    EXPECT_TRUE(dlg.timeLabel()->text().contains(CDlgUpgrade::timeOutText()));
    EXPECT_TRUE(logged("setTimeer PROCESS_SECOND_STEP\n"));
    // Several periods later the text still stands.
    test::waitFor([] { return false; }, 200ms);
    EXPECT_EQ(dlg.progressLabel()->text(), CDlgUpgrade::timeOutText());
    EXPECT_FALSE(QFile::exists(QDir(here.path()).filePath("fpga.oxr")));
    EXPECT_FALSE(loggedStartingWith("write:"));
}

TEST_F(Upgrade, MissingStatusRegisterEndsTheSecondStepAtOnce) {
    HidingApi api(library, "DevStatusReg");
    chosen = {file("image.bin", pattern(3000, 41))};
    CDlgUpgrade::Timing timing = quick();
    // Far longer than the 30 s waitForEnd allows, so the test passes only if the step ends without
    // waiting for its limit.
    timing.secondStepLimit = std::chrono::minutes(10);
    CDlgUpgrade& dlg = open(api, timing);
    QTest::mouseClick(dlg.firmwareButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForEnd(CDlgUpgrade::noStatusText()));
    EXPECT_TRUE(dlg.timeLabel()->text().contains(CDlgUpgrade::noStatusText()));
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_EQ(locked(), 0);
}

// Destroyed in the middle of the real erase wait, the dialog wakes its worker and waits for it;
// the camera's parameters are unlocked.
TEST_F(Upgrade, DestroyedWhileRunningWaitsForItsWorker) {
    chosen = {file("image.bin", pattern(3000, 77))};
    CDlgUpgrade& dlg = open(library, CDlgUpgrade::Timing{});
    QTest::mouseClick(dlg.firmwareButton(), Qt::LeftButton);
    ASSERT_TRUE(dlg.isBusy());
    // From here dlg refers to a destroyed object. TearDown finds dialog empty and skips its wait.
    dialog.reset();
    // Checked at once, without waiting: the unlocking must be complete when the destructor
    // returns.
    EXPECT_EQ(locked(), 0);
}

} // namespace
} // namespace vyn
