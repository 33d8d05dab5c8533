// Value nodes: ranges and verification, access modes, enumerations, booleans, commands,
// converters and swiss knives.
#include "fixture.h"

namespace genicam {
namespace {

class Values : public test::MapFixture {};

TEST_F(Values, IntegerVerifiesRangeAndIncrementOnlyWhenAsked) {
    Load(R"(<Integer Name="I"><Value>4</Value><Min>4</Min><Max>200</Max><Inc>8</Inc>
            </Integer>)");
    auto& i = Get<IInteger>("I");
    EXPECT_EQ(i.GetMin(), 4);
    EXPECT_EQ(i.GetMax(), 200);
    EXPECT_EQ(i.GetInc(), 8);
    EXPECT_EQ(i.GetRepresentation(), PureNumber);
    i.SetValue(100);
    EXPECT_EQ(i.GetValue(), 100);
    EXPECT_THROW(i.SetValue(201), OutOfRangeException);
    EXPECT_THROW(i.SetValue(3), OutOfRangeException);
    EXPECT_THROW(i.SetValue(107), OutOfRangeException); // off the increment grid
    EXPECT_EQ(i.GetValue(), 100);
    i.SetValue(107, false); // verify=false writes as given
    EXPECT_EQ(i.GetValue(), 107);
}

TEST_F(Values, BoundsFromOtherNodesAndFromTheValueSource) {
    Load(R"(<Integer Name="MaxW"><Value>640</Value></Integer>
            <Integer Name="W"><pValue>WReg</pValue><pMax>MaxW</pMax>
              <Representation>HexNumber</Representation><Unit>px</Unit></Integer>
            <IntReg Name="WReg"><Address>0</Address><Length>2</Length>
              <AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>)");
    auto& w = Get<IInteger>("W");
    EXPECT_EQ(w.GetMax(), 640);
    EXPECT_EQ(w.GetMin(), 0); // from the 2-byte unsigned register
    EXPECT_EQ(w.GetRepresentation(), HexNumber);
    EXPECT_EQ(w.GetUnit(), "px");
    Get<IInteger>("MaxW").SetValue(320);
    EXPECT_EQ(w.GetMax(), 320);
    EXPECT_THROW(w.SetValue(321), OutOfRangeException);
}

TEST_F(Values, IndexedValuesFollowTheSelector) {
    Load(R"(<Enumeration Name="Sel"><EnumEntry Name="EnumEntry_Sel_A"><Value>0</Value></EnumEntry>
              <EnumEntry Name="EnumEntry_Sel_B"><Value>1</Value></EnumEntry>
              <Value>0</Value><pSelected>Gain</pSelected></Enumeration>
            <Integer Name="GainB"><Value>22</Value></Integer>
            <Integer Name="Gain"><pIndex>Sel</pIndex><ValueIndexed Index="0">11</ValueIndexed>
              <pValueIndexed Index="1">GainB</pValueIndexed><ValueDefault>5</ValueDefault>
            </Integer>)");
    auto& gain = Get<IInteger>("Gain");
    auto& sel = Get<IEnumeration>("Sel");
    EXPECT_EQ(gain.GetValue(), 11);
    sel.FromString("B");
    EXPECT_EQ(gain.GetValue(), 22);
    gain.SetValue(23);
    EXPECT_EQ(Get<IInteger>("GainB").GetValue(), 23);
    auto* selector = dynamic_cast<ISelector*>(map.GetNode("Sel"));
    ASSERT_NE(selector, nullptr);
    EXPECT_TRUE(selector->IsSelector());
    ASSERT_EQ(selector->GetSelectedFeatures().size(), 1u);
    EXPECT_EQ(selector->GetSelectedFeatures()[0]->GetName(), "Gain");
    EXPECT_FALSE(dynamic_cast<ISelector*>(map.GetNode("Gain"))->IsSelector());
}

struct AccessCase {
    const char* elements; // extra elements of node N (an RW integer)
    EAccessMode expected;
};

class AccessModes : public test::MapFixture, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessModes, CombineImposedModeAndThePisLinks) {
    Load(std::string(R"(<Integer Name="One"><Value>1</Value></Integer>
                        <Integer Name="Zero"><Value>0</Value></Integer>
                        <IntReg Name="RoReg"><Address>0</Address><Length>4</Length>
                          <AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
                        <IntReg Name="WoReg"><Address>0</Address><Length>4</Length>
                          <AccessMode>WO</AccessMode><pPort>Device</pPort></IntReg>
                        <Integer Name="N">)") +
         GetParam().elements + "</Integer>");
    EXPECT_EQ(map.GetNode("N")->GetAccessMode(), GetParam().expected) << GetParam().elements;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AccessModes,
    ::testing::Values(AccessCase{"<Value>0</Value>", RW},
                      AccessCase{"<Value>0</Value><ImposedAccessMode>RO</ImposedAccessMode>", RO},
                      AccessCase{"<Value>0</Value><ImposedAccessMode>WO</ImposedAccessMode>", WO},
                      AccessCase{"<pValue>RoReg</pValue>", RO},
                      AccessCase{"<pValue>WoReg</pValue>", WO},
                      AccessCase{"<pValue>RoReg</pValue><ImposedAccessMode>WO</ImposedAccessMode>",
                                 NA},
                      AccessCase{"<Value>0</Value><pIsImplemented>Zero</pIsImplemented>", NI},
                      AccessCase{"<Value>0</Value><pIsImplemented>One</pIsImplemented>", RW},
                      AccessCase{"<Value>0</Value><pIsAvailable>Zero</pIsAvailable>", NA},
                      AccessCase{"<Value>0</Value><pIsLocked>One</pIsLocked>", RO},
                      AccessCase{"<pValue>WoReg</pValue><pIsLocked>One</pIsLocked>", NA},
                      AccessCase{"<Value>0</Value><pIsAvailable>Zero</pIsAvailable>"
                                 "<pIsImplemented>Zero</pIsImplemented>",
                                 NI},
                      AccessCase{"<Value>0</Value><pIsAvailable>Gone</pIsAvailable>", NA}));

TEST_F(Values, AccessChangesWhenThePisNodeIsWritten) {
    Load(R"(<Integer Name="Avail"><Value>1</Value></Integer>
            <Integer Name="N"><Value>3</Value><pIsAvailable>Avail</pIsAvailable></Integer>)");
    auto& n = Get<IInteger>("N");
    EXPECT_EQ(n.GetValue(), 3);
    Get<IInteger>("Avail").SetValue(0);
    EXPECT_EQ(n.GetAccessMode(), NA);
    EXPECT_THROW(n.GetValue(), AccessException);
    EXPECT_THROW(n.SetValue(1), AccessException);
}

TEST_F(Values, EnumerationPositionsEntriesAndAvailability) {
    Load(R"(<Integer Name="No"><Value>0</Value></Integer>
            <Enumeration Name="Mode"><DisplayName>Mode</DisplayName>
              <EnumEntry Name="EnumEntry_Mode_Off"><Value>0</Value></EnumEntry>
              <EnumEntry Name="EnumEntry_Mode_On"><Value>1</Value>
                <DisplayName>Switched on</DisplayName></EnumEntry>
              <EnumEntry Name="EnumEntry_Mode_Hidden"><Value>2</Value>
                <pIsAvailable>No</pIsAvailable></EnumEntry>
              <EnumEntry Name="Custom"><Value>7</Value><Symbolic>Seven</Symbolic></EnumEntry>
              <pValue>ModeReg</pValue></Enumeration>
            <IntReg Name="ModeReg"><Address>0</Address><Length>4</Length>
              <AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>)");
    auto& mode = Get<IEnumeration>("Mode");
    const auto& entries = mode.GetEntries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1]->GetSymbolic(), "On");
    EXPECT_EQ(entries[1]->GetDisplayName(), "Switched on");
    EXPECT_EQ(entries[0]->GetDisplayName(), "Off"); // the symbolic name, not the node name
    EXPECT_EQ(entries[3]->GetDisplayName(), "Seven");
    EXPECT_EQ(entries[3]->GetSymbolic(), "Seven");
    EXPECT_EQ(entries[2]->GetAccessMode(), NA);
    EXPECT_EQ(mode.ToString(), "Off");
    mode.SetIntValue(1);
    EXPECT_EQ(Peek32(0), 1u);
    EXPECT_EQ(mode.GetCurrentEntry(), entries[1]);
    EXPECT_THROW(mode.SetIntValue(2), OutOfRangeException); // entry not available
    EXPECT_THROW(mode.SetIntValue(5), OutOfRangeException); // no such entry
    EXPECT_THROW(mode.FromString("Nope"), InvalidArgumentException);
    mode.FromString("Seven");
    EXPECT_EQ(mode.GetIntValue(), 7);
    Poke32(0, 9);
    EXPECT_EQ(mode.GetCurrentEntry(false, true), nullptr);
    EXPECT_THROW(mode.ToString(), OutOfRangeException);
    EXPECT_EQ(map.GetNode("Mode")->GetPrincipalInterfaceType(), intfIEnumeration);
    EXPECT_EQ(map.GetNode("EnumEntry_Mode_Custom")->GetPrincipalInterfaceType(), intfIEnumEntry);
    EXPECT_EQ(map.GetNode("Custom"), nullptr);
}

// Entries live in a name space of their own: a selector's entries named like the features
// they select never shadow them, wherever the enumeration stands in the file.
TEST_F(Values, EntriesNeverShadowFeaturesOfTheSameName) {
    Load(R"(<Category Name="Root"><pFeature>Selector</pFeature><pFeature>Gain</pFeature>
              <pFeature>Width</pFeature></Category>
            <Enumeration Name="Selector"><pValue>SelReg</pValue>
              <EnumEntry Name="Gain"><Value>0</Value></EnumEntry>
              <EnumEntry Name="Width"><Value>1</Value></EnumEntry>
              <EnumEntry Name="EnumEntry_Selector_Height"><Value>2</Value></EnumEntry>
            </Enumeration>
            <IntReg Name="SelReg"><Address>0</Address><Length>4</Length>
              <AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
            <Float Name="Gain"><Value>1.5</Value></Float>
            <Integer Name="Width"><Value>640</Value></Integer>)");
    EXPECT_EQ(Get<IFloat>("Gain").GetValue(), 1.5);
    EXPECT_EQ(Get<IInteger>("Width").GetValue(), 640);
    auto& selector = Get<IEnumeration>("Selector");
    ASSERT_EQ(selector.GetEntries().size(), 3u);
    EXPECT_EQ(selector.GetEntries()[2]->GetSymbolic(), "Height");
    ASSERT_NE(selector.GetEntryByName("Width"), nullptr);
    EXPECT_EQ(selector.GetEntryByName("Width")->GetValue(), 1);
    selector.FromString("Width");
    EXPECT_EQ(Peek32(0), 1u);
    EXPECT_EQ(selector.ToString(), "Width");
    EXPECT_EQ(map.GetNode("EnumEntry_Selector_Gain"), selector.GetEntries()[0]);
    EXPECT_NE(map.GetNode("EnumEntry_Selector_Height"), nullptr);
}

TEST_F(Values, BooleanUsesOnAndOffValues) {
    Load(R"(<Boolean Name="B"><pValue>R</pValue><OnValue>0x10</OnValue><OffValue>0x20</OffValue>
            </Boolean>
            <IntReg Name="R"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
              <pPort>Device</pPort></IntReg>)");
    auto& b = Get<IBoolean>("B");
    EXPECT_FALSE(b.GetValue());
    b.SetValue(true);
    EXPECT_EQ(Peek32(0), 0x10u);
    EXPECT_TRUE(b.GetValue());
    b.SetValue(false);
    EXPECT_EQ(Peek32(0), 0x20u);
}

TEST_F(Values, CommandWritesItsValueAndIsDoneWhenTheDeviceClearsIt) {
    Load(R"(<Command Name="Go"><pValue>R</pValue><CommandValue>3</CommandValue></Command>
            <IntReg Name="R"><Address>0x40</Address><Length>4</Length><AccessMode>RW</AccessMode>
              <pPort>Device</pPort></IntReg>)");
    auto& go = Get<ICommand>("Go");
    EXPECT_EQ(map.GetNode("Go")->GetAccessMode(), RW);
    go.Execute();
    EXPECT_EQ(Peek32(0x40), 3u);
    EXPECT_FALSE(go.IsDone());
    Poke32(0x40, 0); // the device finished
    EXPECT_TRUE(go.IsDone());
}

TEST_F(Values, ConverterMapsBothWaysAndItsBoundsFollowTheSlope) {
    Load(R"(<Converter Name="Exposure"><pVariable Name="K">Scale</pVariable>
              <FormulaTo>FROM/K</FormulaTo><FormulaFrom>TO*K</FormulaFrom>
              <pValue>Raw</pValue><Slope>Increasing</Slope></Converter>
            <Float Name="Scale"><Value>0.5</Value></Float>
            <IntReg Name="Raw"><Address>0</Address><Length>2</Length>
              <AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
            <IntConverter Name="Inverted"><FormulaTo>100-FROM</FormulaTo>
              <FormulaFrom>100-TO</FormulaFrom><pValue>Small</pValue><Slope>Decreasing</Slope>
            </IntConverter>
            <Integer Name="Small"><Value>0</Value><Min>0</Min><Max>10</Max></Integer>)");
    auto& e = Get<IFloat>("Exposure");
    e.SetValue(21.0);
    EXPECT_EQ(Peek32(0) & 0xffff, 42u);
    EXPECT_DOUBLE_EQ(e.GetValue(), 21.0);
    EXPECT_DOUBLE_EQ(e.GetMin(), 0.0);
    EXPECT_DOUBLE_EQ(e.GetMax(), 65535 * 0.5);
    auto& inv = Get<IInteger>("Inverted");
    EXPECT_EQ(inv.GetValue(), 100);
    EXPECT_EQ(inv.GetMin(), 90);
    EXPECT_EQ(inv.GetMax(), 100);
    inv.SetValue(95);
    EXPECT_EQ(Get<IInteger>("Small").GetValue(), 5);
}

TEST_F(Values, SwissKnifeIsReadOnlyAndCachesUntilAVariableChanges) {
    Load(R"(<IntSwissKnife Name="Payload"><pVariable Name="W">W</pVariable>
              <pVariable Name="H">H</pVariable><Constant Name="BPP">2</Constant>
              <Expression Name="PIX">W*H</Expression><Formula>PIX*BPP</Formula></IntSwissKnife>
            <SwissKnife Name="Half"><pVariable Name="W">W</pVariable><Formula>W/2</Formula>
            </SwissKnife>
            <IntReg Name="W"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
              <pPort>Device</pPort></IntReg>
            <IntReg Name="H"><Address>4</Address><Length>4</Length><AccessMode>RW</AccessMode>
              <pPort>Device</pPort></IntReg>)");
    Poke32(0, 3);
    Poke32(4, 5);
    auto& payload = Get<IInteger>("Payload");
    EXPECT_EQ(map.GetNode("Payload")->GetAccessMode(), RO);
    EXPECT_EQ(payload.GetValue(), 30);
    EXPECT_DOUBLE_EQ(Get<IFloat>("Half").GetValue(), 1.5);
    const uint64_t reads = port.ReadCount();
    EXPECT_EQ(payload.GetValue(), 30);
    EXPECT_EQ(port.ReadCount(), reads); // cached
    Get<IInteger>("W").SetValue(4);
    EXPECT_EQ(payload.GetValue(), 40);
    EXPECT_DOUBLE_EQ(Get<IFloat>("Half").GetValue(), 2.0);
    EXPECT_THROW(payload.SetValue(1), AccessException);
}

TEST_F(Values, SwissKnifeOverANoCacheRegisterIsNeverStale) {
    Load(R"(<IntSwissKnife Name="Twice"><pVariable Name="T">T</pVariable><Formula>T*2</Formula>
            </IntSwissKnife>
            <IntReg Name="T"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>
              <pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>)");
    Poke32(0, 10);
    EXPECT_EQ(Get<IInteger>("Twice").GetValue(), 20);
    Poke32(0, 11);
    EXPECT_EQ(Get<IInteger>("Twice").GetValue(), 22);
}

TEST_F(Values, FormulaErrorsNameTheNode) {
    Load(R"(<IntSwissKnife Name="Div"><pVariable Name="Z">Z</pVariable><Formula>10/Z</Formula>
            </IntSwissKnife><Integer Name="Z"><Value>0</Value></Integer>)");
    try {
        Get<IInteger>("Div").GetValue();
        FAIL();
    } catch (const InvalidArgumentException& e) {
        EXPECT_NE(e.GetDescription().find("Division by zero"), std::string::npos);
    }
}

TEST_F(Values, StringNodeHoldsItsText) {
    Load(R"(<String Name="S"><Value>hello</Value></String>)");
    auto& s = Get<IString>("S");
    EXPECT_EQ(s.GetValue(), "hello");
    s.SetValue("world");
    EXPECT_EQ(s.GetValue(), "world");
    EXPECT_THROW(s.SetValue(std::string(s.GetMaxLength() + 1, 'x')), OutOfRangeException);
}

} // namespace
} // namespace genicam

namespace genicam {
namespace {

TEST_F(Values, EntriesWithTheSameNameBelongToTheirOwnEnumeration) {
    // Real files reuse entry names across enumerations; each must keep its own entries.
    Load(R"(<Enumeration Name="A"><EnumEntry Name="On"><Value>1</Value></EnumEntry>
              <Value>1</Value></Enumeration>
            <Enumeration Name="B"><EnumEntry Name="On"><Value>5</Value></EnumEntry>
              <EnumEntry Name="Off"><Value>0</Value></EnumEntry><Value>5</Value></Enumeration>)");
    auto& a = Get<IEnumeration>("A");
    auto& b = Get<IEnumeration>("B");
    ASSERT_EQ(a.GetEntries().size(), 1u);
    ASSERT_EQ(b.GetEntries().size(), 2u);
    EXPECT_EQ(b.GetEntries()[0]->GetValue(), 5);
    EXPECT_EQ(a.ToString(), "On");
    EXPECT_EQ(b.ToString(), "On");
    b.FromString("Off");
    EXPECT_EQ(b.GetIntValue(), 0);
}

} // namespace
} // namespace genicam
