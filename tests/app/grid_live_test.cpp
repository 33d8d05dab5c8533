// The feature grid on the real library with the simulated USB3 camera: numbers typed into the
// real editors, the re-reads a write causes, refused writes in the camera log, tool tips.
#include "common/camera_log.h"
#include "connection/feature_access.h"
#include "connection/tarsel_library.h"
#include "features/properties_wnd.h"
#include "forwarding_api.h"
#include "gui_support.h"

#include <gtest/gtest.h>

#include <QSpinBox>
#include <QStringList>
#include <QTest>
#include <QTreeWidget>

#include <string>
#include <utility>
#include <vector>

namespace vyn {
namespace {

// The real library, with every integer value written through the grid recorded.
class RecordingApi : public test::ForwardingApi {
public:
    // access_ reads through the wrapped library and not through this object, so its queries skip
    // the override below.
    explicit RecordingApi(TarselApi& inner) : ForwardingApi(inner), access_(inner) {}

    int setPropertyInfo(HwFeature* feature, int property, const void* value,
                        size_t* size) override {
        // A value of 8 bytes can also be a double, so the interface type decides whether it is an
        // integer. Property and size are tested first, which spares other writes the extra query.
        // The value is recorded before it is passed on, so a write the camera refuses is listed
        // too.
        if (property == TARSEL_PROP_VALUE && *size == 8 &&
            access_.code(feature, TARSEL_PROP_INTERFACE_TYPE) == TARSEL_INTERFACE_INTEGER)
            written.emplace_back(access_.text(feature, TARSEL_PROP_NAME),
                                 *static_cast<const int64_t*>(value));
        return ForwardingApi::setPropertyInfo(feature, property, value, size);
    }

    // Feature name and value, in the order of the writes.
    std::vector<std::pair<std::string, int64_t>> written;

private:
    FeatureAccess access_;
};

// The pane works on the recording wrapper, while the tests read the camera through `access` on the
// library itself. A test can therefore compare three things: the value the grid sent, the value
// the camera holds and the value the row shows.
class GridLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        // A skip in SetUp leaves out the test body, but TearDown still runs. It copes with a pane
        // that was never made and a connection that was never set.
        if (!test::offersCamera(library)) GTEST_SKIP() << test::kNoCamera;
        // Connected before the pane is built, so that the message about opening the camera is
        // caught as well.
        connection = QObject::connect(&CameraLog::instance(), &CameraLog::event,
                                      [this](const QString& text) { events << text; });
        pane = std::make_unique<CPropertiesWnd>(api, 0, nullptr);
        ASSERT_NE(pane->device(), nullptr);
        pane->resize(420, 800);
        pane->show();
    }
    void TearDown() override {
        // The pane goes while the log is still connected. The disconnect must follow, because the
        // lambda holds `this` and the log instance outlives the fixture.
        pane.reset();
        QObject::disconnect(connection);
    }

    // Looks the name up through the library with the pane's device handle, which works because the
    // wrapper passes handles on unchanged.
    HwFeature* feature(const char* name) const { return access.find(pane->device(), name); }
    int64_t cameraValue(const char* name) const {
        return access.int64(feature(name), TARSEL_PROP_VALUE, -1);
    }
    GridProperty* row(const char* name) const { return pane->propertyFor(feature(name)); }

    // Sets a feature on the camera directly, and lets the grid catch up.
    void cameraSets(const char* name, int64_t value) {
        // `access` bypasses the recording wrapper, so these writes never show up in lastWritten.
        ASSERT_EQ(access.writeInt64(feature(name), value), 0) << name;
        pane->applyFeatureNotify(TARSEL_EVENT_REREAD, name);
    }

    // Types `text` into the row's editor, as the user does after clicking the value cell,
    // and presses Return.
    void type(const char* name, const QString& text) {
        GridProperty* property = row(name);
        ASSERT_NE(property, nullptr) << name;
        CPropertyGrid* grid = pane->grid();
        grid->setCurrentProperty(property);
        QTreeWidget* tree = grid->tree();
        // Making the value cell current opens its editor. When the cell was current already
        // nothing changes, so the next line opens the editor explicitly.
        tree->setCurrentItem(tree->currentItem(), 1);
        if (!grid->openEditor(property)) tree->editItem(tree->currentItem(), 1);
        QWidget* editor = grid->openEditor(property);
        ASSERT_NE(editor, nullptr) << name;
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor is removed through the event loop, so wait for it to go before the same row
        // is used again.
        ASSERT_TRUE(test::waitFor([&] { return grid->openEditor(property) == nullptr; }));
    }

    // Searches from the newest write backwards. -1 means that no integer was written to this
    // feature.
    int64_t lastWritten(const char* name) const {
        for (auto it = api.written.rbegin(); it != api.written.rend(); ++it)
            if (it->first == name) return it->second;
        return -1;
    }

    // Declared first because `api` and `access` hold references to it; it is also destroyed after
    // them.
    TarselLibrary library;
    RecordingApi api{library};
    FeatureAccess access{library};
    std::unique_ptr<CPropertiesWnd> pane;
    QStringList events;
    QMetaObject::Connection connection;
};

// The camera's gain runs from 0 to 15, so 20 is sent as 15, -3 as 0 and 7 as it is. The limit is
// applied before the write, which is why the recorded value is checked next to the camera's own.
TEST_F(GridLiveTest, TypedGainIsLimitedToItsRange) {
    struct Case {
        const char* typed;
        int64_t sent;
    };
    const Case cases[] = {{"20", 15}, {"-3", 0}, {"7", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        type("Gain", c.typed);
        EXPECT_EQ(lastWritten("Gain"), c.sent);
        EXPECT_EQ(cameraValue("Gain"), c.sent);
        EXPECT_EQ(row("Gain")->value().toInt(), c.sent);
    }
}

TEST_F(GridLiveTest, WidthChangesTheLimitsOfOffsetX) {
    // The offset goes to 0 first, because width and offset together may not exceed 2448; the full
    // width would otherwise be out of range. Width 1000 then leaves 2448 - 1000 = 1448 as the new
    // maximum of OffsetX.
    cameraSets("OffsetX", 0);
    cameraSets("Width", 2448);
    type("Width", "1000");
    ASSERT_EQ(cameraValue("Width"), 1000);
    ASSERT_TRUE(test::waitFor([&] { return row("OffsetX")->spinMaximum() == 1448; }));
    EXPECT_TRUE(row("OffsetX")->description().contains("max:1448")) << "description updated";
    type("OffsetX", "104");
    EXPECT_EQ(cameraValue("OffsetX"), 104);
    EXPECT_EQ(row("OffsetX")->value().toInt(), 104);
    // Back to the full width: OffsetX has to go first.
    cameraSets("OffsetX", 0);
    cameraSets("Width", 2448);
}

TEST_F(GridLiveTest, PixelFormatUpdatesColorTypeAndPayloadSize) {
    GridProperty* format = row("PixelFormat");
    ASSERT_NE(format, nullptr);
    // The option texts are the library's entry names; pick by the entry's own name.
    auto option = [&](const QString& entry) {
        // Accepts the bare entry name or one with a prefix that ends in an underscore. The
        // underscore keeps an entry from matching the tail of some longer word.
        for (const QString& text : format->options())
            if (text == entry || text.endsWith("_" + entry)) return text;
        return QString();
    };
    ASSERT_FALSE(option("BayerBG8").isEmpty()) << format->options().join(",").toStdString();
    // Starting with Mono12 makes the later step to BayerBG8 a real change, whatever format the
    // camera had before.
    pane->grid()->commitUserValue(format, option("Mono12"));
    ASSERT_TRUE(test::waitFor([&] { return row("ColorType")->value().toInt() == 1; }));
    const int64_t mono12Payload = cameraValue("PayloadSize");
    ASSERT_TRUE(
        test::waitFor([&] { return row("PayloadSize")->value().toInt() == mono12Payload; }));

    pane->grid()->commitUserValue(format, option("BayerBG8"));
    EXPECT_TRUE(test::waitFor([&] { return row("ColorType")->value().toInt() == 46; }));
    const int64_t bayerPayload = cameraValue("PayloadSize");
    // The two payloads must differ, or the wait that follows could be met by the old number still
    // in the row.
    EXPECT_NE(bayerPayload, mono12Payload);
    EXPECT_TRUE(test::waitFor([&] { return row("PayloadSize")->value().toInt() == bayerPayload; }));
    pane->grid()->commitUserValue(format, option("Mono8"));
}

TEST_F(GridLiveTest, RefusedExposureTimeIsLoggedAndTheCamerasValueShown) {
    GridProperty* exposure = row("ExposureTime");
    ASSERT_NE(exposure, nullptr);
    // Puts a known value on the camera first, so that the row has a definite number to fall back
    // to after the refusal.
    pane->grid()->commitUserValue(exposure, 5000.0);
    ASSERT_DOUBLE_EQ(access.real(feature("ExposureTime"), TARSEL_PROP_VALUE), 5000.0);
    events.clear();
    pane->grid()->commitUserValue(exposure, 99999999.0);
    EXPECT_EQ(events, QStringList{"ExposureTime: the camera refused 99999999 (value outside the "
                                  "range 10 to 1000000)"});
    EXPECT_DOUBLE_EQ(exposure->value().toDouble(), 5000.0);
    // The row is still the same object, so the refusal refreshed it and did not rebuild it.
    EXPECT_EQ(pane->grid()->findByLabel(exposure->label()), exposure);
}

TEST_F(GridLiveTest, OpeningIsLoggedAndRowsCarryTheCamerasToolTips) {
    // The pane of this fixture was opened in SetUp, after the log was connected.
    ASSERT_FALSE(events.isEmpty());
    EXPECT_TRUE(events.front().startsWith("Opened \"")) << events.front().toStdString();
    const std::string tip = access.text(feature("OffsetX"), TARSEL_PROP_TOOLTIP);
    ASSERT_FALSE(tip.empty());
    // The camera's own text comes first and the unit is the last line; a description may stand
    // between them, so just the two ends are compared.
    EXPECT_TRUE(row("OffsetX")->toolTip().startsWith(QString::fromStdString(tip)));
    EXPECT_TRUE(row("OffsetX")->toolTip().endsWith("\nUnit: px"));
}

} // namespace
} // namespace vyn
