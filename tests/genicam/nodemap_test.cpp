// The node-map holder: creation, lookup, the texts of its errors, connection and the walk.
#include "fixture.h"
#include "genicam/walk.h"

#include <vector>

namespace genicam {
namespace {

const char* kSmall = R"(
<Category Name="Root"><pFeature>Info</pFeature><pFeature>Width</pFeature></Category>
<Category Name="Info"><DisplayName>Device information</DisplayName>
  <pFeature>Model</pFeature><pFeature>Missing</pFeature></Category>
<String Name="Model"><Visibility>Expert</Visibility><Value>Cam</Value></String>
<Integer Name="Width"><ToolTip>Image width</ToolTip><pValue>WidthReg</pValue>
  <Min>8</Min><Max>64</Max><Inc>8</Inc></Integer>
<IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
)";

TEST(NodeMapRef, EmptyReferenceAndSecondCreationRaiseTheKnownTexts) {
    NodeMapRef map;
    EXPECT_FALSE(map.IsValid());
    EXPECT_EQ(map.GetDeviceName(), "Device");
    try {
        map.GetNode("Width");
        FAIL() << "no exception";
    } catch (const AccessException& e) {
        EXPECT_EQ(e.GetDescription(), "Feature not present (reference not valid)");
    }
    EXPECT_THROW(map.Poll(100), AccessException);
    EXPECT_THROW(map.GetLock(), AccessException);

    map.LoadFromXml(test::Description(kSmall));
    ASSERT_TRUE(map.IsValid());
    try {
        map.LoadFromXml(test::Description(kSmall));
        FAIL() << "no exception";
    } catch (const LogicalErrorException& e) {
        EXPECT_EQ(e.GetDescription(), "Node map already created");
    }
    EXPECT_NE(map.GetNode("Width"), nullptr); // the first map survives
    map.Destroy();
    EXPECT_THROW(map.GetNode("Width"), AccessException);
}

TEST(NodeMapRef, ExceptionsCarryDescriptionSourceAndLine) {
    RuntimeException e("read failed", "ioDriver\\hwportcustom", 125);
    EXPECT_EQ(e.GetDescription(), "read failed");
    EXPECT_EQ(e.GetSourceFileName(), "ioDriver\\hwportcustom");
    EXPECT_EQ(e.GetSourceLine(), 125u);
    const std::string what = e.what();
    EXPECT_NE(what.find("read failed"), std::string::npos);
    EXPECT_NE(what.find("ioDriver\\hwportcustom"), std::string::npos);
    EXPECT_NE(what.find("125"), std::string::npos);
    const GenericException& base = e;
    EXPECT_NE(dynamic_cast<const RuntimeException*>(&base), nullptr);
}

class NodeMapBasics : public test::MapFixture {};

TEST_F(NodeMapBasics, NodesCarryTheirElementsAndInterfaceCodes) {
    Load(kSmall);
    INode* width = map.GetNode("Width");
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->GetPrincipalInterfaceType(), intfIInteger);
    EXPECT_EQ(static_cast<int>(intfIInteger), 2);
    EXPECT_EQ(width->GetDisplayName(), "Width"); // defaults to the name
    EXPECT_EQ(width->GetToolTip(), "Image width");
    EXPECT_EQ(width->GetDescription(), "Image width"); // defaults to the tool tip
    EXPECT_EQ(width->GetAccessMode(), RW);
    EXPECT_EQ(width->GetPollingTime(), -1);
    ASSERT_EQ(width->GetChildren().size(), 1u);
    EXPECT_EQ(width->GetChildren()[0]->GetName(), "WidthReg");
    EXPECT_EQ(map.GetNode("WidthReg")->GetParents().at(0), width);
    EXPECT_EQ(map.GetNode("Info")->GetDisplayName(), "Device information");
    EXPECT_EQ(map.GetNode("Model")->GetVisibility(), Expert);
    EXPECT_EQ(map.GetNode("Nothing"), nullptr);
    EXPECT_NE(dynamic_cast<IInteger*>(width), nullptr);
    EXPECT_EQ(dynamic_cast<IFloat*>(width), nullptr);
    EXPECT_NE(dynamic_cast<IRegister*>(map.GetNode("WidthReg")), nullptr);
    EXPECT_EQ(map.GetNode("Device")->GetPrincipalInterfaceType(), intfIPort);
}

TEST_F(NodeMapBasics, WalkIsPreOrderAndSkipsReferencesToNothing) {
    Load(kSmall);
    Poke32(0x100, 16, true);
    std::vector<std::string> lines;
    ASSERT_TRUE(
        WalkFeatures(*map.GetNodeMap(), [&](int d, INode* n) { lines.push_back(WalkLine(d, n)); }));
    const std::vector<std::string> expected = {
        "0\tICategory\tRoot\tRO\tBeginner\t-",
        "1\tICategory\tInfo\tRO\tBeginner\t-",
        "2\tIString\tModel\tRW\tExpert\tCam",
        "1\tIInteger\tWidth\tRW\tBeginner\t16",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(NodeMapBasics, WalkSurvivesCategoryCycles) {
    Load(R"(<Category Name="Root"><pFeature>A</pFeature></Category>
            <Category Name="A"><pFeature>B</pFeature></Category>
            <Category Name="B"><pFeature>A</pFeature><pFeature>Root</pFeature></Category>)");
    int visits = 0;
    WalkFeatures(*map.GetNodeMap(), [&](int, INode*) { ++visits; });
    EXPECT_EQ(visits, 3);
}

TEST_F(NodeMapBasics, ConnectNamesAPortOrTakesDevice) {
    map.LoadFromXml(test::Description(R"(<Port Name="TLPort"/>
        <IntReg Name="R"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>
        <pPort>TLPort</pPort></IntReg>)"));
    EXPECT_EQ(map.GetNode("R")->GetAccessMode(), NA); // nothing connected yet
    EXPECT_THROW(map.Get<IInteger>("R")->GetValue(), AccessException);
    EXPECT_FALSE(map.Connect(&port, "Nope"));
    ASSERT_TRUE(map.Connect(&port, "TLPort"));
    EXPECT_EQ(map.GetNode("R")->GetAccessMode(), RO);
    port.SetAccessMode(NA);
    map.GetNodeMap()->InvalidateNodes();
    EXPECT_EQ(map.GetNode("R")->GetAccessMode(), NA);
}

// A stored (uncompressed) zip written by hand, entries in the given order.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    auto le16 = [](std::string& s, uint16_t v) {
        s += char(v & 0xff);
        s += char(v >> 8);
    };
    auto le32 = [&](std::string& s, uint32_t v) {
        le16(s, uint16_t(v));
        le16(s, uint16_t(v >> 16));
    };
    std::string zip, directory;
    for (const auto& [name, data] : entries) {
        uint32_t crc = 0xffffffffu;
        for (unsigned char c : data) {
            crc ^= c;
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
        }
        crc = ~crc;
        const uint32_t offset = uint32_t(zip.size());
        le32(zip, 0x04034b50);
        le16(zip, 10), le16(zip, 0), le16(zip, 0), le16(zip, 0), le16(zip, 0);
        le32(zip, crc), le32(zip, uint32_t(data.size())), le32(zip, uint32_t(data.size()));
        le16(zip, uint16_t(name.size())), le16(zip, 0);
        zip += name + data;
        le32(directory, 0x02014b50);
        le16(directory, 20), le16(directory, 10), le16(directory, 0), le16(directory, 0);
        le16(directory, 0), le16(directory, 0);
        le32(directory, crc), le32(directory, uint32_t(data.size()));
        le32(directory, uint32_t(data.size()));
        le16(directory, uint16_t(name.size())), le16(directory, 0), le16(directory, 0);
        le16(directory, 0), le16(directory, 0);
        le32(directory, 0), le32(directory, offset);
        directory += name;
    }
    const uint32_t central = uint32_t(zip.size());
    zip += directory;
    le32(zip, 0x06054b50);
    le16(zip, 0), le16(zip, 0), le16(zip, uint16_t(entries.size()));
    le16(zip, uint16_t(entries.size()));
    le32(zip, uint32_t(directory.size())), le32(zip, central), le16(zip, 0);
    return zip;
}

TEST_F(NodeMapBasics, ZippedDescriptionLoadsThroughLoad) {
    const std::string xml = test::Description(kSmall);
    const std::string zip = storedZip({{"d.xml", xml}});
    EXPECT_TRUE(LooksLikeZip(zip));
    EXPECT_EQ(UnzipFirstXml(zip), xml);
    EXPECT_THROW(UnzipFirstXml(zip, xml.size() - 1), OutOfRangeException);
    map.Load(zip);
    EXPECT_NE(map.GetNode("Width"), nullptr);

    std::string broken = zip;
    broken[40] ^= 0x55; // inside the entry: the checksum no longer matches
    NodeMapRef other;
    EXPECT_THROW(other.Load(broken), GenericException);
    EXPECT_FALSE(other.IsValid());
    EXPECT_THROW(UnzipFirstXml("PK\x03\x04garbage"), InvalidArgumentException);
}

// Entry names of any length are read whole: a name that fills minizip's buffer is left
// unterminated, and a device serves its zipped description through the same path.
TEST_F(NodeMapBasics, ZipEntryNamesOfAnyLengthAreMatchedWhole) {
    const std::string xml = test::Description(kSmall);
    for (size_t length : {511u, 512u, 513u, 4096u, 60000u}) {
        const std::string skipped(length, 'a'); // no .xml suffix: skipped
        const std::string wanted = std::string(length - 4, 'b') + ".XML";
        EXPECT_EQ(UnzipFirstXml(storedZip({{skipped, "not this"}, {wanted, xml}})), xml) << length;
        // A name whose first 512 bytes end in ".xml" but that goes on is not an .xml entry.
        const std::string longer = std::string(508, 'c') + ".xml" + std::string(length, 'd');
        EXPECT_THROW(UnzipFirstXml(storedZip({{longer, xml}})), InvalidArgumentException) << length;
    }
}

} // namespace
} // namespace genicam
