// `tarsel xml-walk`: the line format, the register image, and the exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs the tool as a separate process through the shell and judges it by its standard output, its
// error text and its exit status. The fixture gives tests a temporary directory: write puts
// descriptions and register images there and returns their paths, and run places those paths on
// the command line. SetUp creates the directory before a test and TearDown deletes it with
// everything in it.
struct Result {
    int status;
    std::string out;
};

// The pipe carries only standard output, so error text is discarded unless the caller names a file
// for it. The arguments enter the shell command unquoted, so paths must not contain spaces.
Result run(const std::string& args, const std::string& errors = "/dev/null") {
    const std::string cmd = std::string(TARSEL_TOOL) + " xml-walk " + args + " 2>" + errors;
    Result r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    // The output is drained before pclose, which waits for the child; a child blocked on a full
    // pipe would never end.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int rc = pclose(p);
    // A process ended by a signal has no exit status and is reported as -1, like a failed popen.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

class XmlWalkTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run in parallel out of each other's files.
        dir = fs::temp_directory_path() / ("xmlwalk_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& bytes) {
        // Binary mode keeps zero bytes and line ends as given. The stream is a temporary, so the
        // file is closed before its path is returned.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    }
    fs::path dir;
};

TEST_F(XmlWalkTool, PrintsOneTabSeparatedLinePerFeatureFromTheImage) {
    const std::string xml = write("d.xml", R"(<RegisterDescription>
<Category Name="Root"><pFeature>Width</pFeature><pFeature>Gain</pFeature>
  <pFeature>Mode</pFeature><pFeature>Name</pFeature><pFeature>Go</pFeature>
  <pFeature>Lut</pFeature><pFeature>Hidden</pFeature></Category>
<IntReg Name="Width"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort></IntReg>
<Float Name="Gain"><Visibility>Expert</Visibility><Value>1.25</Value></Float>
<Enumeration Name="Mode"><EnumEntry Name="EnumEntry_Mode_Off"><Value>0</Value></EnumEntry>
  <EnumEntry Name="EnumEntry_Mode_On"><Value>1</Value></EnumEntry><pValue>Width</pValue>
</Enumeration>
<String Name="Name"><Value>a	b</Value></String>
<Command Name="Go"><pValue>Width</pValue><CommandValue>1</CommandValue></Command>
<Register Name="Lut"><Address>16</Address><Length>64</Length><AccessMode>RO</AccessMode>
  <pPort>Device</pPort></Register>
<Integer Name="Hidden"><Value>1</Value><pIsAvailable>Zero</pIsAvailable></Integer>
<Integer Name="Zero"><Value>0</Value></Integer>
<Port Name="Device"/></RegisterDescription>)");
    // The length is explicit because the bytes contain zeros, at which a plain C string would end.
    // Read as little-endian, they make Width 1, and Mode uses the same register and becomes On.
    const std::string image = write("regs.bin", std::string("\x01\0\0\0", 4));
    const Result r = run(xml + " --registers " + image);
    EXPECT_EQ(r.status, 0);
    // The columns are depth, interface, name, access mode, visibility and value. The tab inside
    // the string value is printed as an escape so that the columns stay intact, a register shows
    // its length, and an unreadable node shows its error after an exclamation mark. Zero is
    // missing because no category lists it.
    EXPECT_EQ(r.out, "0\tICategory\tRoot\tRO\tBeginner\t-\n"
                     "1\tIInteger\tWidth\tRW\tBeginner\t1\n"
                     "1\tIFloat\tGain\tRW\tExpert\t1.25\n"
                     "1\tIEnumeration\tMode\tRW\tBeginner\tOn\n"
                     "1\tIString\tName\tRW\tBeginner\ta\\tb\n"
                     "1\tICommand\tGo\tRW\tBeginner\t-\n"
                     "1\tIRegister\tLut\tRO\tBeginner\t64\n"
                     "1\tIInteger\tHidden\tNA\tBeginner\t!Node 'Hidden': is not readable "
                     "(access mode NA)\n");
    // Without an image the registers read as zero, so the same description gives 0 and Off.
    const Result zeros = run(xml);
    EXPECT_NE(zeros.out.find("\tWidth\tRW\tBeginner\t0\n"), std::string::npos);
    EXPECT_NE(zeros.out.find("\tMode\tRW\tBeginner\tOff\n"), std::string::npos);
}

TEST_F(XmlWalkTool, FailsClearlyOnWhatItCannotLoad) {
    EXPECT_NE(run((dir / "missing.xml").string()).status, 0);
    EXPECT_NE(run(write("bad.xml", "<RegisterDescription><Integer")).status, 0);
    EXPECT_NE(run("").status, 0);
    const std::string ok = write("ok.xml", "<RegisterDescription/>");
    // The option is given without its file name.
    EXPECT_NE(run(ok + " --registers").status, 0);
    EXPECT_EQ(run(ok).status, 0); // loads; no Root is only a warning
}

TEST_F(XmlWalkTool, CategoriesBeyondTheDepthLimitFailLoudly) {
    std::string body = "<RegisterDescription>\n";
    // Root is at depth 0 and C69 at depth 69, so the chain goes well past the limit. C64 is the
    // last category printed.
    const int levels = 70;
    for (int i = 0; i < levels; ++i) {
        const std::string name = i == 0 ? "Root" : "C" + std::to_string(i);
        const std::string child = i + 1 < levels ? "C" + std::to_string(i + 1) : "Leaf";
        body += "<Category Name=\"" + name + "\"><pFeature>" + child + "</pFeature></Category>\n";
    }
    body += "<Integer Name=\"Leaf\"><Value>1</Value></Integer></RegisterDescription>";
    const std::string errors = (dir / "errors.txt").string();
    const Result r = run(write("deep.xml", body), errors);
    // The lines printed before the limit was reached stay in the output, so the status is what
    // tells a caller that the walk is incomplete.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("64\tICategory\tC64\t"), std::string::npos);
    EXPECT_EQ(r.out.find("C65"), std::string::npos);
    std::ifstream in(errors);
    const std::string message((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("deeper than 64 levels"), std::string::npos) << message;
}

TEST_F(XmlWalkTool, WalksTheZippedRealDescription) {
    const fs::path zip = fs::path(GENICAM_TESTDATA_DIR) / "infineon_fx20_u3v_reference_camera.zip";
    if (!fs::exists(zip)) GTEST_SKIP() << "missing " << zip;
    const Result r = run(zip.string());
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("0\tICategory\tRoot\t", 0), 0u);
    EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\n'), 20);
}

} // namespace
