#include <gtest/gtest.h>

#include <cstring>

#include "core/base/copyout.h"
#include "core/system/hwsystem.h"
#include "core/base/hwvector.h"
#include "tarsel.h"

namespace {

struct CopyOutCase {
    const char* name;
    bool nullBuffer;
    size_t size;
    int status;
    size_t sizeAfter;
    bool copied;
};

class CopyOutRule : public ::testing::TestWithParam<CopyOutCase> {};

TEST_P(CopyOutRule, Table) {
    const CopyOutCase& c = GetParam();
    const char datum[] = "camera"; // 7 bytes with the zero
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    size_t size = c.size;
    int status = tarsel::CopyOut(c.nullBuffer ? nullptr : buffer, &size, datum, sizeof datum);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(size, c.sizeAfter);
    if (c.copied) {
        EXPECT_STREQ(buffer, "camera");
        EXPECT_EQ(buffer[7], 'x') << "bytes past the datum are not touched";
    } else {
        EXPECT_EQ(buffer[0], 'x');
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyOutRule,
    ::testing::Values(CopyOutCase{"NullBufferStoresSize", true, 0, GC_ERR_INVALID_BUFFER, 7, false},
                      CopyOutCase{"OneByteShort", false, 6, GC_ERR_BUFFER_TOO_SMALL, 6, false},
                      CopyOutCase{"Exact", false, 7, GC_ERR_SUCCESS, 7, true},
                      CopyOutCase{"LargerKeepsSize", false, 16, GC_ERR_SUCCESS, 16, true}),
    [](const auto& info) { return info.param.name; });

TEST(HwVector, RangeErrorsCarryTheirTexts) {
    tarsel::HwVector<int> v;
    int a = 1, b = 2;
    v.push_back(&a);
    v.insert(size_t{0}, &b);
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(*v.at(0), 2);
    try {
        v.at(2);
        FAIL() << "at(size) must throw";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
    EXPECT_THROW(v.erase(size_t{5}), std::out_of_range);
    EXPECT_EQ(v.max_size(), (size_t{1} << 61) - 1);
    v.clear(); // forgets, deletes nothing
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(a, 1);
}

TEST(HwVector, DeleteAllDestroysEveryElement) {
    static int destroyed = 0;
    struct Counted {
        ~Counted() { ++destroyed; }
    };
    tarsel::HwVector<Counted> v;
    v.push_back(new Counted);
    v.push_back(new Counted);
    v.deleteAll();
    v.clear();
    EXPECT_EQ(destroyed, 2);
}

TEST(ProducerTable, RowsAndFlags) {
    tarsel::HwSystem& system = tarsel::System();
    auto& rows = system.producers();
    const char* names[] = {"coaxlink.cti", "KYFGLibGenTL_vc141.cti",
                           "usbcam.cti",   "usbnat.cti",
                           "grabsap.cti",  "grabmcam.cti",
                           "grabfgl.cti",  "grabacap.cti",
                           "grabmil.cti",  "ethcam.cti",
                           "vidcap.cti"};
    const int kinds[] = {0x8001, 0x8002, 0x1001, 0x1002, 0x2001, 0x2002,
                         0x2004, 0x2005, 0x2003, 0x4001, 0x10001};
    const bool enabled[] = {true, false, true, true, true, true, true, true, true, false, false};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(rows[i].fileName, names[i]);
        EXPECT_EQ(rows[i].kind, kinds[i]);
        if (!std::getenv("TARSEL_ENABLE_PRODUCERS")) {
            EXPECT_EQ(rows[i].enabled, enabled[i]);
        }
        EXPECT_EQ(rows[i].tableSize, i < 2 ? 57 : 15);
        for (int k = 0; k < rows[i].tableSize; ++k)
            ASSERT_EQ(rows[i].table[k], nullptr);
    }
}

TEST(ProducerTable, EnableSettingParsesFileNames) {
    setenv("TARSEL_ENABLE_PRODUCERS", "vidcap.cti,ethcam.cti  other.cti", 1);
    EXPECT_TRUE(tarsel::ProducerEnabled("vidcap.cti", false));
    EXPECT_TRUE(tarsel::ProducerEnabled("ethcam.cti", false));
    EXPECT_FALSE(tarsel::ProducerEnabled("KYFGLibGenTL_vc141.cti", false));
    EXPECT_FALSE(tarsel::ProducerEnabled("vidcap", false)) << "whole names only";
    unsetenv("TARSEL_ENABLE_PRODUCERS");
    EXPECT_FALSE(tarsel::ProducerEnabled("vidcap.cti", false));
    EXPECT_TRUE(tarsel::ProducerEnabled("usbcam.cti", true));
}

} // namespace
