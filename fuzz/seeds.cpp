// Writes seed inputs for the fuzz targets, one folder per target under OUTPUT:
//   u3v_codec_fuzz            acknowledges, commands, manifest entries, leaders and trailers built
//                             by the codecs, and zipped descriptions, each behind the byte that
//                             picks its codec
//   u3v_host_fuzz             corruption scripts: every transfer passed through, or one of them
//                             flipped, cut short, timed out, stalled or overflowed
//   fuzz_genicam_description  the simulated camera's description zipped
//   fuzz_genicam_formula      the formulas of the simulated camera's and of the public
//                             descriptions, their variables renamed to those the target knows
//   gev_codec_fuzz            GigE Vision commands, acknowledges, discovery answers, FORCEIP and
//                             PACKETRESEND payloads, GVSP packets and first URLs built by the
//                             codecs, each behind the byte that picks its decoder
//   gencp_serial_fuzz         GenCP serial commands and acknowledges built by the codec, alone
//                             and run together with noise, behind the byte that seeds the chunking
// Usage: fuzz_seeds OUTPUT [GENICAM_TESTDATA]   (default: the test data the build was set up with;
// a missing folder only leaves its seeds out)
#include "genicam/gencp/serial.h"
#include "sdk/gev/gev.h"
#include "sdk/gev/protocol.h"
#include "sdk/u3v/protocol.h"
#include "sdk/u3v/u3v.h"
#include "sim/camera.h"
#include "sim/zip_archive.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace u3v::proto;

namespace {

using Bytes = std::vector<uint8_t>;

// Codec selectors of u3v_codec_fuzz (its first byte, modulo 6).
enum Codec : uint8_t { kAck, kCommand, kManifest, kLeader, kTrailer, kZip };

bool Write(const fs::path& file, std::span<const uint8_t> bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", file.c_str());
    return static_cast<bool>(out);
}

bool Write(const fs::path& file, std::string_view text) {
    return Write(file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Bytes Behind(Codec codec, std::span<const uint8_t> bytes) {
    Bytes out{codec};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

Bytes ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes ZippedDescription() {
    const std::string_view xml = sim::Camera::Description();
    return sim::ZipSingleFile("camera.xml",
                              std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
}

bool CodecSeeds(const fs::path& dir, const fs::path& testdata) {
    std::map<std::string, Bytes> seeds;
    const uint8_t value[4] = {0x90, 0x09, 0, 0}; // 2448, the simulated camera's width
    seeds["ack-read"] = BuildAck({GENCP_SUCCESS, kReadMemAck, 4, 7}, value);
    const uint8_t written[4] = {0, 0, 4, 0};
    seeds["ack-write"] = BuildAck({GENCP_SUCCESS, kWriteMemAck, 4, 8}, written);
    const uint8_t pending[4] = {0, 0, 0xF4, 0x01}; // 500 ms more
    seeds["ack-pending"] = BuildAck({GENCP_SUCCESS, kPendingAck, 4, 9}, pending);
    seeds["ack-refused"] = BuildAck({0x8003, kReadMemAck, 0, 10}, {}); // invalid address
    Bytes block(64);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 37);
    seeds["ack-read-block"] =
        BuildAck({GENCP_SUCCESS, kReadMemAck, static_cast<uint16_t>(block.size()), 11}, block);
    for (auto& [name, bytes] : seeds)
        bytes = Behind(kAck, bytes);

    seeds["command-read"] = Behind(kCommand, BuildReadMem(1, abrm::ManifestTableAddress, 8));
    seeds["command-write"] = Behind(kCommand, BuildWriteMem(2, 0x01000008, value));

    ManifestEntry entry;
    entry.versionMajor = 1;
    entry.schemaMajor = 1;
    entry.schemaMinor = 1;
    entry.format = FileFormat::Xml;
    entry.address = sim::kXmlFileAddress;
    entry.size = sim::Camera::Description().size();
    seeds["manifest-xml"] = Behind(kManifest, BuildManifestEntry(entry));
    entry.format = FileFormat::Zip;
    entry.address = sim::kZipFileAddress;
    entry.size = ZippedDescription().size();
    seeds["manifest-zip"] = Behind(kManifest, BuildManifestEntry(entry));

    Leader leader;
    leader.leaderSize = kImageLeaderSize;
    leader.blockId = 42;
    leader.payloadType = kPayloadTypeImage;
    leader.timestamp = 123456789;
    leader.pixelFormat = 0x01080001; // Mono8
    leader.sizeX = 2448;
    leader.sizeY = 2048;
    leader.offsetX = 8;
    leader.offsetY = 2;
    Bytes leaderBytes(kImageLeaderSize);
    BuildLeader(leader, leaderBytes);
    seeds["leader"] = Behind(kLeader, leaderBytes);
    Trailer trailer;
    trailer.trailerSize = kImageTrailerSize;
    trailer.blockId = 42;
    trailer.validPayloadSize = 2448ull * 2048;
    trailer.sizeY = 2048;
    Bytes trailerBytes(kImageTrailerSize);
    BuildTrailer(trailer, trailerBytes);
    seeds["trailer"] = Behind(kTrailer, trailerBytes);

    seeds["zip-simulated"] = Behind(kZip, ZippedDescription());
    if (!testdata.empty() && fs::is_directory(testdata))
        for (const auto& f : fs::directory_iterator(testdata))
            if (f.path().extension() == ".zip")
                seeds["zip-" + f.path().stem().string()] = Behind(kZip, ReadFile(f.path()));

    bool ok = true;
    for (const auto& [name, bytes] : seeds)
        ok = Write(dir / name, bytes) && ok;
    return ok;
}

// The host target reads three bytes per device transfer: an operation (0 passes the transfer
// through; 1 flips a byte, 2 cuts it short, 3 times out, 4 stalls, 5 overflows), where, and what.
bool HostSeeds(const fs::path& dir) {
    bool ok = Write(dir / "pass-through", std::string_view("\0\0\0", 3));
    for (int transfer : {0, 1, 3, 6, 12, 24, 36, 48})
        for (uint8_t op = 1; op <= 5; ++op) {
            Bytes script(3 * static_cast<size_t>(transfer), 0);
            script.insert(script.end(), {op, static_cast<uint8_t>(transfer * 7 + 5), 0x5A});
            ok = Write(dir / ("transfer" + std::to_string(transfer) + "-op" + std::to_string(op)),
                       script) &&
                 ok;
        }
    return ok;
}

bool DescriptionSeeds(const fs::path& dir) {
    return Write(dir / "simulated-camera.zip", ZippedDescription());
}

std::string Unescape(std::string_view text) {
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities)
            if (text.substr(i, entity.size()) == entity) {
                out += c;
                i += entity.size();
                replaced = true;
                break;
            }
        if (!replaced) out += text[i++];
    }
    return out;
}

// The target knows the variables A to D (with the members Value, Min and Max): every other name
// becomes one of them, the same name the same letter. Function names (followed by "(") and the
// constants PI and E stay.
std::string RenameVariables(std::string_view formula) {
    std::map<std::string, char> letters;
    std::string out;
    for (size_t i = 0; i < formula.size();) {
        const char c = formula[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            while (i < formula.size() &&
                   (std::isalnum(static_cast<unsigned char>(formula[i])) || formula[i] == '.'))
                out += formula[i++];
            continue;
        }
        if (!std::isalpha(static_cast<unsigned char>(c)) && c != '_') {
            out += formula[i++];
            continue;
        }
        size_t end = i;
        while (end < formula.size() &&
               (std::isalnum(static_cast<unsigned char>(formula[end])) || formula[end] == '_'))
            ++end;
        std::string name(formula.substr(i, end - i));
        size_t next = end;
        while (next < formula.size() && formula[next] == ' ')
            ++next;
        if ((next < formula.size() && formula[next] == '(') || name == "PI" || name == "E") {
            out += name;
        } else {
            auto [it, added] =
                letters.try_emplace(name, static_cast<char>('A' + letters.size() % 4));
            out += it->second;
        }
        i = end;
        if (i < formula.size() && formula[i] == '.') { // a member: kept when the target knows it
            size_t m = i + 1;
            while (m < formula.size() && std::isalpha(static_cast<unsigned char>(formula[m])))
                ++m;
            std::string_view member = formula.substr(i + 1, m - i - 1);
            if (member == "Value" || member == "Min" || member == "Max")
                out += formula.substr(i, m - i);
            i = m;
        }
    }
    return out;
}

// The texts of <Formula>, <FormulaTo>, <FormulaFrom> and <Expression> elements.
void CollectFormulas(std::string_view xml, std::set<std::string>& formulas) {
    for (std::string_view tag : {"Formula", "FormulaTo", "FormulaFrom", "Expression"}) {
        const std::string open = "<" + std::string(tag);
        const std::string close = "</" + std::string(tag) + ">";
        for (size_t at = xml.find(open); at != std::string_view::npos;
             at = xml.find(open, at + 1)) {
            const size_t nameEnd = at + open.size();
            if (nameEnd >= xml.size() || (xml[nameEnd] != '>' && xml[nameEnd] != ' ')) continue;
            const size_t start = xml.find('>', nameEnd);
            const size_t end = start == std::string_view::npos ? start : xml.find(close, start);
            if (end == std::string_view::npos) break;
            std::string text = RenameVariables(Unescape(xml.substr(start + 1, end - start - 1)));
            if (!text.empty() && text.size() <= 4096) formulas.insert(std::move(text));
        }
    }
}

bool FormulaSeeds(const fs::path& dir, const fs::path& testdata) {
    std::set<std::string> formulas;
    CollectFormulas(sim::Camera::Description(), formulas);
    if (!testdata.empty() && fs::is_directory(testdata))
        for (const auto& f : fs::directory_iterator(testdata))
            if (f.path().extension() == ".xml") {
                Bytes xml = ReadFile(f.path());
                CollectFormulas(
                    std::string_view(reinterpret_cast<const char*>(xml.data()), xml.size()),
                    formulas);
            }
    // A few hundred, spread over all of them, are plenty: the descriptions repeat their shapes.
    constexpr size_t kMaxFormulas = 400;
    const size_t step = (formulas.size() + kMaxFormulas - 1) / kMaxFormulas;
    bool ok = true;
    size_t n = 0, kept = 0;
    for (const auto& text : formulas) {
        if (n++ % step != 0) continue;
        char name[32];
        std::snprintf(name, sizeof name, "formula-%03zu", kept++);
        ok = Write(dir / name, text) && ok;
    }
    std::printf("fuzz_seeds: %zu formulas of %zu distinct ones\n", kept, formulas.size());
    return ok;
}

// Decoder selectors of gev_codec_fuzz (its first byte, modulo 8).
enum GevCodec : uint8_t {
    kGevCommand,
    kGevAck,
    kGevDiscovery,
    kGevPayload,
    kGevStream,
    kGevLeader,
    kGevTrailer,
    kGevUrl
};

bool GevCodecSeeds(const fs::path& dir) {
    namespace gp = gev::proto;
    auto behind = [](GevCodec codec, std::span<const uint8_t> bytes) {
        Bytes out{codec};
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    };
    std::map<std::string, Bytes> seeds;
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const uint32_t addresses[] = {gp::reg::Ccp, gp::reg::HeartbeatTimeout};
    const uint32_t values[] = {gp::kCcpControl, 3000};
    const uint8_t word[4] = {0, 0, 0x0B, 0xB8};
    seeds["command-discovery"] = behind(kGevCommand, gp::EncodeDiscovery(1, true));
    seeds["command-readreg"] = behind(kGevCommand, gp::EncodeReadReg(2, addresses));
    seeds["command-writereg"] = behind(kGevCommand, gp::EncodeWriteReg(3, addresses, values));
    seeds["command-readmem"] = behind(kGevCommand, gp::EncodeReadMem(4, gp::reg::FirstUrl, 512));
    seeds["command-writemem"] = behind(kGevCommand, gp::EncodeWriteMem(5, 0x0D08, word));
    const auto forceIp = gp::EncodeForceIp(6, mac, 0xC0A80105, 0xFFFFFF00, 0xC0A80101);
    seeds["command-forceip"] = behind(kGevCommand, forceIp);
    const auto resend = gp::EncodePacketResend(7, 0, 42, 3, 9);
    seeds["command-resend"] = behind(kGevCommand, resend);
    seeds["payload-forceip"] = behind(kGevPayload, std::span(forceIp).subspan(gp::kHeaderSize));
    seeds["payload-resend"] = behind(kGevPayload, std::span(resend).subspan(gp::kHeaderSize));

    gp::DiscoveryInfo info;
    info.specMajor = 2;
    std::copy_n(mac, 6, info.mac);
    info.ip = 0x7F000001;
    info.subnet = 0xFF000000;
    info.manufacturer = "Orvane";
    info.model = "GX-2448";
    info.version = "1.0";
    info.serial = "SN0042";
    const auto discovery = gp::EncodeDiscoveryAck(info);
    seeds["discovery"] = behind(kGevDiscovery, discovery);
    seeds["ack-discovery"] = behind(kGevAck, gp::EncodeAck(0, gp::kDiscoveryAck, 1, discovery));
    seeds["ack-readreg"] = behind(kGevAck, gp::EncodeAck(0, gp::kReadRegAck, 2, word));
    seeds["ack-pending"] =
        behind(kGevAck, gp::EncodeAck(0, gp::kPendingAck, 3, Bytes{0, 0, 0x01, 0xF4}));
    seeds["ack-refused"] =
        behind(kGevAck, gp::EncodeAck(GEV_STATUS_ACCESS_DENIED, gp::kWriteRegAck, 4, {}));
    Bytes memory(4 + 64);
    for (size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<uint8_t>(i * 37);
    seeds["ack-readmem"] = behind(kGevAck, gp::EncodeAck(0, gp::kReadMemAck, 5, memory));

    gp::ImageLeader leader;
    leader.timestamp = 123456789;
    leader.pixelFormat = 0x01080001; // Mono8
    leader.sizeX = 640;
    leader.sizeY = 480;
    const auto leaderPacket = gp::EncodeLeader({0, 42, gp::PacketFormat::Leader, 0}, leader);
    const auto trailerPacket =
        gp::EncodeTrailer({0, 42, gp::PacketFormat::Trailer, 5}, {gp::kPayloadTypeImage, 480});
    Bytes payload(8 + 64, 0x5A);
    gp::EncodeGvspHeader({0, 42, gp::PacketFormat::Payload, 1}, payload);
    seeds["gvsp-leader"] = behind(kGevStream, leaderPacket);
    seeds["gvsp-trailer"] = behind(kGevStream, trailerPacket);
    seeds["gvsp-payload"] = behind(kGevStream, payload);
    seeds["leader"] = behind(kGevLeader, std::span(leaderPacket).subspan(gp::kGvspHeaderSize));
    seeds["trailer"] = behind(kGevTrailer, std::span(trailerPacket).subspan(gp::kGvspHeaderSize));

    for (const char* url : {"Local:camera.xml;10000;3E67", "local:///cam.zip;8000000;1A2B",
                            "Local:a.xml;0x100;0x200?SchemaVersion=1.1.0",
                            "File:///opt/cameras/cam.xml", "http://example.com/cam.zip"}) {
        const std::string_view text(url);
        seeds["url-" + std::to_string(seeds.size())] =
            behind(kGevUrl, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    bool ok = true;
    for (const auto& [name, bytes] : seeds)
        ok = Write(dir / name, bytes) && ok;
    return ok;
}

} // namespace

bool GencpSerialSeeds(const fs::path& dir) {
    namespace gs = gencp::serial;
    const Bytes value = {0x00, 0x00, 0x25, 0x80};
    std::map<std::string, Bytes> seeds;
    seeds["readmem"] = gs::BuildReadMem(1, 0x0004, 64);
    seeds["writemem"] = gs::BuildWriteMem(2, 0x10004, value);
    seeds["ack-read"] = gs::BuildAck(gs::kStatusSuccess, gs::kReadMemAck, 1, value);
    seeds["ack-write"] = gs::BuildWriteMemAck(gs::kStatusSuccess, 2, 4);
    seeds["ack-refused"] = gs::BuildAck(gs::kStatusInvalidAddress, gs::kReadMemAck, 3);
    seeds["pending"] = gs::BuildPendingAck(4, 500);
    Bytes mixed = {0x01, 0x00, 0x13, 0x37, 0x01};
    for (const auto& [name, bytes] : seeds)
        mixed.insert(mixed.end(), bytes.begin(), bytes.end());
    seeds["mixed"] = mixed;
    bool ok = true;
    for (auto& [name, bytes] : seeds) {
        bytes.insert(bytes.begin(), static_cast<uint8_t>(name.size()));
        ok = Write(dir / name, bytes) && ok;
    }
    return ok;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTPUT [GENICAM_TESTDATA]\n");
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path testdata = argc == 3 ? fs::path(argv[2]) : fs::path(GENICAM_TESTDATA_DIR);
    std::error_code error;
    for (const char* target : {"u3v_codec_fuzz", "u3v_host_fuzz", "fuzz_genicam_description",
                               "fuzz_genicam_formula", "gev_codec_fuzz", "gencp_serial_fuzz"}) {
        fs::create_directories(out / target, error);
        if (error) {
            std::fprintf(stderr, "fuzz_seeds: cannot create %s: %s\n", (out / target).c_str(),
                         error.message().c_str());
            return 1;
        }
    }
    bool ok = CodecSeeds(out / "u3v_codec_fuzz", testdata);
    ok = HostSeeds(out / "u3v_host_fuzz") && ok;
    ok = DescriptionSeeds(out / "fuzz_genicam_description") && ok;
    ok = FormulaSeeds(out / "fuzz_genicam_formula", testdata) && ok;
    ok = GevCodecSeeds(out / "gev_codec_fuzz") && ok;
    ok = GencpSerialSeeds(out / "gencp_serial_fuzz") && ok;
    return ok ? 0 : 1;
}
