// Small descriptions for node tests: a body of nodes inside a register description with the
// port "Device", loaded into a map connected to a memory port.
#pragma once

#include "genicam/genapi.h"

#include <gtest/gtest.h>

#include <string>

namespace genicam::test {

inline std::string Description(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<RegisterDescription ModelName=\"Test\" VendorName=\"Test\" "
           "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n" +
           body + "\n<Port Name=\"Device\"/>\n</RegisterDescription>\n";
}

class MapFixture : public ::testing::Test {
protected:
    void Load(const std::string& body) {
        map.LoadFromXml(Description(body));
        ASSERT_TRUE(map.Connect(&port));
    }
    template <class T> T& Get(const std::string& name) {
        T* node = map.Get<T>(name);
        if (!node) throw std::runtime_error("no node " + name + " of that interface");
        return *node;
    }
    void Poke32(int64_t address, uint32_t value, bool bigEndian = false) {
        uint8_t b[4];
        for (int i = 0; i < 4; ++i) {
            b[bigEndian ? 3 - i : i] = static_cast<uint8_t>(value >> (8 * i));
        }
        port.Write(b, address, 4);
    }
    uint32_t Peek32(int64_t address, bool bigEndian = false) {
        uint8_t b[4];
        port.Read(b, address, 4);
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(b[bigEndian ? 3 - i : i]) << (8 * i);
        return v;
    }

    MemoryPort port;
    NodeMapRef map;
};

} // namespace genicam::test
