// The EQ500X mount: mechanical points and their texts, and the class against the simulated
// controller on a pseudo-terminal, both on the harness's virtual clock: connection check, goto
// and the centring loop, sync, location, pier side, motion and the driver's own simulation.
#include "eq500x.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "mountfixture.h"
#include "zant/sexa.h"
#include "zanttest/child.h"

using namespace mounttest;
using Kind = zant::Event::Kind;
using mountsim::Fault;
using Commands = std::vector<std::string>;
using Point = EQ500X::MechanicalPoint;
using ZANT::Telescope;

namespace {

// ---- Mechanical points ----

Point decPoint(int64_t arcsec, Point::PointingState state = Point::POINTING_NORMAL) {
    // Only declination and pointing state are set; RA keeps the default constructor's value, so
    // comparisons between two such points turn on DEC and state alone.
    Point p;
    p.DECmArcsec = arcsec;
    p.pointingState = state;
    return p;
}

// Counterpart of decPoint for the RA axis: DEC and pointing state keep their defaults, so two
// raPoints differ only in RA.
Point raPoint(int64_t seconds) {
    Point p;
    p.RAmSeconds = seconds;
    return p;
}

}  // namespace

// 23.9999999 h is 86399.99964 s, which rounds to 86400, a full day. Its text therefore wraps to
// 00:00:00, and its RA distance to the zero point is 0.
TEST(MechanicalPointTest, ConstructionAndTheRaTextWrapAtOneDay) {
    const Point p(23.9999999, 0.0);
    EXPECT_EQ(p.RAmSeconds, 86400);
    char buf[16];
    EXPECT_STREQ(p.toStringRA(buf, sizeof buf), "00:00:00");
    EXPECT_EQ(p.RA_degrees_to(Point(0, 0)), 0);
    // An 8-byte buffer holds the eight characters of "00:00:00" but not the terminator, so the
    // call reports failure with nullptr.
    EXPECT_EQ(p.toStringRA(buf, 8), nullptr);  // no room for the terminator
}

// The controller's form writes degrees above 99 as one character past '9' followed by the units
// digit: 100° (360000") gives ":0", and 123°45' (445500") gives "<3".
TEST(MechanicalPointTest, DeclinationTextsInBothFormsAndBack) {
    struct Case {
        int64_t arcsec;
        const char* numeric;
        const char* controller;
        Point::PointingState parsed;
    } cases[] = {{360000, "+100:00:00", "+:0:00:00", Point::POINTING_NORMAL},
                 {-1800, "-00:30:00", "-00:30:00", Point::POINTING_BEYOND_POLE},
                 {445500, "+123:45:00", "+<3:45:00", Point::POINTING_NORMAL},
                 {0, "+00:00:00", "+00:00:00", Point::POINTING_NORMAL}};
    // Each case prints both forms, then parses the controller form back. A negative text comes
    // back as beyond-pole even though it was printed from a normal point.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arcsec);
        const Point p = decPoint(c.arcsec);
        char buf[16];
        EXPECT_STREQ(p.toStringDEC(buf, sizeof buf), c.numeric);
        EXPECT_STREQ(p.toStringDEC_Sim(buf, sizeof buf), c.controller);
        Point back;
        // parseStringDEC returns false on success and true on failure, so a successful parse is
        // expected false.
        EXPECT_FALSE(back.parseStringDEC(c.controller, 16));
        EXPECT_EQ(back.DECmArcsec, c.arcsec);
        EXPECT_EQ(back.pointingState, c.parsed);
    }
}

// "-B0" parses to -648000" (180°) but keeps normal pointing. Setting the same angle through
// DECm(-180.0) switches the point to beyond-pole.
TEST(MechanicalPointTest, ParsingKeepsThePointOnEveryFailureAndMovesTheMinus180Boundary) {
    Point p;
    EXPECT_FALSE(p.parseStringDEC("-B0:00:00", 16));
    EXPECT_EQ(p.DECmArcsec, -648000);
    EXPECT_EQ(p.pointingState, Point::POINTING_NORMAL);
    Point q;
    q.DECm(-180.0);
    EXPECT_EQ(q.DECmArcsec, -648000);
    EXPECT_EQ(q.pointingState, Point::POINTING_BEYOND_POLE);

    // RA is given a value too, so each failure below can be checked to leave both axes untouched.
    Point r = decPoint(1234);
    r.RAmSeconds = 77;
    // Separators other than ':' are accepted, so this text parses to 0".
    EXPECT_FALSE(r.parseStringDEC("+00*00'00", 16));
    EXPECT_EQ(r.DECmArcsec, 0);
    // DEC is put back so each failure case starts from the same point.
    r.DECmArcsec = 1234;
    // Each entry is one way a parse must fail: an out-of-range degree character, a size too small
    // for the nine-character DEC text, a size too small for the eight-character RA text, and
    // non-digits.
    struct Failure {
        const char* text;
        std::size_t size;
        bool ra;
    } failures[] = {
        {"+J0:00:00", 16, false}, {"+00:00:00", 8, false}, {"00:00:00", 7, true}, {"ab:cd:ef", 16, true}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.text);
        Point before = r;
        EXPECT_TRUE(f.ra ? r.parseStringRA(f.text, f.size) : r.parseStringDEC(f.text, f.size));
        EXPECT_EQ(r.DECmArcsec, before.DECmArcsec);
        EXPECT_EQ(r.RAmSeconds, before.RAmSeconds);
    }
    // Hours wrap at 24: "25:00:10" becomes 1 h 10 s, that is 3600 + 10 = 3610 s.
    EXPECT_FALSE(r.parseStringRA("25:00:10", 16));
    EXPECT_EQ(r.RAmSeconds, 3610);
}

// RA_degrees_to gives the signed short way round. 23 h to 1 h is +2 h, or +30°, and the reverse is
// -30°. Exactly 12 h apart gives +180° one way and -180° the other.
TEST(MechanicalPointTest, DistancesSkyValuesAndEquality) {
    const Point at23 = raPoint(23 * 3600), at1 = raPoint(3600), at0 = raPoint(0), at12 = raPoint(12 * 3600);
    EXPECT_DOUBLE_EQ(at23.RA_degrees_to(at1), 30);
    EXPECT_DOUBLE_EQ(at1.RA_degrees_to(at23), -30);
    EXPECT_DOUBLE_EQ(at0.RA_degrees_to(at12), 180);
    EXPECT_DOUBLE_EQ(at12.RA_degrees_to(at0), -180);
    // Mechanical DEC 0 is the pole (+90° sky), and 180° mechanical (648000") is -90°. 700000" is
    // 194.444°, 14.444° past 180°, and maps to 90 - 14.444 = 75.5556.
    EXPECT_DOUBLE_EQ(decPoint(0).DECsky(), 90);
    EXPECT_DOUBLE_EQ(decPoint(648000).DECsky(), -90);
    EXPECT_NEAR(decPoint(700000).DECsky(), 75.5556, 1e-4);
    EXPECT_NEAR(decPoint(-1800, Point::POINTING_BEYOND_POLE).DECsky(), 89.5, 1e-9);

    // Equality includes the pointing state, so the same DEC in the two states compares unequal.
    EXPECT_NE(decPoint(100), decPoint(100, Point::POINTING_BEYOND_POLE));
    EXPECT_NE(raPoint(100), raPoint(101));
    EXPECT_EQ(raPoint(100), raPoint(100));
    // A point at 0 h less one at 0.2 h comes out as 3 degrees, 0.2 h being 3°.
    EXPECT_DOUBLE_EQ(raPoint(0) - Point(0.2, 0.0), 3.0);

    // Sky and mechanical values each way, in both pointing states.
    Point beyond;
    // Beyond the pole the setters store mechanical values: sky RA 3 h becomes 15 h, 12 h opposite,
    // and sky DEC 30° becomes -60°. Each setter returns the sky value it was given.
    beyond.setPointingState(Point::POINTING_BEYOND_POLE);
    EXPECT_DOUBLE_EQ(beyond.RAsky(3.0), 3.0);
    EXPECT_EQ(beyond.RAmSeconds, 15 * 3600);
    EXPECT_DOUBLE_EQ(beyond.DECsky(30.0), 30.0);
    EXPECT_EQ(beyond.DECmArcsec, -60 * 3600);
    EXPECT_FALSE(beyond.atParkingPosition());
    EXPECT_TRUE(Point(0, 0).atParkingPosition());
}

// ---- The mount against the simulated controller ----

namespace {

// The mount with an exact sidereal time and its members in reach.
class EqProbe : public EQ500X {
public:
    // A fixed sidereal time keeps sky-to-mechanical RA conversions exact; tests change it to move
    // the parking sync.
    double lst = 9.0;
    double getLST() override { return lst; }
    using EQ500X::adjustment;
    using EQ500X::centringCountdown;
    using EQ500X::currentMechPosition;
    using EQ500X::lastAdjustment;
    using EQ500X::movingEast;
    using EQ500X::movingNorth;
    using EQ500X::movingSouth;
    using EQ500X::movingWest;
    using EQ500X::simEQ500X;
    using EQ500X::targetMechPosition;
    using LX200Telescope::currentDE;
    using LX200Telescope::currentRA;
};

class EqTest : public MountTest {
protected:
    // Builds a fresh simulator and harness and ties the simulator's clock to the harness's virtual
    // time. It then installs the probe as the program's mount before the properties are requested.
    EqProbe* startEq(mountsim::Eq500xState axes = {}) {
        mountsim::MountModel model;
        model.eq500x = axes;
        sim = mountsim::makeSimulator("eq500x", model);
        h = std::make_unique<zant::Harness>("zant_eq500x");
        zant::Harness* harness = h.get();
        // With the simulator reading harness time, only harness advances move the simulated axes,
        // so poll() alone drives motion.
        sim->setTimeSource(
            [harness] { return mountsim::Clock::time_point(std::chrono::milliseconds(harness->nowMs())); });
        auto owned = std::make_unique<EqProbe>();
        mount = owned.get();
        // One-second reply timeout keeps the silent-controller cases short; the five-second test
        // raises it.
        mount->setReplyTimeoutForTests(1);
        mount->setMonotonicClockForTests([harness] { return harness->nowMs() + 1; });
        // Ownership passes to the lx200 layer; `mount` stays a non-owning pointer that is valid
        // while the probe is installed.
        lx200::installMountForTests(std::move(owned));
        h->getProperties();
        // Debug logging makes the driver's command logs, such as "CMD <...>", reach the events
        // that logged() searches.
        ZANT::Logger::getInstance().setDebug(true);
        return mount;
    }
    EqProbe* connectedAt(const char* ra, const char* dec) {
        mountsim::Eq500xState axes;
        axes.raSeconds = seconds(ra);
        axes.decArcsec = arcsec(dec);
        startEq(axes);
        EXPECT_TRUE(connectPty());
        // Connection events are dropped so later logged() and sawMessage() checks see only what
        // follows.
        h->clear();
        return mount;
    }
    // For example, "05:47:50" gives 5*3600 + 47*60 + 50 = 20870.
    static double seconds(const char* hms) {
        int h = 0, m = 0, s = 0;
        std::sscanf(hms, "%d:%d:%d", &h, &m, &s);
        return h * 3600.0 + m * 60 + s;
    }
    // The sign is read from the first character, because "-00:30:00" scanned as a number would
    // lose it when the degrees are zero; that text gives -1800.
    static double arcsec(const char* dms) {
        int d = 0, m = 0, s = 0;
        std::sscanf(dms + 1, "%d:%d:%d", &d, &m, &s);
        const double v = d * 3600.0 + m * 60 + s;
        return dms[0] == '-' ? -v : v;
    }
    // One poll at the period the mount asks for now.
    void poll() { h->advance(static_cast<int64_t>(mount->pollingPeriod)); }
    // The commands one poll sent, all of them arrived: a marker exchange before the poll makes
    // sure earlier commands without a reply are not counted in it, one after makes sure all of
    // the poll's have arrived.
    Commands pollSent() {
        // The value read by these marker exchanges is not used.
        double v = 0;
        (void)getCommandSexa(mount->portFd, &v, ":GR#");
        const auto from = mark();
        poll();
        (void)getCommandSexa(mount->portFd, &v, ":GR#");
        auto got = since(from);
        // Drops the closing marker; the :GR# the poll itself sends stays in the result.
        if (!got.empty() && got.back() == ":GR#") got.pop_back();
        return got;
    }
    // Polls until the centring ends (or `limit` polls); the number of polls.
    int centre(int limit = 400) {
        // Stops as soon as the mount leaves MOUNT_SLEWING, whether by tracking or by failure.
        int n = 0;
        while (mount->mountStatus == Telescope::MOUNT_SLEWING && n < limit) {
            poll();
            ++n;
        }
        return n;
    }
    // SLEW is selected first so the coordinates start a goto rather than a sync.
    void gotoSky(double ra, double dec) {
        h->newSwitches(DEV, "ON_COORD_SET", {{"SLEW", SWITCH_ON}});
        h->newNumbers(DEV, "EQUATORIAL_EOD_COORD", {{"RA", ra}, {"DEC", dec}});
    }
    bool logged(const std::string& needle) {
        for (const auto& e : h->events())
            if (e.message.find(needle) != std::string::npos) return true;
        return false;
    }
    // The commands since `mark` up to the next `count` of them.
    Commands firstSince(std::size_t from, std::size_t count) {
        // Shorter lists are returned whole.
        auto all = since(from);
        if (all.size() > count) all.resize(count);
        return all;
    }
    // Edits the simulator's live EQ500X axes in place, for example to move them or to make the
    // controller refuse commands.
    void axes(const std::function<void(mountsim::Eq500xState&)>& f) {
        sim->updateModel([&](mountsim::MountModel& m) { f(m.eq500x); });
    }

    EqProbe* mount = nullptr;
};

// 44°39'30" is 44.6583°. Its mechanical DEC is 90 - 44.6583 = 45.3417°, which the goto sends as
// +45:20:30.
constexpr double TARGET_DEC = 44 + 39.0 / 60 + 30.0 / 3600;  // 44°39'30"

}  // namespace

// Only the program name chooses the mount. The first block checks that the name yields an EQ500X
// and removes it again, so startEq's mount is the only one installed.
TEST_F(EqTest, TheProgramNameMakesTheMountWhichConnectsByReadingThePosition) {
    {
        zant::Harness harness("zant_eq500x");
        harness.getProperties();
        auto* m = lx200::activeMountForTests();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(typeid(*m), typeid(EQ500X));
        EXPECT_EQ(harness.logLines(), std::vector<std::string>{"initializing for EQ500X mount..."});
        auto info = harness.last(Kind::Define, "DRIVER_INFO");
        ASSERT_TRUE(info);
        EXPECT_EQ(info->element("DRIVER_VERSION")->value, "1.1");
        EXPECT_EQ(info->device, DEV);
        lx200::installMountForTests(nullptr);
    }

    startEq();
    ASSERT_TRUE(connectPty());
    // Connecting reads DEC then RA and sends nothing else.
    EXPECT_EQ(since(0), (Commands{":GD#", ":GR#"}));
    for (const char* p :
         {"TIME_UTC", "Alignment", "Tracking Frequency", "Use Pulse Cmd", "Sites", "FOCUS_MOTION"})
        EXPECT_FALSE(h->last(Kind::Define, p)) << p;
    EXPECT_TRUE(h->last(Kind::Define, "TELESCOPE_ABORT_MOTION"));
    // Four slew-rate elements, one per controller rate.
    EXPECT_EQ(h->last(Kind::Define, "TELESCOPE_SLEW_RATE")->elements.size(), 4u);
}

TEST_F(EqTest, APortWithNothingAnsweringFailsTheConnectionAfterTwoAttempts) {
    startEq();
    // Both connection attempts meet silence, so exactly two :GD# go out before the connection
    // fails.
    sim->injectFault(":GD#", Fault::silence(), 2);
    EXPECT_FALSE(connectPty());
    EXPECT_EQ(countSince(0, ":GD#"), 2u);
    EXPECT_TRUE(logged("Failure. Telescope is not responding to GR/GD!"));
}

TEST_F(EqTest, AGotoCentresThroughTheRatesAndEndsTracking) {
    // The start is 12m10s of RA (about 3°) and 20'30" of DEC from the target.
    connectedAt("05:47:50", "+45:00:00");
    const auto before = mark();
    gotoSky(6.0, TARGET_DEC);
    EXPECT_EQ(since(before), (Commands{":Sr06:00:00#", ":Sd+45:20:30#"}));
    EXPECT_TRUE(logged("quadrant normal"));
    EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_SLEWING);

    // The first poll reads both axes and then, in one write, sets the fast rate and starts east
    // and north. The poll period becomes 500 ms.
    EXPECT_EQ(pollSent(), (Commands{":GD#", ":GR#", ":RM#", ":Me#", ":Mn#"}));
    EXPECT_TRUE(logged("CMD <:RM#:Me#:Mn#>"));
    EXPECT_EQ(mount->pollingPeriod, 500u);

    // The slower rows must each appear. The guide row polls every 100 ms, and entering the
    // centring row resets the countdown.
    bool sawCentringRate = false, sawGuideRate = false;
    for (int i = 0; i < 400 && mount->mountStatus == Telescope::MOUNT_SLEWING; ++i) {
        const auto sent = pollSent();
        if (std::find(sent.begin(), sent.end(), ":RC#") != sent.end()) {
            sawCentringRate = true;
            EXPECT_EQ(mount->centringCountdown, 143);  // back at 144, less this poll
        }
        if (std::find(sent.begin(), sent.end(), ":RG#") != sent.end()) {
            sawGuideRate = true;
            EXPECT_EQ(mount->pollingPeriod, 100u);
        }
    }
    EXPECT_TRUE(sawCentringRate);
    EXPECT_TRUE(sawGuideRate) << sim->transcript().dump();
    // DEC stops when within 10'; RA goes on at each slower rate as its distance shrinks.
    EXPECT_TRUE(sim->transcript().hasSubsequence({":RM#", ":Qn#", ":RC#", ":RG#", ":Qe#", ":Q#"})) << [&] {
        std::string all;
        for (const auto& c : since(0))
            if (c != ":GD#" && c != ":GR#") all += c + " ";
        return all;
    }();
    EXPECT_TRUE(logged("Slew is complete. Tracking..."));
    EXPECT_FALSE(logged("Failed centering"));
    EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_TRACKING);
    EXPECT_EQ(mount->pollingPeriod, 1000u);
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_OK);
    EXPECT_TRUE(h->sawMessage("Mount is tracking"));
    // Centring ends only when the mechanical position equals the target exactly.
    EXPECT_EQ(mount->currentMechPosition, mount->targetMechPosition);
    // The user's rate is back ("3", the default element, goes out as ":RS#").
    EXPECT_EQ(lastElement("TELESCOPE_SLEW_RATE", "SLEW_RATE_2")->value, "On");

    // A second goto starts with its own row's rate command and completes too.
    gotoSky(6.0 + 2.0 / 3600, TARGET_DEC);
    EXPECT_EQ(pollSent(), (Commands{":GD#", ":GR#", ":RG#", ":Me#"}));
    centre();
    EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_TRACKING);
    EXPECT_FALSE(logged("Failed centering"));
}

// Writing both targets must return "11", one '1' per command. A '0' for :Sd, or no reply at all,
// fails the goto with an alert.
TEST_F(EqTest, TargetWritesMustBeAnsweredEleven) {
    struct Case {
        const char* name;
        std::function<void(mountsim::Simulator&)> arrange;
        const char* line;
    } cases[] = {
        {"10",
         [](mountsim::Simulator& s) { s.injectFault(mountsim::Pattern::prefix(":Sd"), Fault::garbage("0")); },
         "Failed ':Sr06:00:00#:Sd+45:20:30#', mount replied 10"},
        {"silent",
         [](mountsim::Simulator& s) { s.injectFault(mountsim::Pattern::prefix(":S"), Fault::silence(), 2); },
         "Failed getting 2-byte reply to ':Sr06:00:00#:Sd+45:20:30#'"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connectedAt("05:47:50", "+45:00:00");
        c.arrange(*sim);
        gotoSky(6.0, TARGET_DEC);
        EXPECT_TRUE(logged(c.line));
        EXPECT_TRUE(h->sawMessage("Error setting RA/DEC."));
        EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_ALERT);
        EXPECT_NE(mount->mountStatus, Telescope::MOUNT_SLEWING);
        // Torn down and set up by hand, so each case gets a fresh simulator and harness.
        TearDown();
        SetUp();
    }
}

TEST_F(EqTest, TheReplyTimeOutIsFiveSeconds) {
    connectedAt("06:00:00", "+45:20:30");
    mount->setReplyTimeoutForTests(5);
    sim->injectFault(mountsim::Pattern::prefix(":S"), Fault::silence(), 2);
    // Wall time is measured, since the reply wait is expected to last the full five seconds.
    const auto began = std::chrono::steady_clock::now();
    gotoSky(6.0, TARGET_DEC);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(4900));
}

TEST_F(EqTest, RowChoiceFollowsTheDistanceOfEachAxis) {
    {
        // Already there: the first poll completes.
        connectedAt("06:00:00", "+45:20:30");
        gotoSky(6.0, TARGET_DEC);
        // At the target, the first poll only reads and stops with :Q#.
        EXPECT_EQ(pollSent(), (Commands{":GD#", ":GR#", ":Q#"}));
        EXPECT_TRUE(logged("Slew is complete. Tracking..."));
    }
    TearDown();
    SetUp();
    {
        // 3 degrees of RA and 30" of DEC: RA alone at the fast row; DEC waits for row 0.
        connectedAt("05:48:00", "+45:20:00");
        gotoSky(6.0, TARGET_DEC);
        EXPECT_EQ(pollSent(), (Commands{":GD#", ":GR#", ":RM#", ":Me#"}));
        bool decMovedEarly = false;
        for (int i = 0; i < 400 && mount->mountStatus == Telescope::MOUNT_SLEWING; ++i) {
            poll();
            if (mount->movingNorth && mount->adjustment != &EQ500X::adjustmentRates[0]) decMovedEarly = true;
        }
        EXPECT_FALSE(decMovedEarly);
        EXPECT_TRUE(sim->transcript().hasSubsequence({":RG#", ":Mn#"}));
        EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_TRACKING);
    }
    TearDown();
    SetUp();
    {
        // 12 hours apart: the fastest row at its period.
        connectedAt("18:00:00", "+45:20:30");
        gotoSky(6.0, TARGET_DEC);
        const auto sent = pollSent();
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(sent[2], ":RS#");
        EXPECT_EQ(mount->pollingPeriod, 1000u);
    }
}

TEST_F(EqTest, AxesThatNeverArriveFailTheCentringAtTheLoopLimit) {
    mountsim::Eq500xState still;
    still.raSeconds = seconds("05:47:50");
    still.decArcsec = arcsec("+45:00:00");
    // The simulated axes ignore motion commands, so the target is never reached.
    still.ignoreMotion = true;
    startEq(still);
    ASSERT_TRUE(connectPty());
    gotoSky(6.0, TARGET_DEC);
    const int polls = centre(200);
    // 144 polls, the centring countdown's start, before the driver gives up. It then tracks and is
    // left with no adjustment row.
    EXPECT_EQ(polls, 144);
    EXPECT_TRUE(logged("under loop limit, aborting..."));
    EXPECT_TRUE(logged("Slew failed."));
    EXPECT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_ALERT);
    EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_TRACKING);
    EXPECT_EQ(mount->pollingPeriod, 1000u);
    EXPECT_EQ(mount->lastAdjustment, nullptr);
}

TEST_F(EqTest, AFailedCentringWriteIsBuiltAgainAtTheNextPoll) {
    connectedAt("05:47:50", "+45:00:00");
    gotoSky(6.0, TARGET_DEC);
    // Only the next write fails: the reads go through, no motion flag is set, and the row stays
    // unchosen, so the following poll rebuilds the whole command.
    mount->failNextWriteForTests();
    EXPECT_EQ(pollSent(), (Commands{":GD#", ":GR#"}));
    EXPECT_TRUE(logged("Error centering"));
    EXPECT_FALSE(mount->movingEast);
    EXPECT_FALSE(mount->movingNorth);
    EXPECT_EQ(mount->lastAdjustment, nullptr);
    EXPECT_EQ(pollSent(), (Commands{":GD#", ":GR#", ":RM#", ":Me#", ":Mn#"}));
}

TEST_F(EqTest, AbortAndANewGotoWhileCentring) {
    connectedAt("05:47:50", "+45:00:00");
    gotoSky(6.0, TARGET_DEC);
    poll();
    poll();
    ASSERT_EQ(lastState("EQUATORIAL_EOD_COORD"), STATE_BUSY);

    // A new goto stops the running one first.
    auto m = mark();
    // A new goto first stops the running one with :Q#, then writes the new target at least 90 ms
    // later on the simulator's clock.
    gotoSky(6.5, TARGET_DEC);
    const auto sent = since(m);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], ":Q#");
    EXPECT_TRUE(h->sawMessage("Slew aborted."));
    auto q = sim->transcript().find(":Q#");
    auto target = sim->transcript().find(":Sr06:30:00#");
    ASSERT_TRUE(q && target) << sim->transcript().dump();
    EXPECT_GE(target->at - q->at, std::chrono::milliseconds(90));
    EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_SLEWING);

    // An abort: stopped, the user's rate back, tracking; the next poll sends nothing.
    poll();
    h->newSwitches(DEV, "TELESCOPE_ABORT_MOTION", {{"ABORT", SWITCH_ON}});
    EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_TRACKING);
    EXPECT_EQ(mount->pollingPeriod, 1000u);
    // After an abort, a poll only reads the position.
    EXPECT_EQ(pollSent(), (Commands{":GD#", ":GR#"}));
}

TEST_F(EqTest, MotionSyncLocationAndPierSide) {
    connectedAt("00:00:00", "+00:00:00");
    auto m = mark();
    // From this position a north move goes out as the controller's south command and is logged as
    // such.
    EXPECT_TRUE(mount->MoveNS(DIR_NORTH, Telescope::MOTION_START));
    EXPECT_TRUE(mount->MoveNS(DIR_NORTH, Telescope::MOTION_STOP));
    EXPECT_TRUE(sent(m, {":Ms#", ":Qs#"}));
    EXPECT_TRUE(logged("Moving toward South."));

    // The mount at its parking position: a new site syncs it to LST - 6 h at the pole.
    m = mark();
    // At the parking position, the new site syncs the mount to RA LST - 6 h = 9 - 6 = 3 h, with
    // mechanical DEC 0, the pole.
    EXPECT_TRUE(mount->updateLocation(45, 0, 0));
    EXPECT_TRUE(logged("Location updated: Longitude (0) Latitude (45)"));
    EXPECT_TRUE(inOrderSince(m, {":GD#", ":GR#", ":Sr03:00:00#", ":Sd+00:00:00#", ":CM#", ":GD#", ":GR#"}));
    EXPECT_TRUE(logged("Location updated: mount considered parked, synced to LST 9h"));

    // Sync elsewhere, and a controller that cannot.
    m = mark();
    // Sky DEC 45° is sent as mechanical +45:00:00 (90 - 45).
    EXPECT_TRUE(mount->Sync(6.0, 45.0));
    EXPECT_TRUE(inOrderSince(m, {":Sr06:00:00#", ":Sd+45:00:00#", ":CM#", ":GD#", ":GR#"}));
    EXPECT_TRUE(logged("Mount synced to target RA '6.000000' DEC '45.000000'"));
    EXPECT_EQ(mount->eqCoordsProperty.s, STATE_OK);
    // syncNoName makes the controller's sync reply unusable, so Sync fails and reports it.
    axes([](mountsim::Eq500xState& a) { a.syncNoName = true; });
    EXPECT_FALSE(mount->Sync(5.0, 45.0));
    EXPECT_TRUE(h->sawMessage("Synchronization failed."));

    // Pier side from the hour angle in normal pointing.
    struct Case {
        double ha;
        const char* element;
    } cases[] = {{8, "PIER_WEST"}, {3, "PIER_EAST"}};
    for (const auto& c : cases) {
        // Mechanical RA is LST - HA in hours: HA 8 gives RA 1 h and the west side, while HA 3
        // gives RA 6 h and the east side.
        axes([&](mountsim::Eq500xState& a) { a.raSeconds = (9 - c.ha) * 3600; });
        poll();
        EXPECT_EQ(lastElement("TELESCOPE_PIER_SIDE", c.element)->value, "On") << c.ha;
    }
}

TEST_F(EqTest, TheDriversOwnSimulationCentresWithoutAController) {
    startEq();
    // With simulation enabled, no bytes reach the external controller; the final check of bytesIn
    // confirms it.
    h->newSwitches(DEV, "SIMULATION", {{"ENABLE", SWITCH_ON}});
    h->newSwitches(DEV, "CONNECTION", {{"CONNECT", SWITCH_ON}});
    ASSERT_EQ(lastState("CONNECTION"), STATE_OK);
    // Start from the simulated RA of the target's region.
    ASSERT_TRUE(mount->Sync(6.0 - 3.0 / 15, TARGET_DEC + 20.0 / 60));
    gotoSky(6.0, TARGET_DEC);
    poll();  // chooses the row and starts the motions
    const double before = mount->simEQ500X.ra;
    poll();
    // One 500 ms poll at 1200"/s moves RA by 600", that is 1/6°. Multiplying by 15 turns the RA
    // hours into degrees.
    EXPECT_NEAR((mount->simEQ500X.ra - before) * 15, 1200.0 / 3600 * 0.5, 1e-6);
    centre(2000);
    EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_TRACKING);
    EXPECT_EQ(mount->pollingPeriod, 1000u);

    gotoSky(6.0 + 2.0, TARGET_DEC);
    centre(2000);
    EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_TRACKING);
    EXPECT_FALSE(logged("Failed centering"));
    EXPECT_EQ(sim->transcript().bytesIn(), 0u);
}

// ---- The program ----

TEST(Eq500xProgramTest, TheProgramCentresASmallGotoAtRealSpeed) {
    zanttest::TempDir home;
    // The simulator runs as its own process on a pseudo-terminal and prints the port path as its
    // first line.
    zanttest::ChildProcess sim(MOUNTSIM_PATH, {"mountsim", "--profile", "eq500x", "--pty"});
    std::string port;
    ASSERT_TRUE(sim.readLine(port, zanttest::Millis(10000)));
    const std::string program = LX200_PROGRAM_PATH;
    // The EQ500X program is looked for beside the generic LX200 one.
    const std::string path = program.substr(0, program.rfind('/')) + "/zant_eq500x";
    // A temporary HOME and ZANTPREFIX keep the child from reading the user's saved settings.
    zanttest::ChildProcess child(path, {path}, {"HOME=" + home.path(), "ZANTPREFIX=" + home.path()});
    auto send = [&](const std::string& xml) { ASSERT_TRUE(child.writeLine(xml)); };
    const std::string dev = "d=\"Standard LX200\"";
    auto coords = [&](const char* mode, double ra, double dec) {
        send("<news " + dev + " p=\"ON_COORD_SET\"><e n=\"" + mode + "\">On</e></news>");
        char xml[256];
        std::snprintf(xml, sizeof xml,
                      "<newn %s p=\"EQUATORIAL_EOD_COORD\"><e n=\"RA\">%.9f</e><e n=\"DEC\">%.9f</e></newn>",
                      dev.c_str(), ra, dec);
        send(xml);
    };
    send("<getp/>");
    send("<newt " + dev + " p=\"DEVICE_PORT\"><e n=\"PORT\">" + port + "</e></newt>");
    send("<news " + dev + " p=\"CONNECTION\"><e n=\"CONNECT\">On</e></news>");
    ASSERT_NE(child.readUntilContains("TELESCOPE_ABORT_MOTION", zanttest::Millis(15000)), "")
        << child.stderrText();
    // Synced three hours east of the meridian, then a goto 2 s of RA and 20" of DEC away.
    const double ra = std::fmod(get_local_sidereal_time(0) - 3 + 24, 24);
    coords("SYNC", ra, 45);
    ASSERT_NE(child.readUntilContains("Mount synced", zanttest::Millis(10000)), "") << child.stderrText();
    // 2 s of RA and 20" of DEC away, small enough to centre within the 30 s real-time wait.
    coords("SLEW", std::fmod(ra + 2.0 / 3600, 24), 45 - 20.0 / 3600);
    EXPECT_NE(child.readUntilContains("Slew is complete. Tracking...", zanttest::Millis(30000)), "")
        << child.stderrText();
    // Closing its input makes the driver exit, and it must exit with status 0.
    child.closeInput();
    EXPECT_EQ(child.wait(zanttest::Millis(10000)), 0);
    sim.closeInput();
    EXPECT_EQ(sim.wait(zanttest::Millis(10000)), 0);
    EXPECT_NE(child.stderrText().find("initializing for EQ500X mount..."), std::string::npos);
}

// ---- Site set at the parking position, and the park ----

TEST_F(EqTest, ASiteSetAtTheParkingPositionSyncsWithinTheDayAtAnySiderealTime) {
    struct Case {
        double lst;
        const char* raCommand;  // the mechanical RA the sync sends
        double skyRa;
    } cases[] = {{5.75, ":Sr23:45:00#", 23.75}, {6.25, ":Sr00:15:00#", 0.25}, {0.0, ":Sr18:00:00#", 18.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lst);
        connectedAt("00:00:00", "+00:00:00");
        mount->lst = c.lst;
        const auto m = mark();
        EXPECT_TRUE(mount->updateLocation(45, 0, 0));
        EXPECT_TRUE(inOrderSince(m, {c.raCommand, ":Sd+00:00:00#", ":CM#"}));
        EXPECT_FALSE(h->sawMessage("refused"));
        EXPECT_TRUE(logged("mount considered parked, synced to LST"));
        EXPECT_NEAR(mount->currentRA, c.skyRa, 1.0 / 3600);
        EXPECT_DOUBLE_EQ(mount->currentDE, 90.0);
        TearDown();
        SetUp();
    }

    // A sync the controller refuses is not reported as done.
    connectedAt("00:00:00", "+00:00:00");
    // The controller refuses target writes, so the parking sync must fail and not claim the mount
    // is parked.
    axes([](mountsim::Eq500xState& a) { a.refuseTargets = true; });
    EXPECT_TRUE(mount->updateLocation(45, 0, 0));
    EXPECT_TRUE(logged("Synchronization failed."));
    EXPECT_FALSE(logged("considered parked"));
}

TEST_F(EqTest, AParkEndsWhenTheMountStandsStillAtItsParkPosition) {
    // Parking starts at a position away from zero, so the first poll still finds it moving.
    connectedAt("02:00:00", "+10:00:00");
    h->newSwitches(DEV, "TELESCOPE_PARK", {{"PARK", SWITCH_ON}});
    ASSERT_EQ(mount->mountStatus, Telescope::MOUNT_PARKING);
    poll();
    EXPECT_EQ(lastState("TELESCOPE_PARK"), STATE_BUSY);
    // The controller's park brings both axes to zero; one reading there may be a passing one.
    axes([](mountsim::Eq500xState& a) { a.raSeconds = a.decArcsec = 0; });
    poll();
    EXPECT_EQ(lastState("TELESCOPE_PARK"), STATE_BUSY);
    poll();
    EXPECT_EQ(lastState("TELESCOPE_PARK"), STATE_OK);
    EXPECT_TRUE(mount->isParked());
    EXPECT_EQ(mount->mountStatus, Telescope::MOUNT_PARKED);
    // Unparking clears the parked state at once.
    h->newSwitches(DEV, "TELESCOPE_PARK", {{"UNPARK", SWITCH_ON}});
    EXPECT_FALSE(mount->isParked());
}
