// Register-backed nodes: encodings, bit fields, addresses, caching modes.
#include "fixture.h"

#include <cstring>

namespace genicam {
namespace {

// Loads small descriptions through the fixture, puts bytes straight into the memory port or reads
// them back, and compares them with what the nodes give, so that decoding and encoding are each
// checked against stored bytes. The parameterised classes run one test body over a table of
// encodings, bit fields or caching modes, while this class serves the single cases. The port's
// read and write counts show whether an access reached the device at all. Bytes written directly
// to the port bypass the nodes' caches, which is why many reads ask to ignore the cache.
class Registers : public test::MapFixture {};

struct IntRegCase {
    const char* sign;
    const char* endian;
    int length;
    const char* bytes; // at address 0, as stored
    // Used in both directions: the bytes must decode to it, and writing it must give the same
    // bytes again.
    int64_t value;
};

class IntRegEncoding : public test::MapFixture, public ::testing::WithParamInterface<IntRegCase> {};

TEST_P(IntRegEncoding, DecodesAndWritesBack) {
    const IntRegCase& c = GetParam();
    Load(std::string("<IntReg Name=\"R\"><Address>0</Address><Length>") + std::to_string(c.length) +
         "</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>" + "<Sign>" + c.sign +
         "</Sign><Endianess>" + c.endian + "</Endianess></IntReg>");
    // The bytes go in before the first GetValue, so that read has no cached value to fall back on.
    port.Write(c.bytes, 0, c.length);
    auto& r = Get<IInteger>("R");
    EXPECT_EQ(r.GetValue(), c.value);
    // Clearing the port first means that the bytes compared below can only come from SetValue.
    port.Write(std::string(8, '\0').data(), 0, 8);
    r.SetValue(c.value);
    char back[8] = {};
    port.Read(back, 0, c.length);
    EXPECT_EQ(std::memcmp(back, c.bytes, c.length), 0);
}

// The signed rows need sign extension from the register's own width: FF FF 85 in big-endian order
// is 0xFFFF85, and less 0x1000000 that is -123. The bytes FE FF in little-endian order are 0xFFFE,
// which reads as -2 when signed and as 65534 when unsigned. The 8-byte row reaches the lowest
// int64_t, where only the top bit is set.
INSTANTIATE_TEST_SUITE_P(
    Encodings, IntRegEncoding,
    ::testing::Values(IntRegCase{"Unsigned", "LittleEndian", 4, "\x01\x02\x03\x04", 0x04030201},
                      IntRegCase{"Unsigned", "BigEndian", 4, "\x01\x02\x03\x04", 0x01020304},
                      IntRegCase{"Signed", "LittleEndian", 2, "\xfe\xff", -2},
                      IntRegCase{"Signed", "BigEndian", 3, "\xff\xff\x85", -123},
                      IntRegCase{"Unsigned", "LittleEndian", 2, "\xfe\xff", 0xfffe},
                      IntRegCase{"Signed", "BigEndian", 8, "\x80\0\0\0\0\0\0\0", INT64_MIN},
                      IntRegCase{"Unsigned", "LittleEndian", 1, "\x80", 128}));

TEST_F(Registers, IntRegRangeFollowsLengthAndSign) {
    Load(R"(<IntReg Name="U"><Address>0</Address><Length>2</Length><AccessMode>RW</AccessMode>
              <pPort>Device</pPort></IntReg>
            <IntReg Name="S"><Address>8</Address><Length>1</Length><AccessMode>RW</AccessMode>
              <pPort>Device</pPort><Sign>Signed</Sign></IntReg>)");
    // U names no sign and counts as unsigned, so two bytes span 0 to 65535. One signed byte starts
    // at -128.
    EXPECT_EQ(Get<IInteger>("U").GetMax(), 65535);
    EXPECT_EQ(Get<IInteger>("U").GetMin(), 0);
    EXPECT_EQ(Get<IInteger>("S").GetMin(), -128);
    EXPECT_THROW(Get<IInteger>("U").SetValue(65536), OutOfRangeException);
    EXPECT_THROW(Get<IInteger>("S").SetValue(-129), OutOfRangeException);
    // Both values were refused before anything was sent to the port.
    EXPECT_EQ(port.WriteCount(), 0u);
}

struct FieldCase {
    const char* endian;
    const char* field; // LSB/MSB/Bit elements
    const char* sign;
    uint32_t reg; // register value (as the device means it)
    int64_t value;
};

class BitFields : public test::MapFixture, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(BitFields, ExtractAndInsertWithoutTouchingOtherBits) {
    const FieldCase& c = GetParam();
    // Poke32 and Peek32 take the node's byte order, so reg is compared as a number and not as a
    // row of bytes.
    const bool big = std::string(c.endian) == "BigEndian";
    Load(std::string("<MaskedIntReg Name=\"F\"><Address>0x10</Address><Length>4</Length>"
                     "<AccessMode>RW</AccessMode><pPort>Device</pPort>") +
         c.field + "<Sign>" + c.sign + "</Sign><Endianess>" + c.endian +
         "</Endianess></MaskedIntReg>");
    Poke32(0x10, c.reg, big);
    auto& f = Get<IInteger>("F");
    EXPECT_EQ(f.GetValue(), c.value);
    f.SetValue(c.value); // same value: the register must come back unchanged
    EXPECT_EQ(Peek32(0x10, big), c.reg);
}

// In 0xA5 bits 4 to 7 hold 0xA. The low byte of 0x12F0 is 0xF0, which as a signed 8-bit field is
// -16. With big-endian numbering, bit n is the value's bit 31-n: LSB 31 and MSB 24 select the
// lowest byte, 0xAB, and LSB 15 and MSB 0 select the upper half, 0xBEEF.
INSTANTIATE_TEST_SUITE_P(
    Fields, BitFields,
    ::testing::Values(
        // Little-endian: bit 0 is the least significant.
        FieldCase{"LittleEndian", "<LSB>4</LSB><MSB>7</MSB>", "Unsigned", 0xA5, 0xA},
        FieldCase{"LittleEndian", "<Bit>31</Bit>", "Unsigned", 0x80000000u, 1},
        FieldCase{"LittleEndian", "<LSB>0</LSB><MSB>7</MSB>", "Signed", 0x12F0, -16},
        // Big-endian: bit 0 is the most significant (LSB 31 is the value's bit 0).
        FieldCase{"BigEndian", "<LSB>31</LSB><MSB>24</MSB>", "Unsigned", 0x123456AB, 0xAB},
        FieldCase{"BigEndian", "<Bit>0</Bit>", "Unsigned", 0x80000001u, 1},
        FieldCase{"BigEndian", "<LSB>15</LSB><MSB>0</MSB>", "Unsigned", 0xBEEF0001u, 0xBEEF}));

TEST_F(Registers, FieldWriteKeepsNeighbours) {
    Load(R"(<MaskedIntReg Name="F"><Address>0</Address><Length>4</Length>
              <AccessMode>RW</AccessMode><pPort>Device</pPort><LSB>8</LSB><MSB>11</MSB>
            </MaskedIntReg>)");
    // The ones on both sides of the field would show a write that clears its neighbours. The value
    // 5 shifted up by 8 is 0x500, which gives 0xFFFF05FF.
    Poke32(0, 0xFFFF00FF);
    auto& f = Get<IInteger>("F");
    // Four bits hold at most 15, so 16 below is refused instead of spilling into bit 12.
    EXPECT_EQ(f.GetMax(), 15);
    f.SetValue(0x5);
    EXPECT_EQ(Peek32(0), 0xFFFF05FFu);
    EXPECT_THROW(f.SetValue(16), OutOfRangeException);
}

TEST_F(Registers, StructEntriesShareTheRegisterElements) {
    Load(R"(<StructReg Comment="S"><Address>0x20</Address><Length>4</Length>
              <AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess>
              <StructEntry Name="Low"><LSB>0</LSB><MSB>15</MSB></StructEntry>
              <StructEntry Name="Flag"><Bit>31</Bit><AccessMode>RO</AccessMode></StructEntry>
            </StructReg>)");
    // Both entries decode this one word at the address, length and byte order given by the
    // StructReg: the low half is 0x1234 and bit 31 is 1. Low also takes its RW access from there,
    // while Flag's own element overrides it with RO.
    Poke32(0x20, 0x80001234);
    EXPECT_EQ(Get<IInteger>("Low").GetValue(), 0x1234);
    EXPECT_EQ(Get<IInteger>("Flag").GetValue(), 1);
    EXPECT_EQ(map.GetNode("Flag")->GetAccessMode(), RO);
    EXPECT_EQ(map.GetNode("Low")->GetAccessMode(), RW);
}

TEST_F(Registers, AddressSumsTermsAndIndexTimesOffset) {
    Load(R"(<Integer Name="Sel"><Value>0</Value></Integer>
            <Integer Name="Base"><Value>0x100</Value></Integer>
            <IntReg Name="R"><Address>0x10</Address><pAddress>Base</pAddress>
              <IntSwissKnife Name="Extra"><Formula>2*4</Formula></IntSwissKnife>
              <pIndex Offset="0x20">Sel</pIndex>
              <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>)");
    auto& r = Get<IRegister>("R");
    // The terms are 0x10, 0x100 from Base, 8 from the nested formula and 0 times 0x20 from the
    // index, in sum 0x118. With Sel at 2 the index adds 0x40, which gives 0x158.
    EXPECT_EQ(r.GetAddress(), 0x118);
    // The two addresses hold different values, so an old address or an old cached value would show
    // up as 11 after the selector changes.
    Poke32(0x118, 11);
    Poke32(0x158, 22);
    EXPECT_EQ(Get<IInteger>("R").GetValue(), 11);
    Get<IInteger>("Sel").SetValue(2); // selector change moves the register and drops its cache
    EXPECT_EQ(r.GetAddress(), 0x158);
    EXPECT_EQ(Get<IInteger>("R").GetValue(), 22);
}

TEST_F(Registers, OverflowingAddressesAndLengthsRaise) {
    Load(R"(<Integer Name="Huge"><Value>0x7FFFFFFFFFFFFFFF</Value></Integer>
            <Integer Name="Len"><Value>-1</Value></Integer>
            <IntReg Name="A"><Address>0x10</Address><pAddress>Huge</pAddress><Length>4</Length>
              <AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
            <Register Name="L"><Address>0</Address><pLength>Len</pLength>
              <AccessMode>RO</AccessMode><pPort>Device</pPort></Register>
            <Register Name="Big"><Address>0</Address><Length>0x7FFFFFFFFFFF</Length>
              <AccessMode>RO</AccessMode><pPort>Device</pPort></Register>
            <IntReg Name="Wide"><Address>0</Address><Length>9</Length>
              <AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>)");
    // Adding 0x10 to the largest int64_t would overflow, so the sum has to be checked before it is
    // used as an address.
    EXPECT_THROW(Get<IInteger>("A").GetValue(), OutOfRangeException);
    // A computed length of -1 is refused as negative, and the constant length of Big is refused
    // although it is positive and fits in 64 bits.
    EXPECT_THROW(Get<IRegister>("L").GetLength(), OutOfRangeException);
    EXPECT_THROW(Get<IRegister>("Big").GetLength(), OutOfRangeException);
    // Nine bytes are more than an int64_t can hold, whatever their contents.
    EXPECT_THROW(Get<IInteger>("Wide").GetValue(), OutOfRangeException);
    // Each of the four failures comes before any device access.
    EXPECT_EQ(port.ReadCount(), 0u);
}

TEST_F(Registers, FloatStringAndRawRegisters) {
    Load(R"(<FloatReg Name="F4"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
              <pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
            <FloatReg Name="F8"><Address>8</Address><Length>8</Length><AccessMode>RW</AccessMode>
              <pPort>Device</pPort></FloatReg>
            <StringReg Name="S"><Address>0x20</Address><Length>8</Length>
              <AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
            <Register Name="Raw"><Address>0x20</Address><Length>8</Length>
              <AccessMode>RW</AccessMode><pPort>Device</pPort></Register>)");
    Get<IFloat>("F4").SetValue(1.5);
    // As an IEEE single, 1.5 has the exponent bits 0x3F800000 and the fraction bit 0x00400000,
    // together 0x3FC00000.
    EXPECT_EQ(Peek32(0, true), 0x3FC00000u);
    // Ignoring the cache makes the value come back from the stored bytes, so the decoding is
    // tested and not just the value kept by SetValue.
    EXPECT_DOUBLE_EQ(Get<IFloat>("F4").GetValue(false, true), 1.5);
    Get<IFloat>("F8").SetValue(-0.25);
    EXPECT_DOUBLE_EQ(Get<IFloat>("F8").GetValue(false, true), -0.25);

    auto& s = Get<IString>("S");
    EXPECT_EQ(s.GetMaxLength(), 8);
    s.SetValue("abc");
    EXPECT_EQ(s.GetValue(false, true), "abc");
    // Nine characters do not fit in the 8-byte register, and the text is refused rather than cut.
    EXPECT_THROW(s.SetValue("123456789"), OutOfRangeException);
    port.Write("12345678", 0x20, 8); // no terminating zero: the text ends with the register
    EXPECT_EQ(s.GetValue(false, true), "12345678");

    // Raw lies over the same eight bytes as S, so it must return the text just stored there,
    // without any conversion.
    auto& raw = Get<IRegister>("Raw");
    uint8_t bytes[8];
    raw.Get(bytes, 8);
    EXPECT_EQ(std::memcmp(bytes, "12345678", 8), 0);
    // The size passed must match the register's length: 4 bytes for an 8-byte register raise
    // instead of giving a part.
    EXPECT_THROW(raw.Get(bytes, 4), OutOfRangeException);
    EXPECT_EQ(map.GetNode("Raw")->GetPrincipalInterfaceType(), intfIRegister);
}

// A String with pValue shows the string register it names: its text, its length, its
// access mode, and writes land in the register (where the changes of the register reach).
TEST_F(Registers, StringThroughPValueIsTheLinkedRegister) {
    Load(R"(<String Name="Name"><pValue>NameReg</pValue></String>
            <String Name="Id"><pValue>IdReg</pValue></String>
            <StringReg Name="NameReg"><Address>0x40</Address><Length>16</Length>
              <AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
            <StringReg Name="IdReg"><Address>0x60</Address><Length>8</Length>
              <AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
            <String Name="Loop"><pValue>Loop</pValue></String>)");
    // Eight characters in a 16-byte register leave zeros behind them, and the text ends at the
    // first one.
    port.Write("camera-7", 0x40, 8);
    port.Write("ID42", 0x60, 4);
    auto& name = Get<IString>("Name");
    EXPECT_EQ(name.GetValue(false, true), "camera-7");
    EXPECT_EQ(name.GetMaxLength(), 16);
    EXPECT_EQ(map.GetNode("Name")->GetAccessMode(), RW);
    int fired = 0;
    map.GetNode("Name")->RegisterCallback([&](INode*) { ++fired; });
    Get<IString>("NameReg").SetValue("other");
    // The callback sits on the String while the write goes to the register, so the change has to
    // travel up the pValue link. How often it fires is left open.
    EXPECT_GE(fired, 1) << "a write to the register reaches the String";
    name.SetValue("lens");
    char bytes[16] = {};
    port.Read(bytes, 0x40, 16);
    // The comparison needs a zero right after "lens", so the last letter of the longer text
    // "other" must not survive in the register.
    EXPECT_STREQ(bytes, "lens");
    EXPECT_THROW(name.SetValue(std::string(17, 'x')), OutOfRangeException);

    auto& id = Get<IString>("Id");
    EXPECT_EQ(id.GetValue(), "ID42");
    EXPECT_EQ(map.GetNode("Id")->GetAccessMode(), RO);
    EXPECT_THROW(id.SetValue("x"), AccessException);
    EXPECT_THROW(Get<IString>("Loop").GetValue(), GenericException); // a cycle, not a crash
}

// Only a constant <Length> must be positive: a computed one may be 0 and reads nothing.
TEST_F(Registers, ComputedLengthOfZeroIsAnEmptyRegister) {
    Load(R"(<Register Name="Data"><Address>0x100</Address><pLength>Size</pLength>
              <AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
            <StringReg Name="Text"><Address>0x100</Address><pLength>Size</pLength>
              <AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
            <IntReg Name="Num"><Address>0x100</Address><pLength>Size</pLength>
              <AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
            <Integer Name="Size"><Value>0</Value></Integer>
            <Register Name="Fixed"><Address>0x100</Address><Length>0</Length>
              <AccessMode>RW</AccessMode><pPort>Device</pPort></Register>)");
    auto& data = Get<IRegister>("Data");
    EXPECT_EQ(data.GetLength(), 0);
    // The marker byte shows that a Get of zero bytes leaves the caller's buffer alone.
    uint8_t none[1] = {0xAA};
    data.Get(none, 0);
    data.Set(none, 0);
    EXPECT_EQ(none[0], 0xAA);
    EXPECT_EQ(Get<IString>("Text").GetValue(), "");
    EXPECT_EQ(Get<IString>("Text").GetMaxLength(), 0);
    // An empty register can be a text or raw data, but no integer can be decoded from zero bytes.
    EXPECT_THROW(Get<IInteger>("Num").GetValue(), OutOfRangeException);
    EXPECT_THROW(Get<IRegister>("Fixed").GetLength(), OutOfRangeException);
    // The length follows Size, so a register that was empty becomes four bytes long without a
    // reload.
    Get<IInteger>("Size").SetValue(4);
    EXPECT_EQ(data.GetLength(), 4);
}

struct CacheCase {
    const char* cachable;
    uint64_t readsAfterTwoGets;     // device reads for two GetValue calls
    uint64_t readsAfterWriteAndGet; // additional reads for SetValue then GetValue
};

class Caching : public test::MapFixture, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(Caching, ReadsTheDeviceOnlyWhenTheModeRequires) {
    const CacheCase& c = GetParam();
    Load(std::string("<IntReg Name=\"R\"><Address>0</Address><Length>4</Length>"
                     "<AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>") +
         c.cachable + "</Cachable></IntReg>");
    auto& r = Get<IInteger>("R");
    r.GetValue();
    r.GetValue();
    EXPECT_EQ(port.ReadCount(), c.readsAfterTwoGets);
    r.SetValue(5);
    // This holds in each mode, whether the value comes from the cache or from the device. Only the
    // read count below tells them apart.
    EXPECT_EQ(r.GetValue(), 5);
    EXPECT_EQ(port.ReadCount(), c.readsAfterTwoGets + c.readsAfterWriteAndGet);
    const uint64_t before = port.ReadCount();
    r.GetValue(false, true); // ignoreCache always reads
    EXPECT_EQ(port.ReadCount(), before + 1);
}

// WriteThrough reads once for two gets, and the write also fills the cache, so the next get costs
// nothing. WriteAround caches reads too, but its write leaves no usable cached value, so the next
// get reads again. NoCache reads for every get: two at first, then one more after the write.
INSTANTIATE_TEST_SUITE_P(Modes, Caching,
                         ::testing::Values(CacheCase{"WriteThrough", 1, 0},
                                           CacheCase{"WriteAround", 1, 1},
                                           CacheCase{"NoCache", 2, 1}));

} // namespace
} // namespace genicam
