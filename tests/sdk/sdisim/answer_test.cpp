// Answer against the model of a started camera: the units of frame rate and exposure time both
// ways, writes the model refuses, and frames that are no request.
#include "host_line.h"

#include <bit>
#include <cmath>

#include "sim/pixel_formats.h"
#include "sim/registers.h"

namespace {

using sdisim::Answer;
using sdisim::Frame;
using sdisimtest::Request;
using sdisimtest::Value;

// Sends request frames to sdisim::Answer and checks both the reply and the camera model behind it.
// The fixture's Read and Write go through the wire protocol, while ModelDouble, SetModelDouble and
// ModelInt reach the model's registers directly, so an error made the same way in both directions
// cannot hide. Tables of cases feed the tests of unit conversion and of refused writes. Each test
// has its own started device, and the expected unchanged values are those of a fresh camera.
constexpr uint8_t kRead = 1;
constexpr uint8_t kWrite = 0;

class AnswerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        device_ = sdisim::Device::Start(0, &error);
        // Model() dereferences device_, so a failed start has to end here; a fatal failure in
        // SetUp keeps the test body from running.
        ASSERT_TRUE(device_) << error;
    }
    sim::Camera& Model() { return device_->Camera(); }

    // The register holds the double's bytes with the lowest first. For 25.0, whose bits are
    // 0x4039000000000000, b[7] is 0x40 and b[6] is 0x39.
    double ModelDouble(uint64_t address) {
        uint8_t b[8] = {};
        EXPECT_EQ(Model().Read(address, b), sim::MemStatus::Ok);
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= uint64_t{b[i]} << (8 * i);
        return std::bit_cast<double>(bits);
    }
    void SetModelDouble(uint64_t address, double value) {
        const uint64_t bits = std::bit_cast<uint64_t>(value);
        uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<uint8_t>(bits >> (8 * i));
        ASSERT_EQ(Model().Write(address, b), sim::MemStatus::Ok);
    }
    uint32_t ModelInt(uint64_t address) {
        uint8_t b[4] = {};
        EXPECT_EQ(Model().Read(address, b), sim::MemStatus::Ok);
        // Each byte is widened before its shift; otherwise b[3] would be promoted to a signed int,
        // and a top bit set in it would be shifted into the sign.
        return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
    uint32_t Read(uint8_t number) { return Value(Answer(Model(), Request(number, kRead))); }
    // The echo comes back for a refused write too, so passing here does not show that the value
    // was taken. Callers check that through the model or by reading back.
    void Write(uint8_t number, uint32_t value) {
        const Frame request = Request(number, kWrite, value);
        EXPECT_EQ(Answer(Model(), request), request) << "a write's reply echoes the request";
    }

    std::unique_ptr<sdisim::Device> device_;
};

// ---- units -------------------------------------------------------------------------------

struct UnitCase {
    // Used in both directions: the read test plants modelValue and expects wireValue, the write
    // test sends wireValue and expects modelValue.
    const char* name;
    uint8_t number;     // the SDI register
    uint64_t model;     // the model's double register
    double modelValue;  // in Hz or us
    uint32_t wireValue; // in mHz or us
};

class ReadUnitTest : public AnswerTest, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(ReadUnitTest, ModelValueIsRoundedToWholeUnits) {
    const UnitCase& c = GetParam();
    // Planted directly in the model, because the wire counts whole units and could not deliver a
    // value such as 29.9996 Hz. That is 29999.6 mHz, which must read as 30000.
    SetModelDouble(c.model, c.modelValue);
    EXPECT_EQ(Read(c.number), c.wireValue);
}

// The fractions lie clearly on one side, .6 or .4 of a unit, so the table does not settle how an
// exact half is rounded.
const UnitCase kReads[] = {
    {"RateWhole", sdisim::reg::AcquisitionFrameRate, sim::reg::AcquisitionFrameRate, 25.0, 25000},
    {"RateRoundsUp", sdisim::reg::AcquisitionFrameRate, sim::reg::AcquisitionFrameRate, 29.9996,
     30000},
    {"RateRoundsDown", sdisim::reg::AcquisitionFrameRate, sim::reg::AcquisitionFrameRate, 12.3454,
     12345},
    {"RateHighest", sdisim::reg::AcquisitionFrameRate, sim::reg::AcquisitionFrameRate, 1000.0,
     1000000},
    {"ExposureRoundsUp", sdisim::reg::ExposureTime, sim::reg::ExposureTime, 1234.6, 1235},
    {"ExposureRoundsDown", sdisim::reg::ExposureTime, sim::reg::ExposureTime, 1234.4, 1234},
    {"ExposureLowest", sdisim::reg::ExposureTime, sim::reg::ExposureTime, 10.0, 10},
    {"ExposureHighest", sdisim::reg::ExposureTime, sim::reg::ExposureTime, 1e6, 1000000},
};

// The last argument names each instance after its case; GoogleTest needs these names to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Units, ReadUnitTest, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

class WriteUnitTest : public AnswerTest, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(WriteUnitTest, WireValueReachesTheModelInItsUnit) {
    const UnitCase& c = GetParam();
    Write(c.number, c.wireValue);
    // Whole wire units lose nothing on the way: 12345 mHz becomes 12.345 Hz and reads back as
    // 12345.
    EXPECT_DOUBLE_EQ(ModelDouble(c.model), c.modelValue);
    EXPECT_EQ(Read(c.number), c.wireValue) << "read back";
}

const UnitCase kWrites[] = {
    {"RateFraction", sdisim::reg::AcquisitionFrameRate, sim::reg::AcquisitionFrameRate, 12.345,
     12345},
    {"RateLowest", sdisim::reg::AcquisitionFrameRate, sim::reg::AcquisitionFrameRate, 1.0, 1000},
    {"RateHighest", sdisim::reg::AcquisitionFrameRate, sim::reg::AcquisitionFrameRate, 1000.0,
     1000000},
    {"Exposure", sdisim::reg::ExposureTime, sim::reg::ExposureTime, 777.0, 777},
    {"ExposureHighest", sdisim::reg::ExposureTime, sim::reg::ExposureTime, 1e6, 1000000},
};

INSTANTIATE_TEST_SUITE_P(Units, WriteUnitTest, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- writes the model refuses ----------------------------------------------------------

struct RefusedCase {
    const char* name;
    std::vector<std::pair<uint8_t, uint32_t>> before; // writes that set the scene
    uint8_t number;
    uint32_t value;
    uint64_t model; // the model's register, which keeps `kept`
    uint32_t kept;
};

class RefusedWriteTest : public AnswerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedWriteTest, ChangesNothingAndIsStillEchoed) {
    const RefusedCase& c = GetParam();
    // These writes are checked only for their echo. If the model refused one of them, the scene
    // would be missing and the main write might be accepted.
    for (const auto& [number, value] : c.before)
        Write(number, value);
    Write(c.number, c.value);
    EXPECT_EQ(ModelInt(c.model), c.kept);
    EXPECT_EQ(Read(c.number), c.kept) << "the register reads as before";
}

// The cases start from a width of 1920, a height of 1080 and a sensor width of 2448. 1001 leaves 1
// when divided by 8. At offset 512 the present width still fits, as 512 + 1920 = 2432, but 512 +
// 2048 = 2560 does not. The payload of 2073600 is 1920 * 1080 at one byte per pixel.
const RefusedCase kRefused[] = {
    {"WidthWhileAcquiring",
     {{sdisim::reg::AcquisitionStart, 1}},
     sdisim::reg::Width,
     1280,
     sim::reg::Width,
     1920},
    {"HeightWhileParametersLocked",
     {{sdisim::reg::TLParamsLocked, 1}},
     sdisim::reg::Height,
     720,
     sim::reg::Height,
     1080},
    {"WidthNotAStepOfEight", {}, sdisim::reg::Width, 1001, sim::reg::Width, 1920},
    {"WidthWiderThanTheSensorAllowsAtTheOffset",
     {{sdisim::reg::OffsetX, 512}},
     sdisim::reg::Width,
     2048,
     sim::reg::Width,
     1920},
    {"PixelFormatTheCardCannotCarry",
     {},
     sdisim::reg::PixelFormat,
     sim::pfnc::Mono10,
     sim::reg::PixelFormat,
     sim::pfnc::Mono8},
    {"SensorWidthIsReadOnly", {}, sdisim::reg::SensorWidth, 640, sim::reg::SensorWidth, 2448},
    {"PayloadSizeIsReadOnly", {}, sdisim::reg::PayloadSize, 64, sim::reg::PayloadSize, 2073600},
    {"GainAboveItsRange", {}, sdisim::reg::Gain, 16, sim::reg::Gain, 0},
    {"TestPatternUnknown", {}, sdisim::reg::TestPattern, 9, sim::reg::TestPattern, 2},
};

INSTANTIATE_TEST_SUITE_P(Refused, RefusedWriteTest, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnswerTest, RatesAndExposuresOutOfRangeChangeNothing) {
    // The rate values lie just outside 1000 to 1000000 mHz, apart from zero, and 9 is one below
    // the lowest exposure of 10 us.
    const std::pair<uint8_t, uint32_t> writes[] = {
        {sdisim::reg::AcquisitionFrameRate, 0},       {sdisim::reg::AcquisitionFrameRate, 999},
        {sdisim::reg::AcquisitionFrameRate, 1000001}, {sdisim::reg::ExposureTime, 9},
        {sdisim::reg::ExposureTime, 0xFFFFFFFF},
    };
    for (const auto& [number, value] : writes)
        Write(number, value);
    // One check after all the writes is enough: none of the values equals a default, and a later
    // refused write would not bring the default back.
    EXPECT_DOUBLE_EQ(ModelDouble(sim::reg::AcquisitionFrameRate), 30.0);
    EXPECT_DOUBLE_EQ(ModelDouble(sim::reg::ExposureTime), 5000.0);
}

TEST_F(AnswerTest, StartAndStopDriveTheModelsAcquisition) {
    Write(sdisim::reg::AcquisitionStart, 1);
    EXPECT_TRUE(Model().Acquiring());
    // Stopping is a write of 1 to a register of its own, not a 0 written to the start register.
    Write(sdisim::reg::AcquisitionStop, 1);
    EXPECT_FALSE(Model().Acquiring());
}

// ---- frames that are no request ----------------------------------------------------------

TEST_F(AnswerTest, FramesThatAreNoRequestGetZerosAfterTheHeader) {
    // The last byte is the low byte of the sum of bytes 2 to 11: 0xFF + 0x08 = 0x107, which leaves
    // 0x07.
    const Frame zeros = {0xEB, 0x90, 0xFF, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0x07};
    Frame noHeader = Request(sdisim::reg::Width, kWrite, 16);
    // Only the second header byte changes. The checksum does not cover it, so the header alone
    // makes this frame invalid.
    noHeader[1] = 0x91;
    Frame unknownOperation = Request(sdisim::reg::Width, 0xFF, 16);
    // The host's form of a read of a register above 0xFF: its high byte plus one in byte 5.
    Frame wideAddress = Request(0x23, 0x02);
    for (const Frame& f : {noHeader, unknownOperation, wideAddress})
        EXPECT_EQ(Answer(Model(), f), zeros);
    EXPECT_EQ(ModelInt(sim::reg::Width), 1920u) << "none of them wrote";
}

} // namespace
