#include "genicam/gencp/serial.h"
#include "sdk/clserial/clserial.h"
#include "sdk/clserial/sim/clsersim.h"
#include "sim/camera.h"
#include "sim/registers.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace gs = gencp::serial;
namespace fs = std::filesystem;

constexpr uint32_t kCameras = 2; // TARSEL_SIMULATE=usb3,cl:2
constexpr uint32_t kPorts = 5 * kCameras;
constexpr uint64_t kSbrm = 0x00010000;
constexpr uint32_t kReplyMs = 2000;  // generous: a reply is expected
constexpr uint32_t kSilenceMs = 150; // how long a test waits to call a line silent

// The library's functions, bound by name from one loaded copy.
struct ClSerial {
    void* handle = nullptr;
#define CLSERSIM_FN(name) name##_t name = nullptr;
    CLSERSIM_FN(clSerialInit)
    CLSERSIM_FN(clSerialRead)
    CLSERSIM_FN(clSerialWrite)
    CLSERSIM_FN(clSerialClose)
    CLSERSIM_FN(clGetManufacturerInfo)
    CLSERSIM_FN(clGetNumSerialPorts)
    CLSERSIM_FN(clGetSerialPortIdentifier)
    CLSERSIM_FN(clGetNumBytesAvail)
    CLSERSIM_FN(clFlushPort)
    CLSERSIM_FN(clGetSupportedBaudRates)
    CLSERSIM_FN(clSetBaudRate)
    CLSERSIM_FN(clGetErrorText)
    CLSERSIM_FN(clsersimGetState)
#undef CLSERSIM_FN

    static std::unique_ptr<ClSerial> Load(const std::string& path) {
        auto lib = std::make_unique<ClSerial>();
        lib->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib->handle) {
            ADD_FAILURE() << dlerror();
            return nullptr;
        }
        bool complete = true;
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib->handle, name));
            complete = complete && fn;
        };
#define CLSERSIM_BIND(name) bind(lib->name, #name);
        CLSERSIM_BIND(clSerialInit)
        CLSERSIM_BIND(clSerialRead)
        CLSERSIM_BIND(clSerialWrite)
        CLSERSIM_BIND(clSerialClose)
        CLSERSIM_BIND(clGetManufacturerInfo)
        CLSERSIM_BIND(clGetNumSerialPorts)
        CLSERSIM_BIND(clGetSerialPortIdentifier)
        CLSERSIM_BIND(clGetNumBytesAvail)
        CLSERSIM_BIND(clFlushPort)
        CLSERSIM_BIND(clGetSupportedBaudRates)
        CLSERSIM_BIND(clSetBaudRate)
        CLSERSIM_BIND(clGetErrorText)
        CLSERSIM_BIND(clsersimGetState)
#undef CLSERSIM_BIND
        EXPECT_TRUE(complete) << "a function is missing from " << path;
        return complete ? std::move(lib) : nullptr;
    }
    ~ClSerial() {
        if (handle) dlclose(handle);
    }
};

// The copy every test shares (cameras live as long as it stays loaded: the process).
ClSerial& Lib() {
    static std::unique_ptr<ClSerial> lib = ClSerial::Load(CLSERSIM_SO);
    if (!lib) std::abort();
    return *lib;
}

// An environment variable set for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

ClSimState State(uint32_t index) {
    ClSimState s{};
    EXPECT_EQ(Lib().clsersimGetState(index, &s), CL_ERR_NO_ERR);
    return s;
}

uint32_t LE32(std::span<const uint8_t> b) {
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
std::vector<uint8_t> LE32Bytes(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// A host on one open port, speaking GenCP packets over the library's functions.
class Host {
public:
    explicit Host(uint32_t index) {
        EXPECT_EQ(Lib().clSerialInit(index, &ref_), CL_ERR_NO_ERR) << "port " << index;
    }
    ~Host() { Lib().clSerialClose(ref_); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void* Ref() const { return ref_; }

    void Send(std::vector<uint8_t> bytes) {
        CLUINT32 size = static_cast<CLUINT32>(bytes.size());
        ASSERT_EQ(Lib().clSerialWrite(ref_, reinterpret_cast<CLINT8*>(bytes.data()), &size, 1000),
                  CL_ERR_NO_ERR);
        ASSERT_EQ(size, bytes.size());
    }
    // The next packet on the line, or nothing within timeoutMs.
    std::optional<gs::Packet> Receive(uint32_t timeoutMs = kReplyMs) {
        std::vector<uint8_t> bytes(gs::kHeaderSize);
        if (!ReadExactly(bytes.data(), bytes.size(), timeoutMs)) return std::nullopt;
        const size_t scd = (size_t{bytes[12]} << 8) | bytes[13];
        bytes.resize(gs::kHeaderSize + scd);
        if (!ReadExactly(bytes.data() + gs::kHeaderSize, scd, timeoutMs)) return std::nullopt;
        gs::Decoder decoder;
        decoder.Feed(bytes);
        gs::Packet packet;
        EXPECT_EQ(decoder.Next(packet), gs::Decoder::Result::Packet) << "a reply failed to decode";
        return packet;
    }
    std::optional<gs::Packet> Transact(std::vector<uint8_t> command,
                                       uint32_t timeoutMs = kReplyMs) {
        Send(std::move(command));
        return Receive(timeoutMs);
    }
    // ReadMem: the status and the data.
    std::pair<uint16_t, std::vector<uint8_t>> ReadMem(uint64_t address, uint16_t length) {
        const uint16_t id = ++requestId_;
        std::optional<gs::Packet> ack = Transact(gs::BuildReadMem(id, address, length));
        if (!ack) return {0xFFFF, {}};
        EXPECT_EQ(ack->id, gs::kReadMemAck);
        EXPECT_EQ(ack->requestId, id);
        return {ack->word0, ack->scd};
    }
    uint16_t WriteMem(uint64_t address, std::vector<uint8_t> data) {
        const uint16_t id = ++requestId_;
        std::optional<gs::Packet> ack = Transact(gs::BuildWriteMem(id, address, data));
        if (!ack) return 0xFFFF;
        EXPECT_EQ(ack->id, gs::kWriteMemAck);
        EXPECT_EQ(ack->requestId, id);
        uint16_t written = 0;
        if (ack->word0 == gs::kStatusSuccess) {
            EXPECT_TRUE(gs::ParseWriteMemAck(*ack, &written));
            EXPECT_EQ(written, data.size());
        }
        return ack->word0;
    }
    std::string ReadText(uint64_t address) {
        auto [status, data] = ReadMem(address, 64);
        EXPECT_EQ(status, gs::kStatusSuccess);
        data.push_back(0);
        return reinterpret_cast<const char*>(data.data());
    }
    // True when the camera answers a harmless read.
    bool Answers(uint32_t timeoutMs = kSilenceMs) {
        return Transact(gs::BuildReadMem(++requestId_, sim::abrm::ModelName, 4), timeoutMs)
            .has_value();
    }
    void SetBaud(uint32_t rate) { ASSERT_EQ(Lib().clSetBaudRate(ref_, rate), CL_ERR_NO_ERR); }

private:
    bool ReadExactly(uint8_t* out, size_t n, uint32_t timeoutMs) {
        CLUINT32 size = static_cast<CLUINT32>(n);
        const CLINT32 rc =
            Lib().clSerialRead(ref_, reinterpret_cast<CLINT8*>(out), &size, timeoutMs);
        if (rc == CL_ERR_NO_ERR) {
            EXPECT_EQ(size, n);
        }
        return rc == CL_ERR_NO_ERR;
    }
    void* ref_ = nullptr;
    uint16_t requestId_ = 0;
};

// ---- the port list ---------------------------------------------------------------------------

// The list is fixed at a library's first use, so each environment gets its own copy of the file.
struct PortCountCase {
    const char* simulate; // null: unset
    uint32_t ports;
};
class PortCountTest : public testing::TestWithParam<PortCountCase> {};

TEST_P(PortCountTest, FollowsTheEnvironmentAtFirstUse) {
    const fs::path dir = fs::temp_directory_path() / ("clsersim_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    static int copies = 0;
    const fs::path copy = dir / ("clsersim_" + std::to_string(++copies) + ".so");
    fs::copy_file(CLSERSIM_SO, copy, fs::copy_options::overwrite_existing);
    {
        ScopedEnv env("TARSEL_SIMULATE", GetParam().simulate);
        std::unique_ptr<ClSerial> lib = ClSerial::Load(copy);
        ASSERT_TRUE(lib);
        CLUINT32 n = 99;
        ASSERT_EQ(lib->clGetNumSerialPorts(&n), CL_ERR_NO_ERR);
        EXPECT_EQ(n, GetParam().ports);
        void* ref = nullptr;
        EXPECT_EQ(lib->clSerialInit(n, &ref), CL_ERR_INVALID_INDEX);
    }
    fs::remove_all(dir);
}
INSTANTIATE_TEST_SUITE_P(Environments, PortCountTest,
                         testing::Values(PortCountCase{nullptr, 0}, PortCountCase{"usb3", 0},
                                         PortCountCase{"cl", 5}, PortCountCase{"usb3, cl:3", 15}));

TEST(ClSerSim, PortIdentifiersNameOneVendorEach) {
    CLUINT32 n = 0;
    ASSERT_EQ(Lib().clGetNumSerialPorts(&n), CL_ERR_NO_ERR);
    ASSERT_EQ(n, kPorts);
    const char* expected[kPorts] = {
        "DALSA board 0 serial 0",          "DALSA board 1 serial 0",
        "EURESYS board 0 port A",          "EURESYS board 1 port A",
        "Silicon Software board 0 port 0", "Silicon Software board 1 port 0",
        "AVALDATA board 0 port 0",         "AVALDATA board 1 port 0",
        "Matrox board 0 port 0",           "Matrox board 1 port 0",
    };
    const char* marks[] = {"DALSA", "EURESYS", "Silicon", "AVALDATA"};
    for (uint32_t i = 0; i < kPorts; ++i) {
        char id[64];
        CLUINT32 size = sizeof id;
        ASSERT_EQ(Lib().clGetSerialPortIdentifier(i, id, &size), CL_ERR_NO_ERR);
        EXPECT_STREQ(id, expected[i]);
        EXPECT_EQ(size, std::strlen(expected[i]) + 1);
        int found = 0;
        for (const char* mark : marks)
            found += std::strstr(id, mark) != nullptr;
        EXPECT_EQ(found, i < 8 ? 1 : 0) << id;
    }
}

TEST(ClSerSim, TextsTooLargeForTheBufferReportTheSizeNeeded) {
    char text[64];
    CLUINT32 size = 4;
    CLUINT32 version = 0;
    EXPECT_EQ(Lib().clGetManufacturerInfo(text, &size, &version), CL_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, sizeof "Tarsel simulated serial");
    EXPECT_EQ(Lib().clGetManufacturerInfo(text, &size, &version), CL_ERR_NO_ERR);
    EXPECT_STREQ(text, "Tarsel simulated serial");
    EXPECT_EQ(version, CL_DLL_VERSION_1_1);

    size = 3;
    EXPECT_EQ(Lib().clGetSerialPortIdentifier(0, text, &size), CL_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, sizeof "DALSA board 0 serial 0");
    size = sizeof text;
    EXPECT_EQ(Lib().clGetSerialPortIdentifier(kPorts, text, &size), CL_ERR_INVALID_INDEX);

    for (CLINT32 code : {CL_ERR_NO_ERR, CL_ERR_BUFFER_TOO_SMALL, CL_ERR_PORT_IN_USE, CL_ERR_TIMEOUT,
                         CL_ERR_INVALID_INDEX, CL_ERR_INVALID_REFERENCE,
                         CL_ERR_BAUD_RATE_NOT_SUPPORTED, CL_ERR_FUNCTION_NOT_FOUND}) {
        size = sizeof text;
        ASSERT_EQ(Lib().clGetErrorText(code, text, &size), CL_ERR_NO_ERR) << code;
        EXPECT_GT(std::strlen(text), 6u) << code;
    }
    size = sizeof text;
    EXPECT_EQ(Lib().clGetErrorText(-12345, text, &size), CL_ERR_ERROR_NOT_FOUND);
}

// ---- GenCP over the line ---------------------------------------------------------------------

TEST(ClSerSim, BootstrapNamesTheCameraAndItsSerialBlock) {
    Host host(0);
    EXPECT_EQ(host.ReadText(sim::abrm::ModelName), sim::Identity{}.model);
    // Cameras differ by serial number, numbered by serial index.
    EXPECT_EQ(host.ReadText(sim::abrm::SerialNumber), "SIM00001");
    Host other(3);
    EXPECT_EQ(other.ReadText(sim::abrm::SerialNumber), "SIM00004");

    auto [status, sbrm] = host.ReadMem(sim::abrm::SBRMAddress, 8);
    ASSERT_EQ(status, gs::kStatusSuccess);
    EXPECT_EQ(LE32(sbrm), kSbrm);
    auto [ratesStatus, rates] = host.ReadMem(kSbrm, 8);
    ASSERT_EQ(ratesStatus, gs::kStatusSuccess);
    EXPECT_EQ(LE32(rates), 0xFFu);
    EXPECT_EQ(LE32(std::span(rates).subspan(4)), CL_BAUDRATE_9600);
    EXPECT_EQ(State(0).lastReadTimeoutMs, kReplyMs);
}

TEST(ClSerSim, FeatureRegisterKeepsItsValueAcrossReopen) {
    {
        Host host(1);
        EXPECT_EQ(host.WriteMem(sim::reg::Gain, LE32Bytes(7)), gs::kStatusSuccess);
        auto [status, data] = host.ReadMem(sim::reg::Gain, 4);
        ASSERT_EQ(status, gs::kStatusSuccess);
        EXPECT_EQ(LE32(data), 7u);
        // The camera's own refusal reaches the host as its GenCP status.
        EXPECT_EQ(host.WriteMem(sim::reg::Gain, LE32Bytes(99)), gs::kStatusInvalidParameter);
    }
    Host again(1);
    auto [status, data] = again.ReadMem(sim::reg::Gain, 4);
    ASSERT_EQ(status, gs::kStatusSuccess);
    EXPECT_EQ(LE32(data), 7u);
}

TEST(ClSerSim, BaudRateSwitchIsAcknowledgedAtTheOldRate) {
    constexpr uint32_t kPort = 2;
    {
        Host host(kPort);
        EXPECT_EQ(host.WriteMem(kSbrm + 4, LE32Bytes(CL_BAUDRATE_115200)), gs::kStatusSuccess);
        EXPECT_EQ(State(kPort).cameraBaudRate, CL_BAUDRATE_115200);
        // The host still at 9600: the camera hears noise and stays silent.
        const uint64_t before = State(kPort).commands;
        EXPECT_FALSE(host.Answers());
        EXPECT_EQ(State(kPort).commands, before);
        host.SetBaud(CL_BAUDRATE_115200);
        EXPECT_EQ(State(kPort).hostBaudRate, CL_BAUDRATE_115200);
        EXPECT_TRUE(host.Answers(kReplyMs));
        EXPECT_EQ(State(kPort).commands, before + 1);
    }
    // The camera keeps its rate while the port reopens at 9600.
    Host host(kPort);
    EXPECT_EQ(State(kPort).hostBaudRate, CL_BAUDRATE_9600);
    EXPECT_FALSE(host.Answers());
    host.SetBaud(CL_BAUDRATE_115200);
    EXPECT_EQ(host.WriteMem(kSbrm + 4, LE32Bytes(CL_BAUDRATE_9600)), gs::kStatusSuccess);
    host.SetBaud(CL_BAUDRATE_9600);
    EXPECT_TRUE(host.Answers(kReplyMs));
}

struct BaudWriteCase {
    const char* name;
    uint64_t offset;
    std::vector<uint8_t> data;
    uint16_t status;
};
class BaudWriteTest : public testing::TestWithParam<BaudWriteCase> {};

TEST_P(BaudWriteTest, IsRefusedAndKeepsTheRate) {
    Host host(4);
    EXPECT_EQ(host.WriteMem(kSbrm + GetParam().offset, GetParam().data), GetParam().status);
    EXPECT_EQ(State(4).cameraBaudRate, CL_BAUDRATE_9600);
    EXPECT_TRUE(host.Answers(kReplyMs));
}
INSTANTIATE_TEST_SUITE_P(
    Sbrm, BaudWriteTest,
    testing::Values(BaudWriteCase{"NoBit", 4, LE32Bytes(0), gs::kStatusInvalidParameter},
                    BaudWriteCase{"TwoBits", 4, LE32Bytes(0x03), gs::kStatusInvalidParameter},
                    BaudWriteCase{"Unsupported", 4, LE32Bytes(0x100), gs::kStatusInvalidParameter},
                    BaudWriteCase{"HalfRegister", 4, {0x02, 0x00}, gs::kStatusInvalidParameter},
                    BaudWriteCase{"SupportedRates", 0, LE32Bytes(0x01), gs::kStatusWriteProtect},
                    BaudWriteCase{"PastTheBlock", 8, LE32Bytes(0x01), gs::kStatusInvalidAddress}),
    [](const auto& info) { return info.param.name; });

TEST(ClSerSim, CommandsTheCameraCannotServeGetAStatus) {
    Host host(5);
    // An unknown command: not implemented, acknowledged under its own id + 1.
    gs::Packet event{0, gs::kFlagRequestAck, 0x0C00, 41, {}};
    std::optional<gs::Packet> ack = host.Transact(gs::Encode(event));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->word0, gs::kStatusNotImplemented);
    EXPECT_EQ(ack->id, 0x0C01);
    EXPECT_EQ(ack->requestId, 41);
    // A reply holds at most 1024 bytes.
    EXPECT_EQ(host.ReadMem(sim::kXmlFileAddress, 1025).first, gs::kStatusInvalidParameter);
    auto [status, xml] = host.ReadMem(sim::kXmlFileAddress, 1024);
    EXPECT_EQ(status, gs::kStatusSuccess);
    EXPECT_EQ(xml.size(), 1024u);
    EXPECT_EQ(host.ReadMem(0x00FF0000, 4).first, gs::kStatusInvalidAddress);
}

TEST(ClSerSim, UnacknowledgedAndCorruptedCommandsGetNoAnswer) {
    Host host(6);
    // Without the request-ack flag the write is done but not answered.
    host.Send(gs::BuildWriteMem(1, sim::reg::Gain, LE32Bytes(3), 0));
    EXPECT_FALSE(host.Receive(kSilenceMs));
    auto [status, data] = host.ReadMem(sim::reg::Gain, 4);
    ASSERT_EQ(status, gs::kStatusSuccess);
    EXPECT_EQ(LE32(data), 3u);

    // A damaged data checksum or header: dropped like line noise; the next packet is answered.
    for (size_t at : {size_t{gs::kHeaderSize + 3}, size_t{9}}) {
        std::vector<uint8_t> bad = gs::BuildWriteMem(2, sim::reg::Gain, LE32Bytes(5));
        bad[at] ^= 0x40;
        const uint64_t before = State(6).commands;
        EXPECT_FALSE(host.Transact(bad, kSilenceMs)) << "byte " << at;
        EXPECT_EQ(State(6).commands, before);
        auto [again, value] = host.ReadMem(sim::reg::Gain, 4);
        ASSERT_EQ(again, gs::kStatusSuccess);
        EXPECT_EQ(LE32(value), 3u) << "a damaged write changed the register";
    }
}

// ---- the serial functions' rules ----------------------------------------------------------------

TEST(ClSerSim, PortsRefuseWhatTheStandardForbids) {
    void* ref = nullptr;
    EXPECT_EQ(Lib().clSerialInit(kPorts, &ref), CL_ERR_INVALID_INDEX);
    ClSimState state;
    EXPECT_EQ(Lib().clsersimGetState(kPorts, &state), CL_ERR_INVALID_INDEX);

    void* stale = nullptr;
    {
        Host host(7);
        EXPECT_EQ(State(7).open, 1);
        EXPECT_EQ(Lib().clSerialInit(7, &ref), CL_ERR_PORT_IN_USE);
        stale = host.Ref();

        // Nothing on the line: a read times out with what it got.
        char buffer[8];
        CLUINT32 size = sizeof buffer;
        EXPECT_EQ(Lib().clSerialRead(host.Ref(), buffer, &size, 30), CL_ERR_TIMEOUT);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(State(7).lastReadTimeoutMs, 30u);
        // A reply shorter than the read: the read gives the whole reply and times out.
        host.Send(gs::BuildReadMem(9, sim::abrm::ModelName, 4));
        std::vector<char> more(gs::kHeaderSize + 4 + 10);
        size = static_cast<CLUINT32>(more.size());
        EXPECT_EQ(Lib().clSerialRead(host.Ref(), more.data(), &size, 300), CL_ERR_TIMEOUT);
        EXPECT_EQ(size, gs::kHeaderSize + 4);

        // Flushing discards a reply not yet read.
        host.Send(gs::BuildReadMem(10, sim::abrm::ModelName, 4));
        CLUINT32 avail = 0;
        for (int i = 0; i < 100 && avail == 0; ++i) {
            ASSERT_EQ(Lib().clGetNumBytesAvail(host.Ref(), &avail), CL_ERR_NO_ERR);
            if (avail == 0) usleep(10000);
        }
        EXPECT_EQ(avail, gs::kHeaderSize + 4);
        EXPECT_EQ(Lib().clFlushPort(host.Ref()), CL_ERR_NO_ERR);
        EXPECT_EQ(Lib().clGetNumBytesAvail(host.Ref(), &avail), CL_ERR_NO_ERR);
        EXPECT_EQ(avail, 0u);

        for (CLUINT32 rate : {0u, 0x03u, 0x100u})
            EXPECT_EQ(Lib().clSetBaudRate(host.Ref(), rate), CL_ERR_BAUD_RATE_NOT_SUPPORTED)
                << rate;
        CLUINT32 rates = 0;
        EXPECT_EQ(Lib().clGetSupportedBaudRates(host.Ref(), &rates), CL_ERR_NO_ERR);
        EXPECT_EQ(rates, 0xFFu);
    }
    EXPECT_EQ(State(7).open, 0);
    EXPECT_EQ(State(7).hostBaudRate, 0u);

    // Closed handles and made-up ones are no port.
    for (void* bad : {stale, static_cast<void*>(&state), static_cast<void*>(nullptr)}) {
        char byte = 0;
        CLUINT32 size = 1, n = 0;
        EXPECT_EQ(Lib().clSerialRead(bad, &byte, &size, 10), CL_ERR_INVALID_REFERENCE);
        size = 1;
        EXPECT_EQ(Lib().clSerialWrite(bad, &byte, &size, 10), CL_ERR_INVALID_REFERENCE);
        EXPECT_EQ(Lib().clGetNumBytesAvail(bad, &n), CL_ERR_INVALID_REFERENCE);
        EXPECT_EQ(Lib().clFlushPort(bad), CL_ERR_INVALID_REFERENCE);
        EXPECT_EQ(Lib().clGetSupportedBaudRates(bad, &n), CL_ERR_INVALID_REFERENCE);
        EXPECT_EQ(Lib().clSetBaudRate(bad, CL_BAUDRATE_9600), CL_ERR_INVALID_REFERENCE);
        Lib().clSerialClose(bad); // harmless
    }
    EXPECT_EQ(Lib().clSerialInit(7, nullptr), CL_ERR_INVALID_REFERENCE);
}

TEST(ClSerSim, PortsAreIndependentAcrossThreads) {
    std::atomic<int> failures{0};
    auto drive = [&](uint32_t index, uint32_t value) {
        Host host(index);
        for (uint32_t i = 0; i < 20; ++i) {
            if (host.WriteMem(sim::reg::Gain, LE32Bytes((value + i) % 16)) != gs::kStatusSuccess)
                ++failures;
            auto [status, data] = host.ReadMem(sim::reg::Gain, 4);
            if (status != gs::kStatusSuccess || LE32(data) != (value + i) % 16) ++failures;
        }
    };
    std::thread a(drive, 8, 1), b(drive, 9, 5);
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
}

// ---- test settings, read at each open ---------------------------------------------------------

TEST(ClSerSimSettings, SupportedRatesReportedAsGivenWhileEveryRateStillSets) {
    ScopedEnv env("CLSERSIM_BAUDRATES", "0x0F");
    Host host(4);
    CLUINT32 rates = 0;
    ASSERT_EQ(Lib().clGetSupportedBaudRates(host.Ref(), &rates), CL_ERR_NO_ERR);
    EXPECT_EQ(rates, 0x0Fu);
    host.SetBaud(CL_BAUDRATE_921600);
    EXPECT_EQ(State(4).hostBaudRate, CL_BAUDRATE_921600);
}

TEST(ClSerSimSettings, ResponseTimeAndModelReachTheBootstrap) {
    {
        ScopedEnv response("CLSERSIM_RESPONSE_MS", "1500");
        ScopedEnv model("CLSERSIM_MODEL", "CL-Line 4k");
        Host host(4);
        auto [status, data] = host.ReadMem(sim::abrm::MaxDeviceResponseTime, 4);
        ASSERT_EQ(status, gs::kStatusSuccess);
        EXPECT_EQ(LE32(data), 1500u);
        EXPECT_EQ(host.ReadText(sim::abrm::ModelName), "CL-Line 4k");
    }
    // The next open without them restores the camera's own.
    Host host(4);
    EXPECT_EQ(LE32(host.ReadMem(sim::abrm::MaxDeviceResponseTime, 4).second), 200u);
    EXPECT_EQ(host.ReadText(sim::abrm::ModelName), sim::Identity{}.model);
}

TEST(ClSerSimSettings, DescriptionFileIsServedThroughTheManifest) {
    const fs::path file =
        fs::temp_directory_path() / ("clsersim_" + std::to_string(getpid()) + ".xml");
    const std::string text = "<?xml version=\"1.0\"?><RegisterDescription ModelName=\"X\"/>";
    std::ofstream(file) << text;
    {
        ScopedEnv env("CLSERSIM_XML", file.c_str());
        Host host(4);
        auto [status, manifest] = host.ReadMem(sim::kManifestAddress, 8 + 64);
        ASSERT_EQ(status, gs::kStatusSuccess);
        const uint64_t address = LE32(std::span(manifest).subspan(16));
        const uint64_t size = LE32(std::span(manifest).subspan(24));
        ASSERT_EQ(size, text.size());
        auto [read, served] = host.ReadMem(address, static_cast<uint16_t>(size));
        ASSERT_EQ(read, gs::kStatusSuccess);
        EXPECT_EQ(std::string(served.begin(), served.end()), text);
    }
    fs::remove(file);
}

TEST(ClSerSimSettings, SilentPortsHaveNoCamera) {
    {
        ScopedEnv env("CLSERSIM_SILENT", "1, 3");
        Host one(1), two(2), three(3);
        EXPECT_FALSE(one.Answers());
        EXPECT_FALSE(three.Answers());
        EXPECT_TRUE(two.Answers(kReplyMs));
    }
    ScopedEnv env("CLSERSIM_SILENT", "all");
    Host host(5);
    EXPECT_FALSE(host.Answers());
}

TEST(ClSerSimSettings, RefusingCameraStaysAt9600) {
    ScopedEnv env("CLSERSIM_REFUSE_BAUD", "1");
    Host host(4);
    EXPECT_EQ(host.WriteMem(kSbrm + 4, LE32Bytes(CL_BAUDRATE_57600)), gs::kStatusInvalidParameter);
    EXPECT_EQ(host.WriteMem(kSbrm + 4, LE32Bytes(CL_BAUDRATE_9600)), gs::kStatusSuccess);
    EXPECT_EQ(State(4).cameraBaudRate, CL_BAUDRATE_9600);
}

} // namespace
