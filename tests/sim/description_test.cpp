// The embedded description: well-formed, standard elements only, every reference resolves,
// and every register node agrees with the register map the device model serves.
#include "sim/camera.h"
#include "sim/registers.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace {

using tinyxml2::XMLElement;

class DescriptionTest : public testing::Test {
protected:
    void SetUp() override {
        auto text = sim::Camera::Description();
        ASSERT_EQ(doc_.Parse(text.data(), text.size()), tinyxml2::XML_SUCCESS) << doc_.ErrorStr();
        root_ = doc_.RootElement();
        ASSERT_NE(root_, nullptr);
        for (XMLElement* e = root_->FirstChildElement(); e; e = e->NextSiblingElement())
            nodes_[e->Attribute("Name") ? e->Attribute("Name") : ""] = e;
    }
    static uint64_t Number(const XMLElement* e, const char* child) {
        const XMLElement* c = e->FirstChildElement(child);
        return c ? std::stoull(c->GetText(), nullptr, 0) : ~0ull;
    }
    tinyxml2::XMLDocument doc_;
    XMLElement* root_ = nullptr;
    std::map<std::string, XMLElement*> nodes_;
};

TEST_F(DescriptionTest, UsesOnlyStandardNodeElements) {
    EXPECT_STREQ(root_->Name(), "RegisterDescription");
    EXPECT_STREQ(root_->Attribute("xmlns"), "http://www.genicam.org/GenApi/Version_1_1");
    const std::set<std::string> standard = {"Category",  "Integer",     "IntReg",        "Float",
                                            "FloatReg",  "Enumeration", "Command",       "Boolean",
                                            "StringReg", "Register",    "IntSwissKnife", "Port"};
    for (const auto& [name, e] : nodes_) {
        EXPECT_TRUE(standard.count(e->Name())) << name << " is a " << e->Name();
        EXPECT_FALSE(name.empty()) << "a node without a name";
    }
    EXPECT_TRUE(nodes_.count("Root"));
}

TEST_F(DescriptionTest, EveryReferenceNamesANode) {
    const std::set<std::string> refs = {"pFeature",     "pValue",   "pMax",      "pMin",
                                        "pIsLocked",    "pPort",    "pVariable", "pInvalidator",
                                        "pIsAvailable", "pSelected"};
    std::function<void(XMLElement*)> walk = [&](XMLElement* e) {
        for (XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
            if (refs.count(c->Name())) {
                EXPECT_TRUE(nodes_.count(c->GetText()))
                    << e->Attribute("Name") << " refers to " << c->GetText();
            }
            walk(c);
        }
    };
    walk(root_);
}

TEST_F(DescriptionTest, HasTheFeaturesTheToolsUse) {
    for (const char* name : {"DeviceVendorName",
                             "DeviceModelName",
                             "DeviceSerialNumber",
                             "DeviceVersion",
                             "SensorWidth",
                             "SensorHeight",
                             "Width",
                             "Height",
                             "OffsetX",
                             "OffsetY",
                             "PixelFormat",
                             "PayloadSize",
                             "AcquisitionMode",
                             "AcquisitionStart",
                             "AcquisitionStop",
                             "AcquisitionFrameRate",
                             "ExposureTime",
                             "Gain",
                             "TestPattern",
                             "TLParamsLocked",
                             "UserSetSelector",
                             "UserSetLoad",
                             "ColorType",
                             "DeviceTemperature",
                             "ResetReg",
                             "DevStatusReg",
                             "LUTReg",
                             "FFCDATAReg",
                             "FFCStateReg",
                             "FFCDirectReg",
                             "FirmwareEraseReg",
                             "FirmwareReg",
                             "FPGAEraseReg",
                             "FPGAReg",
                             "SNReg",
                             "ADGainReg",
                             "NoiseOffsetReg",
                             "NoiseEnableReg",
                             "PRNUEnableReg",
                             "NoiseReg",
                             "PRNUReg",
                             "DPNCReg",
                             "XMLSizeReg",
                             "XMLDataReg",
                             "Channel",
                             "Shift",
                             "ExposureTicksReg"})
        EXPECT_TRUE(nodes_.count(name)) << name;
    EXPECT_STREQ(nodes_["ExposureTime"]->Name(), "Float");
    EXPECT_STREQ(nodes_["Gain"]->Name(), "Integer");
    EXPECT_EQ(Number(nodes_["LUTReg"], "Length"), 16384u);
    EXPECT_EQ(Number(nodes_["SNReg"], "Length"), 64u);
    // The temperature is polled.
    EXPECT_NE(nodes_["DeviceTemperatureReg"]->FirstChildElement("PollingTime"), nullptr);
    int formats = 0;
    for (XMLElement* e = nodes_["PixelFormat"]->FirstChildElement("EnumEntry"); e;
         e = e->NextSiblingElement("EnumEntry"))
        ++formats;
    EXPECT_EQ(formats, 5);
}

TEST_F(DescriptionTest, RegistersMatchTheDeviceMap) {
    std::set<std::string> described;
    for (const auto& [name, e] : nodes_) {
        std::string kind = e->Name();
        if (kind != "IntReg" && kind != "FloatReg" && kind != "Register") continue;
        described.insert(name);
        const sim::RegisterInfo* r = sim::FindRegister(Number(e, "Address"), 1);
        ASSERT_NE(r, nullptr) << name << " has no register in the device";
        EXPECT_EQ(r->name, name);
        EXPECT_EQ(r->address, Number(e, "Address")) << name;
        EXPECT_EQ(r->length, Number(e, "Length")) << name;
        std::string access = e->FirstChildElement("AccessMode")->GetText();
        const char* expected = r->access == sim::RegAccess::RO   ? "RO"
                               : r->access == sim::RegAccess::WO ? "WO"
                                                                 : "RW";
        EXPECT_EQ(access, expected) << name;
    }
    for (const auto& r : sim::RegisterTable())
        EXPECT_TRUE(described.count(std::string(r.name))) << r.name << " is not described";
}

} // namespace
