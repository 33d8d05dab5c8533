// Hostile and broken descriptions: each gives a clear exception at load or at access.
#include "fixture.h"
#include "genicam/walk.h"
#include "platform/debug.h"

namespace genicam {
namespace {

std::string loadError(const std::string& xml) {
    NodeMapRef map;
    try {
        map.LoadFromXml(xml);
    } catch (const GenericException& e) {
        EXPECT_FALSE(map.IsValid());
        return e.GetDescription();
    }
    return {};
}

TEST(BadInput, LoadRejectsWhatIsNotADescription) {
    struct Case {
        std::string xml;
        const char* mentions;
    } cases[] = {
        {"", "Malformed"},
        {"<RegisterDescription><Integer Name=\"A\">", "Malformed"},
        {"<?xml version=\"1.0\"?><Other/>", "root element is 'Other'"},
        {std::string("<RegisterDescription>\0</RegisterDescription>", 43), "Malformed"},
        {test::Description("<Integer Name=\"A\"><Value>12abc</Value></Integer>"),
         "'12abc' is not an integer"},
        {test::Description("<Float Name=\"F\"><Value>1.5.5</Value></Float>"), "not a number"},
        {test::Description("<IntSwissKnife Name=\"K\"><Formula>1+</Formula></IntSwissKnife>"),
         "Node 'K': <Formula>"},
        {test::Description("<IntSwissKnife Name=\"K\"></IntSwissKnife>"), "no <Formula>"},
        {test::Description("<Integer Name=\"A\"><Visibility>Everyone</Visibility></Integer>"),
         "Visibility"},
        {test::Description("<Integer Name=\"A\"><Value>99999999999999999999</Value></Integer>"),
         "not an integer"},
    };
    for (const Case& c : cases) {
        const std::string error = loadError(c.xml);
        EXPECT_NE(error.find(c.mentions), std::string::npos)
            << "error '" << error << "' for: " << c.xml.substr(0, 80);
    }
}

class BadAccess : public test::MapFixture {};

TEST_F(BadAccess, MissingReferencesFailOnlyTheNodesThatUseThem) {
    Load(R"(<Integer Name="A"><pValue>Nowhere</pValue></Integer>
            <Integer Name="B"><Value>5</Value><pMax>AlsoNowhere</pMax></Integer>)");
    EXPECT_EQ(map.GetNode("A")->GetAccessMode(), NI);
    EXPECT_THROW(Get<IInteger>("A").GetValue(), AccessException);
    EXPECT_EQ(Get<IInteger>("B").GetValue(), 5);
    try {
        Get<IInteger>("B").GetMax();
        FAIL();
    } catch (const LogicalErrorException& e) {
        EXPECT_NE(e.GetDescription().find("'B' refers to 'AlsoNowhere'"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(map.GetNode("Nowhere"), nullptr);
}

TEST_F(BadAccess, ReferenceCyclesRaiseInsteadOfRecursing) {
    Load(R"(<Integer Name="A"><pValue>B</pValue></Integer>
            <Integer Name="B"><pValue>A</pValue></Integer>
            <IntSwissKnife Name="K"><pVariable Name="X">K</pVariable><Formula>X+1</Formula>
            </IntSwissKnife>
            <Integer Name="Self"><Value>1</Value><pIsAvailable>Self</pIsAvailable></Integer>
            <Integer Name="M"><Value>1</Value><pMax>M</pMax></Integer>)");
    EXPECT_THROW(Get<IInteger>("A").GetValue(), LogicalErrorException);
    EXPECT_THROW(Get<IInteger>("A").SetValue(1, false), GenericException);
    EXPECT_EQ(map.GetNode("A")->GetAccessMode(), NA);
    EXPECT_THROW(Get<IInteger>("K").GetValue(), LogicalErrorException);
    EXPECT_NO_THROW(map.GetNode("Self")->GetAccessMode());
    EXPECT_THROW(Get<IInteger>("M").GetMax(), LogicalErrorException);
}

TEST_F(BadAccess, LongChainsAreBoundedNotOverflowingTheStack) {
    std::string body;
    const int n = 50000;
    for (int i = 0; i < n; ++i) {
        body += "<Integer Name=\"N" + std::to_string(i) + "\"><pValue>N" + std::to_string(i + 1) +
                "</pValue></Integer>";
    }
    body += "<Integer Name=\"N" + std::to_string(n) + "\"><Value>1</Value></Integer>";
    Load(body);
    EXPECT_THROW(Get<IInteger>("N0").GetValue(), LogicalErrorException);
    EXPECT_EQ(Get<IInteger>("N" + std::to_string(n - 10)).GetValue(), 1);
    EXPECT_EQ(map.GetNode("N0")->GetAccessMode(), NA);
}

TEST(BadInput, DeeplyNestedGroupsAreRejected) {
    std::string body;
    for (int i = 0; i < 5000; ++i)
        body += "<Group>";
    body += "<Integer Name=\"A\"><Value>1</Value></Integer>";
    for (int i = 0; i < 5000; ++i)
        body += "</Group>";
    EXPECT_FALSE(loadError(test::Description(body)).empty());
    std::string shallow = "<Group><Group><Integer Name=\"A\"><Value>1</Value></Integer>"
                          "</Group></Group>";
    NodeMapRef map;
    map.LoadFromXml(test::Description(shallow));
    EXPECT_NE(map.GetNode("A"), nullptr);
}

TEST(BadInput, DuplicateNamesKeepTheFirstDefinitionAndSaySo) {
    std::string debug;
    platform::DebugSink previous =
        platform::SetDebugSink([&](std::string_view text) { debug += text; });
    NodeMapRef map;
    map.LoadFromXml(test::Description("<Integer Name=\"A\"><Value>1</Value></Integer>\n"
                                      "<Float Name=\"A\"><Value>2</Value></Float>"));
    platform::SetDebugSink(previous);
    EXPECT_EQ(map.Get<IInteger>("A")->GetValue(), 1);
    EXPECT_NE(debug.find("node 'A' (Integer, line 3) is defined again as Float (line 4)"),
              std::string::npos)
        << debug;
}

TEST(BadInput, PortFailuresReachTheCallerAsTheirException) {
    class FailingPort : public IPort {
    public:
        void Read(void*, int64_t, int64_t) override {
            throw RuntimeException("read failed", "ioDriver\\hwportcustom", 125);
        }
        void Write(const void*, int64_t, int64_t) override { throw std::runtime_error("boom"); }
        EAccessMode GetAccessMode() const override { return RW; }
    } port;
    NodeMapRef map;
    map.LoadFromXml(test::Description(
        "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
        "<pPort>Device</pPort></IntReg>"));
    map.Connect(&port);
    try {
        map.Get<IInteger>("R")->GetValue();
        FAIL();
    } catch (const RuntimeException& e) {
        EXPECT_EQ(e.GetSourceFileName(), "ioDriver\\hwportcustom");
        EXPECT_EQ(e.GetSourceLine(), 125u);
    }
    EXPECT_THROW(map.Get<IInteger>("R")->SetValue(1), RuntimeException);
    EXPECT_EQ(DescribeValue(map.GetNode("R")), "!read failed");
}

} // namespace
} // namespace genicam
