// The GC_ERR names of the trace's last-error line.
#include <gtest/gtest.h>

#include <string>

#include "core/ioDriver/gentltrace.h"

namespace {

// Each listed code must give its exact name, while codes just outside the listed ones, such as
// -1000, -1023 and 1, must give "Unknown" instead of the nearest name.
TEST(GenTlTrace, ErrorNamesFollowTheStandardsTable) {
    using tarsel::gentltrace::ErrorName;
    const std::pair<int32_t, std::string> cases[] = {
        {0, "GC_ERR_SUCCESS"},     {-1001, "GC_ERR_ERROR"},
        {-1011, "GC_ERR_TIMEOUT"}, {-1021, "GC_ERR_OUT_OF_MEMORY"},
        {-1022, "GC_ERR_BUSY"},    {-1023, "Unknown"},
        {-1000, "Unknown"},        {1, "Unknown"},
        {-10000, "Unknown"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(ErrorName(code), name) << code;
}

} // namespace
