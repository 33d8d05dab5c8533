// The camera's description file against its register map: the file named by the camera's
// identification loads into our node map, and every feature reads (and, where writable, writes
// and reads back) through a port that moves each access in one request frame, as the SDI
// plug-in does, answered by the started camera's model.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "genicam/genapi.h"
#include "genicam/walk.h"
#include "sdk/sdisim/sdisim.h"
#include "sim/registers.h"

#ifdef SDISIM_WITH_ARAVIS
#include "aravis_peer.h"
#endif

namespace {

using sdisim::Frame;

// Checks the camera's GenICam description against the running model. The fixture starts a camera,
// loads the XML and connects the node map to SdiPort, so a feature access becomes one request
// frame, is answered by sdisim::Answer and ends in a model register. The tests then read that
// register directly and compare. kFeatures supplies the cases and is also held to be the full list
// of value features in the file. The file name is the identification bytes as two uppercase hex
// digits each, so 0x0A gives 0A.
std::string DescriptionPath() {
    std::string digits;
    for (uint8_t b : sdisim::kIdentification) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", b);
        digits += two;
    }
    return std::string(TARSEL_CONFIG_DIR) + "/" + digits + ".xml";
}

// A file that cannot be opened gives an empty string and no error, so callers check for that
// before parsing.
std::string ReadDescription() {
    std::ifstream file(DescriptionPath(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every access in one frame: the address's low byte in byte 4, its high byte (plus one for a
// read) in byte 5; at most 7 bytes from byte 6 on, a seventh written one giving way to the
// checksum.
class SdiPort : public genicam::IPort {
public:
    explicit SdiPort(sim::Camera& camera) : camera_(camera) {}

    // The data sits in bytes 6 to 12 of the reply. A request for more than 7 bytes would leave the
    // rest of the buffer untouched.
    void Read(void* buffer, int64_t address, int64_t length) override {
        Note(address, length);
        Frame request = Header(address, 1);
        Seal(request);
        const Frame reply = sdisim::Answer(camera_, request);
        std::memcpy(buffer, reply.data() + 6, static_cast<size_t>(std::min<int64_t>(length, 7)));
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        Note(address, length);
        Frame request = Header(address, 0);
        std::memcpy(request.data() + 6, buffer, static_cast<size_t>(std::min<int64_t>(length, 7)));
        // Sealing follows the copy because the checksum covers the data bytes.
        Seal(request);
        // The reply is dropped, so a write that the model refuses raises no error here; it shows
        // only when the value is read back.
        sdisim::Answer(camera_, request);
    }
    genicam::EAccessMode GetAccessMode() const override { return genicam::RW; }

    const std::set<int64_t>& Lengths() const { return lengths_; }

private:
    // An address above 0xFF is recorded as a failure but still sent. The set keeps each distinct
    // length once, which lets a test require a single access size.
    void Note(int64_t address, int64_t length) {
        EXPECT_TRUE(address >= 0 && address <= 0xFF) << "address " << address;
        lengths_.insert(length);
    }
    static Frame Header(int64_t address, uint8_t read) {
        // A read of address 0x14 gives bytes 0x14 and 0x01, a write 0x14 and 0x00. The bytes not
        // listed start as zero.
        return Frame{0xEB,
                     0x90,
                     0xFF,
                     0x08,
                     static_cast<uint8_t>(address),
                     static_cast<uint8_t>((address >> 8) + read)};
    }
    // Sums bytes 2 to 11 and keeps the low 8 bits. A read of address 0x14 gives 0xFF + 0x08 + 0x14
    // + 0x01 = 0x11C, so byte 12 becomes 0x1C.
    static void Seal(Frame& f) {
        unsigned sum = 0;
        for (int i = 2; i < 12; ++i)
            sum += f[i];
        f[12] = static_cast<uint8_t>(sum);
    }

    // Held by reference, so the camera must outlive the port.
    sim::Camera& camera_;
    std::set<int64_t> lengths_;
};

class DescriptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        device_ = sdisim::Device::Start(0, &error);
        ASSERT_TRUE(device_) << error;
        port_ = std::make_unique<SdiPort>(device_->Camera());
        const std::string xml = ReadDescription();
        ASSERT_FALSE(xml.empty()) << DescriptionPath() << " is missing or empty";
        try {
            // A parse error arrives as an exception; catching it lets the failure name the file.
            map_.LoadFromXml(xml);
        } catch (const genicam::GenericException& e) {
            FAIL() << DescriptionPath() << ": " << e.what();
        }
        ASSERT_TRUE(map_.Connect(port_.get()));
    }

    // A missing feature is recorded as a failure and null is returned, so the caller decides
    // whether it can go on.
    genicam::INode* Node(const std::string& name) {
        genicam::INode* node = map_.GetNode(name);
        EXPECT_TRUE(node) << "no feature " << name;
        return node;
    }
    // Reads 8 bytes for a double register and 4 for an integer one, lowest byte first. A 32-bit
    // integer fits a double exactly, so both kinds can be compared with the table's doubles.
    double ModelValue(uint64_t address, bool isDouble) {
        uint8_t b[8] = {};
        EXPECT_EQ(device_->Camera().Read(address, std::span(b, isDouble ? 8 : 4)),
                  sim::MemStatus::Ok);
        uint64_t bits = 0;
        for (int i = 0; i < (isDouble ? 8 : 4); ++i)
            bits |= uint64_t{b[i]} << (8 * i);
        return isDouble ? std::bit_cast<double>(bits) : static_cast<double>(bits);
    }

    // Members are destroyed in reverse order: the node map goes before the port it is connected
    // to, and the port before the camera it refers to.
    std::unique_ptr<sdisim::Device> device_;
    std::unique_ptr<SdiPort> port_;
    genicam::NodeMapRef map_;
};

// Turns each kind of value into a double so that one table can serve them all: an enumeration
// gives its integer value and a boolean 1 or 0. The true argument asks GenApi to verify the
// access. A node of another kind fails the test, and the NAN returned equals nothing it is
// compared with.
double Get(genicam::INode* node) {
    switch (node->GetPrincipalInterfaceType()) {
    case genicam::intfIInteger:
        return static_cast<double>(dynamic_cast<genicam::IInteger&>(*node).GetValue(true));
    case genicam::intfIFloat:
        return dynamic_cast<genicam::IFloat&>(*node).GetValue(true);
    case genicam::intfIEnumeration:
        return static_cast<double>(dynamic_cast<genicam::IEnumeration&>(*node).GetIntValue(true));
    case genicam::intfIBoolean:
        return dynamic_cast<genicam::IBoolean&>(*node).GetValue(true) ? 1.0 : 0.0;
    default:
        ADD_FAILURE() << node->GetName() << " has no value";
        return NAN;
    }
}

// The counterpart of Get. Integers and enumerations are rounded to the nearest whole number, and a
// nonzero value sets a boolean to true.
void Set(genicam::INode* node, double value) {
    switch (node->GetPrincipalInterfaceType()) {
    case genicam::intfIInteger:
        dynamic_cast<genicam::IInteger&>(*node).SetValue(std::llround(value));
        break;
    case genicam::intfIFloat:
        dynamic_cast<genicam::IFloat&>(*node).SetValue(value);
        break;
    case genicam::intfIEnumeration:
        dynamic_cast<genicam::IEnumeration&>(*node).SetIntValue(std::llround(value));
        break;
    case genicam::intfIBoolean:
        dynamic_cast<genicam::IBoolean&>(*node).SetValue(value != 0);
        break;
    default:
        ADD_FAILURE() << node->GetName() << " takes no value";
    }
}

// ---- every value feature ------------------------------------------------------------------

struct FeatureCase {
    const char* name;
    uint64_t model;                // the model's register behind it
    bool modelIsDouble;            // frame rate and exposure time
    double initial;                // as the started camera reports it
    std::optional<double> written; // what a write sets; none: read-only
};

class FeatureTest : public DescriptionTest, public ::testing::WithParamInterface<FeatureCase> {};

TEST_P(FeatureTest, ReadsTheModelAndWritesReachIt) {
    const FeatureCase& c = GetParam();
    genicam::INode* node = Node(c.name);
    ASSERT_TRUE(node);
    try {
        ASSERT_TRUE(genicam::IsReadable(node));
        EXPECT_DOUBLE_EQ(Get(node), c.initial);
        // Compared with the model as well, because a wrong address or unit in the description
        // could still yield a plausible value through the node.
        EXPECT_DOUBLE_EQ(ModelValue(c.model, c.modelIsDouble), c.initial);
        if (!c.written) {
            EXPECT_FALSE(genicam::IsWritable(node)) << "a read-only register";
            return;
        }
        ASSERT_TRUE(genicam::IsWritable(node));
        Set(node, *c.written);
        EXPECT_DOUBLE_EQ(Get(node), *c.written) << "read back";
        EXPECT_DOUBLE_EQ(ModelValue(c.model, c.modelIsDouble), *c.written) << "in the model";
    } catch (const genicam::GenericException& e) {
        FAIL() << e.what();
    }
    // This includes frame rate and exposure time: the model stores them as 8-byte doubles, but
    // over the port they are 4-byte integers.
    EXPECT_EQ(port_->Lengths(), std::set<int64_t>{4}) << "every access moves one register";
}

constexpr uint32_t kMono8 = 0x01080001;

// Written values are whole register units, such as 12.5 Hz for 12500 mHz, so they read back
// exactly. PixelFormat is written with the value it already has, so its row shows that the write
// goes through, not that it changes the format. A value feature added to the description needs a
// row here, or the test that walks the tree fails.
const FeatureCase kFeatures[] = {
    {"SensorWidth", sim::reg::SensorWidth, false, 2448, std::nullopt},
    {"SensorHeight", sim::reg::SensorHeight, false, 2048, std::nullopt},
    {"Width", sim::reg::Width, false, 1920, 1280},
    {"Height", sim::reg::Height, false, 1080, 720},
    {"OffsetX", sim::reg::OffsetX, false, 0, 64},
    {"OffsetY", sim::reg::OffsetY, false, 0, 10},
    {"PixelFormat", sim::reg::PixelFormat, false, kMono8, kMono8},
    {"PayloadSize", sim::reg::PayloadSize, false, 1920 * 1080, std::nullopt},
    {"AcquisitionMode", sim::reg::AcquisitionMode, false, 0, 1},
    {"AcquisitionFrameRateEnable", sim::reg::AcquisitionFrameRateEnable, false, 1, 0},
    {"AcquisitionFrameRate", sim::reg::AcquisitionFrameRate, true, 30.0, 12.5},
    {"ExposureTime", sim::reg::ExposureTime, true, 5000.0, 1234.0},
    {"Gain", sim::reg::Gain, false, 0, 7},
    {"TestPattern", sim::reg::TestPattern, false, 2, 3},
    {"TLParamsLocked", sim::reg::TLParamsLocked, false, 0, 1},
    // A fresh camera is still at its power-on temperature.
    {"DeviceTemperature", sim::reg::DeviceTemperature, false, 38, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Features, FeatureTest, ::testing::ValuesIn(kFeatures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DescriptionTest, CommandsStartAndStopTheModel) {
    auto* start = dynamic_cast<genicam::ICommand*>(Node("AcquisitionStart"));
    auto* stop = dynamic_cast<genicam::ICommand*>(Node("AcquisitionStop"));
    // A missing node and a node that is not a command both end up null in the casts, so this
    // covers both.
    ASSERT_TRUE(start && stop);
    start->Execute();
    EXPECT_TRUE(device_->Camera().Acquiring());
    // Asked while the camera is still acquiring: the command counts as done once acquisition has
    // started, not once it has ended.
    EXPECT_TRUE(start->IsDone());
    stop->Execute();
    EXPECT_FALSE(device_->Camera().Acquiring());
}

TEST_F(DescriptionTest, LockedParametersRefuseFormatWrites) {
    Set(Node("TLParamsLocked"), 1);
    // The description itself has to report the lock, so that a client sees these features as not
    // writable before it sends anything. Gain, checked below, is outside the lock.
    for (const char* name : {"Width", "Height", "OffsetX", "OffsetY", "PixelFormat"})
        EXPECT_FALSE(genicam::IsWritable(Node(name))) << name;
    EXPECT_TRUE(genicam::IsWritable(Node("Gain")));
}

TEST_F(DescriptionTest, FloatsConvertAtTheRegisterUnit) {
    // A rate with a fraction of a millihertz goes out rounded; the register counts millihertz.
    Set(Node("AcquisitionFrameRate"), 29.97);
    EXPECT_DOUBLE_EQ(Get(Node("AcquisitionFrameRate")), 29.97);
    // The integer node beneath the float shows the raw count: 29.97 Hz is 29970 mHz.
    auto* reg = dynamic_cast<genicam::IInteger*>(Node("AcquisitionFrameRateReg"));
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->GetValue(), 29970);
    auto* rate = dynamic_cast<genicam::IFloat*>(Node("AcquisitionFrameRate"));
    auto* exposure = dynamic_cast<genicam::IFloat*>(Node("ExposureTime"));
    ASSERT_TRUE(rate && exposure);
    // The limits match the range the model accepts, 1000 to 1000000 mHz and 10 to 1000000 us.
    EXPECT_DOUBLE_EQ(rate->GetMin(), 1.0);
    EXPECT_DOUBLE_EQ(rate->GetMax(), 1000.0);
    EXPECT_DOUBLE_EQ(exposure->GetMin(), 10.0);
    EXPECT_DOUBLE_EQ(exposure->GetMax(), 1e6);
    // A rate below the minimum is refused by the node with an exception; it is not clamped to 1.0.
    EXPECT_THROW(rate->SetValue(0.5), genicam::GenericException);
}

// ---- the file as a whole -----------------------------------------------------------------

TEST_F(DescriptionTest, TheTableCoversEveryFeatureUnderRoot) {
    std::set<std::string> walked;
    ASSERT_TRUE(genicam::WalkFeatures(*map_.GetNodeMap(), [&](int, genicam::INode* n) {
        const auto type = n->GetPrincipalInterfaceType();
        // Categories only group features and commands hold no value, so neither has a row in
        // kFeatures.
        if (type != genicam::intfICategory && type != genicam::intfICommand)
            walked.insert(n->GetName());
    }));
    std::set<std::string> tabled;
    for (const FeatureCase& c : kFeatures)
        tabled.insert(c.name);
    // Equality works both ways: it catches a feature without a row and a row whose feature is not
    // under the root.
    EXPECT_EQ(walked, tabled);
}

TEST_F(DescriptionTest, EveryRegisterIsOneUncachedWordOfTheMap) {
    // Holds the start and stop registers too, which kFeatures leaves out because they are
    // commands.
    const std::set<int64_t> known = {
        sdisim::reg::SensorWidth,
        sdisim::reg::SensorHeight,
        sdisim::reg::Width,
        sdisim::reg::Height,
        sdisim::reg::OffsetX,
        sdisim::reg::OffsetY,
        sdisim::reg::PixelFormat,
        sdisim::reg::PayloadSize,
        sdisim::reg::AcquisitionMode,
        sdisim::reg::AcquisitionStart,
        sdisim::reg::AcquisitionStop,
        sdisim::reg::AcquisitionFrameRateEnable,
        sdisim::reg::AcquisitionFrameRate,
        sdisim::reg::ExposureTime,
        sdisim::reg::Gain,
        sdisim::reg::TestPattern,
        sdisim::reg::TLParamsLocked,
        sdisim::reg::DeviceTemperature,
    };
    std::set<int64_t> described;
    for (genicam::INode* n : map_.GetNodeMap()->GetNodes()) {
        auto* r = dynamic_cast<genicam::IRegister*>(n);
        if (!r) continue;
        EXPECT_EQ(r->GetLength(), 4) << n->GetName();
        // The model can change a register without the node map, as with the temperature, or refuse
        // a write. A cached value would then be wrong.
        EXPECT_EQ(n->GetCachingMode(), genicam::NoCache) << n->GetName();
        EXPECT_TRUE(known.count(r->GetAddress())) << n->GetName() << " at " << r->GetAddress();
        // insert reports false for an address already seen, so two nodes on one register fail
        // here.
        EXPECT_TRUE(described.insert(r->GetAddress()).second) << n->GetName() << " shares";
    }
    // The loop shows that each described address is known; this adds that no known register lacks
    // a node.
    EXPECT_EQ(described, known);
}

#ifdef SDISIM_WITH_ARAVIS
// The same tree (depth, interface type, name) in aravis's node map, over memory.
TEST(DescriptionPeer, AravisBuildsTheSameTree) {
    const std::string xml = ReadDescription();
    ASSERT_FALSE(xml.empty());
    genicam::NodeMapRef map;
    map.LoadFromXml(xml);
    genicam::MemoryPort memory;
    map.Connect(&memory);
    std::string ours;
    genicam::WalkFeatures(*map.GetNodeMap(), [&](int depth, genicam::INode* n) {
        const std::string line = genicam::WalkLine(depth, n);
        // Finds the third tab and keeps what comes before it, so only the first three fields of
        // the line are compared. Without a third tab the whole line is kept.
        size_t cut = line.find('\t');
        cut = line.find('\t', cut + 1);
        cut = line.find('\t', cut + 1);
        ours += line.substr(0, cut) + "\n";
    });
    AravisPeer* peer = aravis_peer_new(xml.data(), xml.size());
    ASSERT_TRUE(peer) << "aravis does not load the description";
    char* walked = aravis_peer_walk(peer);
    // Copied into a string before the buffer is freed. A null result becomes empty text, so a
    // failed walk shows up as a mismatch below.
    const std::string theirs = walked ? walked : "";
    std::free(walked);
    aravis_peer_free(peer);
    EXPECT_EQ(ours, theirs);
}
#endif

} // namespace
