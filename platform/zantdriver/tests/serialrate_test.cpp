// The serial plug-in's rate: the chosen rate opens the port, a device can rewrite a request
// before passing it on, and a change while connected reaches the open port at once.
#include <termios.h>

#include <gtest/gtest.h>

#include <cstring>

#include "testdevice.h"
#include "zant/harness.h"
#include "zanttest/pty.h"
#include "zanttest/tempdir.h"

namespace {

using zant::Event;
constexpr const char* DEV = "Test Device";

// A device that, like the correlator, refuses the three slowest rates by asking for 57600.
class RateDevice : public zanttest::TestDevice {
public:
    // Configures 8 data bits, 1 stop bit and a default rate of 57600. The handshake returns
    // handshakeResult, so a test can make a connect fail. The connection is registered only after
    // it is configured.
    RateDevice() : serial(this) {
        serial.setWordSize(8);
        serial.setStopBits(1);
        serial.setDefaultBaudRate(Connection::Serial::B_57600);
        serial.registerHandshake([this] { return handshakeResult; });
        registerConnection(&serial);
    }
    // If a request turns on any of the first three rate switches, the whole request is replaced by
    // a single "57600" ON; otherwise it is forwarded unchanged. s - rates.sp is the element's
    // index, and a name that matches no switch gives null and is skipped.
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override {
        ISwitchVectorProperty& rates = serial.baudRateVector();
        if (std::strcmp(name, rates.name) == 0) {
            for (int i = 0; i < n; ++i) {
                ISwitch* s = IUFindSwitch(&rates, names[i]);
                if (states[i] == SWITCH_ON && s && s - rates.sp < 3) {
                    // Writable local arrays, because the forwarded call takes non-const char
                    // pointers.
                    char fast[] = "57600";
                    char* fastNames[] = {fast};
                    ISState on[] = {SWITCH_ON};
                    return TestDevice::ISNewSwitch(dev, name, on, fastNames, 1);
                }
            }
        }
        return TestDevice::ISNewSwitch(dev, name, states, names, n);
    }
    Connection::Serial serial;
    bool handshakeResult = true;
};

// Reads the output speed set on the open descriptor. If tcgetattr fails, only a test failure is
// recorded, and the speed comes from the zero-initialised struct.
speed_t portSpeed(int fd) {
    termios tio{};
    EXPECT_EQ(::tcgetattr(fd, &tio), 0);
    return ::cfgetospeed(&tio);
}

TEST(SerialRate, OpensAtTheChosenRateAndFollowsChanges) {
    zanttest::ScopedHome home;
    zant::Harness h;
    zanttest::PtyPair pty;
    RateDevice d;
    zanttest::current = &d;
    h.getProperties();
    h.newTexts(DEV, "DEVICE_PORT", {{"PORT", pty.slavePath()}});
    // With a failing handshake, the connect must leave the device disconnected and the port
    // closed, with a descriptor of -1.
    d.handshakeResult = false;
    h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    EXPECT_FALSE(d.isConnected());
    EXPECT_EQ(d.serial.descriptor(), -1);

    d.handshakeResult = true;
    h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    ASSERT_TRUE(d.isConnected());
    // The port opens at the default of 57600, which the device also reports.
    EXPECT_EQ(portSpeed(d.serial.descriptor()), B57600);
    EXPECT_EQ(d.serial.baudRate(), 57600);

    // A rate chosen while connected is applied to the already open descriptor at once and reported
    // as OK.
    h.newSwitches(DEV, "DEVICE_BAUD_RATE", {{"230400", SWITCH_ON}});
    EXPECT_EQ(portSpeed(d.serial.descriptor()), B230400);
    EXPECT_EQ(d.serial.baudRate(), 230400);
    EXPECT_EQ(h.last(Event::Kind::Set, "DEVICE_BAUD_RATE")->state, STATE_OK);

    h.newSwitches(DEV, "DEVICE_BAUD_RATE", {{"19200", SWITCH_ON}});  // rewritten to 57600
    EXPECT_EQ(portSpeed(d.serial.descriptor()), B57600);
    // The client sees 57600 on, not the 19200 it asked for.
    EXPECT_EQ(h.last(Event::Kind::Set, "DEVICE_BAUD_RATE")->element("57600")->value, "On");
}

}  // namespace
