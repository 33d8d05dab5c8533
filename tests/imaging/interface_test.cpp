// The exported interface: plain names, argument errors that end in a status instead of the
// process, and the console calls.
#include "jximage_test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <string>
#include <unistd.h>

using jxtest::Call;
using jxtest::Capture;
using jxtest::TestImage;

// The definition is compiled as C, so without C linkage here the linker would look for a mangled
// name.
extern "C" int jxtest_c_reduce(const ImageDesc* desc, void* out);

namespace {

TEST(ExportsTest, AllFunctionsHavePlainNames) {
    // RTLD_NOW resolves all undefined functions at load time, so a missing dependency shows up
    // here with the text of dlerror().
    void* library = dlopen(JXIMAGE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"Light_DC", "jxLightDC", "getBadColRow", "getDSNUCol", "jxReduce",
                             "jxOpenConsole", "jxFreeConsole"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    // This is a mangled C++ name. A null result means that the symbol is absent from the dynamic
    // symbol table, so clients cannot link to it.
    EXPECT_EQ(dlsym(library, "_ZN2jx15BuildDefectMaskERKN2cv3MatEi"), nullptr)
        << "internal functions must stay hidden";
    dlclose(library);
}

TEST(ExportsTest, HeaderWorksFromC) {
    // Every pixel is 7 and each column has two rows, so both outputs are 7 + 7 = 14.
    TestImage image(2, 2, 8, 7);
    uint8_t out[2] = {};
    EXPECT_EQ(jxtest_c_reduce(image.desc(), out), 0);
    EXPECT_EQ(out[0], 14);
    EXPECT_EQ(out[1], 14);
}

// A call the library must refuse: the status, and a word that must appear in the reason.
struct BadCall {
    // Becomes the suffix of the test name, so it must be unique within the table and free of
    // spaces.
    const char* name;
    // Gets the image that the test has just built, and returns the status of the library call.
    std::function<int(TestImage&)> call;
    // The exported name expected right after "jxImage: " in the message, not merely somewhere in
    // it.
    const char* function;
    const char* reason;
};
// GoogleTest finds this overload by argument lookup and prints the short name in place of the raw
// bytes of the struct.
void PrintTo(const BadCall& c, std::ostream* os) {
    *os << c.name;
}

// Output buffers for the refused calls. They are large enough for the sizes passed with them, and
// no test reads them back.
int32_t g_points[4];
int16_t g_lines[4];
int32_t g_values[64];
uint16_t g_samples[64];

// Edits a copy, so the image keeps its valid descriptor. The copy still points to the pixels of
// the image, which must outlive it. Because edit is a plain function pointer, only lambdas without
// captures can be passed.
ImageDesc With(TestImage& image, void (*edit)(ImageDesc&)) {
    ImageDesc desc = *image.desc();
    edit(desc);
    return desc;
}

const BadCall kBadCalls[] = {
    {"LightDcNullDescriptor", [](TestImage&) { return Light_DC(nullptr, g_points, 4, 30); },
     "Light_DC", "descriptor"},
    {"LightDcNullData",
     [](TestImage& i) {
         // The d inside the lambda is the copy held by With; it hides the outer d, which is still
         // being initialised at this point.
         ImageDesc d = With(i, [](ImageDesc& d) { d.data = nullptr; });
         return Light_DC(&d, g_points, 4, 30);
     },
     "Light_DC", "data"},
    {"LightDcZeroWidth",
     [](TestImage& i) {
         ImageDesc d = With(i, [](ImageDesc& d) { d.width = 0; });
         return Light_DC(&d, g_points, 4, 30);
     },
     "Light_DC", "width"},
    {"LightDcHugeHeight",
     [](TestImage& i) {
         // 0x80000000 is INT_MAX + 1, the smallest height that no longer fits a signed 32-bit
         // integer.
         ImageDesc d = With(i, [](ImageDesc& d) { d.height = 0x80000000u; });
         return Light_DC(&d, g_points, 4, 30);
     },
     "Light_DC", "large"},
    {"LightDcNullPoints", [](TestImage& i) { return Light_DC(i.desc(), nullptr, 4, 30); },
     "Light_DC", "point"},
    {"JxLightDcNullData",
     [](TestImage& i) { return jxLightDC(nullptr, i.desc(), g_points, 4, 30); }, "jxLightDC",
     "data"},
    {"JxLightDcNegativeCapacity",
     [](TestImage& i) { return jxLightDC(i.data(), i.desc(), g_points, -1, 30); }, "jxLightDC",
     "negative"},
    {"BadColRowNegativeHeight",
     [](TestImage& i) { return getBadColRow(i.data(), 16, -3, 8, g_lines, 4, g_lines, 4, 30); },
     "getBadColRow", "height"},
    {"BadColRowNullColumns",
     [](TestImage& i) { return getBadColRow(i.data(), 16, 16, 8, nullptr, 4, g_lines, 4, 30); },
     "getBadColRow", "column"},
    {"BadColRowNegativeCapacity",
     [](TestImage& i) { return getBadColRow(i.data(), 16, 16, 8, g_lines, 4, g_lines, -2, 30); },
     "getBadColRow", "negative"},
    {"DsnuNullOutput",
     [](TestImage& i) { return getDSNUCol(i.data(), 16, 16, 8, nullptr, 0, 100, 2); }, "getDSNUCol",
     "output"},
    {"DsnuNullData", [](TestImage&) { return getDSNUCol(nullptr, 16, 16, 8, g_values, 0, 100, 2); },
     "getDSNUCol", "data"},
    {"ReduceUnknownDim", [](TestImage& i) { return jxReduce(i.data(), i.desc(), g_samples, 2, 0); },
     "jxReduce", "dim"},
    {"ReduceUnknownOperation",
     [](TestImage& i) { return jxReduce(i.data(), i.desc(), g_samples, 0, 4); }, "jxReduce",
     "reduceOp"},
    {"ReduceNoChannels",
     [](TestImage& i) {
         // Width, height and data stay valid, so the channel count is the only reason left for a
         // refusal.
         ImageDesc d = With(i, [](ImageDesc& d) { d.channels = 0; });
         return jxReduce(i.data(), &d, g_samples, 0, 0);
     },
     "jxReduce", "channel"},
    {"ReduceNullOutput", [](TestImage& i) { return jxReduce(i.data(), i.desc(), nullptr, 0, 0); },
     "jxReduce", "output"},
};

class BadArgumentTest : public ::testing::TestWithParam<BadCall> {};

// Runs once for each row of the table. The status, the empty standard output and the message are
// checked separately, so a failure shows which of them is wrong.
TEST_P(BadArgumentTest, ReturnsAnErrorWithTheReasonOnStandardError) {
    // 16 by 16 at 8 bits matches the sizes written out in the calls that take no descriptor, so
    // only the argument under test is wrong.
    TestImage image(16, 16, 8, 100);
    const Call call = Capture([&] { return GetParam().call(image); });
    EXPECT_EQ(call.result, JX_ERROR_ARGUMENT);
    EXPECT_EQ(call.out, "") << "nothing is printed for a refused call";
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: the result is 0 for "jxImage: jxReduce failed: ..." and npos if other text comes
    // first.
    EXPECT_EQ(call.err.rfind(std::string("jxImage: ") + GetParam().function + " failed: ", 0), 0u)
        << call.err;
    EXPECT_NE(call.err.find(GetParam().reason), std::string::npos) << call.err;
}

INSTANTIATE_TEST_SUITE_P(Calls, BadArgumentTest, ::testing::ValuesIn(kBadCalls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadArgumentTest, TinyImagesAreProcessed) {
    // Smaller than the median window: still a valid image, with every pixel on the border.
    for (auto [w, h] : {std::pair{1, 1}, {2, 3}, {4, 1}}) {
        // The background is 500 and one corner is set to 1000, a clear outlier that must still not
        // be counted, because it lies on the border.
        TestImage image(w, h, 16, 500);
        image.Set(0, 0, 1000);
        // A null point list is accepted here because its capacity is 0; the table above passes
        // null with a capacity of 4, which is refused.
        const Call call = Capture([&] { return Light_DC(image.desc(), nullptr, 0, 30); });
        EXPECT_EQ(call.result, 0) << call.err;
        EXPECT_EQ(call.out, "col:\nrow:\ncluster:\npoint:\npoint counts:0\n");
    }
}

// The console flag lives for the whole process, so each sequence runs in a fresh copy of this
// test program. The child reports a mismatch on standard error and exits with 1.
void ExpectConsoleSequence(const std::function<std::string()>& sequence) {
    // The threadsafe style starts the test program again for the child. The fast style only forks,
    // so the child would inherit a console flag that an earlier test had already changed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves through _exit, which skips exit handlers and static destructors, hence the
    // explicit flush before it. The empty pattern accepts any error text, so only the exit code
    // decides.
    EXPECT_EXIT(
        {
            const std::string problems = sequence();
            std::fputs(problems.c_str(), stderr);
            std::fflush(stderr);
            _exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Returns an empty string on a match, so that a sequence can join its steps with += and an empty
// total means that every step passed.
std::string Check(const char* step, const Call& call, int result, const std::string& out) {
    if (call.result == result && call.out == out) return "";
    return std::string(step) + ": returned " + std::to_string(call.result) + " and printed \"" +
           call.out + "\"\n";
}

TEST(ConsoleTest, OnlyTheFirstOpenPrintsAndReportsAConsole) {
    ExpectConsoleSequence([] {
        // The greeting and the result 1 come once per process. The free in the middle succeeds but
        // does not arm a further open, so the last two calls both return 0.
        std::string problems = Check("first open", Capture(jxOpenConsole), 1, "打开控制台成功\n");
        problems += Check("second open", Capture(jxOpenConsole), 0, "");
        problems += Check("free", Capture(jxFreeConsole), 1, "");
        problems += Check("open after free", Capture(jxOpenConsole), 0, "");
        problems += Check("second free", Capture(jxFreeConsole), 0, "");
        return problems;
    });
}

TEST(ConsoleTest, OpenAfterAFreeDoesNothing) {
    ExpectConsoleSequence([] {
        // Even a free that finds no console and returns 0 uses up the single open: the next one
        // prints nothing.
        std::string problems = Check("free without console", Capture(jxFreeConsole), 0, "");
        problems += Check("open after free", Capture(jxOpenConsole), 0, "");
        return problems;
    });
}

TEST(ConsoleTest, AnalysisOutputFollowsTheGreeting) {
    ExpectConsoleSequence([] {
        TestImage image(8, 8, 8, 50);
        // Both calls share one capture, so the comparison also covers the order of their texts,
        // which two captures would hide.
        const Call call = Capture([&] {
            jxOpenConsole();
            // The image is uniform, so no column or row is reported and one slot in each list is
            // enough.
            int16_t cols[1], rows[1];
            return getBadColRow(image.data(), 8, 8, 8, cols, 1, rows, 1, 30);
        });
        return Check("open then analyse", call, 0, "打开控制台成功\ncol:\nrow:");
    });
}

} // namespace
