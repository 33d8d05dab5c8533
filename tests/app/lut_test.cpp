// The lookup-table dialog "LUT" and its files: the gamma rule and the file name as pure
// functions, and the dialog's real widgets on the offscreen platform against the simulated
// USB3 camera on the real library (the test's environment asks for it; without a camera the
// dialog tests skip).
#include "connection/tarsel_library.h"
#include "factory/dlg_lut.h"
#include "factory/lut_file.h"
#include "gui_support.h"
#include "opened_camera.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <memory>

namespace vyn {
namespace {

using namespace std::chrono_literals;
using Status = lut::FileResult::Status;

// Entry i holds i, which is also the gamma 1 curve. The fixture writes it to the camera before
// each dialog test, so a table that changed is easy to tell from one that did not.
lut::Table identity() {
    lut::Table table{};
    for (int i = 0; i < lut::kEntries; ++i)
        table[i] = static_cast<uint32_t>(i);
    return table;
}

// The camera's wire form, written out here rather than taken from the code under test.
std::vector<uint8_t> littleEndian(const lut::Table& table) {
    std::vector<uint8_t> bytes;
    // Shifting by 8 * b takes the lowest byte first: 4095 (0xFFF) becomes FF 0F 00 00. The tests
    // compare the whole register with this, so order and length both count.
    for (const uint32_t v : table)
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
    return bytes;
}

TEST(LutRules, GammaTable) {
    struct Case {
        double gamma;
        int index;
        uint32_t expected;
    };
    // The values fit 4096 * (i / 4096) ^ gamma as a whole number: 2048 at gamma 2 gives 4096 *
    // 0.25 = 1024. The divisor is 4096 and not 4095, which is why entry 4095 at gamma 2 is 4094
    // instead of the full 4095.
    const Case cases[] = {
        {2.0, 2048, 1024}, {2.0, 4095, 4094}, {0.5, 1, 64},
        {0.5, 4095, 4095}, {5.0, 4095, 4091}, {0.2, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lut::gammaTable(c.gamma)[c.index], c.expected)
            << "gamma " << c.gamma << " entry " << c.index;
    EXPECT_EQ(lut::gammaTable(1.0), identity());
    // The edges of the allowed range stay within 12 bits.
    for (const double gamma : {0.2, 5.0}) {
        const lut::Table table = lut::gammaTable(gamma);
        EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
        // Since the table is sorted, its last entry is the largest, and this one check bounds them
        // all.
        EXPECT_LE(table.back(), lut::kMaxLevel) << gamma;
    }
}

// Hour, minute and second are joined without padding, so 10:07:03 gives 1073 and a name carries
// three to six digits. The pattern in the export test relies on the same span.
TEST(LutRules, ExportNameHasNoLeadingZeros) {
    EXPECT_EQ(lut::exportFileName(QTime(10, 7, 3)), "LUT_1073.xml");
    EXPECT_EQ(lut::exportFileName(QTime(0, 0, 0)), "LUT_000.xml");
    EXPECT_EQ(lut::exportFileName(QTime(23, 59, 59)), "LUT_235959.xml");
}

TEST(LutRules, WrittenFileLayout) {
    test::ensureApplication();
    const QString path = test::scratchFolder() + "/layout.xml";
    ASSERT_TRUE(lut::writeFile(path, identity()).ok());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Splitting at line breaks leaves an empty last piece when the text ends with one. The pieces
    // are therefore the declaration, the opening root, 4096 entries, the closing root and that
    // empty piece, which makes 4096 + 4.
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Stops the test here on a short file, because the fixed indexes below would otherwise run
    // past the list.
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>)");
    EXPECT_EQ(lines[1], "<GAMMA>");
    EXPECT_EQ(lines[2], "    <Index0>0</Index0>");
    EXPECT_EQ(lines[lines.size() - 3], "    <Index4095>4095</Index4095>");
    EXPECT_EQ(lines[lines.size() - 2], "</GAMMA>");
    EXPECT_EQ(lines.back(), "") << "the file ends with a line break";
    EXPECT_EQ(lines.size(), 4096 + 4);
}

// The dialog on the first camera of the real library.
class LutDialog : public test::OnFirstCamera {
protected:
    void SetUp() override {
        OnFirstCamera::SetUp();
        // A skip or failure in the base set-up only leaves that function, so control still arrives
        // here; without a ready camera there is nothing to write to.
        if (!ready()) return;
        // A fatal failure in SetUp keeps the test body from running, so no test starts from an
        // unknown camera table.
        ASSERT_EQ(camera->write("LUTReg", littleEndian(identity())), 0);
    }
    // The handlers capture the fixture's this pointer and outlive the test unless they are
    // cleared. Left in place, they would write into a fixture that has been destroyed.
    void TearDown() override {
        ui::setSaveFileHandler({});
        ui::setOpenFileHandler({});
    }

    // Opening reads the table from the camera, so a test that wants another starting table has to
    // write the register before this call. The second wait value is the limit for a transfer; the
    // time-out test shortens it.
    std::unique_ptr<DlgLUT> openDialog() {
        auto dialog = std::make_unique<DlgLUT>(library, camera->device);
        dialog->setWaitPolicy({20ms, 10s});
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }
    static QPushButton* button(DlgLUT& dialog, const char* name) {
        auto* b = dialog.findChild<QPushButton*>(name);
        EXPECT_NE(b, nullptr) << name;
        return b;
    }
    static void click(DlgLUT& dialog, const char* name) {
        QTest::mouseClick(button(dialog, name), Qt::LeftButton);
    }
    static QLineEdit* gammaEdit(DlgLUT& dialog) { return dialog.findChild<QLineEdit*>("lutGamma"); }
    // Selecting everything first makes the typed keys replace the old text, where "7" would
    // otherwise be added to the "1" already there. Typing alone changes no table; the click on
    // Apply does.
    static void applyGamma(DlgLUT& dialog, const char* typed) {
        QLineEdit* edit = gammaEdit(dialog);
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        click(dialog, "lutApply");
    }
    // True only when both buttons can be used again, which is the state expected after a transfer,
    // whether it succeeded or timed out.
    bool transfersEnabled(DlgLUT& dialog) {
        return button(dialog, "lutDownload")->isEnabled() &&
               button(dialog, "lutUpload")->isEnabled();
    }
    int64_t paramsLocked() const {
        // Starting at -1 keeps a read that delivers nothing from passing for the 0 the tests
        // expect.
        int64_t value = -1;
        camera->access().readInt64(camera->feature("TLParamsLocked"), TARSEL_PROP_VALUE, &value);
        return value;
    }
    // Comparing the whole list checks the number and order of the message boxes as well as their
    // wording.
    std::vector<std::string> messageTexts() const {
        std::vector<std::string> texts;
        for (const auto& m : recorder.messages)
            texts.push_back(m.text.toStdString());
        return texts;
    }
    // The file the next "Export Data" or "Import Data" is given.
    void answerFiles(const QString& path) {
        // The request is kept in the fixture so that a test can check it after the click. The path
        // is captured by value because the caller's string may be gone by then.
        ui::setSaveFileHandler([this, path](const ui::SaveFileRequest& request) {
            saveRequest = request;
            return path;
        });
        ui::setOpenFileHandler([this, path](const ui::OpenFileRequest& request) {
            openRequest = request;
            return QStringList{path};
        });
    }

    test::MessageRecorder recorder;
    ui::SaveFileRequest saveRequest;
    ui::OpenFileRequest openRequest;
};

TEST_F(LutDialog, ApplyChecksTheRangeThenLimits) {
    struct Case {
        const char* typed;
        const char* message; // "" for none
        const char* shown;
        double gamma;
    };
    const Case cases[] = {
        {"7", "Please enter a number between 0.2 and 5.", "5", 5.0},
        {"0.1", "Please enter a number between 0.2 and 5.", "0.2", 0.2},
        {"2.2", "", "2.2", 2.2},
        {"abc", "Please enter a number.", "1", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The recorder belongs to the fixture and lives through all the cases, while each case
        // opens a new dialog that starts at gamma 1 again.
        recorder.messages.clear();
        auto dialog = openDialog();
        EXPECT_EQ(gammaEdit(*dialog)->text(), "1");
        applyGamma(*dialog, c.typed);
        if (*c.message) {
            // This has to be fatal, since the next line reads the first message and needs it to
            // exist.
            ASSERT_EQ(messageTexts(), std::vector<std::string>{c.message});
            EXPECT_EQ(recorder.messages[0].buttons, QMessageBox::Ok);
        } else {
            EXPECT_TRUE(recorder.messages.empty());
        }
        // A number outside the range is moved to the nearer limit after the message, so 7 becomes
        // 5 and 0.1 becomes 0.2. Text that is no number falls back to 1. The field, the stored
        // gamma and the table must agree.
        EXPECT_EQ(gammaEdit(*dialog)->text(), c.shown);
        EXPECT_EQ(dialog->gamma(), c.gamma);
        EXPECT_EQ(dialog->table(), lut::gammaTable(c.gamma));
    }
}

TEST_F(LutDialog, EnterAndEscapeAreSwallowed) {
    auto dialog = openDialog();
    QLineEdit* edit = gammaEdit(*dialog);
    edit->selectAll();
    // 7 is outside the range, so if a key did trigger Apply, a message box would give it away.
    QTest::keyClicks(edit, "7");
    button(*dialog, "lutDownload")->setFocus();
    // Return is the main key and Enter the one on the keypad. A plain QDialog would press its
    // default button on either and close on Escape, so each key goes to the field, a button and
    // the dialog itself.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(edit, key);
        QTest::keyClick(button(*dialog, "lutDownload"), key);
        QTest::keyClick(dialog.get(), key);
    }
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), 0);
    EXPECT_TRUE(recorder.messages.empty()) << "nothing was applied";
    EXPECT_EQ(dialog->table(), identity());
    EXPECT_EQ(camera->read("LUTReg"), littleEndian(identity())) << "nothing was downloaded";
}

TEST_F(LutDialog, OpeningAndUploadReadTheCameraTable) {
    ASSERT_EQ(camera->write("LUTReg", littleEndian(lut::gammaTable(2.0))), 0);
    auto dialog = openDialog();
    EXPECT_EQ(dialog->table(), lut::gammaTable(2.0));

    // The camera's table is changed behind the open dialog, so the check after the click can pass
    // only if Upload reads the register again. Upload runs from camera to dialog, Download the
    // other way.
    ASSERT_EQ(camera->write("LUTReg", littleEndian(lut::gammaTable(0.5))), 0);
    click(*dialog, "lutUpload");
    EXPECT_EQ(dialog->table(), lut::gammaTable(0.5));
    EXPECT_EQ(paramsLocked(), 0);
    EXPECT_TRUE(transfersEnabled(*dialog));
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(LutDialog, DownloadSendsTheTable) {
    auto dialog = openDialog();
    applyGamma(*dialog, "2.2");
    click(*dialog, "lutDownload");
    EXPECT_EQ(camera->read("LUTReg"), littleEndian(lut::gammaTable(2.2)));
    EXPECT_EQ(paramsLocked(), 0);
    EXPECT_TRUE(transfersEnabled(*dialog));
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(LutDialog, DownloadGivesUpOnACameraThatDoesNotConfirm) {
    auto dialog = openDialog();
    applyGamma(*dialog, "0.5");
    // A flat-field command keeps the camera busy for seconds, longer than this wait.
    HwFeature* busy = camera->feature("FFCStateReg");
    ASSERT_NE(busy, nullptr);
    ASSERT_EQ(camera->access().writeBigEndian32(busy, 1), 0);
    // Shortened only now, so that opening the dialog still had the full 10 s.
    dialog->setWaitPolicy({20ms, 200ms});
    click(*dialog, "lutDownload");
    EXPECT_EQ(messageTexts(),
              std::vector<std::string>{"The camera did not confirm the new lookup table in time."});
    EXPECT_TRUE(transfersEnabled(*dialog));
    EXPECT_EQ(paramsLocked(), 0) << "the camera is released after the time-out";
    // The table did reach the camera; only the confirmation is missing, and the time-out does not
    // undo the write.
    EXPECT_EQ(camera->read("LUTReg"), littleEndian(lut::gammaTable(0.5)));
}

TEST_F(LutDialog, ExportThenImportGivesTheSameTable) {
    const QString path = test::scratchFolder() + "/round.xml";
    answerFiles(path);
    auto dialog = openDialog();
    applyGamma(*dialog, "2.2");
    click(*dialog, "lutExport");
    EXPECT_TRUE(
        QRegularExpression(R"(^LUT_\d{3,6}\.xml$)").match(saveRequest.defaultName).hasMatch())
        << saveRequest.defaultName.toStdString();
    EXPECT_EQ(saveRequest.filter, "(*.xml)");
    EXPECT_EQ(saveRequest.defaultSuffix, "xml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), lut::documentText(lut::gammaTable(2.2)));

    // Back to the identity table first, so that the import has something to change and cannot pass
    // by doing nothing.
    applyGamma(*dialog, "1");
    ASSERT_EQ(dialog->table(), identity());
    click(*dialog, "lutImport");
    EXPECT_EQ(openRequest.defaultName, "LUT_***.xml");
    EXPECT_EQ(openRequest.filter, "(*.xml)");
    EXPECT_EQ(dialog->table(), lut::gammaTable(2.2));
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(LutDialog, FailedExportSaysSo) {
    auto dialog = openDialog();
    // A missing folder, a folder, and a device that takes no data (when this system has it).
    QStringList paths = {"/no/such/folder/LUT_1.xml", test::scratchFolder()};
    const auto isDevice = [](const char* path) {
        const QFileInfo info(path);
        return info.exists() && !info.isFile() && !info.isDir();
    };
    // On Linux /dev/full can be opened but refuses every write for lack of space, which tests a
    // failure after a successful open.
    if (isDevice("/dev/full")) paths << "/dev/full";
    for (const QString& path : paths) {
        recorder.messages.clear();
        answerFiles(path);
        click(*dialog, "lutExport");
        ASSERT_EQ(recorder.messages.size(), 1u) << path.toStdString();
        EXPECT_TRUE(recorder.messages[0].text.contains(path))
            << recorder.messages[0].text.toStdString();
    }
    if (paths.contains("/dev/full")) {
        // Saving through a temporary file and a rename would leave a regular file at this path.
        EXPECT_TRUE(isDevice("/dev/full")) << "the device was written to, not replaced";
    }
}

TEST_F(LutDialog, ChartShowsTheCurve) {
    auto dialog = openDialog();
    applyGamma(*dialog, "2.2");
    const QImage picture = dialog->grab().toImage();
    test::saveWidgetPicture(*dialog, VYN_PICTURE_PATH);
    // Looks at the 3 x 3 pixels around the point, which allows for one pixel of rounding in the
    // drawing.
    const auto greenNear = [&](int x, int y) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (picture.pixelColor(x + dx, y + dy) == QColor(0, 255, 0)) return true;
        return false;
    };
    // Column i shows entry 8 i, 35 px above the bottom for 0 and 328 px higher for 4096.
    const lut::Table& table = dialog->table();
    for (const int column : {64, 256, 448, 510}) {
        // For column 256 the entry is 2048, about 891 at gamma 2.2; 891 * 328 / 4096 is 71, so the
        // curve is expected at y = 351 - 71 = 280 and x = 303.
        const int y = 386 - 35 - static_cast<int>(table[column * 8] * 328 / 4096);
        EXPECT_TRUE(greenNear(47 + column, y)) << "column " << column;
    }
    // Level 0 lies at y = 351, so a curve stuck at the bottom would be found here, while the real
    // one passes this column near y = 107.
    EXPECT_FALSE(greenNear(47 + 448, 386 - 36)) << "the curve is not a flat line";
}

// Import Data with one defect in an otherwise valid file: the entries after the defect keep
// their values and the message names the element.
struct ImportCase {
    // Used as the test's name, so it must be unique and made of letters and digits, and as part of
    // the file name.
    const char* name;
    const char* root;   // name of the root element; null writes a malformed document
    int entry;          // the entry this case changes, -1 for none
    const char* text;   // its text; null leaves its element out
    const char* before; // elements put ahead of the entries
    // The test only asks whether this is LoadFailed, which decides if a line is printed.
    Status status;
    const char* message; // "" when no message box is expected
    int replaced;        // entries 0 .. replaced - 1 come from the file
    int64_t value;       // what `entry` reads as when replaced, -1 for the file's value
};

class LutImport : public LutDialog, public ::testing::WithParamInterface<ImportCase> {};

// Entry i of the files is 4095 - i, unlike any table the dialog starts from.
std::string importDocument(const ImportCase& c) {
    // Index0 is complete here and the text breaks off inside Index1. The case expects no entry
    // replaced, so a document that cannot be parsed must not deliver even its readable start.
    if (!c.root) return "<?xml version=\"1.0\"?>\n<GAMMA><Index0>1</Index0><Index1>";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<";
    xml += std::string(c.root) + ">" + c.before;
    for (int i = 0; i < lut::kEntries; ++i) {
        const std::string name = "Index" + std::to_string(i);
        // A null text drops the element, while an empty text still writes it with nothing inside;
        // both are expected to be reported as missing.
        if (i == c.entry && !c.text) continue;
        // 4095 - i never equals i for a whole number, so each entry taken from the file differs
        // from the identity table.
        const std::string text = i == c.entry ? c.text : std::to_string(4095 - i);
        xml += "<" + name + ">" + text + "</" + name + ">\n";
    }
    return xml + "</" + c.root + ">\n";
}

TEST_P(LutImport, StopsAtTheFirstDefect) {
    const ImportCase& c = GetParam();
    const QString path = test::scratchFolder() + "/import-" + c.name + ".xml";
    {
        // The inner block closes the file, and so flushes it, before the dialog reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(importDocument(c)));
    }
    answerFiles(path);
    auto dialog = openDialog();
    // A copy, because the import changes the dialog's own table.
    const lut::Table start = dialog->table();

    // Capturing only around the click keeps other output out of the comparison. A load failure is
    // reported on standard output and not in a message box.
    testing::internal::CaptureStdout();
    click(*dialog, "lutImport");
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(printed, c.status == Status::LoadFailed ? "load xml file failed\n" : "");
    const std::vector<std::string> expected =
        *c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{};
    EXPECT_EQ(messageTexts(), expected);
    const lut::Table& table = dialog->table();
    for (int i = 0; i < lut::kEntries; ++i) {
        uint32_t expected = start[i];
        // With "4096" at entry 5, entries 0 to 4 become 4095 to 4091 and entry 5 onward keep their
        // start values. When the changed entry itself is accepted, as in FirstOfTwoWins, its own
        // value applies: 7 at entry 20.
        if (i < c.replaced)
            expected = i == c.entry && c.value >= 0 ? static_cast<uint32_t>(c.value) : 4095 - i;
        ASSERT_EQ(table[i], expected) << "entry " << i;
    }
}

// Elements are found by exact name, so neither Index017 nor index17 stands in for Index17, and by
// name rather than position, so the early Index20 wins over the later one. AtoiRule skips leading
// white space and stops at the first character that is no digit, giving 12. The largest level is
// 4095, which makes 4096 the first value out of range.
const ImportCase kImportCases[] = {
    {"RootOfAnyName", "TABLE", -1, nullptr, "", Status::Ok, "", 4096, -1},
    {"MissingElement", "GAMMA", 17, nullptr, "", Status::MissingElement, "Missing Index17 element!",
     17, -1},
    {"NearMissNames", "GAMMA", 17, nullptr, "<Index017>1</Index017><index17>1</index17>",
     Status::MissingElement, "Missing Index17 element!", 17, -1},
    {"ElementWithoutText", "GAMMA", 9, "", "", Status::MissingElement, "Missing Index9 element!", 9,
     -1},
    {"AboveRange", "GAMMA", 5, "4096", "", Status::OutOfRange, "Index5 element out of range!", 5,
     -1},
    {"Negative", "GAMMA", 3000, "-1", "", Status::OutOfRange, "Index3000 element out of range!",
     3000, -1},
    // 2^32 would wrap to 0 in a plain int conversion.
    {"Huge", "GAMMA", 42, "4294967296", "", Status::OutOfRange, "Index42 element out of range!", 42,
     -1},
    {"AtoiRule", "GAMMA", 1, " \t12abc", "", Status::Ok, "", 4096, 12},
    {"FirstOfTwoWins", "GAMMA", 20, "3000", "<Index20>7</Index20>", Status::Ok, "", 4096, 7},
    {"Malformed", nullptr, -1, nullptr, "", Status::LoadFailed, "", 0, -1},
};

INSTANTIATE_TEST_SUITE_P(Files, LutImport, ::testing::ValuesIn(kImportCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vyn
