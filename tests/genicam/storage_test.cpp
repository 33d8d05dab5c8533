// What the map keeps once and shares between nodes (formula programs, lists of reading
// children, texts, dependents) must still behave per node; the arena under it must align and
// keep large requests apart.
#include "fixture.h"
#include "genicam/arena.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace genicam {
namespace {

// Gives several nodes equal formulas, child lists or texts, then checks that each still yields its
// own values, parents and callbacks. Other cases change a value that a node depends on, a variable
// or a length, and check that results follow and that callbacks fire once. The Arena test needs no
// map: it fills blocks with patterns, allocates more, and then checks that the earlier patterns
// and copies are intact.
class Storage : public test::MapFixture {};

TEST_F(Storage, NodesSharingAFormulaReadTheirOwnVariables) {
    Load(R"(<IntReg Name="RA"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
              <pPort>Device</pPort></IntReg>
            <IntReg Name="RB"><Address>4</Address><Length>4</Length><AccessMode>RW</AccessMode>
              <pPort>Device</pPort></IntReg>
            <IntSwissKnife Name="KA"><pVariable Name="V">RA</pVariable>
              <Formula>V*3+1</Formula></IntSwissKnife>
            <IntSwissKnife Name="KB"><pVariable Name="V">RB</pVariable>
              <Formula>V*3+1</Formula></IntSwissKnife>
            <IntConverter Name="CA"><pVariable Name="K">RB</pVariable>
              <FormulaTo>FROM-K</FormulaTo><FormulaFrom>TO+K</FormulaFrom>
              <pValue>RA</pValue></IntConverter>
            <IntConverter Name="CB"><pVariable Name="K">RA</pVariable>
              <FormulaTo>FROM-K</FormulaTo><FormulaFrom>TO+K</FormulaFrom>
              <pValue>RB</pValue></IntConverter>)");
    Get<IInteger>("RA").SetValue(10);
    Get<IInteger>("RB").SetValue(20);
    // The same formula text gives 10*3+1 = 31 over RA and 20*3+1 = 61 over RB. The converters read
    // through FormulaFrom, the register plus K: 10+20 for CA and 20+10 for CB.
    EXPECT_EQ(Get<IInteger>("KA").GetValue(), 31);
    EXPECT_EQ(Get<IInteger>("KB").GetValue(), 61);
    EXPECT_EQ(Get<IInteger>("CA").GetValue(), 30);
    EXPECT_EQ(Get<IInteger>("CB").GetValue(), 30);
    // Each converter writes its own register through its own FROM.
    Get<IInteger>("CA").SetValue(25, false);
    // Writing goes through FormulaTo: 25 less K, which is RB's 20, puts 5 into RA and leaves RB
    // alone.
    EXPECT_EQ(Peek32(0), 5u);
    EXPECT_EQ(Peek32(4), 20u);
    Get<IInteger>("CB").SetValue(7, false);
    // CB takes its K from RA, which the write before has set to 5, so the order of the two writes
    // matters: 7-5 = 2.
    EXPECT_EQ(Peek32(4), 2u);
    EXPECT_EQ(Peek32(0), 5u);
    EXPECT_EQ(Get<IInteger>("KB").GetValue(), 7);
}

TEST_F(Storage, SharedChildListsKeepEachNodesParents) {
    Load(R"(<IntReg Name="A"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
              <pPort>Device</pPort></IntReg>
            <IntReg Name="B"><Address>4</Address><Length>4</Length><AccessMode>RW</AccessMode>
              <pPort>Device</pPort></IntReg>
            <Integer Name="IA"><pValue>A</pValue></Integer>
            <Integer Name="IB"><pValue>A</pValue></Integer>
            <Integer Name="Alone"><Value>3</Value></Integer>)");
    INode* a = map.GetNode("A");
    INode* b = map.GetNode("B");
    INode* device = map.GetNode("Device");
    ASSERT_EQ(a->GetChildren().size(), 1u);
    // The port named by pPort counts as a child of the register, since the register is read
    // through it.
    EXPECT_EQ(a->GetChildren().front(), device);
    EXPECT_EQ(b->GetChildren(), a->GetChildren());
    EXPECT_EQ(map.GetNode("IB")->GetChildren(), NodeList{a});
    EXPECT_TRUE(map.GetNode("Alone")->GetChildren().empty());

    // The order of parents is not part of the check. Sorting by pointer on both sides compares
    // them as sets.
    auto parents = [](INode* n) {
        NodeList p = n->GetParents();
        std::sort(p.begin(), p.end());
        return p;
    };
    NodeList ofA{map.GetNode("IA"), map.GetNode("IB")};
    std::sort(ofA.begin(), ofA.end());
    // A and B have equal child lists, yet only A is read by other nodes. Sharing the list must not
    // give B the parents of A.
    EXPECT_EQ(parents(a), ofA);
    EXPECT_TRUE(parents(b).empty());
    NodeList ofDevice{a, b};
    std::sort(ofDevice.begin(), ofDevice.end());
    EXPECT_EQ(parents(device), ofDevice);
}

TEST_F(Storage, ANodeReadThroughSeveralElementsFiresOncePerChange) {
    // K names X three times, as two variables and as an invalidator, so a walk along each link
    // would fire its callback three times.
    Load(R"(<Integer Name="X"><Value>2</Value></Integer>
            <IntSwissKnife Name="K"><pVariable Name="A">X</pVariable>
              <pVariable Name="B">X</pVariable><pInvalidator>X</pInvalidator>
              <Formula>A+B</Formula></IntSwissKnife>)");
    auto& k = Get<IInteger>("K");
    EXPECT_EQ(k.GetValue(), 4);
    int calls = 0;
    k.RegisterCallback([&](INode*) { ++calls; });
    Get<IInteger>("X").SetValue(5);
    EXPECT_EQ(calls, 1);
    // Both variables must be fresh: 5+5 = 10. One old value would give 7.
    EXPECT_EQ(k.GetValue(), 10);
    Get<IInteger>("X").SetValue(6);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(k.GetValue(), 12);
}

TEST_F(Storage, TextsAreSharedAndFallBackAsBefore) {
    Load(R"(<Integer Name="P"><ToolTip>Same words</ToolTip><Description>Same words</Description>
              <DisplayName>P</DisplayName><Unit>ms</Unit><Value>1</Value></Integer>
            <Integer Name="Q"><ToolTip>Same words</ToolTip><Description></Description>
              <DisplayName>Queue</DisplayName><Unit>ms</Unit><Value>1</Value></Integer>
            <Integer Name="R"><Value>1</Value></Integer>)");
    INode* p = map.GetNode("P");
    INode* q = map.GetNode("Q");
    INode* r = map.GetNode("R");
    EXPECT_EQ(p->GetDisplayName(), "P");
    EXPECT_EQ(q->GetDisplayName(), "Queue");
    EXPECT_EQ(r->GetDisplayName(), "R");
    EXPECT_EQ(p->GetToolTip(), "Same words");
    // Comparing addresses, not texts, proves the sharing. It relies on GetToolTip returning a
    // reference to the stored string.
    EXPECT_EQ(&p->GetToolTip(), &q->GetToolTip()); // one copy
    EXPECT_EQ(q->GetDescription(), "Same words");  // an empty description gives the tooltip
    // R has no tooltip either, so the fallback ends in an empty text.
    EXPECT_EQ(r->GetDescription(), "");
    EXPECT_EQ(r->GetToolTip(), "");
    EXPECT_EQ(Get<IInteger>("P").GetUnit(), "ms");
    EXPECT_EQ(Get<IInteger>("R").GetUnit(), "");
}

TEST_F(Storage, LongRegistersAreCachedWholeAndReadAgainWhenTheirLengthChanges) {
    Load(R"(<Integer Name="Len"><Value>16</Value></Integer>
            <Register Name="Wide"><Address>0x40</Address><pLength>Len</pLength>
              <AccessMode>RW</AccessMode><pPort>Device</pPort></Register>)");
    auto& wide = Get<IRegister>("Wide");
    uint8_t out[24] = {}, in[24];
    // Each byte differs from the others, so data that is shifted or cut short cannot pass the
    // comparison.
    for (int i = 0; i < 24; ++i)
        in[i] = static_cast<uint8_t>(0xA0 + i);
    wide.Set(in, 16);
    const uint64_t reads = port.ReadCount();
    wide.Get(out, 16);
    EXPECT_EQ(port.ReadCount(), reads); // written through
    EXPECT_EQ(std::memcmp(out, in, 16), 0);

    // The port now holds 24 bytes, eight more than the register had when it was cached, so only a
    // new read at the new length can return them all.
    port.Write(in, 0x40, 24);
    Get<IInteger>("Len").SetValue(24);
    wide.Get(out, 24);
    EXPECT_EQ(std::memcmp(out, in, 24), 0);
    Get<IInteger>("Len").SetValue(4);
    std::memset(out, 0, sizeof out);
    wide.Get(out, 4);
    EXPECT_EQ(std::memcmp(out, in, 4), 0);
    // The byte after the four requested stays zero, which shows that Get does not copy the rest of
    // the earlier, longer contents.
    EXPECT_EQ(out[4], 0);
}

TEST(Arena, AlignsCopiesAndKeepsLargeRequestsApart) {
    Arena arena;
    std::vector<void*> small;
    // Blocks of 3 bytes leave the next free position misaligned. With the first at offset 0, an
    // alignment of 2 has to move on from 3 to 4.
    for (size_t align : {1, 2, 4, 8, 16, 8, 1, 16}) {
        void* p = arena.Allocate(3, align);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << align;
        std::memset(p, 0x5A, 3);
        small.push_back(p);
    }
    const std::vector<uint32_t> values{1, 2, 3, 4, 5};
    const uint32_t* copy = arena.Copy(values);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(std::equal(values.begin(), values.end(), copy));
    // Copying an empty vector gives null, so the result must not be read without knowing the
    // count.
    EXPECT_EQ(arena.Copy(std::vector<uint32_t>{}), nullptr);

    // A large block neither moves earlier memory nor takes the current block's room.
    auto* big = static_cast<uint8_t*>(arena.Allocate(1 << 20, 8));
    std::memset(big, 0xC3, 1 << 20);
    auto* after = static_cast<uint8_t*>(arena.Allocate(8, 8));
    std::memset(after, 0x11, 8);
    // The last byte of each 3-byte block is checked, where a following block placed too early
    // would overwrite it first.
    for (void* p : small)
        EXPECT_EQ(static_cast<uint8_t*>(p)[2], 0x5A);
    EXPECT_TRUE(std::equal(values.begin(), values.end(), copy));
    // The end of the large block is intact after the later 8-byte block was filled, so the two do
    // not overlap there.
    EXPECT_EQ(big[(1 << 20) - 1], 0xC3);
}

} // namespace
} // namespace genicam
