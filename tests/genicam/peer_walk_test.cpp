// Peer test: every public description in the test data, and the description of aravis's fake
// camera, walks as the same tree (depth, interface type, name, line by line) in our engine and
// in aravis's node map.
#include "aravis_peer.h"
#include "genicam/genapi.h"
#include "genicam/unzip.h"
#include "genicam/walk.h"
#include "testdata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>

namespace genicam {
namespace {

// Turns each description into two lists of lines, one from our walk and one from aravis, and
// compares them index by index. This constant is a marker and not a file name: cases() adds it to
// the files found, and description() answers it with XML built in memory instead of reading from
// disk. An XML text that is empty, or that aravis cannot load, fails the case before any
// comparison.
const std::string kFakeCamera = "(aravis fake camera)";

std::vector<std::string> cases() {
    std::vector<std::string> files = test::DescriptionFiles();
    // Added even when no data files are found, so the suite has at least one case.
    files.push_back(kFakeCamera);
    return files;
}

std::string description(const std::string& name) {
    if (name == kFakeCamera) {
        size_t size = 0;
        std::unique_ptr<char, decltype(&std::free)> xml(aravis_fake_camera_xml(&size), std::free);
        return xml ? std::string(xml.get(), size) : std::string();
    }
    std::string bytes = test::ReadDescriptionFile(name);
    return LooksLikeZip(bytes) ? UnzipFirstXml(bytes) : bytes;
}

// Our walk cut to the columns both engines give: depth, interface type, name.
std::vector<std::string> ourTree(const std::string& xml) {
    NodeMapRef map;
    map.LoadFromXml(xml);
    MemoryPort port;
    map.Connect(&port);
    std::vector<std::string> lines;
    WalkFeatures(*map.GetNodeMap(), [&](int depth, INode* n) {
        const std::string line = WalkLine(depth, n);
        size_t cut = 0;
        // Each pass after the first starts one past the last tab, so cut ends at the third tab and
        // the three columns before it remain. A line with fewer tabs leaves cut at npos, and
        // substr then keeps it whole.
        for (int tabs = 0; tabs < 3 && cut != std::string::npos; ++tabs)
            cut = line.find('\t', cut + (tabs ? 1 : 0));
        lines.push_back(line.substr(0, cut));
    });
    return lines;
}

std::vector<std::string> peerTree(const std::string& xml) {
    std::vector<std::string> lines;
    AravisPeer* peer = aravis_peer_new(xml.data(), xml.size());
    if (!peer) return lines;
    std::unique_ptr<char, decltype(&std::free)> text(aravis_peer_walk(peer), std::free);
    // The text is a separate allocation released with free, so it is still readable once the peer
    // is gone.
    aravis_peer_free(peer);
    if (!text) return lines;
    std::istringstream in(text.get());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class PeerWalk : public ::testing::TestWithParam<std::string> {};

TEST_P(PeerWalk, SameTreeAsAravis) {
    const std::string xml = description(GetParam());
    ASSERT_FALSE(xml.empty()) << "no description for " << GetParam();
    const std::vector<std::string> ours = ourTree(xml);
    const std::vector<std::string> theirs = peerTree(xml);
    ASSERT_FALSE(theirs.empty()) << "aravis did not load " << GetParam();
    size_t shown = 0;
    // One extra or absent node shifts all later lines, so reports stop at 40. The size check after
    // the loop still runs.
    for (size_t i = 0; i < std::max(ours.size(), theirs.size()) && shown < 40; ++i) {
        const std::string a = i < ours.size() ? ours[i] : "(end)";
        const std::string b = i < theirs.size() ? theirs[i] : "(end)";
        if (a != b) {
            ADD_FAILURE() << "line " << i + 1 << ": ours '" << a << "', aravis '" << b << "'";
            ++shown;
        }
    }
    EXPECT_EQ(ours.size(), theirs.size());
}

INSTANTIATE_TEST_SUITE_P(Descriptions, PeerWalk, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return test::CaseName(info.param); });

} // namespace
} // namespace genicam
