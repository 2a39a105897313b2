// DefaultDevice: standard properties, define and delete, connect and disconnect with a real
// serial plug-in on a pseudo-terminal, and the refusals while connected.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testdevice.h"
#include "zant/harness.h"
#include "zanttest/pty.h"
#include "zanttest/tempdir.h"

namespace {

using zant::Event;
constexpr const char* DEV = "Test Device";

// The test device with a serial plug-in whose handshake the test scripts.
class SerialDevice : public zanttest::TestDevice {
public:
    // serial is built with this device before the body runs, so the handshake can be registered on
    // it and the connection handed to the device.
    SerialDevice() : serial(this) {
        // Records what the device looks like at handshake time, then returns the outcome the test
        // scripted.
        serial.registerHandshake([this] {
            connectedDuringHandshake = isConnected();
            fdDuringHandshake = serial.descriptor();
            ++handshakes;
            return handshakeResult;
        });
        registerConnection(&serial);
    }
    Connection::Serial serial;
    bool handshakeResult = true;
    // Starts true so a false reading proves the handshake ran and saw the device still
    // disconnected.
    bool connectedDuringHandshake = true;
    // Starts at -2, neither a real descriptor nor the -1 that means no port is open, so any change
    // shows the handshake ran.
    int fdDuringHandshake = -2;
    int handshakes = 0;
};

// Property names of the events, in the order they were sent.
std::vector<std::string> names(const std::vector<Event>& evs) {
    std::vector<std::string> out;
    for (auto& e : evs) out.push_back(e.property);
    return out;
}

TEST(Device, FirstRequestDefinesStandardPropertiesOnce) {
    // The name given here is reported as DRIVER_EXEC in DRIVER_INFO.
    zant::Harness h("zant_lx200gps");
    zanttest::TestDevice d;
    zanttest::current = &d;
    h.getProperties();
    // A request naming another device triggers no init and no definitions.
    h.getProperties("Another Device");  // not ours: nothing
    EXPECT_EQ(d.calls, (std::vector<std::string>{"initProperties"}));
    auto defs = h.find(Event::Kind::Define);
    EXPECT_EQ(names(defs), (std::vector<std::string>{"CONNECTION", "DRIVER_INFO", "DEBUG", "SIMULATION",
                                                     "CONFIG_PROCESS", "POLLING_PERIOD"}));
    // DRIVER_INFO is second in the order checked above.
    auto info = defs[1];
    EXPECT_EQ(info.element("DRIVER_EXEC")->value, "zant_lx200gps");
    EXPECT_EQ(info.element("DRIVER_VERSION")->value, "1.0");
    EXPECT_EQ(info.perm, IP_RO);
    h.clear();
    // A repeat request redefines all six standard properties but does not call initProperties
    // again.
    h.getProperties(DEV);  // a second client: everything again, no second init
    EXPECT_EQ(h.find(Event::Kind::Define).size(), 6u);
    EXPECT_EQ(d.calls.size(), 1u);
}

TEST(Device, DefineDeleteAndSetOfUndefinedVectors) {
    zant::Harness h;
    zanttest::TestDevice d;
    zanttest::current = &d;
    h.getProperties();
    // Setting a vector that was never defined sends nothing.
    IDSetNumber(&d.valueNP, "never defined");  // not defined yet: nothing, no crash
    h.clear();
    d.defineNumber(&d.valueNP);
    d.defineNumber(&d.valueNP);  // second define re-sends
    EXPECT_EQ(h.find(Event::Kind::Define, "SETTING").size(), 2u);
    // Deleting an unknown name returns false and sends no delete.
    EXPECT_FALSE(d.deleteProperty("NO_SUCH"));
    EXPECT_TRUE(h.find(Event::Kind::Delete).empty());
    EXPECT_TRUE(d.deleteProperty("SETTING"));
    EXPECT_EQ(h.find(Event::Kind::Delete, "SETTING").size(), 1u);
    h.clear();
    // After the delete, setting the vector sends nothing, so the cleared event list stays empty.
    IDSetNumber(&d.valueNP, nullptr);  // deleted: nothing goes out
    EXPECT_TRUE(h.events().empty());
    // After deletion new values for it are dropped by the dispatch.
    EXPECT_FALSE(h.newNumbers(DEV, "SETTING", {{"A", 3}}));
}

TEST(Device, ARequestForOnePropertyIsAnsweredWithItsDefinitionAfterWhatCameBefore) {
    zant::Harness h;
    zanttest::TestDevice d;
    zanttest::current = &d;
    h.getProperties();
    d.defineNumber(&d.valueNP);
    h.clear();
    ASSERT_TRUE(h.newNumbers(DEV, "SETTING", {{"A", 4}}));
    // A raw request for one property, which the harness reports as accepted.
    ASSERT_TRUE(h.send("<getp d=\"Test Device\" p=\"SETTING\"/>"));
    const auto evs = h.events();
    // The Set sent by the handler comes first and the definition answering the request second, so
    // replies keep their order.
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs[0].kind, Event::Kind::Set);
    EXPECT_EQ(evs[1].kind, Event::Kind::Define);
    EXPECT_EQ(evs[1].property, "SETTING");
    EXPECT_EQ(evs[1].state, STATE_OK);
    // The definition carries the value 4 set just before, as text.
    EXPECT_EQ(evs[1].element("A")->value, "4");
    // A property not defined: the device's whole set, as for a request without a name.
    h.clear();
    ASSERT_TRUE(h.send("<getp d=\"Test Device\" p=\"NO_SUCH\"/>"));
    // The six standard properties plus SETTING, which was defined earlier in this test.
    EXPECT_EQ(h.find(Event::Kind::Define).size(), 7u);
}

TEST(Device, RangeChangeIsSentOnlyForDefinedVectors) {
    zant::Harness h;
    zanttest::TestDevice d;
    zanttest::current = &d;
    h.getProperties();
    IUUpdateMinMax(&d.valueNP);  // not defined: nothing
    EXPECT_TRUE(h.find(Event::Kind::Define, "SETTING").empty());
    d.defineNumber(&d.valueNP);
    d.valueN[0].max = 20;
    // Sends a new definition carrying the changed max of 20.
    IUUpdateMinMax(&d.valueNP);
    auto defs = h.find(Event::Kind::Define, "SETTING");
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_EQ(defs[1].element("A")->max, 20);
}

TEST(Device, FailedHandshakeClosesPortAndAlerts) {
    zant::Harness h;
    zanttest::PtyPair pty;
    SerialDevice d;
    zanttest::current = &d;
    h.getProperties();
    h.newTexts(DEV, "DEVICE_PORT", {{"PORT", pty.slavePath()}});
    // Scripts the handshake to fail once the port has opened.
    d.handshakeResult = false;
    h.clear();
    h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    EXPECT_EQ(d.handshakes, 1);
    EXPECT_FALSE(d.connectedDuringHandshake);
    // The port was open (descriptor at least 0) while the device was not yet marked connected.
    EXPECT_GE(d.fdDuringHandshake, 0);
    // After the failure the port is closed again.
    EXPECT_EQ(d.serial.descriptor(), -1);
    EXPECT_FALSE(d.isConnected());
    auto conn = h.last(Event::Kind::Set, "CONNECTION");
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->state, STATE_ALERT);
    EXPECT_FALSE(conn->message.empty());
    // A failed connect never calls updateProperties.
    EXPECT_EQ(d.calls, (std::vector<std::string>{"initProperties"}));  // no updateProperties
}

TEST(Device, ConnectRunsUpdateThenDisconnectCloses) {
    zant::Harness h;
    zanttest::PtyPair pty;
    SerialDevice d;
    zanttest::current = &d;
    h.getProperties();
    h.newTexts(DEV, "DEVICE_PORT", {{"PORT", pty.slavePath()}});
    // The baud rate is picked by a switch named after its value.
    h.newSwitches(DEV, "DEVICE_BAUD_RATE", {{"115200", SWITCH_ON}});
    h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    EXPECT_TRUE(d.isConnected());
    // Even on success the device is marked connected only after the handshake returns.
    EXPECT_FALSE(d.connectedDuringHandshake);
    EXPECT_GE(d.serial.descriptor(), 0);
    EXPECT_EQ(d.serial.baudRate(), 115200);
    EXPECT_EQ(h.last(Event::Kind::Set, "CONNECTION")->state, STATE_OK);
    EXPECT_EQ(d.calls.back(), "updateProperties:1");
    // updateProperties:1 defines SETTING once connected.
    EXPECT_TRUE(h.last(Event::Kind::Define, "SETTING"));

    // Settings that only change while disconnected are refused with a message.
    h.clear();
    // The request is still accepted, but the port stays the one opened at connect.
    EXPECT_TRUE(h.newTexts(DEV, "DEVICE_PORT", {{"PORT", "/dev/null"}}));
    EXPECT_STREQ(d.serial.port(), pty.slavePath().c_str());
    // Simulation cannot change while connected, so it stays off.
    h.newSwitches(DEV, "SIMULATION", {{"ENABLE", SWITCH_ON}});
    EXPECT_FALSE(d.isSimulation());
    EXPECT_TRUE(h.sawMessage("Disconnect before changing DEVICE_PORT"));
    EXPECT_TRUE(h.sawMessage("Disconnect before changing the simulation mode"));

    h.newSwitches(DEV, "CONNECTION", {{"DISCONNECT", SWITCH_ON}});
    EXPECT_FALSE(d.isConnected());
    EXPECT_EQ(d.serial.descriptor(), -1);
    // Disconnecting closes the port and calls updateProperties:0, which deletes SETTING.
    EXPECT_EQ(d.calls.back(), "updateProperties:0");
    EXPECT_TRUE(h.last(Event::Kind::Delete, "SETTING"));
}

TEST(Device, SimulationOpensNothingButRunsHandshake) {
    zant::Harness h;
    SerialDevice d;
    zanttest::current = &d;
    h.getProperties();
    // The port does not exist, so success shows simulation never opens it.
    h.newTexts(DEV, "DEVICE_PORT", {{"PORT", "/nonexistent/port"}});
    h.newSwitches(DEV, "SIMULATION", {{"ENABLE", SWITCH_ON}});
    h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    EXPECT_TRUE(d.isConnected());
    EXPECT_EQ(d.handshakes, 1);
    // The handshake runs in simulation too, with no open port (-1).
    EXPECT_EQ(d.fdDuringHandshake, -1);
    EXPECT_EQ(d.serial.descriptor(), -1);
}

TEST(Device, PortThatWillNotOpenAlertsWithPathAndReason) {
    zant::Harness h;
    SerialDevice d;
    zanttest::current = &d;
    h.getProperties();
    h.newTexts(DEV, "DEVICE_PORT", {{"PORT", "/nonexistent/ttyX"}});
    h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    // An open failure stops before the handshake.
    EXPECT_EQ(d.handshakes, 0);
    EXPECT_EQ(h.last(Event::Kind::Set, "CONNECTION")->state, STATE_ALERT);
    // The message names the path and the system's reason for the failure.
    EXPECT_TRUE(h.sawMessage("Failed to open port /nonexistent/ttyX: No such file or directory"));
}

TEST(Device, SerialPassesEveryByteUnchanged) {
    zant::Harness h;
    zanttest::PtyPair pty;
    SerialDevice d;
    zanttest::current = &d;
    h.getProperties();
    h.newTexts(DEV, "DEVICE_PORT", {{"PORT", pty.slavePath()}});
    h.newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    ASSERT_TRUE(d.isConnected());
    // Seven bytes including NUL, the interrupt character, carriage return, the flow-control stop
    // and start bytes, 0xFF and newline; the length is explicit because the string starts with
    // NUL.
    const std::string bytes("\x00\x03\x0D\x11\x13\xFF\n", 7);
    ASSERT_TRUE(zanttest::writeAll(d.serial.descriptor(), bytes));
    // What the device writes must reach the master end unchanged within two seconds.
    EXPECT_EQ(pty.readMaster(bytes.size(), zanttest::Millis(2000)), bytes);
    ASSERT_TRUE(pty.writeMaster(bytes));
    // The reverse direction, master to device, must be unchanged too.
    EXPECT_EQ(zanttest::readExactly(d.serial.descriptor(), bytes.size(), zanttest::Millis(2000)), bytes);
}

TEST(Device, DebugChangeTriggersEveryTime) {
    struct D : zanttest::TestDevice {
        // Records each call so repeats can be counted.
        void debugTriggered(bool on) override { seen.push_back(on); }
        std::vector<bool> seen;
    } d;
    zant::Harness h;
    zanttest::current = &d;
    h.getProperties();
    h.newSwitches(DEV, "DEBUG", {{"ENABLE", SWITCH_ON}});
    h.newSwitches(DEV, "DEBUG", {{"ENABLE", SWITCH_ON}});
    h.newSwitches(DEV, "DEBUG", {{"DISABLE", SWITCH_ON}});
    // The hook runs on every DEBUG request, even a second ENABLE that changes nothing.
    EXPECT_EQ(d.seen, (std::vector<bool>{true, true, false}));
}

TEST(Device, NameIsFixedAtFirstCallNotInConstructor) {
    struct Base : zanttest::TestDevice {
        // Virtual calls in a constructor reach Base's version, not Derived's, so the name cannot
        // be fixed here.
        Base() { nameSeenInConstructor = getDefaultName(); }
        std::string nameSeenInConstructor;
    };
    struct Derived : Base {
        const char* getDefaultName() override { return "Derived Name"; }
    } d;
    zant::Harness h;
    zanttest::current = &d;
    h.getProperties();
    // The name is taken at the first getProperties, when the override in Derived is reached.
    EXPECT_STREQ(d.getDeviceName(), "Derived Name");
    EXPECT_EQ(h.last(Event::Kind::Define, "CONNECTION")->device, "Derived Name");
}

}  // namespace
