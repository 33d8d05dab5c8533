// Only the public headers: the producer contract's layout is what plug-ins compile against.
#include "hwproducer.h"
#include "tarsel.h"

#include <cstddef>
#include <gtest/gtest.h>

// This probe is compiled as C and needs C linkage; the one below is C++ and must be declared
// without it.
extern "C" int tarsel_header_c_probe(void);
uint64_t listmoves_header_probe();

TEST(PublicHeaders, CompileAloneAndAgreeOnCodes) {
    // The C side returns the sum of two constants from its header, so both languages must see the
    // same values.
    EXPECT_EQ(tarsel_header_c_probe(), -1016 + 12);
    EXPECT_EQ(GC_ERR_INVALID_VALUE, -1019);
    EXPECT_EQ(INFO_DATATYPE_PTR, 10);
    // 0 is the count after one append and one removal; 99 would mean that the wrong pointer came
    // back.
    EXPECT_EQ(listmoves_header_probe(), 0u);
}

TEST(PublicHeaders, RecordLayouts) {
    // HwBuffer members in order, as producers write them.
    EXPECT_EQ(offsetof(HwBuffer, size), 0u);
    EXPECT_EQ(offsetof(HwBuffer, external), 8u);
    EXPECT_EQ(offsetof(HwBuffer, data), 16u);
    EXPECT_EQ(offsetof(HwBuffer, frameId), 24u);
    EXPECT_EQ(offsetof(HwBuffer, pixelFormat), 64u);
    EXPECT_EQ(offsetof(HwBuffer, handle), 72u);
    EXPECT_EQ(sizeof(HwDListNode<HwBuffer*>), 24u);
    EXPECT_EQ(sizeof(HwEventRecord), 16u);
    // Fifteen pointers without padding, matching the name indices 0 to 14 checked below.
    EXPECT_EQ(sizeof(jx_calls), 15 * sizeof(void*));
    EXPECT_STREQ(kHwEntryPointNames[0], "HWDiscoveryDevices");
    EXPECT_STREQ(kHwEntryPointNames[14], "HWWritePort");

    HwDList<HwBuffer*> list;
    EXPECT_TRUE(list.empty());
    // An empty list is a ring in which the sentinel points to itself.
    EXPECT_EQ(list.sentinel.next, &list.sentinel);
    EXPECT_EQ(list.front(), nullptr);
    ASSERT_NE(list.lock, nullptr);
}
