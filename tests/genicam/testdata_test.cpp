// Every public description file of a real device loads and walks against a port whose
// registers read as zeros. A single node may fail where the zeros make it unavailable or its
// value invalid; the engine itself must not.
#include "genicam/genapi.h"
#include "genicam/walk.h"
#include "testdata.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace genicam {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> descriptionFiles() {
    std::vector<std::string> files = test::DescriptionFiles();
    if (files.empty()) files.push_back(""); // one case that skips
    return files;
}

class RealDescription : public ::testing::TestWithParam<std::string> {};

TEST_P(RealDescription, LoadsAndWalksEveryFeature) {
    if (GetParam().empty()) GTEST_SKIP() << "no test data at " << GENICAM_TESTDATA_DIR;
    const std::string bytes = test::ReadDescriptionFile(GetParam());
    ASSERT_FALSE(bytes.empty());

    NodeMapRef map;
    ASSERT_NO_THROW(map.Load(bytes));
    MemoryPort port;
    ASSERT_TRUE(map.Connect(&port));
    ASSERT_NE(map.Get<ICategory>("Root"), nullptr);

    size_t features = 0, readable = 0;
    ASSERT_TRUE(WalkFeatures(*map.GetNodeMap(), [&](int depth, INode* n) {
        ++features;
        EXPECT_LT(depth, 64);
        const std::string line = WalkLine(depth, n);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5) << line;
        if (line.find("\t!") == std::string::npos) ++readable;
    }));
    EXPECT_GT(features, 5u);
    EXPECT_GT(readable, features / 4) << "most features should read from zeroed registers";

    // Beyond the walk: every node, every property a feature pane asks for.
    for (INode* n : map.GetNodeMap()->GetNodes()) {
        (void)n->GetAccessMode();
        (void)DescribeValue(n);
        try {
            if (auto* i = dynamic_cast<IInteger*>(n)) {
                (void)i->GetMin();
                (void)i->GetMax();
                (void)i->GetInc();
            } else if (auto* f = dynamic_cast<IFloat*>(n)) {
                (void)f->GetMin();
                (void)f->GetMax();
            }
        } catch (const GenericException&) {
        }
    }
    map.Poll(1000);
}

INSTANTIATE_TEST_SUITE_P(Files, RealDescription, ::testing::ValuesIn(descriptionFiles()),
                         [](const auto& info) { return test::CaseName(info.param); });

TEST(RealDescriptionValues, KnownFeaturesOfTheSmallestCamera) {
    const fs::path file = fs::path(GENICAM_TESTDATA_DIR) / "hamamatsu_orcafire_c16240-20up_cxp.xml";
    if (!fs::exists(file)) GTEST_SKIP() << "missing " << file;
    NodeMapRef map;
    map.LoadFromXml(test::ReadFile(file));
    MemoryPort port;
    map.Connect(&port);
    auto* width = map.Get<IInteger>("Width");
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->GetAccessMode(), RO);
    const uint8_t be640[4] = {0, 0, 0x02, 0x80}; // big-endian register at 0xE2020098
    port.Write(be640, 0xE2020098, 4);
    EXPECT_EQ(width->GetValue(false, true), 640);
}

} // namespace
} // namespace genicam
