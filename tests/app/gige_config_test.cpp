// "GigE Config" in the device selector and its Force IP dialog, against the in-memory camera
// library on the offscreen platform: which entries offer it, what the dialog accepts, the call
// it makes with the typed texts, what a failure says and the device list afterwards.
#include "connection/device_list.h"
#include "connection/dlg_force_ip.h"
#include "connection/dlg_splash.h"
#include "fake_tarsel.h"
#include "gui_support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace vyn {
namespace {

using Call = test::FakeTarsel::ForceIpCall;

class GigeConfig : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        DlgSplash::resetEnumerateOnce();
        setSelectedDeviceIndex(-1);
    }

    // Runs `act` on the next Force IP dialog inside its modal loop; a dialog still open
    // afterwards is cancelled, and one left alone for five seconds too, so no test hangs.
    static void answerForceIp(DlgSplash& selector, std::function<void(DlgForceIp&)> act) {
        QObject::connect(
            &selector, &DlgSplash::forceIpOpened, &selector,
            [act](DlgForceIp* dialog) {
                QTimer::singleShot(5000, dialog, &QDialog::reject);
                QTimer::singleShot(0, dialog, [dialog, act]() {
                    act(*dialog);
                    if (dialog->isVisible()) dialog->reject();
                });
            },
            Qt::SingleShotConnection);
    }

    static void type(DlgForceIp& dialog, const char* ip, const char* subnet, const char* gateway) {
        QTest::keyClicks(dialog.ipEdit(), ip);
        QTest::keyClicks(dialog.subnetEdit(), subnet);
        QTest::keyClicks(dialog.gatewayEdit(), gateway);
    }

    test::FakeTarsel fake;
    test::MessageRecorder recorder;
};

TEST_F(GigeConfig, OpensOnlyForGigeEntriesAndSaysWhyForTheOthers) {
    fake.devices = {"U3V Cam", "GigE Cam 1", "CL Cam", "Custom Cam"};
    fake.portClasses = {TARSEL_PORT_USB3, TARSEL_PORT_GIGE, TARSEL_PORT_CAMERALINK,
                        TARSEL_PORT_CUSTOM};
    DlgSplash selector(fake);
    selector.show();
    QComboBox* list = selector.deviceList();
    QPushButton* button = selector.gigeConfigButton();
    ASSERT_EQ(button->text(), "GigE Config");
    EXPECT_TRUE(button->toolTip().contains("Force IP"));
    const bool gige[] = {false, true, false, false};
    for (int i = 0; i < 4; ++i) {
        const std::string entry = list->itemText(i).toStdString();
        recorder.messages.clear();
        list->setCurrentIndex(i);
        EXPECT_TRUE(button->isEnabled()) << entry;
        bool opened = false;
        answerForceIp(selector, [&](DlgForceIp& dialog) {
            opened = true;
            dialog.reject();
        });
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(opened, gige[i]) << entry;
        if (gige[i]) {
            EXPECT_TRUE(recorder.messages.empty()) << entry;
        } else {
            ASSERT_EQ(recorder.messages.size(), 1u) << entry;
            EXPECT_EQ(recorder.messages[0].text,
                      QString("\"%1\" is not a GigE Vision camera. GigE Config gives a new IP "
                              "address to GigE Vision cameras only.")
                          .arg(list->itemText(i)));
            EXPECT_EQ(recorder.messages[0].caption, "GigE Config");
            // The connection made for this click is still waiting; end it before the next.
            QObject::disconnect(&selector, &DlgSplash::forceIpOpened, nullptr, nullptr);
        }
    }
    EXPECT_TRUE(fake.forceIpCalls.empty());
    EXPECT_TRUE(selector.isVisible()) << "the selector stays";

    // With no device listed a click says so too.
    fake.devices.clear();
    DlgSplash::resetEnumerateOnce();
    DlgSplash empty(fake);
    empty.show();
    recorder.messages.clear();
    QTest::mouseClick(empty.gigeConfigButton(), Qt::LeftButton);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_TRUE(recorder.messages[0].text.contains("No camera is selected"));
}

struct AddressCase {
    const char* name;
    const char* ip;
    const char* subnet;
    const char* gateway;
    const char* wrong; // the field the problem names; null when the texts can be sent
};

class ForceIpFields : public GigeConfig, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(ForceIpFields, ForceIpIsEnabledExactlyForValidAddresses) {
    const AddressCase& c = GetParam();
    DlgForceIp dialog(fake, 0, "GigE Cam");
    dialog.show();
    EXPECT_FALSE(dialog.forceButton()->isEnabled()) << "nothing typed yet";
    type(dialog, c.ip, c.subnet, c.gateway);
    EXPECT_EQ(dialog.forceButton()->isEnabled(), c.wrong == nullptr);
    if (c.wrong)
        EXPECT_TRUE(dialog.problemText().startsWith(QString(c.wrong) + ":"))
            << dialog.problemText().toStdString();
    else
        EXPECT_TRUE(dialog.problemText().isEmpty()) << dialog.problemText().toStdString();
}

const AddressCase kAddressCases[] = {
    {"Plain", "192.168.1.20", "255.255.255.0", "", nullptr},
    {"WithGateway", "192.168.1.20", "255.255.255.0", "192.168.1.1", nullptr},
    {"NoGatewayAsZeros", "192.168.1.20", "255.255.255.0", "0.0.0.0", nullptr},
    {"WideSubnet", "10.0.5.7", "255.255.0.0", "10.0.0.1", nullptr},
    {"SpacesAround", " 169.254.3.4 ", "255.255.0.0 ", "", nullptr},
    {"NoIp", "", "255.255.255.0", "", "IP"},
    {"ThreeParts", "192.168.1", "255.255.255.0", "", "IP"},
    {"FiveParts", "192.168.1.20.5", "255.255.255.0", "", "IP"},
    {"PartAbove255", "192.168.1.256", "255.255.255.0", "", "IP"},
    {"LeadingZero", "192.168.01.20", "255.255.255.0", "", "IP"},
    {"Letters", "192.168.one.20", "255.255.255.0", "", "IP"},
    {"EmptyPart", "192..1.20", "255.255.255.0", "", "IP"},
    {"Multicast", "224.0.0.1", "255.255.255.0", "", "IP"},
    {"ZeroNetwork", "0.1.2.3", "255.0.0.0", "", "IP"},
    {"NetworkAddress", "192.168.1.0", "255.255.255.0", "", "IP"},
    {"BroadcastAddress", "192.168.1.255", "255.255.255.0", "", "IP"},
    {"NoSubnet", "192.168.1.20", "", "", "Subnet"},
    {"HolesInMask", "192.168.1.20", "255.0.255.0", "", "Subnet"},
    {"ZeroMask", "192.168.1.20", "0.0.0.0", "", "Subnet"},
    {"MaskNotAnAddress", "192.168.1.20", "255.255.255.256", "", "Subnet"},
    {"GatewayNotAnAddress", "192.168.1.20", "255.255.255.0", "192.168.1", "Gateway"},
    {"GatewayOutsideTheSubnet", "192.168.1.20", "255.255.255.0", "192.168.2.1", "Gateway"},
    {"GatewayIsTheCamera", "192.168.1.20", "255.255.255.0", "192.168.1.20", "Gateway"},
    {"GatewayIsTheBroadcast", "192.168.1.20", "255.255.255.0", "192.168.1.255", "Gateway"},
};
INSTANTIATE_TEST_SUITE_P(Addresses, ForceIpFields, ::testing::ValuesIn(kAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GigeConfig, AnOutsideSubnetCameraIsFixedWithForceIpAndThenOpens) {
    // Named as the GigE plug-in names it: the note, then the plug-in's ";<index>" key.
    fake.devices = {"U3V Cam", "GigE Cam 7 (needs Force IP);1"};
    fake.portClasses = {TARSEL_PORT_USB3, TARSEL_PORT_GIGE};
    DlgSplash selector(fake);
    selector.show();
    QComboBox* list = selector.deviceList();
    list->setCurrentIndex(1);
    EXPECT_EQ(list->itemText(1), "GigE Cam 7 (needs Force IP);1");
    EXPECT_TRUE(list->itemData(1, Qt::ToolTipRole).toString().contains("GigE Config"));

    // Opening it says what to do instead of timing out in DeviceOpen.
    selector.findChild<QPushButton*>("probeDevice")->click();
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_TRUE(recorder.messages[0].text.contains("outside the subnet"));
    EXPECT_TRUE(recorder.messages[0].text.contains("\"GigE Config\""));
    EXPECT_EQ(recorder.messages[0].caption, "Error");
    EXPECT_NE(selector.result(), QDialog::Accepted);
    EXPECT_EQ(fake.opens, 0);

    bool answered = false;
    answerForceIp(selector, [&](DlgForceIp& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Force IP");
        EXPECT_EQ(dialog.findChild<QLabel*>("forceIpDevice")->text(),
                  "GigE Cam 7 (needs Force IP);1");
        // Enter with only the IP typed sends nothing.
        QTest::keyClicks(dialog.ipEdit(), "192.168.1.20");
        QTest::keyClick(dialog.ipEdit(), Qt::Key_Return);
        EXPECT_TRUE(fake.forceIpCalls.empty());
        EXPECT_TRUE(dialog.isVisible());
        QTest::keyClicks(dialog.subnetEdit(), "255.255.255.0");
        QTest::keyClicks(dialog.gatewayEdit(), "192.168.1.1");
        ASSERT_TRUE(dialog.forceButton()->isEnabled()) << dialog.problemText().toStdString();
        QTest::mouseClick(dialog.forceButton(), Qt::LeftButton);
        answered = true;
    });
    QTest::mouseClick(selector.gigeConfigButton(), Qt::LeftButton);
    ASSERT_TRUE(answered);
    EXPECT_EQ(fake.forceIpCalls,
              (std::vector<Call>{{1, "192.168.1.20", "255.255.255.0", "192.168.1.1"}}));
    EXPECT_EQ(recorder.messages.size(), 1u) << "success needs no message";

    // The list is read again and the camera stays selected under its new name.
    EXPECT_EQ(fake.enumCalls, 2);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(1), "GigE Cam 7;1");
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_TRUE(list->itemData(1, Qt::ToolTipRole).isNull());
    EXPECT_TRUE(selector.gigeConfigButton()->isEnabled());
    selector.findChild<QPushButton*>("probeDevice")->click();
    EXPECT_EQ(selector.result(), QDialog::Accepted);
    EXPECT_EQ(selectedDeviceIndex(), 1);
}

TEST_F(GigeConfig, CancelSendsNothingAndLeavesTheList) {
    fake.devices = {"GigE Cam 1"};
    fake.portClasses = {TARSEL_PORT_GIGE};
    DlgSplash selector(fake);
    selector.show();
    answerForceIp(selector, [&](DlgForceIp& dialog) {
        type(dialog, "192.168.1.20", "255.255.255.0", "");
        dialog.reject();
    });
    QTest::mouseClick(selector.gigeConfigButton(), Qt::LeftButton);
    EXPECT_TRUE(fake.forceIpCalls.empty());
    EXPECT_EQ(fake.enumCalls, 1);
}

struct FailureCase {
    const char* name;
    int status;
    const char* says;
};

class ForceIpFailure : public GigeConfig, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ForceIpFailure, SaysWhyAndKeepsTheDialogWithItsTexts) {
    const FailureCase& c = GetParam();
    fake.devices = {"GigE Cam 1 (needs Force IP)"};
    fake.portClasses = {TARSEL_PORT_GIGE};
    fake.forceIpResult = c.status;
    DlgSplash selector(fake);
    selector.show();
    bool stayed = false;
    answerForceIp(selector, [&](DlgForceIp& dialog) {
        type(dialog, "10.1.2.3", "255.0.0.0", "");
        QTest::mouseClick(dialog.forceButton(), Qt::LeftButton);
        stayed = dialog.isVisible() && dialog.ipEdit()->text() == "10.1.2.3" &&
                 dialog.subnetEdit()->text() == "255.0.0.0";
    });
    QTest::mouseClick(selector.gigeConfigButton(), Qt::LeftButton);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(fake.forceIpCalls, (std::vector<Call>{{0, "10.1.2.3", "255.0.0.0", ""}}));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_TRUE(recorder.messages[0].text.contains(c.says))
        << recorder.messages[0].text.toStdString();
    EXPECT_EQ(recorder.messages[0].caption, "Error");
    // Nothing changed, so the list is not read again.
    EXPECT_EQ(fake.enumCalls, 1);
    EXPECT_EQ(selector.deviceList()->itemText(0), "GigE Cam 1 (needs Force IP)");
}

const FailureCase kFailures[] = {
    {"NoAnswer", GC_ERR_TIMEOUT, "did not answer"},
    {"AddressNotRead", GC_ERR_INVALID_PARAMETER, "could not read one of the addresses"},
    {"OtherStatus", GC_ERR_IO, "(status -1010)"},
};
INSTANTIATE_TEST_SUITE_P(Statuses, ForceIpFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vyn
