// The Gemini mount class against the simulated Gemini controller on a pseudo-terminal and on
// loopback TCP: native frames, the start-up handshake, speeds, track modes, sleep, the status
// poll with its pier-side rule, and park.
#include "lx200gemini.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "mountfixture.h"
#include "mountsim/framer.h"
#include "zant/sexa.h"
#include "zant/tty.h"
#include "zanttest/child.h"

using namespace mounttest;
using Kind = zant::Event::Kind;
using mountsim::Fault;
using Commands = std::vector<std::string>;
using ZANT::Telescope;

namespace {

constexpr const char* GEM = "Losmandy Gemini";

// A Gemini command with the zero byte it travels with.
std::string z(const char* command) {
    // Appending the char keeps the zero byte in the string. A C-string literal would end before
    // it.
    return std::string(command) + '\0';
}

class GeminiProbe : public LX200Gemini {
public:
    using LX200Gemini::lastParkingState;
    using LX200Gemini::manualSlewingSpeedN;
    using LX200Gemini::mountSleeping;
    using LX200Telescope::currentRA;
};

class GeminiTest : public MountTest {
protected:
    // The simulator (its controller past start-up unless the model says otherwise) and the mount.
    GeminiProbe* startGemini(mountsim::MountModel model = ready()) {
        // The one-second exchange timeout is set before the mount is installed, so every exchange
        // during connect fails fast. Debug logging is turned on so that logged() can also see
        // debug-level lines.
        sim = mountsim::makeSimulator("lx200gemini", model);
        h = std::make_unique<zant::Harness>("zant_lx200gemini");
        auto owned = std::make_unique<GeminiProbe>();
        mount = owned.get();
        mount->setGeminiTimeoutForTests(1);
        lx200::installMountForTests(std::move(owned));
        h->getProperties();
        ZANT::Logger::getInstance().setDebug(true);
        return mount;
    }
    // A controller past start-up whose mount takes a while to reach any park position.
    static mountsim::MountModel awayFromPark() {
        mountsim::MountModel m = ready();
        m.dec = 10;
        m.slewSpeed = 0.01;
        return m;
    }
    // Clearing waitingForMode means the controller is already past start-up, so connecting skips
    // the start-up mode handshake.
    static mountsim::MountModel ready() {
        mountsim::MountModel m;
        m.gemini.waitingForMode = false;
        return m;
    }
    bool connectGemini() {
        h->newTexts(GEM, "DEVICE_PORT", {{"PORT", sim->servePty()}});
        h->newSwitches(GEM, "CONNECTION", {{"CONNECT", SWITCH_ON}});
        auto c = h->last(Kind::Set, "CONNECTION");
        // Connection counts as successful only if the latest CONNECTION update is OK. If there was
        // no update at all, it counts as a failure.
        return c && c->state == STATE_OK;
    }
    GeminiProbe* connected(mountsim::MountModel model = ready()) {
        startGemini(model);
        EXPECT_TRUE(connectGemini());
        // Drops the connect-time events, so later message and state checks only see what the test
        // itself causes.
        h->clear();
        return mount;
    }
    void poll() { h->advance(1000); }
    Commands pollCommands() {
        const auto before = mark();
        poll();
        return since(before);
    }
    // Sets the replies the simulator gives to the successive movement queries.
    void movements(std::vector<char> replies) {
        sim->updateModel([&](mountsim::MountModel& m) { m.gemini.movements = replies; });
    }
    // Matches any substring of any event message at any level, so partial log lines are enough.
    bool logged(const std::string& needle) {
        for (const auto& e : h->events())
            if (e.message.find(needle) != std::string::npos) return true;
        return false;
    }
    bool defined(const std::string& property) { return h->last(Kind::Define, property).has_value(); }
    void storeStartupMode(const char* on) {
        std::filesystem::create_directories(home.home() + "/.zant");
        std::ofstream f(home.home() + "/.zant/Losmandy_Gemini_config.xml");
        f << "<cfg><news d=\"Losmandy Gemini\" p=\"STARTUP_MODE\">";
        for (const char* e : {"COLD_START", "WARM_START", "WARM_RESTART"})
            f << "<e n=\"" << e << "\">" << (std::string(e) == on ? "On" : "Off") << "</e>";
        f << "</news></cfg>\n";
    }
    // The simulator records a frame with a bad checksum as a Noise entry starting with "checksum
    // error". If there is none, every native frame was accepted.
    bool noChecksumError() {
        return !sim->transcript().find(mountsim::Pattern::prefix("checksum error"),
                                       mountsim::Entry::Kind::Noise);
    }

    GeminiProbe* mount = nullptr;
};

}  // namespace

// The driver and the simulator's framer have to agree on each text. A native frame then goes out
// as the text, its checksum character and "#", for example ">120:800O#".
TEST(GeminiChecksumTest, NativeFramesCarryTheChecksumOfTheirText) {
    struct Case {
        const char* text;
        char checksum;
    } cases[] = {{"<120:", 'u'},    {"<140:", 's'},    {"<145:", 'v'},     {"<150:", 'r'},
                 {"<170:", 'p'},    {">120:800", 'O'}, {">120:2000", 'u'}, {">150:0.5", '['},
                 {">130:131", 'E'}, {">130:132", 'F'}, {">130:133", 'G'},  {">130:134", '@'}};
    for (const auto& c : cases) {
        EXPECT_EQ(LX200Gemini::calculateChecksum(c.text), c.checksum) << c.text;
        EXPECT_EQ(mountsim::GeminiFramer::checksum(c.text), c.checksum) << c.text;
    }
}

// ---- Start-up ----

TEST_F(GeminiTest, AControllerWaitingForTheStartupModeGetsTheChosenModeAndIsCheckedAgain) {
    // The controller starts out waiting for a mode, and acks lists its later replies to the ACK
    // probe. With no stored choice, the cold-start command bC# goes out. A stored WARM_RESTART
    // sends bR# instead. In both cases a second ACK follows to check the state.
    struct Case {
        const char* stored;  // "" : no stored choice
        std::vector<std::string> acks;
        Commands expected;
        const char* line;
    } cases[] = {
        {"",
         {"G#"},
         {"\x06", z("bC#"), "\x06", z(":h?#"), z(":Gv#")},
         "Startup complete with equatorial mount selected."},
        {"WARM_RESTART", {"S#", "G#"}, {"\x06", z("bR#"), "\x06", ":GR#"}, "Cold start in progress."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        {
            // Each case gets its own empty home, so a stored choice from one case cannot reach the
            // next.
            const zanttest::ScopedHome fresh;
            if (*c.stored) {
                std::filesystem::create_directories(fresh.home() + "/.zant");
                std::ofstream f(fresh.home() + "/.zant/Losmandy_Gemini_config.xml");
                f << "<cfg><news d=\"Losmandy Gemini\" p=\"STARTUP_MODE\"><e n=\"COLD_START\">Off</e>"
                     "<e n=\"WARM_START\">Off</e><e n=\"WARM_RESTART\">On</e></news></cfg>\n";
            }
            mountsim::MountModel model;
            model.gemini.acks = c.acks;
            startGemini(model);
            ASSERT_TRUE(connectGemini());
            const auto all = since(0);
            ASSERT_GE(all.size(), c.expected.size());
            EXPECT_EQ(Commands(all.begin(), all.begin() + static_cast<long>(c.expected.size())), c.expected);
            EXPECT_TRUE(logged(c.line));
            EXPECT_TRUE(noChecksumError());
            // TearDown has to run while the scoped home still exists. SetUp after the scope then
            // rebuilds the fixture for the next case.
            TearDown();
        }
        SetUp();
    }
}

TEST_F(GeminiTest, StartupAnswersOtherThanWaitingConnectWithoutQueries) {
    // None of these replies is the waiting one. Connect goes straight on, so the command after the
    // ACK is neither the park query nor the movement query.
    for (const char* ack : {"A#", "B#", "S#", "Z#"}) {
        SCOPED_TRACE(ack);
        mountsim::MountModel model = ready();
        model.gemini.acks = {ack};
        startGemini(model);
        ASSERT_TRUE(connectGemini());
        const auto all = since(0);
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all[0], "\x06");
        EXPECT_NE(all[1], z(":h?#"));
        EXPECT_NE(all[1], z(":Gv#"));
        TearDown();
        SetUp();
    }
}

TEST_F(GeminiTest, AControllerThatNeverStartsFailsTheConnectionBounded) {
    struct Case {
        const char* name;
        std::function<void(mountsim::Simulator&)> arrange;
        const char* line;
        std::chrono::milliseconds atLeast, below;
    } cases[] = {
        {"waiting for ever",
         [](mountsim::Simulator& t) {
             t.updateModel([](mountsim::MountModel& m) { m.gemini.ignoreMode = true; });
         },
         "still waits for the startup mode", std::chrono::milliseconds(0), std::chrono::milliseconds(2000)},
        {"silent", [](mountsim::Simulator& t) { t.injectFault("\x06", Fault::silence()); },
         "Error reading from device", std::chrono::milliseconds(2900), std::chrono::milliseconds(6000)},
        {"over-long", [](mountsim::Simulator& t) { t.injectFault("\x06", Fault::garbage("GGGGGGGGGG#")); },
         "Error reading from device", std::chrono::milliseconds(0), std::chrono::milliseconds(2000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mountsim::MountModel model;  // waits for the mode
        startGemini(model);
        // At the 3-second timeout, the silent controller needs at least one full timeout, so it
        // takes at least 2900 ms. The endless waiter and the over-long reply fail in under 2 s. In
        // every case the cold-start command is resent at most three times.
        mount->setGeminiTimeoutForTests(3);  // the product's time-out
        EXPECT_EQ(mount->getGeminiTimeout(), 3);
        c.arrange(*sim);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(connectGemini());
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, c.below);
        EXPECT_TRUE(logged(c.line));
        EXPECT_LE(countSince(0, z("bC#")), 3u);
        EXPECT_FALSE(mount->isConnected());
        TearDown();
        SetUp();
    }
}

// ---- Properties at connection ----

TEST_F(GeminiTest, ConnectReadsTheSpeedsDefinesWhatItReadAndQueriesTheState) {
    startGemini();
    // Silencing one speed read shows that connect goes on, and only that speed's property is left
    // undefined (MOVE_SLEWING_SPEED below).
    sim->injectFault("<145:v#", Fault::silence());
    ASSERT_TRUE(connectGemini());
    EXPECT_TRUE(inOrderSince(
        0, {":GR#", "<120:u#", "<140:s#", "<145:v#", "<150:r#", "<170:p#", z(":h?#"), z(":Gv#")}));
    EXPECT_TRUE(defined("PARK_SETTINGS"));
    struct Speed {
        const char* property;
        const char* element;
        double value;
    } speeds[] = {{"MANUAL_SLEWING_SPEED", "MANUAL_SLEWING_SPEED", 800},
                  {"GOTO_SLEWING_SPEED", "GOTO_SLEWING_SPEED", 800},
                  {"GUIDING_SLEWING_SPEED", "GUIDING_SPEED", 0.5},
                  {"CENTERING_SLEWING_SPEED", "CENTERING_SPEED", 10}};
    for (const auto& s : speeds) {
        auto d = h->last(Kind::Define, s.property);
        ASSERT_TRUE(d) << s.property;
        EXPECT_DOUBLE_EQ(d->element(s.element)->number, s.value) << s.property;
    }
    EXPECT_FALSE(defined("MOVE_SLEWING_SPEED"));
    for (const char* p : {"Use Pulse Cmd", "Sites", "Site Name"}) EXPECT_TRUE(defined(p)) << p;
    for (const char* p : {"Alignment", "Tracking Frequency", "FOCUS_MOTION", "STARTUP_MODE"})
        EXPECT_FALSE(defined(p)) << p;
    auto modes = h->last(Kind::Define, "TELESCOPE_TRACK_MODE");
    ASSERT_TRUE(modes);
    ASSERT_EQ(modes->elements.size(), 4u);
    // There are exactly four track modes, in this order. The custom mode carries the label King.
    const std::pair<const char*, const char*> names[] = {{"TRACK_SIDEREAL", "Sidereal"},
                                                         {"TRACK_CUSTOM", "King"},
                                                         {"TRACK_LUNAR", "Lunar"},
                                                         {"TRACK_SOLAR", "Solar"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(modes->elements[static_cast<std::size_t>(i)].name, names[i].first);
        EXPECT_EQ(modes->elements[static_cast<std::size_t>(i)].label, names[i].second);
    }
    // The first parking reading after connecting always counts: the switch shows unparked.
    EXPECT_EQ(mount->lastParkingState, LX200Gemini::PARK_STATE_NOT_PARKED);
    EXPECT_EQ(lastElement("TELESCOPE_PARK", "UNPARK")->value, "On");
    EXPECT_TRUE(noChecksumError());
}

// The switch is defined only when a stored choice exists. On disconnect, the park and speed
// properties are deleted, but this switch stays, because it only applies to later connections.
TEST_F(GeminiTest, TheStartupModeSwitchExistsOnlyWithAStoredChoiceAndOutlivesTheConnection) {
    startGemini();
    EXPECT_FALSE(defined("STARTUP_MODE"));
    TearDown();
    SetUp();
    storeStartupMode("WARM_START");
    startGemini();
    auto d = h->last(Kind::Define, "STARTUP_MODE");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->element("WARM_START")->value, "On");
    ASSERT_TRUE(connectGemini());
    h->newSwitches(GEM, "STARTUP_MODE", {{"COLD_START", SWITCH_ON}});
    EXPECT_EQ(lastState("STARTUP_MODE"), STATE_OK);
    EXPECT_TRUE(logged("Startup mode will take effect on future connections."));
    h->clear();
    h->newSwitches(GEM, "CONNECTION", {{"DISCONNECT", SWITCH_ON}});
    for (const char* p : {"PARK_SETTINGS", "MANUAL_SLEWING_SPEED", "GOTO_SLEWING_SPEED", "MOVE_SLEWING_SPEED",
                          "GUIDING_SLEWING_SPEED", "CENTERING_SLEWING_SPEED"})
        EXPECT_TRUE(h->last(Kind::Delete, p)) << p;
    EXPECT_FALSE(h->last(Kind::Delete, "STARTUP_MODE"));
}

// ---- Speeds and track modes ----

TEST_F(GeminiTest, SpeedsGoOutAsNativeSetsWithinTheirRanges) {
    connected();
    struct Case {
        const char* property;
        const char* element;
        double value;
        const char* frame;  // null: refused, nothing sent
    } cases[] = {{"MANUAL_SLEWING_SPEED", "MANUAL_SLEWING_SPEED", 800, ">120:800O#"},
                 {"MANUAL_SLEWING_SPEED", "MANUAL_SLEWING_SPEED", 2000, ">120:2000u#"},
                 {"GUIDING_SLEWING_SPEED", "GUIDING_SPEED", 0.5, ">150:0.5[#"},
                 {"MANUAL_SLEWING_SPEED", "MANUAL_SLEWING_SPEED", 10000, nullptr},
                 {"MANUAL_SLEWING_SPEED", "MANUAL_SLEWING_SPEED", 5, nullptr},
                 {"MANUAL_SLEWING_SPEED", "MANUAL_SLEWING_SPEED", std::nan(""), nullptr},
                 {"GUIDING_SLEWING_SPEED", "GUIDING_SPEED", 0.9, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + std::to_string(c.value));
        h->clear();
        const auto before = mark();
        h->newNumbers(GEM, c.property, {{c.element, c.value}});
        EXPECT_TRUE(sent(before, c.frame ? Commands{c.frame} : Commands{}));
        EXPECT_EQ(lastState(c.property), c.frame ? STATE_OK : STATE_ALERT);
        if (c.frame) {
            EXPECT_DOUBLE_EQ(lastElement(c.property, c.element)->number, c.value);
        }
    }
    EXPECT_TRUE(h->sawMessage("between 0.2 and 0.8"));
    // The simulator's property 120 holds 2000, the last value that was accepted.
    EXPECT_EQ(sim->model().gemini.properties.at(120), "2000");
    EXPECT_TRUE(noChecksumError());

    // King and solar tracking.
    auto before = mark();
    h->newSwitches(GEM, "TELESCOPE_TRACK_MODE", {{"TRACK_CUSTOM", SWITCH_ON}});
    h->newSwitches(GEM, "TELESCOPE_TRACK_MODE", {{"TRACK_SOLAR", SWITCH_ON}});
    // King and solar go out as the native track-mode frames ">130:132" and ">130:134" with their
    // checksums.
    EXPECT_TRUE(sent(before, {">130:132F#", ">130:134@#"}));

    // The far side gone: refused with the Part's message, the old value kept.
    h->clear();
    sim->stop();
    h->newNumbers(GEM, "MANUAL_SLEWING_SPEED", {{"MANUAL_SLEWING_SPEED", 900}});
    EXPECT_EQ(lastState("MANUAL_SLEWING_SPEED"), STATE_ALERT);
    EXPECT_TRUE(h->sawMessage("Error setting manual slewing speed"));
    // The failed set leaves the stored value at 2000, the last accepted value.
    EXPECT_DOUBLE_EQ(mount->manualSlewingSpeedN[0].value, 2000);
}

// ---- Sleep, poll and pier side ----

TEST_F(GeminiTest, TrackingOffSleepsTheMountAndStopsThePollUntilItWakes) {
    connected();
    auto before = mark();
    h->newSwitches(GEM, "TELESCOPE_TRACK_STATE", {{"TRACK_OFF", SWITCH_ON}});
    // Turning tracking off puts the mount to sleep with :hN#. While it sleeps, the poll sends
    // nothing at all.
    EXPECT_TRUE(sent(before, {z(":hN#")}));
    EXPECT_TRUE(logged("Mount is sleeping..."));
    EXPECT_TRUE(pollCommands().empty());

    before = mark();
    h->newSwitches(GEM, "TELESCOPE_TRACK_STATE", {{"TRACK_ON", SWITCH_ON}});
    EXPECT_TRUE(sent(before, {z(":hW#")}));
    EXPECT_TRUE(logged("Mount is awake..."));
    EXPECT_EQ(pollCommands(), (Commands{":GR#", ":GD#", z(":Gm#")}));
}

TEST_F(GeminiTest, ThePierSideFollowsTheReplyNearTheMeridianAndTheHourAngleBetween) {
    // A fixed clock makes the sidereal time repeatable, and so the hour angles built from it.
    ZANT::setClockForTests([] { return 1.7e9; });
    connected();
    const double longitude = mount->locationProperty.np[1].value;
    const double lst = get_local_sidereal_time(longitude);
    struct Case {
        double hourAngle;
        const char* reply;
        Telescope::TelescopePierSide side;
    } cases[] = {{2, "E", Telescope::SIDE_EAST},  {2, "W", Telescope::SIDE_WEST},
                 {8, "W", Telescope::SIDE_EAST},  {8, "E", Telescope::SIDE_WEST},
                 {6, "W", Telescope::SIDE_EAST},  {-6, "E", Telescope::SIDE_WEST},
                 {-8, "E", Telescope::SIDE_WEST}, {-8, "W", Telescope::SIDE_EAST}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hourAngle) + " " + c.reply);
        sim->updateModel([&](mountsim::MountModel& m) {
            // RA = LST − HA, with 48 added so that fmod never sees a negative value. For example,
            // LST 1 and HA 8 give 41 mod 24 = 17 h.
            m.ra = std::fmod(lst - c.hourAngle + 48.0, 24.0);
            m.gemini.pierSide = c.reply;
        });
        poll();
        const char* on = c.side == Telescope::SIDE_EAST ? "PIER_EAST" : "PIER_WEST";
        EXPECT_EQ(lastElement("TELESCOPE_PIER_SIDE", on)->value, "On");
    }
    ZANT::setClockForTests(nullptr);
}

TEST_F(GeminiTest, ASlewingPollEndsTheSlewOnlyOnACompleteMovement) {
    struct Case {
        std::vector<char> replies;
        Telescope::TelescopeStatus status;
        bool complete;
    } cases[] = {{{'T', 'T'}, Telescope::MOUNT_TRACKING, true}, {{'!', '!'}, Telescope::MOUNT_IDLE, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replies[0]);
        connected();
        mount->mountStatus = Telescope::MOUNT_SLEWING;
        movements(c.replies);
        EXPECT_EQ(pollCommands(), (Commands{z(":Gv#"), z(":Gv#"), ":GR#", ":GD#", z(":Gm#")}));
        EXPECT_EQ(mount->mountStatus, c.status);
        EXPECT_EQ(logged("Slew is complete. Tracking..."), c.complete);
        if (c.complete) {
            EXPECT_EQ(lastElement("TELESCOPE_SLEW_RATE", "SLEW_RATE_1")->value, "On");
        }
        TearDown();
        SetUp();
    }
}

TEST_F(GeminiTest, QueriesThatFailChangeNothingAndThePollFailsOnThePosition) {
    connected();
    for (auto status : {Telescope::MOUNT_SLEWING, Telescope::MOUNT_PARKING}) {
        SCOPED_TRACE(status);
        h->clear();
        mount->mountStatus = status;
        // The two silenced movement queries, the silenced park query and the silenced RA read make
        // every query in the poll fail.
        sim->injectFault(z(":Gv#"), Fault::silence(), 2);
        sim->injectFault(z(":h?#"), Fault::silence());
        sim->injectFault(":GR#", Fault::silence());
        poll();
        EXPECT_EQ(mount->mountStatus, status);
        EXPECT_FALSE(mount->isParked());
        EXPECT_TRUE(logged("Error reading RA/DEC."));
    }
}

// ---- Park ----

TEST_F(GeminiTest, ParkSendsTheChosenPositionAndThePollEndsItAsleep) {
    struct Case {
        const char* setting;
        const char* command;
    } cases[] = {{"HOME", ":hP#"}, {"STARTUP", ":hC#"}, {"ZENITH", ":hZ#"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        connected(awayFromPark());
        h->newSwitches(GEM, "PARK_SETTINGS", {{c.setting, SWITCH_ON}});
        const auto before = mark();
        h->newSwitches(GEM, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
        EXPECT_TRUE(sent(before, {z(c.command), z(":h?#")}));
        EXPECT_EQ(lastState("TELESCOPE_PARK"), STATE_BUSY);
        EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_PARKING);
        TearDown();
        SetUp();
    }

    // The controller reports the park running: whatever the movement, the park goes on.
    connected(awayFromPark());
    h->newSwitches(GEM, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    // While the park query reports a park in progress, the movement reply does not end it.
    for (char movement : {'S', 'T', 'N'}) {
        movements({movement});
        auto parking = mark();
        poll();
        EXPECT_EQ(since(parking).front(), z(":h?#")) << movement;
        EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_PARKING) << movement;
        EXPECT_EQ(lastState("TELESCOPE_PARK"), STATE_BUSY) << movement;
    }
    // It reports parked: the poll ends the park and puts the mount to sleep.
    sim->updateModel([](mountsim::MountModel& m) {
        m.stopAll();
        m.parked = true;
    });
    auto parking = mark();
    poll();
    // When the park query reports parked, the poll finishes the park and sends the sleep command.
    // After that, polls send nothing.
    EXPECT_TRUE(sent(parking, {z(":h?#"), z(":hN#")}));
    EXPECT_TRUE(mount->isParked());
    EXPECT_EQ(lastState("TELESCOPE_PARK"), STATE_OK);
    EXPECT_TRUE(mount->mountSleeping);
    EXPECT_TRUE(pollCommands().empty());

    auto before = mark();
    h->newSwitches(GEM, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    // Unpark wakes the mount first, then checks the park state and goes back to tracking.
    EXPECT_TRUE(sent(before, {z(":hW#"), z(":h?#")}));
    EXPECT_FALSE(mount->isParked());
    EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_TRACKING);

    // A controller that does not report parking: the park ends when the mount stops.
    h->newSwitches(GEM, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    // Replying "0" three times stands for a controller that does not report parking. The park then
    // ends when the movement reply changes from 'S' to 'T'.
    sim->injectFault(z(":h?#"), Fault::garbage("0"), 3);
    h->newSwitches(GEM, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    ASSERT_EQ(mount->mountStatus, Telescope::MOUNT_PARKING);
    movements({'S'});
    poll();
    EXPECT_FALSE(mount->isParked());
    movements({'T'});
    parking = mark();
    poll();
    EXPECT_TRUE(sent(parking, {z(":h?#"), z(":Gv#"), z(":hN#")}));
    EXPECT_TRUE(mount->isParked());

    // A wake that cannot be sent leaves the mount parked and asleep.
    sim->stop();
    EXPECT_FALSE(mount->UnPark());
    EXPECT_TRUE(mount->isParked());
    EXPECT_TRUE(mount->mountSleeping);
}

// ---- Links and simulation ----

TEST_F(GeminiTest, AParkOnTheSimulatedControllerEndsAndAnUnparkFollows) {
    // Away from the pole, so the park is a slew of about a second while ":h?#" says parking.
    mountsim::MountModel model = ready();
    model.dec = 40;
    model.slewSpeed = 50;
    connected(model);
    h->newSwitches(GEM, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    ASSERT_EQ(lastState("TELESCOPE_PARK"), STATE_BUSY);
    ASSERT_TRUE(pollUntil([&] { return lastState("TELESCOPE_PARK") != STATE_BUSY; }));
    EXPECT_EQ(lastState("TELESCOPE_PARK"), STATE_OK);
    EXPECT_EQ(lastElement("TELESCOPE_PARK", "PARK")->value, "On");
    EXPECT_TRUE(mount->isParked());
    EXPECT_TRUE(mount->mountSleeping);
    // A park that ends this way does not log a slew completion.
    EXPECT_FALSE(logged("Slew is complete"));

    h->newSwitches(GEM, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    EXPECT_EQ(lastState("TELESCOPE_PARK"), STATE_OK);
    EXPECT_EQ(lastElement("TELESCOPE_PARK", "UNPARK")->value, "On");
    EXPECT_FALSE(mount->isParked());
    poll();
    EXPECT_FALSE(mount->isParked());
    EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_TRACKING);
    // No event in the whole park and unpark cycle is at error level.
    for (const auto& e : h->events()) EXPECT_NE(e.level, ZANT::Logger::DBG_ERROR) << e.message;
}

TEST_F(GeminiTest, TcpAsksForTheGeminiFramingAndSerialDoesNot) {
    // The framing flag is global to the process. It is cleared before the test, and cleared again
    // at the end, so it cannot leak into other tests.
    tty_set_gemini_udp_format(0);
    startGemini();
    ASSERT_TRUE(connectGemini());
    EXPECT_EQ(tty_get_gemini_udp_format(), 0);
    const Commands serial = since(0);
    TearDown();
    SetUp();

    startGemini();
    const uint16_t port = sim->serveTcp();
    h->newSwitches(GEM, "CONNECTION_MODE", {{"CONNECTION_TCP", SWITCH_ON}});
    h->newTexts(GEM, "DEVICE_ADDRESS", {{"ADDRESS", "127.0.0.1"}, {"PORT", std::to_string(port)}});
    h->newSwitches(GEM, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    ASSERT_EQ(lastState("CONNECTION"), STATE_OK);
    // Connecting over TCP switches the framing flag on, and the serial connect left it off.
    EXPECT_EQ(tty_get_gemini_udp_format(), 1);
    // The same frames cross (the saved site is replayed after this second connect).
    const auto tcp = since(0);
    ASSERT_GE(tcp.size(), serial.size());
    EXPECT_EQ(Commands(tcp.begin(), tcp.begin() + static_cast<long>(serial.size())), serial);
    tty_set_gemini_udp_format(0);
}

TEST_F(GeminiTest, ASimulatedMountConnectsWithoutExchangesAndShowsTheSpeedsItHolds) {
    startGemini();
    h->newSwitches(GEM, "SIMULATION", {{"ENABLE", SWITCH_ON}});
    h->newSwitches(GEM, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    ASSERT_EQ(lastState("CONNECTION"), STATE_OK);
    // Nothing is read: the speeds show the values they hold.
    EXPECT_TRUE(defined("MANUAL_SLEWING_SPEED"));
    EXPECT_TRUE(defined("PARK_SETTINGS"));
    // Sleep and wake act on the simulated mount alone.
    EXPECT_TRUE(mount->SetTrackEnabled(false));
    EXPECT_TRUE(mount->mountSleeping);
    EXPECT_TRUE(mount->SetTrackEnabled(true));
    EXPECT_FALSE(mount->mountSleeping);
    for (const auto& e : h->events()) EXPECT_NE(e.level, ZANT::Logger::DBG_ERROR) << e.message;
    // A speed set in simulation is stored and shown, with nothing sent.
    double value[1] = {900};
    char element[] = "MANUAL_SLEWING_SPEED";
    char* names[1] = {element};
    EXPECT_TRUE(mount->ISNewNumber(GEM, "MANUAL_SLEWING_SPEED", value, names, 1));
    EXPECT_DOUBLE_EQ(mount->manualSlewingSpeedN[0].value, 900);
    EXPECT_EQ(since(0), Commands{});
    poll();
    // In simulation, a poll still publishes coordinates without any exchange.
    EXPECT_TRUE(h->last(Kind::Set, "EQUATORIAL_EOD_COORD"));
}

// ---- The program ----

TEST(GeminiProgramTest, TheProgramStartsTheControllerThroughTheClient) {
    zanttest::TempDir home;
    // The simulator child prints its pseudo-terminal path as its first line, and the client is
    // then pointed at that path.
    zanttest::ChildProcess sim(MOUNTSIM_PATH, {"mountsim", "--profile", "lx200gemini", "--pty"});
    std::string port;
    ASSERT_TRUE(sim.readLine(port, zanttest::Millis(10000)));
    const std::string program = LX200_PROGRAM_PATH;
    // The driver program is found in the same directory as LX200_PROGRAM_PATH.
    const std::string path = program.substr(0, program.rfind('/')) + "/zant_lx200gemini";
    const std::string dev = "\"Losmandy Gemini.";
    zanttest::ChildProcess client(
        ZANT_CLIENT_PATH,
        {"zant_client", "-t", "20", "set " + dev + "DEVICE_PORT\" PORT=" + port,
         "set " + dev + "CONNECTION\" CONNECT=On", "wait " + dev + "CONNECTION\" Ok", "list", "--", path},
        {"HOME=" + home.path(), "ZANTPREFIX=" + home.path()});
    const std::string name = client.readUntilContains("DRIVER_NAME", zanttest::Millis(30000));
    const std::string version = client.readUntilContains("DRIVER_VERSION", zanttest::Millis(5000));
    EXPECT_NE(name.find("Losmandy Gemini"), std::string::npos) << name << client.stderrText();
    EXPECT_NE(version.find("= 1.6"), std::string::npos) << version;
    EXPECT_EQ(client.wait(zanttest::Millis(30000)), 0) << client.stderrText();
    // Closing the simulator's input ends it, and a clean exit returns 0.
    sim.closeInput();
    EXPECT_EQ(sim.wait(zanttest::Millis(10000)), 0);
    EXPECT_NE(client.stderrText().find("initializing from Losmandy Gemini device..."), std::string::npos)
        << client.stderrText();
    const std::string transcript = sim.stderrText();
    // The start-up handshake: waiting, the cold-start mode with its zero byte, started.
    EXPECT_NE(transcript.find("<- bC#\\x00"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("-> G#"), std::string::npos) << transcript;
}
