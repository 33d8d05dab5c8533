// Host program for the GenTL tests: discovers through the library's internals, prints the
// device list and runs one scenario on it. Run from a directory that holds the producers under
// test; the GenTL trace goes to standard output between the lines printed here.
//   gentl_host list                 the device list
//   gentl_host open                 open and close every entry, then open the first again
//   gentl_host read <hex address>   open the first entry and read 4 bytes through its port
//   gentl_host stream               open the first entry, run a stream with two buffers, pop
//                                   one frame, stop, delete the stream and close
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/device/hwdevicebase.h"
#include "core/ioDriver/hwport.h"
#include "core/system/hwsystem.h"
#include "genicam/exceptions.h"
#include "platform/debug.h"
#include "tarsel.h"

namespace {

void openAndReport(const std::string& name) {
    HwDevice* device = nullptr;
    const int status = DeviceOpen(&device, nullptr, nullptr, name.c_str());
    size_t xml = 0;
    if (status == 0) xml = static_cast<tarsel::HwDeviceBase*>(device)->Xml().size();
    std::printf("\nopen\t%s\t%d\t%zu\n", name.c_str(), status, xml);
    if (device) DeviceClose(device); // a failed open still hands out the device
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    platform::SetDebugSink([](std::string_view text) {
        std::printf("debug\t%.*s\n", static_cast<int>(text.size()), text.data());
    });
    const std::string scenario = argc > 1 ? argv[1] : "list";

    int count = -1;
    EnumDevices(&count);
    std::printf("\ncount\t%d\n", count);
    tarsel::HwSystem& system = tarsel::System();
    for (tarsel::HwDescriptor* d : system.devices())
        std::printf("entry\t%s\t0x%X\t%d\t%d\n", d->name.c_str(), d->kind, d->portClass, d->index);

    if (scenario == "open") {
        for (tarsel::HwDescriptor* d : system.devices())
            openAndReport(d->name);
        if (count > 0) openAndReport(system.devices().at(0)->name);
    } else if (scenario == "stream" && count > 0) {
        HwDevice* device = nullptr;
        const int status =
            DeviceOpen(&device, nullptr, nullptr, system.devices().at(0)->name.c_str());
        std::printf("\nopen\t%d\n", status);
        if (status != 0) {
            if (device) DeviceClose(device);
            return 1;
        }
        HwStream* stream = StreamNew(nullptr, nullptr, device);
        std::vector<std::vector<uint8_t>> memory(2, std::vector<uint8_t>(2448 * 2048));
        for (auto& block : memory)
            BufferPush(stream, BufferNew(static_cast<int>(block.size()), block.data()));
        std::printf("run\t%d\n", StreamRun(stream));
        HwBuffer* buffer = BufferPop(stream, 3000);
        std::printf("pop\t%s\n", buffer ? "frame" : "none");
        if (buffer) BufferPush(stream, buffer);
        std::printf("stop\t%d\n", StreamStop(stream));
        std::printf("delete\t%d\n", StreamDelete(stream));
        std::printf("close\t%d\n", DeviceClose(device));
    } else if (scenario == "read" && argc > 2 && count > 0) {
        HwDevice* device = nullptr;
        const int status =
            DeviceOpen(&device, nullptr, nullptr, system.devices().at(0)->name.c_str());
        std::printf("\nopen\t%d\n", status);
        if (status != 0) {
            if (device) DeviceClose(device);
            return 1;
        }
        auto* port = static_cast<tarsel::HwDeviceBase*>(device)->Port();
        uint32_t value = 0;
        try {
            port->Read(&value, static_cast<int64_t>(std::strtoull(argv[2], nullptr, 16)), 4);
            std::printf("read\tok\t%u\n", value);
        } catch (const genicam::GenericException& e) {
            std::printf("read\terror\t%s\t%s\t%u\n", e.GetDescription().c_str(),
                        e.GetSourceFileName().c_str(), e.GetSourceLine());
        }
        DeviceClose(device);
    }
    return 0;
}
