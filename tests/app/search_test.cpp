// The feature pane's search box: filtering the grid by name and display name, restoring the
// tree afterwards, and marking values changed since the camera was opened. Against the
// in-memory library, and once on the real library with the simulated USB3 camera.
#include "connection/tarsel_library.h"
#include "fake_tarsel.h"
#include "features/feature_search.h"
#include "features/properties_wnd.h"
#include "gui_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace vyn {
namespace {

using Rows = std::set<std::string>;

// Both mark checks share this wording with the grid: expectMarked wants it at the start of the
// tip's last line with the old value right after it, and expectUnmarked wants it nowhere in the
// tip. If the grid's text changes, change it here too, or the unmarked check stops testing
// anything.
constexpr const char* kChangedLine = "Changed since the camera was opened; it was: ";

// The rows the tree shows: groups by label, features as "group/label".
Rows shownRows(const CPropertyGrid& grid) {
    // Reads each item's hidden flag and not its expansion, so a row under a collapsed group still
    // counts as shown. Children of a hidden group are skipped whatever their own flag says. As a
    // set, the result ignores row order, and two equal labels in one group would count once.
    Rows rows;
    QTreeWidget* tree = grid.tree();
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = tree->topLevelItem(g);
        if (group->isHidden()) continue;
        const std::string groupLabel = group->text(0).toStdString();
        rows.insert(groupLabel);
        for (int c = 0; c < group->childCount(); ++c)
            if (!group->child(c)->isHidden())
                rows.insert(groupLabel + "/" + group->child(c)->text(0).toStdString());
    }
    return rows;
}

// The hover text of the row's value cell.
QString valueTip(const GridProperty* property, const CPropertyGrid& grid) {
    // Finds the row by asking the grid which property each child item stands for, two levels deep,
    // and takes the tip of column 1, the value cell. A property without a row gives an empty
    // string, on which expectMarked fails.
    QTreeWidget* tree = grid.tree();
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tree->topLevelItem(g);
        for (int c = 0; c < group->childCount(); ++c)
            if (grid.propertyOf(group->child(c)) == property) return group->child(c)->toolTip(1);
    }
    return {};
}

// The in-memory library, counting what the pane reads from it.
class CountingFake : public test::FakeTarsel {
public:
    // Runs on from the moment the pane is built, so a test takes its own starting value and
    // compares the difference, as the filter test does.
    int reads = 0;
    // Counts first and then forwards every argument unchanged, so the pane sees the same answers
    // as from the plain fake. Other library calls are not counted.
    int getPropertyInfo(HwFeature* feature, int property, int* type, void* buffer,
                        size_t* size) override {
        ++reads;
        return FakeTarsel::getPropertyInfo(feature, property, type, buffer, size);
    }
};

// Every test gets a new fixture object, so typed text, change marks and expanded groups never
// carry over from one test to the next.
class SearchTest : public ::testing::Test {
protected:
    // The order matters: widgets need the application object, and the fake needs its features and
    // its device before the pane is built, because the constructor is told to use device 0. If one
    // of the final assertions fails, the test body does not run, so tests may use box and bar
    // without checking them.
    void SetUp() override {
        test::ensureApplication();
        test::addStandardFeatures(fake);
        fake.devices = {"FakeCam #1"};
        pane = std::make_unique<CPropertiesWnd>(fake, 0, nullptr);
        pane->resize(360, 600);
        // A child widget does not report itself visible until its window is shown, so the check on
        // the no-match line depends on this call.
        pane->show();
        box = pane->findChild<QLineEdit*>("featureSearch");
        bar = pane->findChild<CFeatureSearch*>();
        ASSERT_NE(box, nullptr);
        ASSERT_NE(bar, nullptr);
    }

    CPropertyGrid& grid() const { return *pane->grid(); }
    GridProperty* prop(const char* label) const { return grid().findByLabel(label); }
    // The index follows the grid's group order, in which group 1 is the one that holds Width. The
    // index is not checked here.
    GridProperty* group(int index) const { return grid().groups()[index].get(); }

    // Replaces the text by real key events, so the box passes through the empty text and then
    // through every prefix: "width" arrives as "w", "wi", "wid" and so on. An empty argument
    // leaves the box cleared.
    void typeInBox(const QString& text) {
        box->setFocus();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClicks(box, text);
    }

    // Types into the row's real value editor and presses Return, as the user does.
    void typeValue(GridProperty* property, const QString& text) {
        // The row is made current first, and then its value column, since that is the cell being
        // edited. The editor may be open already after these steps, so editItem is called only
        // when there is none.
        grid().setCurrentProperty(property);
        QTreeWidget* tree = grid().tree();
        tree->setCurrentItem(tree->currentItem(), 1);
        if (!grid().openEditor(property)) tree->editItem(tree->currentItem(), 1);
        QWidget* editor = grid().openEditor(property);
        ASSERT_NE(editor, nullptr);
        // The editor may be a line edit itself or a widget that contains one, so both forms are
        // tried. Selecting the old text makes the typed keys replace it; otherwise "64" would be
        // added to the "32" already there.
        if (auto* line = qobject_cast<QLineEdit*>(editor)) line->selectAll();
        if (auto* line = editor->findChild<QLineEdit*>()) line->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor goes away through the event loop, not during the key press. Waiting here lets
        // callers read the value, the mark and the shown rows straight after this call.
        ASSERT_TRUE(test::waitFor([&] { return grid().openEditor(property) == nullptr; }));
    }

    // The mark as the user sees it: the state, and the line in the hover text.
    void expectMarked(const GridProperty* property, const QString& was) {
        EXPECT_TRUE(property->isChangedSinceOpen());
        // The leading line break and endsWith together require the mark to be a line of its own
        // and the last one, ending in exactly the old value, for example "it was: 32". The tip is
        // printed when the check fails.
        EXPECT_TRUE(valueTip(property, grid()).endsWith("\n" + QString(kChangedLine) + was))
            << valueTip(property, grid()).toStdString();
    }
    void expectUnmarked(const GridProperty* property) {
        EXPECT_FALSE(property->isChangedSinceOpen());
        EXPECT_FALSE(valueTip(property, grid()).contains(kChangedLine));
    }

    CountingFake fake;
    std::unique_ptr<CPropertiesWnd> pane; // destroyed before the fake it uses
    // This pointer and the next are found inside the pane, which owns both widgets, so they are
    // valid only as long as the pane lives.
    QLineEdit* box = nullptr;
    CFeatureSearch* bar = nullptr;
};

// The complete grid for the standard features, groups included as rows of their own. A visible
// feature added to the standard set must be added here too, or the tests that expect the whole
// tree will fail. The order written here has no effect, as the set sorts itself.
const Rows kEverything = {"General",
                          "General/DeviceUserTag",
                          "Image Format Control",
                          "Image Format Control/Offset X",
                          "Image Format Control/Width",
                          "Image Format Control/Payload Size",
                          "Image Format Control/Pixel Format",
                          "Acquisition Control",
                          "Acquisition Control/Acquisition Start",
                          "Acquisition Control/Exposure Time",
                          "Acquisition Control/Reverse X",
                          "Acquisition Control/Device Temperature",
                          "Acquisition Control/Device Model Name"};

TEST_F(SearchTest, TypedTextShowsMatchesInTheirCategories) {
    EXPECT_EQ(box->placeholderText(), "Search features");
    EXPECT_TRUE(box->isClearButtonEnabled());
    EXPECT_TRUE(box->toolTip().contains("invisible features are not searched"));
    struct Case {
        const char* typed;
        Rows rows;
    };
    // Matching is by part of the text, without regard to case: "ure ti" lies across the space in
    // "Exposure Time". The entry "  size " can match only if its outer spaces are dropped, because
    // "Payload Size" ends with the word. "device" matches no category, so each group shows just
    // its matching rows.
    const Case cases[] = {
        {"width", {"Image Format Control", "Image Format Control/Width"}},
        {"WiDtH", {"Image Format Control", "Image Format Control/Width"}},
        // The feature's own name, where the display name differs.
        {"offsetx", {"Image Format Control", "Image Format Control/Offset X"}},
        // The display name, where the name differs.
        {"ure ti", {"Acquisition Control", "Acquisition Control/Exposure Time"}},
        {"  size ", {"Image Format Control", "Image Format Control/Payload Size"}},
        {"device",
         {"General", "General/DeviceUserTag", "Acquisition Control",
          "Acquisition Control/Device Temperature", "Acquisition Control/Device Model Name"}},
        // A category's display name or its name shows all it holds.
        {"image format",
         {"Image Format Control", "Image Format Control/Offset X", "Image Format Control/Width",
          "Image Format Control/Payload Size", "Image Format Control/Pixel Format"}},
        {"acquisitioncontrol",
         {"Acquisition Control", "Acquisition Control/Acquisition Start",
          "Acquisition Control/Exposure Time", "Acquisition Control/Reverse X",
          "Acquisition Control/Device Temperature", "Acquisition Control/Device Model Name"}},
        // Invisible features are not in the grid, so not found.
        {"SensorTap", {}},
        {"", kEverything},
    };
    // Taken after the pane has opened, so the reads made while opening do not count; from here on,
    // no amount of typing may cause another read.
    const int readsBefore = fake.reads;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        typeInBox(c.typed);
        // The spaces around "  size " are ignored for matching but must stay in the box, so the
        // user's typing is not altered.
        EXPECT_EQ(box->text(), c.typed);
        EXPECT_EQ(shownRows(grid()), c.rows);
        EXPECT_EQ(bar->showsNoMatch(), c.rows.empty());
        // An empty box restores the tree as the user had it, which may well have collapsed groups,
        // so the expansion check below does not apply.
        if (!*c.typed) continue;
        // shownRows cannot see whether a group is open, so this is checked separately: a match
        // inside a collapsed group would pass the filter and still be out of the user's sight.
        for (const auto& top : grid().groups()) {
            bool shownChild = false;
            for (const auto& child : top->children())
                shownChild = shownChild || child->isShownByFilter();
            if (shownChild) {
                EXPECT_TRUE(top->isExpanded()) << top->label().toStdString();
            }
        }
    }
    EXPECT_EQ(fake.reads, readsBefore) << "filtering works on the grid's texts";
}

TEST_F(SearchTest, ClearingRestoresTheUsersExpansion) {
    // This is the state that must come back: group 2 opened by the user, group 1 closed. It is set
    // before any search text is typed.
    grid().setExpanded(group(2), true);
    ASSERT_FALSE(group(1)->isExpanded());
    struct Clear {
        const char* how;
        std::function<void(QLineEdit*)> clear;
    };
    const Clear clears[] = {
        {"Escape", [](QLineEdit* edit) { QTest::keyClick(edit, Qt::Key_Escape); }},
        {"Backspace",
         [](QLineEdit* edit) {
             edit->selectAll();
             QTest::keyClick(edit, Qt::Key_Backspace);
         }},
    };
    // The second round starts from what the first one restored, so a clear that left the tree
    // slightly wrong would also show up in the next round.
    for (const Clear& c : clears) {
        SCOPED_TRACE(c.how);
        typeInBox("width");
        EXPECT_TRUE(group(1)->isExpanded());
        // What the user collapses while filtering is not what comes back.
        grid().setExpanded(group(2), false);
        // typeInBox empties the box before it types, so the filter ends and starts again here, and
        // the collapse made during the first search must already be forgotten by then.
        typeInBox("e");
        c.clear(box);
        EXPECT_TRUE(box->text().isEmpty());
        EXPECT_EQ(shownRows(grid()), kEverything);
        EXPECT_FALSE(group(0)->isExpanded());
        EXPECT_FALSE(group(1)->isExpanded());
        EXPECT_TRUE(group(2)->isExpanded());
    }
}

TEST_F(SearchTest, NoMatchEmptiesTheGridAndSaysSo) {
    auto* line = pane->findChild<QLabel*>("featureSearchNoMatch");
    ASSERT_NE(line, nullptr);
    // Read before the search, so the test can require a different background while nothing matches
    // and exactly the old one afterwards, without fixing the warning colour.
    const QColor normal = box->palette().color(QPalette::Base);
    typeInBox("nothing like it");
    EXPECT_TRUE(shownRows(grid()).empty());
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), "No feature matches");
    EXPECT_NE(box->palette().color(QPalette::Base), normal);
    // Lets pending layout and paint work finish, so the saved picture shows the no-match line in
    // its place.
    QApplication::processEvents();
    EXPECT_TRUE(pane->grab().save(VYN_SEARCH_NO_MATCH_PATH));
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(box->palette().color(QPalette::Base), normal);
    // Escape in an empty box is left to the window.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent by hand because keyClick does not report whether the key was taken. Qt offers an
    // ignored key to the parent widgets in turn, so a false result means neither the box nor a
    // parent up to the window used it.
    QApplication::sendEvent(box, &escape);
    EXPECT_FALSE(escape.isAccepted());
}

TEST_F(SearchTest, UserEditsMarkTheValueUntilItIsSetBack) {
    struct Case {
        const char* label;
        const char* changed;
        const char* back;
        const char* was;
    };
    // Each value must be written just as the grid prints it, since the typed text is compared with
    // valueText. The "was" column is the value the fake starts with.
    const Case cases[] = {
        {"Offset X", "64", "32", "32"},
        {"Exposure Time", "2500.5", "1000", "1000"},
        {"DeviceUserTag", "line 3", "bench", "bench"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GridProperty* property = prop(c.label);
        ASSERT_NE(property, nullptr);
        expectUnmarked(property);
        typeValue(property, c.changed);
        EXPECT_EQ(property->valueText(), c.changed);
        expectMarked(property, c.was);
        // The mark depends on the value at opening and not on the last edit: after 32, 64 and 32
        // again the row must be unmarked, although it was edited twice.
        typeValue(property, c.back);
        EXPECT_EQ(property->valueText(), c.back);
        expectUnmarked(property);
    }

    // A choice from the drop-down.
    GridProperty* format = prop("Pixel Format");
    // Opens the editor by the same steps as typeValue, which cannot be used here because a choice
    // is made by index and not by typed text.
    grid().setCurrentProperty(format);
    QTreeWidget* tree = grid().tree();
    tree->setCurrentItem(tree->currentItem(), 1);
    if (!grid().openEditor(format)) tree->editItem(tree->currentItem(), 1);
    auto* combo = qobject_cast<QComboBox*>(grid().openEditor(format));
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(2);
    QTest::keyClick(combo, Qt::Key_Return);
    ASSERT_TRUE(test::waitFor([&] { return grid().openEditor(format) == nullptr; }));
    expectMarked(format, "Mono8");
}

TEST_F(SearchTest, ChangesReportedByTheLibraryMarkToo) {
    struct Case {
        const char* feature;
        const char* label;
        int event;
        std::function<void(test::FakeFeature&)> change, back;
        const char* was;
    };
    // The stored value and the shown one can differ: PixelFormat holds the number 0, yet its mark
    // must say "Mono8". Clearing the model name checks that an empty value counts as a change as
    // well.
    const Case cases[] = {
        {"Width", "Width", TARSEL_EVENT_POLLED, [](auto& f) { f.value = 2048; },
         [](auto& f) { f.value = 4096; }, "4096"},
        {"DeviceTemperature", "Device Temperature", TARSEL_EVENT_POLLED,
         [](auto& f) { f.real = 43.25; }, [](auto& f) { f.real = 41.5; }, "41.5"},
        {"PixelFormat", "Pixel Format", TARSEL_EVENT_REREAD, [](auto& f) { f.value = 3; },
         [](auto& f) { f.value = 0; }, "Mono8"},
        {"DeviceModelName", "Device Model Name", TARSEL_EVENT_REREAD,
         [](auto& f) { f.text.clear(); }, [](auto& f) { f.text = "OXR-8K4-M-CL"; }, "OXR-8K4-M-CL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feature);
        test::FakeFeature* feature = fake.find(c.feature);
        ASSERT_NE(feature, nullptr);
        GridProperty* property = prop(c.label);
        // Writes to the fake's own storage, which the pane learns of only through the notification
        // that follows. Both steps are needed in this order, for the change and again for the way
        // back.
        c.change(*feature);
        pane->applyFeatureNotify(c.event, c.feature);
        expectMarked(property, c.was);
        c.back(*feature);
        pane->applyFeatureNotify(c.event, c.feature);
        expectUnmarked(property);
    }
}

TEST_F(SearchTest, ChangedOnlyFollowsTheMarks) {
    auto* changedOnly = pane->findChild<QCheckBox*>("featureSearchChangedOnly");
    ASSERT_NE(changedOnly, nullptr);
    QTest::mouseClick(changedOnly, Qt::LeftButton);
    ASSERT_TRUE(changedOnly->isChecked());
    // With nothing changed yet, the check box alone empties the grid, and the no-match notice must
    // appear even though no text was typed.
    EXPECT_TRUE(shownRows(grid()).empty());
    EXPECT_TRUE(bar->showsNoMatch());
    QTest::mouseClick(changedOnly, Qt::LeftButton);

    typeValue(prop("Reverse X"), "1");
    QTest::mouseClick(changedOnly, Qt::LeftButton);
    EXPECT_EQ(shownRows(grid()), (Rows{"Acquisition Control", "Acquisition Control/Reverse X"}));
    EXPECT_FALSE(bar->showsNoMatch());

    // A change the camera reports shows up at once, and goes when it is undone.
    test::FakeFeature* width = fake.find("Width");
    // Changed while the filter is on, so the row has to appear without another click or key press.
    width->value = 2048;
    pane->applyFeatureNotify(TARSEL_EVENT_POLLED, "Width");
    EXPECT_EQ(shownRows(grid()), (Rows{"Image Format Control", "Image Format Control/Width",
                                       "Acquisition Control", "Acquisition Control/Reverse X"}));
    QApplication::processEvents();
    EXPECT_TRUE(pane->grab().save(VYN_SEARCH_CHANGED_PATH));

    // With text both must hold; a category's name shows what changed in it.
    typeInBox("image");
    // "image" matches the category, which would show all its rows, but only Width among them has
    // changed. Reverse X has changed too, but its category does not match, so it goes.
    EXPECT_EQ(shownRows(grid()), (Rows{"Image Format Control", "Image Format Control/Width"}));
    // Offset X matches the text but is unchanged, so no row meets both conditions.
    typeInBox("offset");
    EXPECT_TRUE(shownRows(grid()).empty());
    EXPECT_TRUE(bar->showsNoMatch());
    // Escape clears the text and leaves the check box on, which is why the next expectation still
    // lists changed rows only.
    QTest::keyClick(box, Qt::Key_Escape);

    width->value = 4096;
    pane->applyFeatureNotify(TARSEL_EVENT_POLLED, "Width");
    EXPECT_EQ(shownRows(grid()), (Rows{"Acquisition Control", "Acquisition Control/Reverse X"}));
    // Set back in its own editor, the row leaves the view as the editor closes.
    typeValue(prop("Reverse X"), "0");
    EXPECT_TRUE(shownRows(grid()).empty());
    EXPECT_TRUE(bar->showsNoMatch());
    QTest::mouseClick(changedOnly, Qt::LeftButton);
    EXPECT_EQ(shownRows(grid()), kEverything);
    EXPECT_FALSE(bar->showsNoMatch());
}

// The search on the simulated camera's own description.
TEST(SearchLiveTest, WidthFindsTheWidthsInTheirCategory) {
    test::ensureApplication();
    TarselLibrary library;
    // Checked before the pane is built, so a machine without the simulated camera reports a skip
    // and not a failure.
    if (!test::offersCamera(library)) GTEST_SKIP() << test::kNoCamera;
    CPropertiesWnd pane(library, 0, nullptr);
    ASSERT_NE(pane.device(), nullptr);
    pane.resize(420, 500);
    pane.show();
    auto* box = pane.findChild<QLineEdit*>("featureSearch");
    ASSERT_NE(box, nullptr);
    QTest::keyClicks(box, "width");
    // The labels here are names without spaces, unlike the fake's display names. The comparison is
    // exact, so another feature with "width" in its name or display name in the camera's
    // description would have to be added.
    EXPECT_EQ(shownRows(*pane.grid()), (Rows{"ImageFormatControl", "ImageFormatControl/SensorWidth",
                                             "ImageFormatControl/Width"}));
    QApplication::processEvents();
    EXPECT_TRUE(pane.grab().save(VYN_SEARCH_SCREENSHOT_PATH));
}

} // namespace
} // namespace vyn
