// Serial ports over a pseudo-terminal pair, and enumeration over a fake sysfs tree.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "hostdir.h"
#include "platform/serial.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A pseudo-terminal pair. The port under test opens the slave by name, while the test plays the
// device on the master side. If openpty fails, the name stays empty and both descriptors stay -1,
// so the destructor closes nothing.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string name;
    Pty() {
        char n[256];
        if (openpty(&master, &slave, n, nullptr, nullptr) == 0) name = n;
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

} // namespace

TEST(SerialPort, TransfersBytesBothWaysWithSettings) {
    Pty pty;
    ASSERT_FALSE(pty.name.empty());
    platform::SerialPort port;
    std::string error;
    ASSERT_TRUE(port.Open(pty.name, {38400, 'N', 8, 1}, &error)) << error;

    // Line settings belong to the terminal and not to a descriptor, so the test's own slave
    // descriptor shows what the port has set.
    struct termios tio {};
    ASSERT_EQ(tcgetattr(pty.slave, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B38400));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(tio.c_cflag & PARENB);

    // The frame includes 3, 4 and 10, which a terminal in its usual line mode treats as interrupt,
    // end of file and newline. It arrives unchanged only if that processing is off.
    const uint8_t frame[13] = {0x55, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xAA};
    EXPECT_EQ(port.Write(frame, sizeof frame), 13);
    uint8_t got[13];
    size_t n = 0;
    // A read may return fewer bytes than requested, so the loop collects until the frame is
    // complete.
    while (n < sizeof got) {
        ssize_t r = read(pty.master, got + n, sizeof got - n);
        ASSERT_GT(r, 0);
        n += static_cast<size_t>(r);
    }
    EXPECT_EQ(std::memcmp(got, frame, 13), 0);

    ASSERT_EQ(write(pty.master, frame, 13), 13);
    uint8_t back[13] = {};
    port.SetTimeouts(2000, 2000);
    EXPECT_EQ(port.Read(back, 13), 13);
    EXPECT_EQ(std::memcmp(back, frame, 13), 0);
}

TEST(SerialPort, ReadTimesOutWithWhatArrived) {
    Pty pty;
    platform::SerialPort port;
    ASSERT_TRUE(port.Open(pty.name, {}, nullptr));
    // Only 3 of the 13 requested bytes will come. The read has to wait out its 100 ms and then
    // return those 3 instead of failing.
    port.SetTimeouts(100, 100);
    ASSERT_EQ(write(pty.master, "abc", 3), 3);
    char buf[13];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(buf, sizeof buf), 3);
    auto took = std::chrono::steady_clock::now() - t0;
    // The lower bound shows that the read kept waiting for more after the first bytes had arrived.
    EXPECT_GE(took, 90ms);
    EXPECT_LT(took, 3s);
}

TEST(SerialPort, PurgeDiscardsPendingInput) {
    // Both purge calls must drop received bytes. Each pass uses a new pair, so nothing is carried
    // over.
    for (bool inputOnly : {false, true}) {
        Pty pty;
        platform::SerialPort port;
        ASSERT_TRUE(port.Open(pty.name, {}, nullptr));
        ASSERT_EQ(write(pty.master, "stale", 5), 5);
        // Gives the bytes time to reach the input queue of the slave; a purge that ran earlier
        // would have nothing to discard.
        std::this_thread::sleep_for(20ms);
        if (inputOnly)
            port.PurgeInput();
        else
            port.Purge();
        port.SetTimeouts(50, 50);
        char buf[5];
        // 0 means that the timeout passed without data, unlike the -1 of a closed port.
        EXPECT_EQ(port.Read(buf, 5), 0) << "input only: " << inputOnly;
    }
}

TEST(SerialPort, RtsOnALineWithoutModemControlIsNoFailure) {
    Pty pty;
    platform::SerialPort port;
    EXPECT_FALSE(port.SetRts(true)) << "closed port";
    ASSERT_TRUE(port.Open(pty.name, {}, nullptr));
    // A pseudo-terminal has no RTS line to switch, and the call must still report success.
    EXPECT_TRUE(port.SetRts(true));
}

TEST(SerialPort, OpenIsExclusiveAndFailuresSayWhy) {
    Pty pty;
    platform::SerialPort first, second;
    ASSERT_TRUE(first.Open(pty.name, {}, nullptr));
    std::string error;
    // The first port holds the line exclusively, so this open fails and has to fill in the error
    // text.
    EXPECT_FALSE(second.Open(pty.name, {}, &error));
    EXPECT_FALSE(error.empty());
    int exclusive = 0;
    // Asks the kernel for the exclusive flag through a descriptor that was opened before the port
    // claimed the line.
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    first.Close();
    // The other end keeps the line open: the close itself gives up the exclusive use.
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);

    EXPECT_FALSE(second.Open("/dev/does-not-exist-tty", {}, &error));
    EXPECT_NE(error.find("/dev/does-not-exist-tty"), std::string::npos);
    // The line is free again at this point, so only the baud rate of 12345 can make the open fail.
    EXPECT_FALSE(second.Open(pty.name, {12345, 'N', 8, 1}, &error)) << "unsupported baud";
    EXPECT_EQ(second.Read(nullptr, 0), -1) << "closed port";
}

TEST(SerialEnumeration, ListsRealPortsWithUsbProductNames) {
    testsupport::TempDir root;
    const fs::path r = root.path();
    // A USB serial adapter: the product string sits on the USB device above the tty.
    const fs::path usbDev = r / "sys/devices/pci0000:00/usb1/1-1";
    // Creates the parent directories as well. The product file written next belongs to 1-1, two
    // levels above the directory that the device link leads to, so the search has to climb.
    fs::create_directories(usbDev / "1-1:1.0/ttyUSB0/tty/ttyUSB0");
    root.write("sys/devices/pci0000:00/usb1/1-1/product", "USB Serial Port\n");
    root.write("sys/devices/pci0000:00/usb1/1-1/idVendor", "0403\n");
    // A legacy UART that does not exist (type 0) and a virtual console without a device.
    fs::create_directories(r / "sys/devices/platform/serial8250/tty/ttyS0");
    fs::create_directories(r / "sys/bus/platform/drivers/serial8250");
    // Gets no device link, unlike the two entries below, and must therefore be left out.
    fs::create_directories(r / "sys/class/tty/tty1");
    fs::create_directories(r / "sys/class/tty/ttyS0");
    fs::create_directories(r / "sys/class/tty/ttyUSB0");
    // The links copy the layout of sysfs, where a class entry refers to its hardware through a
    // link named device.
    fs::create_symlink(usbDev / "1-1:1.0/ttyUSB0", r / "sys/class/tty/ttyUSB0/device");
    fs::create_symlink(r / "sys/devices/platform/serial8250", r / "sys/class/tty/ttyS0/device");
    fs::create_symlink(r / "sys/bus/platform/drivers/serial8250",
                       r / "sys/devices/platform/serial8250/driver");
    root.write("sys/class/tty/ttyS0/type", "0\n");

    auto ports = platform::EnumerateSerialPorts(root.path());
    // Of the three entries only the USB adapter remains.
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].devicePath, "/dev/ttyUSB0");
    EXPECT_EQ(ports[0].portName, "ttyUSB0");
    // Product text followed by the port name in brackets. The newline at the end of the product
    // file must be gone.
    EXPECT_EQ(ports[0].friendlyName, "USB Serial Port (ttyUSB0)");
    EXPECT_EQ(ports[0].description, "USB Serial Port");
    EXPECT_TRUE(ports[0].usbDevice);

    // A real UART (type 4) is listed under its own name.
    root.write("sys/class/tty/ttyS0/type", "4\n");
    ports = platform::EnumerateSerialPorts(root.path());
    ASSERT_EQ(ports.size(), 2u);
    // ttyS0 now comes ahead of ttyUSB0. It has no product text, so its port name takes that place
    // and appears twice.
    EXPECT_EQ(ports[0].friendlyName, "ttyS0 (ttyS0)");
    EXPECT_FALSE(ports[0].usbDevice);

    // A root without a sysfs tree gives an empty list and not an exception.
    EXPECT_TRUE(platform::EnumerateSerialPorts(root.path() + "/missing").empty());
}
