// The description reader: texts as the node map sees them, the shape of the descriptions it
// makes, and what it refuses.
#include "fixture.h"
#include "genicam/xmlreader.h"

#include <string>

namespace genicam {
namespace {

std::string toolTip(const std::string& element) {
    NodeMapRef map;
    map.LoadFromXml(
        test::Description("<Integer Name=\"A\">" + element + "<Value>1</Value></Integer>"));
    return map.GetNode("A")->GetToolTip();
}

TEST(XmlReader, TextsAreDecodedTrimmedAndTakenFromTheFirstText) {
    struct Case {
        const char* element;
        const char* text;
    } cases[] = {
        {"<ToolTip>  a &amp; b &lt;c&gt; &quot;&apos; </ToolTip>", "a & b <c> \"'"},
        {"<ToolTip>&#65;&#x42;&#xe9;&#x20AC;&#x1F600;</ToolTip>",
         "AB\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"<ToolTip>&#32;x&#32;</ToolTip>", "x"}, // decoded, then trimmed
        {"<ToolTip>&bogus; &#xZZ; &#0; &#1114112; &amp</ToolTip>",
         "&bogus; &#xZZ; &#0; &#1114112; &amp"},
        {"<ToolTip><![CDATA[ raw <x> &amp; ]]></ToolTip>", "raw <x> &amp;"},
        {"<ToolTip>first<!-- c -->second</ToolTip>", "first"},
        {"<ToolTip>  <!-- c --> <b>no</b> after </ToolTip>", "after"},
        {"<ToolTip>a\r\nb\rc\n</ToolTip>", "a\nb\nc"},
        {"<ToolTip Comment='x &amp; y'>single quotes</ToolTip>", "single quotes"},
        {"<ToolTip/>", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toolTip(c.element), c.text) << c.element;
}

TEST(XmlReader, FlattensGroupsStructsAndInlineNodesInDocumentOrder) {
    XmlDescription d;
    const std::string xml = test::Description(
        "<Group Comment=\"g\"><Enumeration Name=\"E\" NameSpace=\"Standard\">\n"
        "<EnumEntry Name=\"On\"><Value>1</Value></EnumEntry>"
        "<EnumEntry Name=\"EnumEntry_E_Off\"><Value>0</Value></EnumEntry></Enumeration></Group>\n"
        "<StructReg><StructEntry Name=\"F1\"><Bit>3</Bit></StructEntry><Address>0x10</Address>"
        "<IntSwissKnife Name=\"K\"><Formula>4</Formula></IntSwissKnife>"
        "<StructEntry Name=\"F2\"><LSB>4</LSB></StructEntry></StructReg>\n"
        "<Register Name=\"R\"><pIndex pOffset=\"K\">E</pIndex><ValueIndexed Index=\"2\">7"
        "</ValueIndexed></Register>");
    d.Parse(xml);
    std::string shape;
    for (const XmlNodeDesc& n : d.Nodes()) {
        shape +=
            std::string(n.kind) + " " + std::string(n.name) + " " + std::to_string(n.line) + ":";
        for (const XmlProperty& p : n.props)
            shape +=
                " " + std::string(p.tag) + "[" + std::string(p.attr) + "]=" + std::string(p.text);
        shape += "\n";
    }
    EXPECT_EQ(shape, "Enumeration E 3: EnumEntry[]=EnumEntry_E_On EnumEntry[]=EnumEntry_E_Off\n"
                     "EnumEntry EnumEntry_E_On 4: Value[]=1\n"
                     "EnumEntry EnumEntry_E_Off 4: Value[]=0\n"
                     "IntSwissKnife K 5: Formula[]=4\n"
                     "StructEntry F1 5: Address[]=0x10 pAddress[]=K Bit[]=3\n"
                     "StructEntry F2 5: Address[]=0x10 pAddress[]=K LSB[]=4\n"
                     "Register R 6: pOffset[]=K pIndex[]=E ValueIndexed[2]=7\n"
                     "Port Device 7:\n");
    EXPECT_EQ(d.Nodes()[0].nameSpace, "Standard");
    EXPECT_EQ(d.Nodes()[4].props[1].node, 3); // the inline node itself, not a look-up by name
}

TEST(XmlReader, AcceptsWhatSurroundsARealDescription) {
    const std::string body = "<RegisterDescription><Integer Name=\"A\"><Value>7</Value></Integer>"
                             "</RegisterDescription>";
    for (const std::string& xml : {
             "\xEF\xBB\xBF" + body,
             "<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE x [ <!ENTITY e \"v\"> ]>\n" + body,
             body + "\n<!-- trailing -->\n",
             body + std::string(64, '\0'), // padding of a description read from device memory
         }) {
        NodeMapRef map;
        ASSERT_NO_THROW(map.LoadFromXml(xml)) << xml;
        EXPECT_EQ(map.Get<IInteger>("A")->GetValue(), 7);
    }
}

TEST(XmlReader, RefusesMalformedXmlWithTheLine) {
    const char* cases[] = {
        "<RegisterDescription>\n<Integer "
        "Name=\"A\"><Value>1</Valu></Integer></RegisterDescription>",
        "<RegisterDescription>\n<Integer Name=\"A\" Name=\"B\"/></RegisterDescription>",
        "<RegisterDescription>\n<Integer Name=A/></RegisterDescription>",
        "<RegisterDescription>\n<Integer Name=\"A/></RegisterDescription>",
        "<RegisterDescription>\n<Integer Name=\"A\"Comment=\"x\"/></RegisterDescription>",
        "<RegisterDescription>\n<!-- open </RegisterDescription>",
        "<RegisterDescription>\n<Integer Name=\"A\"><![CDATA[ x </Integer></RegisterDescription>",
        "<RegisterDescription>\n< /RegisterDescription>",
        "<RegisterDescription>\n</RegisterDescription>junk",
        "<RegisterDescription>\n<Integer Name=\"A\"><Value>1</Value></Integer>",
        "<RegisterDescription>\n<?pi never closed </RegisterDescription>",
    };
    for (const char* xml : cases) {
        NodeMapRef map;
        try {
            map.LoadFromXml(xml);
            ADD_FAILURE() << "loaded: " << xml;
        } catch (const InvalidArgumentException& e) {
            const std::string what = e.GetDescription();
            EXPECT_NE(what.find("Malformed GenICam description: "), std::string::npos) << what;
            EXPECT_NE(what.find("(line 2)"), std::string::npos) << what;
        }
    }
}

TEST(XmlReader, BoundsNestingOfAnyElement) {
    // Not groups: elements the reader passes over, nested past its limit.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<Extension>";
    NodeMapRef map;
    try {
        map.LoadFromXml(test::Description(deep));
        ADD_FAILURE() << "loaded";
    } catch (const InvalidArgumentException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find("nested deeper"), std::string::npos);
    }
    std::string fine;
    for (int i = 0; i < 90; ++i)
        fine += "<Extension>";
    for (int i = 0; i < 90; ++i)
        fine += "</Extension>";
    NodeMapRef ok;
    EXPECT_NO_THROW(ok.LoadFromXml(test::Description(fine + "<Integer Name=\"A\"/>")));
    EXPECT_NE(ok.GetNode("A"), nullptr);
}

} // namespace
} // namespace genicam
