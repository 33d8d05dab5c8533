// The exported interface as a client sees it (linked against libTarsel.so).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "tarsel.h"

TEST(Exports, DeviceOpenBeforeDiscoveryIsAnInvalidParameter) {
    HwDevice* device = nullptr;
    EXPECT_EQ(DeviceOpen(&device, nullptr, nullptr, "anything"), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(device, nullptr);
}

TEST(Exports, ReleaseIsOneFunctionAndIgnoresNull) {
    EXPECT_EQ(DeviceClose(nullptr), 0);
    EXPECT_EQ(StreamDelete(nullptr), 0);
    void* self = dlopen(nullptr, RTLD_NOW);
    void* lib = dlopen("libTarsel.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(dlsym(lib, "DeviceClose"), dlsym(lib, "StreamDelete"));
    dlclose(lib);
    dlclose(self);
}

TEST(Exports, OnlyTheInterfaceIsExported) {
    void* lib = dlopen("libTarsel.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN6tarsel6SystemEv"), nullptr) << "internals must stay hidden";
    EXPECT_NE(dlsym(lib, "EnumDevices"), nullptr);
    dlclose(lib);
}
