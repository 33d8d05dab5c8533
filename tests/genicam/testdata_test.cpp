// Every public description file of a real device loads and walks against a port whose
// registers read as zeros. A single node may fail where the zeros make it unavailable or its
// value invalid; the engine itself must not.
#include "genicam/genapi.h"
#include "genicam/walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace genicam {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> descriptionFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(GENICAM_TESTDATA_DIR, ec)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".xml" || ext == ".zip") files.push_back(e.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) files.push_back(""); // one case that skips
    return files;
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class RealDescription : public ::testing::TestWithParam<std::string> {};

TEST_P(RealDescription, LoadsAndWalksEveryFeature) {
    if (GetParam().empty()) GTEST_SKIP() << "no test data at " << GENICAM_TESTDATA_DIR;
    const std::string bytes = readAll(fs::path(GENICAM_TESTDATA_DIR) / GetParam());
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
                         [](const auto& info) {
                             std::string name = info.param.empty() ? "none" : info.param;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(RealDescriptionValues, KnownFeaturesOfTheSmallestCamera) {
    const fs::path file = fs::path(GENICAM_TESTDATA_DIR) / "hamamatsu_orcafire_c16240-20up_cxp.xml";
    if (!fs::exists(file)) GTEST_SKIP() << "missing " << file;
    NodeMapRef map;
    map.LoadFromXml(readAll(file));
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
