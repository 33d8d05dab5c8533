// A minimal GenTL consumer for the producer tests: loads a *.cti, binds every function of
// gentl.h by name, and reads information values by the size-query rule.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gentl.h"
#include "platform/library.h"

namespace tarselsim_test {

struct GenTL {
#define TARSELSIM_TEST_POINTER(name, parameters) P##name name = nullptr;
    GENTL_FUNCTIONS(TARSELSIM_TEST_POINTER)
#undef TARSELSIM_TEST_POINTER

    void* module = nullptr;
    std::vector<std::string> missing; // names dlsym did not find
    int bound = 0;

    explicit GenTL(const std::string& path) {
        std::string error;
        module = platform::LoadLibrary(path, &error);
        if (!module) {
            ADD_FAILURE() << "cannot load " << path << ": " << error;
            return;
        }
#define TARSELSIM_TEST_BIND(name, parameters)                                                      \
    name = reinterpret_cast<P##name>(platform::GetProcAddress(module, #name));                     \
    if (name)                                                                                      \
        ++bound;                                                                                   \
    else                                                                                           \
        missing.push_back(#name);
        GENTL_FUNCTIONS(TARSELSIM_TEST_BIND)
#undef TARSELSIM_TEST_BIND
    }
    ~GenTL() {
        platform::FreeLibrary(module);
    }
    GenTL(const GenTL&) = delete;
    GenTL& operator=(const GenTL&) = delete;

    bool Loaded() const {
        return module && missing.empty();
    }

    std::string LastErrorText() const {
        GC_ERROR code = 0;
        size_t size = 0;
        if (GCGetLastError(&code, nullptr, &size) != GC_ERR_SUCCESS) return "?";
        std::string text(size, '\0');
        if (GCGetLastError(&code, text.data(), &size) != GC_ERR_SUCCESS) return "?";
        text.resize(size ? size - 1 : 0);
        return text;
    }
};

// Reads a string value through `query(buffer, &size)` with the size query first.
template <typename Query> std::string QueryString(Query&& query) {
    size_t size = 0;
    if (query(nullptr, &size) != GC_ERR_SUCCESS) return "<size query failed>";
    std::string text(size, '\0');
    if (query(text.data(), &size) != GC_ERR_SUCCESS) return "<query failed>";
    if (size == 0 || text[size - 1] != '\0') return "<not NUL-terminated>";
    text.resize(size - 1);
    return text;
}

// Reads a fixed-size value through `query(&type, buffer, &size)`; checks size and type.
template <typename T, typename Query> T QueryValue(INFO_DATATYPE expectedType, Query&& query) {
    T value{};
    INFO_DATATYPE type = -1;
    size_t size = sizeof value;
    EXPECT_EQ(query(&type, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, sizeof value);
    EXPECT_EQ(type, expectedType);
    return value;
}

inline std::vector<uint8_t> LE32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

} // namespace tarselsim_test
