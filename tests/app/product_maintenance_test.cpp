// The factory panel's defect-pixel group and maintenance tools: the defect merge, the names,
// the aging line and the equal-row search alone; then through the panel's own widgets on the
// real library with the simulated USB3 camera (the test's environment asks for it), where the
// camera tests skip without a camera.
#include "common/ui_seams.h"
#include "connection/tarsel_library.h"
#include "factory/defect_list.h"
#include "factory/dlg_product.h"
#include "factory/maintenance.h"
#include "gui_support.h"
#include "opened_camera.h"

#include <platform/debug.h>

#include <opencv2/imgcodecs.hpp>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vyn {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// ---- The rules alone ----

DefectList listOf(const std::vector<std::pair<uint32_t, uint32_t>>& positions) {
    // The braces zero the whole list, and a zero word counts as an unused slot, so the slots after
    // the given positions are skipped by the merge. The position (0,0) would itself be such a word
    // and cannot be expressed here. There is no bounds check: callers pass no more positions than
    // a list has slots.
    DefectList list{};
    for (size_t i = 0; i < positions.size(); ++i)
        list[i] = defectPosition(positions[i].first, positions[i].second);
    return list;
}

// Decodes one table entry, stored most significant byte first. The bytes are widened to uint32_t
// before shifting, so a high first byte is not shifted into the sign bit of an int. The caller
// keeps the index inside the table.
uint32_t entryAt(const MergedDefects& merged, size_t index) {
    const uint8_t* p = merged.table.data() + 4 * index;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A list word holds the column in its upper 16 bits and the row in its lower 16, so plain numeric
// order sorts by column first. (16,2) is 0x00020010 and (3,5) is 0x00050003, which puts (16,2) in
// front although its row is larger. The table entry uses the other weighting, row * 8192 + column,
// so the entries themselves need not ascend.
TEST(DefectMerge, DistinctPositionsInWordOrderAsRowTimes8192PlusColumn) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> light, dark; // (row, column)
        std::vector<uint32_t> entries;
        std::string text;
    };
    const Case cases[] = {
        {"a position in both lists counts once; ordered by column first",
         {{3, 5}},
         {{3, 5}, {16, 2}},
         {16 * 8192 + 2, 3 * 8192 + 5},
         "[0016,0002][0003,0005]"},
        {"empty lists give an empty table", {}, {}, {}, ""},
        {"same column: by row",
         {{9, 7}, {2, 7}},
         {},
         {2 * 8192 + 7, 9 * 8192 + 7},
         "[0002,0007][0009,0007]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MergedDefects merged = mergeDefectLists(listOf(c.light), listOf(c.dark));
        ASSERT_EQ(merged.entries, c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i)
            EXPECT_EQ(entryAt(merged, i), c.entries[i]) << i;
        // The rest of the table has to be zero, not just the entry count right, because the table
        // is sent to the register at its full length.
        EXPECT_TRUE(std::all_of(merged.table.begin() + 4 * c.entries.size(), merged.table.end(),
                                [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(merged.listText, c.text);
    }
    // Spells the bytes out once without the decoding helper: 16 * 8192 + 2 is 0x00020002 and 3 *
    // 8192 + 5 is 0x00006005, both with the high byte first.
    const MergedDefects example = mergeDefectLists(listOf({{3, 5}}), listOf({{3, 5}, {16, 2}}));
    EXPECT_EQ(Bytes(example.table.begin(), example.table.begin() + 8),
              (Bytes{0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x60, 0x05}));
}

// More positions than the table can hold: the merge must sort across both lists before it cuts.
// Cutting list by list, or in input order, would keep the wrong 512.
TEST(DefectMerge, OnlyThe512LowestPositionsGoIntoTheTable) {
    // 600 distinct positions spread over both lists, highest words first.
    DefectList light{}, dark{};
    std::vector<uint32_t> words;
    // The rows run from 600 down to 1, so the words are all distinct and none is zero. Columns 1
    // to 3 get 200 positions each; sorted, the table takes all of columns 1 and 2 and the 112
    // lowest rows of column 3. Odd i goes to the light list and even i to the dark one, 300 slots
    // in each.
    for (uint32_t i = 0; i < 600; ++i) {
        const uint32_t word = defectPosition(600 - i, (i % 3) + 1);
        words.push_back(word);
        (i % 2 ? dark : light)[i / 2] = word;
    }
    std::sort(words.begin(), words.end());
    const MergedDefects merged = mergeDefectLists(light, dark);
    ASSERT_EQ(merged.entries, kDefectEntries);
    for (size_t i = 0; i < kDefectEntries; ++i) {
        const uint32_t row = words[i] & 0xFFFFu, column = words[i] >> 16;
        ASSERT_EQ(entryAt(merged, i), row * 8192 + column) << i;
    }
    // The text is cut together with the table: 11 characters for each of the 512 entries, with no
    // trace of the 88 dropped positions.
    EXPECT_EQ(merged.listText.size(), kDefectEntries * std::string("[0000,0000]").size());
}

// The word's low byte comes first, the opposite of the table entries, so {4,0,0,0} is 4 while
// {0,0,0,4} is 0x04000000. Bytes after the fourth are ignored, and fewer than four give no value
// rather than a partial one.
TEST(DpncWord, FirstFourBytesLittleEndianSigned) {
    EXPECT_EQ(dpncWord(Bytes{4, 0, 0, 0, 9}), 4);
    EXPECT_EQ(dpncWord(Bytes{0, 0, 0, 4}), 0x04000000);
    EXPECT_EQ(dpncWord(Bytes{0xFF, 0xFF, 0xFF, 0xFF}), -1);
    EXPECT_EQ(dpncWord(Bytes{4, 0, 0}), std::nullopt);
}

// The serial number becomes a folder name, so whatever could lead out of the base folder is
// refused: both kinds of slash, and the names "." and "..". Control characters, 0x7F included, are
// refused too. Three dots are an ordinary name, and the empty name passes, so callers have to deal
// with it themselves.
TEST(PlainName, OnlyASinglePathComponentIsAccepted) {
    const struct {
        QString name;
        bool plain;
    } cases[] = {
        {"A123", true},       {"", true},
        {"Cam8K v2.1", true}, {"序列号7", true},
        {"...", true},        {".", false},
        {"..", false},        {"../x", false},
        {"a/b", false},       {"/abs", false},
        {"a\\b", false},      {"tab\there", false},
        {"nl\n", false},      {QString(QChar(0x7F)), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPlainName(c.name), c.plain) << c.name.toStdString();
}

TEST(AgingLogLine, LocalTimeAndTemperature) {
    // A std::tm counts years from 1900 and months from 0, so tm_mon 2 prints as 03. The line takes
    // the fields as they are, without any time zone conversion, which keeps the expected text the
    // same on every machine.
    std::tm time{};
    time.tm_year = 2024 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 14;
    time.tm_min = 7;
    time.tm_sec = 9;
    EXPECT_EQ(agingLogLine(time, 41), "2024-03-05 14:07:09   T=41 c\n");
    EXPECT_EQ(agingLogLine(time, -5), "2024-03-05 14:07:09   T=-5 c\n");
}

// An image of distinct rows (row r holds r + column), then rows copied over their successors.
cv::Mat distinctRows(int rows, int cols, int type, const std::vector<int>& equalPairs) {
    cv::Mat image(rows, cols, type);
    // Neighbouring rows differ by 3 in each 8-bit column and by 1000 in each 16-bit one. The sizes
    // used here stay below the type's limit (40 rows of 16 columns reach 39 * 3 + 15 = 132), so no
    // value wraps and no two rows match by accident.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (type == CV_8UC1)
                image.at<uint8_t>(r, c) = static_cast<uint8_t>(r * 3 + c);
            else
                image.at<uint16_t>(r, c) = static_cast<uint16_t>(r * 1000 + c);
        }
    // Each number r makes rows r and r + 1 equal. Row r + 2 keeps its own values, so one number
    // yields exactly one equal pair.
    for (int r : equalPairs)
        image.row(r).copyTo(image.row(r + 1));
    return image;
}

// The result is the upper row of the first pair, counted from 0. The pairs 20 and 10 are created
// in that order to show that the position in the image decides. An image of one row has no pair
// and gives no value, which differs from row 0.
TEST(FirstEqualRows, TheFirstPairOfEqualAdjacentRows) {
    const struct {
        const char* name;
        cv::Mat image;
        std::optional<int> row;
    } cases[] = {
        {"10/11 and 20/21 give 10", distinctRows(40, 16, CV_8UC1, {20, 10}), 10},
        {"rows 0 and 1", distinctRows(4, 16, CV_8UC1, {0}), 0},
        {"the last pair", distinctRows(5, 16, CV_8UC1, {3}), 3},
        {"no equal rows", distinctRows(40, 16, CV_8UC1, {}), std::nullopt},
        {"one row: nothing to compare", distinctRows(1, 16, CV_8UC1, {}), std::nullopt},
        {"16-bit rows compare all their bytes", distinctRows(8, 4, CV_16UC1, {5}), 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firstEqualRows(c.image), c.row) << c.name;

    // Rows that differ only in their last byte are not equal.
    cv::Mat almost = distinctRows(3, 16, CV_8UC1, {0});
    // Flipping the lowest bit of the last column undoes the equality of rows 0 and 1 by a single
    // byte, which a comparison that stops short of the row's end would miss.
    almost.at<uint8_t>(1, 15) ^= 1;
    EXPECT_EQ(firstEqualRows(almost), std::nullopt);
}

// ---- Through the panel on the camera ----

// Keeps the plans the panel arms; never reports back.
class RecordingEngine final : public RunEngine {
public:
    // The plan is kept but never run, so the panel stays in the armed mode until a test sets it
    // back to Idle by hand.
    void arm(RunPlan plan) override { plans.push_back(std::move(plan)); }
    void cancel() override {}
    void setReceiver(Receiver) override {}
    std::vector<RunPlan> plans;
};

// Collects the debug output while alive.
class DebugCapture {
public:
    // The sink captures this, so the object must stay where it is while installed; that is why
    // copying is deleted. The sink that was there before is kept and put back by the destructor.
    DebugCapture() {
        previous_ = platform::SetDebugSink([this](std::string_view text) {
            const std::lock_guard lock(mutex_);
            text_.append(text);
        });
    }
    ~DebugCapture() { platform::SetDebugSink(previous_); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    // Returns a copy made under the lock, so the caller can search it while other threads go on
    // writing. contains() relies on this and takes no lock of its own; a second lock of the same
    // mutex on one thread would deadlock.
    std::string text() {
        const std::lock_guard lock(mutex_);
        return text_;
    }
    // The text is never cleared, so a match may come from any earlier step of the same test. A
    // check that something is absent therefore covers everything since the capture began.
    bool contains(const std::string& part) { return text().find(part) != std::string::npos; }

private:
    std::mutex mutex_; // guards text_: the library may write from its own threads
    std::string text_;
    platform::DebugSink previous_;
};

// Answers every open-file question with `path` and remembers what was asked.
class OpenAnswer {
public:
    // An empty path answers with an empty list, which is how a cancelled dialog looks to the
    // panel. The request is recorded first, so a cancelled question still counts as asked.
    explicit OpenAnswer(QString path) : path_(std::move(path)) {
        ui::setOpenFileHandler([this](const ui::OpenFileRequest& request) {
            asked.push_back(request);
            return path_.isEmpty() ? QStringList() : QStringList{path_};
        });
    }
    // Removes the handler instead of restoring an earlier one, so two of these must not be alive
    // together: the end of the inner one would leave the outer without its handler.
    ~OpenAnswer() { ui::setOpenFileHandler({}); }
    OpenAnswer(const OpenAnswer&) = delete;
    OpenAnswer& operator=(const OpenAnswer&) = delete;
    std::vector<ui::OpenFileRequest> asked;

private:
    QString path_;
};

// Returns true only if every byte was accepted. Empty data counts as success, 0 of 0 bytes, and
// leaves an empty file. The file is closed when the QFile goes out of scope, so the panel can open
// it right after the call.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Builds the full register content, zero-filled behind the text, so that a comparison also catches
// leftovers of a longer earlier value. Text of `size` bytes or more is cut and then has no
// terminating zero.
Bytes textRegister(const std::string& text, size_t size = 64) {
    Bytes bytes(size, 0);
    std::copy_n(text.begin(), std::min(text.size(), size), bytes.begin());
    return bytes;
}

// Drives a real panel on an open camera while the recording engine stands in for the measuring
// one. Tests act through clicks and typed text, then look at the camera's registers, the recorded
// plans, the messages, the debug text and the folders on disk.
class ProductPanel : public test::OnFirstCamera {
protected:
    void SetUp() override {
        OnFirstCamera::SetUp();
        // Returning here does not end the test by itself, so each test body asks ready() again
        // before it touches the panel, which would still be null.
        if (!ready()) return;
        ASSERT_TRUE(folder.isValid());
        // The base folder sits one level down, so a name that climbs out stays in the test's.
        ASSERT_TRUE(QDir(folder.path()).mkdir("base"));
        base = folder.filePath("base");
        // The panel reads the serial number once it is up: give it the test's base folder.
        panel = std::make_unique<DlgProduct>(library, [this] { return camera->device; });
        panel->setEngine(&engine);
        panel->setWaitPolicy({10ms, 100ms});
        ASSERT_NE(panel->edit(1075), nullptr) << "the panel builds its controls";
        panel->edit(1075)->setText(base);
        panel->QWidget::show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        // Lets the panel's own first reads finish, then drops their messages, so that a test
        // counts only the messages it caused itself.
        QCoreApplication::processEvents();
        messages.messages.clear();
    }
    void TearDown() override {
        // The panel holds a plain pointer to the engine, so it is detached before it is destroyed.
        // The panel is null when SetUp stopped early.
        if (panel) panel->setEngine(nullptr);
        panel.reset();
    }

    // A real mouse click, so a disabled button does not react, as for a user. The assertion leaves
    // only this helper; the test itself goes on after it.
    void click(int id) {
        QAbstractButton* b = panel->button(id);
        ASSERT_NE(b, nullptr) << id;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void type(int id, const QString& text) {
        QLineEdit* e = panel->edit(id);
        ASSERT_NE(e, nullptr) << id;
        // Selecting everything makes the first character replace the old content. With an empty
        // text no key is sent, and the old content stays.
        e->selectAll();
        // One key event per character, carrying its text (keyClicks would cut it to Latin-1).
        for (const QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    // Lets queued commands (the read after a write) run.
    static void settle() {
        // A queued command may queue another one while it runs, so the event loop is emptied
        // several times rather than once.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    QString path(const char* name) const { return base + "/" + QString::fromUtf8(name); }
    std::vector<QString> texts() const {
        std::vector<QString> out;
        for (const ui::MessageRequest& m : messages.messages)
            out.push_back(m.text);
        return out;
    }
    std::string modelName() const {
        return camera->access().text(camera->feature("DeviceModelName"), TARSEL_PROP_VALUE);
    }

    test::MessageRecorder messages;
    DebugCapture debug;
    QTemporaryDir folder;
    QString base;
    RecordingEngine engine;
    // Declared last and so destroyed first, while the engine, the folder and the recorders it uses
    // still exist.
    std::unique_ptr<DlgProduct> panel;
};

// The word already in the register decides what the write sends. A word of 4 selects the
// percentage, written as four bytes with the high byte first (40 becomes 00 00 00 28); 0x04000000
// selects the whole merged table. Button 1059 must come first, since it builds that table.
TEST_F(ProductPanel, DefectWriteSendsThePercentOrTheTableAsTheDpncWordSays) {
    if (!ready()) return;
    // A merged table to send: (3,5) and (16,2).
    panel->state().lightDefects = listOf({{3, 5}});
    panel->state().darkDefects = listOf({{3, 5}, {16, 2}});
    click(1059);
    ASSERT_TRUE(debug.contains("[0016,0002][0003,0005]"));
    Bytes table(2048, 0);
    std::copy_n(Bytes{0, 2, 0, 2, 0, 0, 0x60, 5}.begin(), 8, table.begin());

    const struct {
        const char* name;
        Bytes word;
        QString percent;
        Bytes expected; // the register's first bytes
    } cases[] = {
        {"threshold mode, 15", {4, 0, 0, 0}, "15", {0, 0, 0, 0x0F}},
        {"threshold mode, 40", {4, 0, 0, 0}, "40", {0, 0, 0, 0x28}},
        {"table mode", {0, 0, 0, 4}, "15", table},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler 0xAB marks bytes the write has not touched; only the first four are replaced
        // by the mode word. In table mode all 2048 bytes are compared instead.
        Bytes before(2048, 0xAB);
        std::copy(c.word.begin(), c.word.end(), before.begin());
        ASSERT_EQ(camera->write("DPNCReg", before), 0);
        type(1056, c.percent);
        // Disabled by hand to show that the defect write gives the light-field button back, in
        // both modes.
        panel->button(1048)->setEnabled(false);
        click(1057);
        const Bytes after = camera->read("DPNCReg");
        ASSERT_EQ(after.size(), 2048u);
        EXPECT_EQ(Bytes(after.begin(), after.begin() + c.expected.size()), c.expected);
        if (c.expected.size() < after.size()) {
            EXPECT_EQ(after[4], 0xAB) << "the percentage replaces the word only";
        }
        EXPECT_TRUE(panel->button(1048)->isEnabled());
    }
    EXPECT_TRUE(debug.contains("Write DPC finish!\n"));
    EXPECT_TRUE(texts().empty());
}

TEST_F(ProductPanel, DefectStatisticsSweepTheChannelsAfterTheFirst) {
    if (!ready()) return;
    const struct {
        const char* name;
        Bytes word;
        bool armed;
    } cases[] = {
        {"a positive DPNC word arms", {4, 0, 0, 0}, true},
        {"a DPNC word of 0 does not", {0, 0, 0, 0}, false},
        {"a negative DPNC word does not", {0, 0, 0, 0x80}, false},
    };
    // The register bytes are read low byte first, so {0,0,0,0x80} is the most negative 32-bit
    // number, not 128. Only a word above 0 arms the run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine.plans.clear();
        // The recording engine never reports an end, so the state an armed case leaves behind has
        // to be undone before the next one.
        panel->state().runMode = RunMode::Idle;
        panel->button(1057)->setEnabled(true);
        // Starts from channel 3, so that finding 1 afterwards proves the click wrote it. The write
        // happens even when the run is then not armed.
        ASSERT_EQ(camera->access().writeInt64(camera->feature("Channel"), 3), 0);
        Bytes dpnc(2048, 0);
        std::copy(c.word.begin(), c.word.end(), dpnc.begin());
        ASSERT_EQ(camera->write("DPNCReg", dpnc), 0);

        click(1064);
        EXPECT_EQ(camera->access().int64(camera->feature("Channel"), TARSEL_PROP_VALUE), 1);
        if (!c.armed) {
            EXPECT_TRUE(engine.plans.empty());
            EXPECT_EQ(panel->state().runMode, RunMode::Idle);
            EXPECT_TRUE(panel->button(1057)->isEnabled());
            continue;
        }
        ASSERT_EQ(engine.plans.size(), 1u);
        const RunPlan& plan = engine.plans.front();
        EXPECT_EQ(plan.mode, RunMode::DefectStatistics);
        EXPECT_EQ(plan.device, camera->device);
        ASSERT_EQ(plan.sweep.axes().size(), 1u);
        const PeriodAxis& axis = plan.sweep.axes().front();
        EXPECT_EQ(axis.feature, "Channel");
        EXPECT_EQ(axis.device, camera->device);
        // The axis runs from 1 to 3 in steps of 1, three positions in all, and its current value
        // matches the channel just written to the camera.
        EXPECT_EQ(std::vector<int64_t>({axis.start, axis.end, axis.step, axis.current}),
                  std::vector<int64_t>({1, 3, 1, 1}));
        EXPECT_EQ(plan.sweep.total(), 3);
        EXPECT_EQ(panel->state().runMode, RunMode::DefectStatistics);
        EXPECT_FALSE(panel->button(1057)->isEnabled());
    }
}

TEST_F(ProductPanel, LightAndDarkFieldRunsArmWithTheirThresholds) {
    if (!ready()) return;
    const struct {
        int id;
        RunMode mode;
        const char* line;
    } cases[] = {
        {1048, RunMode::LightField, "Start Light-DPC ...\n"},
        {1055, RunMode::DarkField, "Start Dark-DPC ...\n"},
    };
    type(1056, "25");
    type(1058, "90");
    // The mode is not reset between the cases: the dark-field click comes while the light-field
    // run is still armed, and the new plan takes over. Both plans carry both thresholds, whichever
    // field they measure.
    for (const auto& c : cases) {
        engine.plans.clear();
        click(c.id);
        ASSERT_EQ(engine.plans.size(), 1u) << c.id;
        EXPECT_EQ(engine.plans[0].mode, c.mode);
        EXPECT_EQ(engine.plans[0].device, camera->device);
        EXPECT_EQ(engine.plans[0].dpcPercent, 25);
        EXPECT_EQ(engine.plans[0].darkValue, 90);
        EXPECT_EQ(panel->state().runMode, c.mode);
        EXPECT_TRUE(debug.contains(c.line)) << c.line;
    }
}

// Channel 0 is written directly before arming and is not part of the sweep, whose axis covers 1 to
// 3. Together they visit all four channels.
TEST_F(ProductPanel, ChannelTestStartsOnTheFirstChannelAndSweepsTheRest) {
    if (!ready()) return;
    ASSERT_EQ(camera->access().writeInt64(camera->feature("Channel"), 2), 0);
    click(1111);
    EXPECT_EQ(camera->access().int64(camera->feature("Channel"), TARSEL_PROP_VALUE), 0);
    ASSERT_EQ(engine.plans.size(), 1u);
    EXPECT_EQ(engine.plans[0].mode, RunMode::ChannelTest);
    ASSERT_EQ(engine.plans[0].sweep.axes().size(), 1u);
    const PeriodAxis& axis = engine.plans[0].sweep.axes()[0];
    EXPECT_EQ(std::vector<int64_t>({axis.start, axis.end, axis.step}),
              std::vector<int64_t>({1, 3, 1}));
    EXPECT_EQ(panel->state().runMode, RunMode::ChannelTest);
    EXPECT_FALSE(panel->button(1111)->isEnabled());
}

TEST_F(ProductPanel, SerialReadMakesTheDeviceFolderAndTheAgingTestLogsThere) {
    if (!ready()) return;
    // The serial read has to come before the aging test: it sets the device folder and the log
    // name from which the aging test forms its file path.
    ASSERT_EQ(camera->write("SNReg", textRegister("A123")), 0);
    click(1050);
    const QString device = path("A123");
    EXPECT_TRUE(QFileInfo(device).isDir());
    EXPECT_EQ(panel->edit(1051)->text(), "A123");
    EXPECT_EQ(panel->state().deviceFolder, (device + "/").toStdString());
    const std::string model = modelName();
    ASSERT_FALSE(model.empty());
    EXPECT_EQ(panel->state().modelLogName, model + ".txt");

    type(1091, "1");
    click(1060);
    EXPECT_TRUE(panel->agingRunning());
    EXPECT_EQ(panel->button(1060)->text(), "Stop");
    const QString log = device + "/" + QString::fromStdString(model) + ".txt";
    // A log that does not exist yet reads as empty text, so the wait below simply keeps polling
    // until the first line is there.
    const auto logText = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    ASSERT_TRUE(test::waitFor([&] { return !logText().isEmpty(); }, 10s));
    click(1060);
    EXPECT_FALSE(panel->agingRunning());
    EXPECT_EQ(panel->button(1060)->text(), "Start");
    // The pattern spans the whole file, so a broken or partial line anywhere fails it. The number
    // of lines is left open because it depends on timing.
    const QRegularExpression line(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d   T=-?\\d+ c\\n)+$"));
    EXPECT_TRUE(line.match(logText()).hasMatch()) << logText().toStdString();
    EXPECT_TRUE(texts().empty());
    test::saveWidgetPicture(*panel, VYN_PICTURE_PATH);
}

TEST_F(ProductPanel, AgingRefusesAPeriodUnderOneSecond) {
    if (!ready()) return;
    for (const char* period : {"0", "-3"}) {
        messages.messages.clear();
        type(1091, period);
        click(1060);
        EXPECT_FALSE(panel->agingRunning()) << period;
        ASSERT_EQ(messages.messages.size(), 1u) << period;
        EXPECT_TRUE(messages.messages[0].text.contains(period));
    }
}

TEST_F(ProductPanel, SerialWriteSendsTheFirst64BytesOfTheLocalText) {
    if (!ready()) return;
    // 1 + 23 three-byte characters: 70 bytes, 24 characters; the first 64 bytes end on a
    // character boundary, so they read back as a name.
    const QString seventy = "A" + QString(23, QChar(0x53F7));
    // The byte counts hold only where the local 8-bit encoding is UTF-8; elsewhere the test stops
    // here. The cut at 64 bytes keeps the "A" and 21 characters, 1 + 21 * 3.
    ASSERT_EQ(seventy.toLocal8Bit().size(), 70);
    const struct {
        QString typed;
        std::string expected;
    } cases[] = {
        {"A123", "A123"},
        {seventy, seventy.toLocal8Bit().left(64).toStdString()},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(camera->write("SNReg", textRegister("old")), 0);
        type(1051, c.typed);
        click(1049);
        EXPECT_EQ(camera->read("SNReg"), textRegister(c.expected)) << c.expected;
        // The write queues a read of the serial number, and it is that read which makes the
        // folder, so the check has to wait for it.
        settle();
        EXPECT_TRUE(QFileInfo(path(c.expected.c_str())).isDir()) << "the read that follows";
    }
    EXPECT_TRUE(texts().empty());
}

TEST_F(ProductPanel, ASerialThatIsNoPlainNameMakesNoFolder) {
    if (!ready()) return;
    const auto entries = [](const QString& dir) {
        return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    };
    // Both levels are listed because "../x" under the base folder would land in its parent. The
    // lists are taken after SetUp, so a folder made by the panel's first read is not mistaken for
    // a new one.
    const QStringList inBase = entries(base);
    const QStringList inParent = entries(folder.path());

    // Written from the edit: refused before it reaches the camera.
    ASSERT_EQ(camera->write("SNReg", textRegister("old")), 0);
    type(1051, "../x");
    click(1049);
    settle();
    EXPECT_EQ(camera->read("SNReg"), textRegister("old"));
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_TRUE(messages.messages[0].text.contains("../x"));

    // Read from a camera that carries it.
    messages.messages.clear();
    ASSERT_EQ(camera->write("SNReg", textRegister("../x")), 0);
    click(1050);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_TRUE(messages.messages[0].text.contains("../x"));
    EXPECT_TRUE(panel->state().deviceFolder.empty());

    EXPECT_EQ(entries(base), inBase);
    EXPECT_EQ(entries(folder.path()), inParent) << "nothing made beside the base folder";
}

TEST_F(ProductPanel, AMissingBaseFolderIsSaidAndNotCreated) {
    if (!ready()) return;
    const QString missing = path("missing");
    panel->edit(1075)->setText(missing);
    ASSERT_EQ(camera->write("SNReg", textRegister("A123")), 0);
    click(1050);
    EXPECT_FALSE(QFileInfo::exists(missing));
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_TRUE(messages.messages[0].text.contains(missing));
    // The path is still composed when the base folder is missing, unlike for a refused serial
    // number, which leaves it empty. A filled path therefore does not prove that the folder
    // exists.
    EXPECT_EQ(panel->state().deviceFolder, (missing + "/A123/").toStdString());
}

TEST_F(ProductPanel, EqualRowsAreReportedFromTheChosenImage) {
    if (!ready()) return;
    ASSERT_TRUE(
        cv::imwrite(path("rows.png").toStdString(), distinctRows(32, 24, CV_8UC1, {10, 20})));
    ASSERT_TRUE(cv::imwrite(path("plain.png").toStdString(), distinctRows(32, 24, CV_8UC1, {})));
    ASSERT_TRUE(writeFile(path("broken.png"), "not an image"));
    const struct {
        QString file;
        QString message; // empty: none
    } cases[] = {
        {path("rows.png"), "row_10"},
        {path("plain.png"), ""},
        {path("broken.png"), path("broken.png")},
        {path("absent.png"), path("absent.png")},
        {"", ""}, // cancelled
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        messages.messages.clear();
        // Lives for one case only, so its list of questions starts empty each time. The cancelled
        // case must ask once as well and then stay silent.
        const OpenAnswer answer(c.file);
        click(1104);
        ASSERT_EQ(answer.asked.size(), 1u);
        EXPECT_EQ(answer.asked[0].filter, "img.tif (*.bmp *.jpg *.tif *.png)");
        EXPECT_EQ(answer.asked[0].defaultName, "*.*");
        if (c.message.isEmpty()) {
            EXPECT_TRUE(messages.messages.empty());
            continue;
        }
        ASSERT_EQ(messages.messages.size(), 1u);
        EXPECT_TRUE(messages.messages[0].text.contains(c.message));
        EXPECT_EQ(messages.messages[0].caption, "Error");
    }
    EXPECT_TRUE(debug.contains("row_10"));
    EXPECT_FALSE(debug.contains("row_20"));
}

TEST_F(ProductPanel, XmlUploadWritesSizeAndBytesOnlyForAWholeFittingFile) {
    if (!ready()) return;
    size_t capacity = 0;
    // The limit is taken from the camera's register, so the file that is too large is exactly one
    // byte over it, whatever its length.
    ASSERT_EQ(camera->access().registerLength(camera->feature("XMLDataReg"), &capacity), 0);
    QByteArray xml = "<?xml version=\"1.0\"?><RegisterDescription/>";
    // Padding to 300 bytes gives a size with two non-zero bytes, 0x0000012C, so the check of the
    // size register also shows the byte order, high byte first.
    xml.append(300 - xml.size(), ' ');
    ASSERT_TRUE(writeFile(path("camera.xml"), xml));
    ASSERT_TRUE(writeFile(path("empty.xml"), {}));
    ASSERT_TRUE(
        writeFile(path("large.xml"), QByteArray(static_cast<qsizetype>(capacity) + 1, 'x')));
    const Bytes sentinel(16, 0xEE);
    const struct {
        const char* file;
        QString message; // empty: written
    } cases[] = {
        {"empty.xml", "文件不对"},
        {"large.xml", QString::number(capacity + 1)},
        {"absent.xml", "absent.xml"},
        {"camera.xml", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        messages.messages.clear();
        // Both registers are refilled before each case, so a refused file must leave these marks
        // intact. That also rules out a size written ahead of the check of the data.
        ASSERT_EQ(camera->write("XMLSizeReg", {0xEE, 0xEE, 0xEE, 0xEE}), 0);
        ASSERT_EQ(camera->write("XMLDataReg", sentinel), 0);
        const OpenAnswer answer(path(c.file));
        click(1107);
        ASSERT_EQ(answer.asked.size(), 1u);
        EXPECT_EQ(answer.asked[0].filter, "camera.xml (*.xml)");
        EXPECT_EQ(answer.asked[0].defaultName, "*.xml");
        const Bytes size = camera->read("XMLSizeReg");
        const Bytes data = camera->read("XMLDataReg");
        ASSERT_GE(data.size(), 300u);
        if (!c.message.isEmpty()) {
            ASSERT_EQ(messages.messages.size(), 1u);
            EXPECT_TRUE(messages.messages[0].text.contains(c.message));
            EXPECT_EQ(messages.messages[0].caption, "Error");
            EXPECT_EQ(size, Bytes(4, 0xEE)) << "nothing written";
            EXPECT_EQ(Bytes(data.begin(), data.begin() + 16), sentinel);
            continue;
        }
        EXPECT_TRUE(messages.messages.empty());
        EXPECT_EQ(size, (Bytes{0x00, 0x00, 0x01, 0x2C}));
        EXPECT_EQ(Bytes(data.begin(), data.begin() + 300), Bytes(xml.begin(), xml.end()));
        EXPECT_TRUE(debug.contains("Write XML finish!\n"));
    }
}

// The second panel gets a null device while the camera stays open, so its registers can still be
// read to show that nothing was written.
TEST_F(ProductPanel, WithoutADeviceTheHandlersDoNothing) {
    if (!ready()) return;
    DlgProduct idle(library, [] { return static_cast<HwDevice*>(nullptr); });
    idle.setEngine(&engine);
    ASSERT_NE(idle.edit(1075), nullptr);
    idle.edit(1075)->setText(base);
    idle.QWidget::show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(writeFile(path("camera.xml"), "<x/>"));
    const OpenAnswer answer(path("camera.xml"));
    const Bytes serial = camera->read("SNReg");
    const Bytes dpnc = camera->read("DPNCReg");
    const QStringList before = QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // A valid period, a plain serial number and a readable file are all in place, so the missing
    // device alone can be what stops the handlers.
    idle.edit(1091)->setText("1");
    idle.edit(1051)->setText("B7");
    for (int id : {1048, 1055, 1064, 1059, 1049, 1050, 1060, 1111, 1104, 1107}) {
        QTest::mouseClick(idle.button(id), Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    // Called directly, since the aging test did not start and no timer would call it.
    idle.agingTick();
    EXPECT_TRUE(engine.plans.empty());
    EXPECT_EQ(idle.state().runMode, RunMode::Idle);
    EXPECT_FALSE(idle.agingRunning());
    EXPECT_TRUE(answer.asked.empty());
    EXPECT_TRUE(texts().empty());
    EXPECT_TRUE(idle.state().deviceFolder.empty());
    EXPECT_EQ(camera->read("SNReg"), serial);
    EXPECT_EQ(camera->read("DPNCReg"), dpnc);
    EXPECT_EQ(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);

    // The defect write still reports and gives the light-field run back.
    idle.button(1048)->setEnabled(false);
    QTest::mouseClick(idle.button(1057), Qt::LeftButton);
    EXPECT_TRUE(idle.button(1048)->isEnabled());
    EXPECT_TRUE(debug.contains("Write DPC finish!\n"));
    // Detached before the local panel is destroyed, as TearDown does for the fixture's own.
    idle.setEngine(nullptr);
}

} // namespace
} // namespace vyn
