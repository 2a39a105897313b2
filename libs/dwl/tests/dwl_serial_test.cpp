// The serial exchange through a pseudo-terminal: raw 1200 baud during it, the caller's line
// settings after it, time-outs and a hung-up line; and what the modules do with serial devices.
#include <termios.h>

#include <chrono>
#include <thread>

#include "dwl_test_support.h"
#include "zanttest/pty.h"

namespace dwltest {
namespace {

class DwlSerial : public DwlTest {
protected:
    void SetUp() override {
        DwlTest::SetUp();
        pty = std::make_unique<zanttest::PtyPair>();
        // The caller's own settings, which the exchange must give back.
        slave = pty->openSlave();
        termios tio{};
        ASSERT_EQ(tcgetattr(slave.get(), &tio), 0);
        cfsetispeed(&tio, B9600);
        cfsetospeed(&tio, B9600);
        tio.c_lflag |= ICANON | ECHO;  // a line left in cooked mode
        ASSERT_EQ(tcsetattr(slave.get(), TCSANOW, &tio), 0);
        devices[0] = static_cast<dwl_device_record*>(xcalloc(1, sizeof(dwl_device_record)));
        ASSERT_EQ(unix_dwl_connect(0, const_cast<char*>(pty->slavePath().c_str()), 0x203), 0);
    }
    void TearDown() override {
        EXPECT_EQ(unix_dwl_disconnect(0), 0);
        dwl::devfree(0);
        DwlTest::TearDown();
    }
    long exchange(unsigned char* buf, long& w, long& r) { return record(0).dwl_io(0, buf, &w, &r); }

    std::unique_ptr<zanttest::PtyPair> pty;
    zanttest::UniqueFd slave;
};

TEST_F(DwlSerial, ExchangesRaw1200BaudAndRestoresTheLine) {
    EXPECT_EQ(record(0).io_timeout, 60000);
    termios during{};
    std::thread device([&] {
        const std::string command = pty->readMaster(3, std::chrono::milliseconds(5000));
        tcgetattr(slave.get(), &during);
        if (command == std::string("\x80\x01\x00", 3)) pty->writeMaster(std::string("\x06\x00\r\n", 4));
    });
    unsigned char buf[64] = {0x80, 0x01, 0x00};
    long w = 3, r = 4;
    EXPECT_EQ(exchange(buf, w, r), 0);
    device.join();
    EXPECT_EQ(w, 3);
    EXPECT_EQ(r, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), std::string("\x06\x00\r\n", 4));

    EXPECT_EQ(cfgetospeed(&during), B1200);
    EXPECT_EQ(cfgetispeed(&during), B1200);
    EXPECT_EQ(during.c_cflag & (CSIZE | PARENB | CREAD | CLOCAL),
              static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);

    termios after{};
    ASSERT_EQ(tcgetattr(slave.get(), &after), 0);
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST_F(DwlSerial, SilentDeviceTimesOut) {
    record(0).io_timeout = 200;
    unsigned char buf[64] = {0x80, 0x02};
    long w = 2, r = 4;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(buf, w, r), -ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(r, 0);
    termios after{};
    ASSERT_EQ(tcgetattr(slave.get(), &after), 0);
    EXPECT_EQ(cfgetospeed(&after), B9600);
}

TEST_F(DwlSerial, HungUpLineFailsAtOnce) {
    pty->writeMaster("ab");
    pty.reset();  // the device side goes away after two bytes
    unsigned char buf[64] = {};
    long w = 0, r = 4;
    const auto start = std::chrono::steady_clock::now();
    const long rc = exchange(buf, w, r);
    EXPECT_LT(rc, 0);
    EXPECT_NE(rc, -ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_LE(r, 2);
}

TEST_F(DwlSerial, ModulesRefuseSerialDevicesForNow) {
    dwldev_t dev = -1;
    // A camera is a USB device only; wheels and focusers are not served yet.
    EXPECT_EQ(DWLOpen(&dev, const_cast<char*>(pty->slavePath().c_str()), 0x103), -EINVAL);
    EXPECT_EQ(devices[dev], nullptr);
    EXPECT_EQ(DWLOpen(&dev, const_cast<char*>(pty->slavePath().c_str()), 0x203), -ENODEV);
    EXPECT_EQ(DWLOpen(&dev, const_cast<char*>(pty->slavePath().c_str()), 0x303), -ENODEV);
    EXPECT_EQ(DWLOpen(&dev, const_cast<char*>(pty->slavePath().c_str()), 0x101), -EINVAL);  // parallel
    EXPECT_EQ(DWLOpen(&dev, const_cast<char*>(pty->slavePath().c_str()), 0x403), -EINVAL);  // no such type
    EXPECT_EQ(DWLOpen(&dev, nullptr, 0x203), -EINVAL);
    EXPECT_EQ(DWLOpen(&dev, const_cast<char*>("/nonexistent/tty"), 0x203), -ENOENT);
    // The wheel and focuser commands answer -EINVAL.
    long value = 0;
    EXPECT_EQ(DWLGetFilterPos(0, &value), -EINVAL);
    EXPECT_EQ(DWLStepMotor(0, 10), -EINVAL);
    // A raw USB transfer needs a USB device.
    unsigned char buf[8] = {};
    long length = 8;
    EXPECT_EQ(DWLUsbBulkIO(0, 0x82, buf, &length), -EINVAL);
    EXPECT_EQ(length, 8);
}

TEST_F(DwlSerial, SerialListingGivesWhatOpens) {
    const std::string patterns[] = {pty->slavePath(), "/nonexistent/dty0*"};
    for (const auto& pattern : patterns) {
        dwl::setSerialPattern(pattern);
        char** names = nullptr;
        EXPECT_EQ(DWLList(0x203, &names), 0) << pattern;  // the wheel module refuses everything yet
        ASSERT_NE(names, nullptr);
        EXPECT_EQ(names[0], nullptr);
        EXPECT_EQ(DWLFreeList(names), 0);
    }
    dwl::setSerialPattern(dwl::SERIAL_PATTERN);
    EXPECT_NE(devices[0], nullptr);  // the fixture's own record is untouched
    EXPECT_EQ(devices[1], nullptr);
}

}  // namespace
}  // namespace dwltest
