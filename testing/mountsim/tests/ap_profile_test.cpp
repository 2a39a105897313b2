// The dialects framed with a leading '#': the Astro-Physics framing and profile (buffer-clear
// byte, unterminated commands, the controller's own replies, the line feed over TCP) and the
// Pulsar2 profile with its empty-answer fault.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mountsim/framer.h"
#include "mountsim/profiles.h"
#include "zant/tty.h"
#include "zanttest/loopback.h"
#include "zanttest/pty.h"
#include "zanttest/wait.h"

namespace {

using namespace std::chrono_literals;
using mountsim::Entry;
using mountsim::Frame;
using mountsim::Pattern;

// Feeds each chunk separately, as reads would deliver it, then optionally signals an idle gap so a
// held-back byte is flushed. Noise frames are shown with a leading "~".
std::vector<std::string> frame(mountsim::Framer& framer, const std::vector<std::string>& feeds, bool idleAtEnd) {
    std::vector<Frame> out;
    for (const auto& f : feeds) framer.feed(f.data(), f.size(), out);
    if (idleAtEnd) framer.idle(out);
    std::vector<std::string> got;
    for (const auto& f : out) got.push_back((f.kind == Frame::Kind::Noise ? "~" : "") + f.bytes);
    return got;
}

// Each case gives the chunks fed, whether an idle gap follows, and the frames expected. A known
// unterminated prefix ends its frame at once, a lone '#' is held until the next byte or an idle
// gap decides, and commands without a leading '#' still frame.
TEST(ApFramer, LeadingHashClearByteAndUnterminatedCommands) {
    struct Case {
        std::vector<std::string> feeds;
        bool idle;
        std::vector<std::string> frames;
    } cases[] = {
        {{"#:GOS#"}, false, {"#:GOS#"}},
        {{"#", ":GOS#"}, false, {"#:GOS#"}},
        {{"#:KA#:RT9#"}, false, {"#:KA", "#:RT9#"}},
        {{"##:U#:Br 00:00:00#"}, false, {"#", "#:U", "#:Br 00:00:00#"}},
        {{"#"}, false, {}},  // waits: the next byte or an idle gap decides
        {{"#"}, true, {"#"}},
        {{"#x"}, false, {"#", "~x"}},
        {{":GR#\x06:pS#"}, false, {":GR#", "\x06", ":pS#"}},
        {{"#:Q#:GR#"}, false, {"#:Q", "#:GR#"}},
    };
    for (const auto& c : cases) {
        // The listed prefixes are commands that end without '#'. A fresh framer per case means no
        // held bytes carry over between cases.
        mountsim::ApFramer framer({"#:KA", "#:PO", "#:Q", "#:U"});
        EXPECT_EQ(frame(framer, c.feeds, c.idle), c.frames) << mountsim::printable(c.feeds.front());
    }
    // Without unterminated commands "#:U#" is one command.
    mountsim::ApFramer plain;
    EXPECT_EQ(frame(plain, {"#:U##:YGi#"}, false), (std::vector<std::string>{"#:U#", "#:YGi#"}));
}

class ApPort {
public:
    // Opens the driver side of the simulator's pty in raw mode, so bytes pass unchanged in both
    // directions.
    explicit ApPort(mountsim::MountModel model = {}, const char* profile = "lx200ap_experimental")
        : sim(mountsim::makeSimulator(profile, model)) {
        const std::string path = sim->servePty();
        port = zanttest::UniqueFd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        zanttest::PtyPair::makeRaw(port.get());
    }
    void write(const std::string& command) {
        int n = 0;
        ASSERT_EQ(tty_write_string(port.get(), command.c_str(), &n), TTY_OK);
    }
    // The reply up to '#' (or `count` bytes when given).
    std::string exchange(const std::string& command, int count = 0) {
        write(command);
        char buf[128];
        int n = 0;
        // Return codes are ignored: a time-out still returns whatever arrived within the two
        // seconds, and the tests compare that directly.
        if (count > 0)
            (void)tty_read(port.get(), buf, count, 2, &n);
        else
            (void)tty_nread_section(port.get(), buf, sizeof buf, '#', 2, &n);
        return std::string(buf, static_cast<std::size_t>(n));
    }
    std::unique_ptr<mountsim::Simulator> sim;
    zanttest::UniqueFd port;
};

TEST(ApProfile, ConnectionRepliesOffsetEncodingAndSetters) {
    ApPort p;
    // The lone '#' gets no reply; whether it is a frame is settled by the first byte of the next
    // command.
    p.write("#");
    // Setters answer one byte with no '#', so exactly one byte is read.
    EXPECT_EQ(p.exchange("#:Br 00:00:00#", 1), "1");
    EXPECT_EQ(p.exchange("#:V#"), "VCP4-P01-01#");
    // The lone '#' was taken as a command once the next byte came.
    EXPECT_TRUE(p.sim->transcript().hasSubsequence({"#", "#:Br 00:00:00#", "#:V#"}));

    // Each offset goes straight into the model and is read back. The expected strings for negative
    // offsets are the controller's own encoding, with leading characters that are not digits.
    for (const auto& [offset, text] : std::vector<std::pair<int, std::string>>{
             {5, "05:00:00#"}, {-1, "A5:00:00#"}, {-5, "A1:00:00#"}, {-6, "00:00:00#"}, {-7, "@9:00:00#"}, {-12, "@4:00:00#"}}) {
        p.sim->updateModel([o = offset](mountsim::MountModel& m) { m.utcOffset = o; });
        EXPECT_EQ(p.exchange("#:GG#"), text) << offset;
    }
    EXPECT_EQ(p.exchange("#:SG -02:00:00#", 1), "1");
    EXPECT_EQ(p.exchange("#:St -33*30:00#", 1), "1");
    EXPECT_EQ(p.exchange("#:Sg 350*00:00#", 1), "1");
    // +95 is out of range for declination and is refused, while the three setters before it are
    // stored.
    EXPECT_EQ(p.exchange("#:Sd +95*00:00#", 1), "0");
    auto m = p.sim->model();
    EXPECT_EQ(m.utcOffset, -2);
    EXPECT_DOUBLE_EQ(m.latitude, -33.5);
    EXPECT_DOUBLE_EQ(m.longitude, 350);
    // With setters refused, even a well-formed RA answers "0".
    p.sim->updateModel([](mountsim::MountModel& mm) { mm.apRefuseSetters = true; });
    EXPECT_EQ(p.exchange("#:Sr 05:35:00#", 1), "0");
}

TEST(ApProfile, SelectionsStatusAltAzSlewParkAndPierSide) {
    mountsim::MountModel model;
    model.slewSpeed = 100;
    ApPort p(model);
    // None of these commands gets a reply. The answered ":RR" sent after them means the model is
    // read only once the simulator has reached them.
    for (const char* c : {"#:RC2#", "#:RS1#", "#:RG0#", "#:RT9#", "#:pP#", "#:EW#", ":Mn050#"}) p.write(c);
    EXPECT_EQ(p.exchange(":RR-0.5000#", 1), "1");
    auto m = p.sim->model();
    EXPECT_EQ(m.apCenterRate, 2);
    EXPECT_EQ(m.apSlewRate, 1);
    EXPECT_EQ(m.apGuideRate, 0);
    EXPECT_EQ(m.apTrackMode, 9);
    EXPECT_TRUE(m.apPec);
    EXPECT_EQ(m.apSwap, "EW");
    // The single pulse comes from ":Mn050#", lasting 50 ms.
    ASSERT_EQ(m.pulses.size(), 1u);
    EXPECT_EQ(m.pulses[0].ms, 50);
    EXPECT_EQ(m.apRaRate, "-0.5000");

    EXPECT_EQ(p.exchange("#:GOS#"), "N00000000#");
    EXPECT_EQ(p.exchange("#:Sz 090*00:00#", 1), "1");
    EXPECT_EQ(p.exchange("#:Sa +45*00:00#", 1), "1");
    // "0" accepts the slew, and the fourth status character then shows motion.
    EXPECT_EQ(p.exchange(":MS#", 1), "0");
    EXPECT_EQ(p.exchange("#:GOS#")[3], '1');
    // The slewSpeed of 100 set above keeps the slew within the five-second wait.
    ASSERT_TRUE(zanttest::waitUntil([&] { return p.exchange(":GZ#") == "090*00:00#"; }, 5000ms));
    EXPECT_EQ(p.exchange(":GA#"), "+45*00:00#");
    EXPECT_EQ(p.exchange("#:GOS#"), "N00000000#");
    // Park and unpark are unterminated commands, so they are written without '#'. The status's
    // first letter follows them: 'P' once parked, then 'N' again after unpark.
    p.write("#:KA");
    EXPECT_EQ(p.exchange("#:GOS#"), "P00000000#");
    p.write("#:PO");
    EXPECT_EQ(p.exchange("#:GOS#")[0], 'N');
    // A scripted status is answered once, and after that the status is computed from the model
    // again.
    p.sim->updateModel([](mountsim::MountModel& mm) { mm.apStatusScript = {"P00100000#"}; });
    EXPECT_EQ(p.exchange("#:GOS#"), "P00100000#");
    EXPECT_EQ(p.exchange("#:GOS#"), "N00000000#");

    const std::string side = p.exchange(":pS#");
    // Without a script either side may come back, depending on the position.
    EXPECT_TRUE(side == "East#" || side == "West#") << side;
    p.sim->updateModel([](mountsim::MountModel& mm) {
        mm.apPierSide = "West";
        // The scripted lowercase answer is served once before the model's "West" is used.
        mm.apPierSideScript = {"east#"};
    });
    EXPECT_EQ(p.exchange(":pS#"), "east#");
    EXPECT_EQ(p.exchange(":pS#"), "West#");
}

TEST(ApProfile, LineFeedFollowsRepliesOverTcpOnly) {
    mountsim::MountModel model;
    // The 13 bytes read below are the 12-byte reply plus the delayed '\n'.
    model.lineFeedAfterReplies = true;
    model.lineFeedDelayMs = 100;
    auto sim = mountsim::makeSimulator("lx200ap_experimental", model);
    const uint16_t port = sim->serveTcp();
    zanttest::UniqueFd fd = zanttest::connectLoopback(port);
    int n = 0;
    ASSERT_EQ(tty_write_string(fd.get(), "#:V#", &n), TTY_OK);
    char buf[64];
    ASSERT_EQ(tty_read(fd.get(), buf, 13, 2, &n), TTY_OK);
    EXPECT_EQ(std::string(buf, 13), "VCP4-P01-01#\n");
    // No line feed after a reply that does not end in '#'.
    ASSERT_EQ(tty_write_string(fd.get(), "#:Br 00:00:00#", &n), TTY_OK);
    ASSERT_EQ(tty_read(fd.get(), buf, 1, 2, &n), TTY_OK);
    // The one-byte "1" has been read. A second read then times out within a second, which shows
    // that no line feed followed a reply that lacks '#'.
    EXPECT_EQ(tty_read(fd.get(), buf, 1, 1, &n), TTY_TIME_OUT);
}

TEST(Pulsar2Profile, AnswersConfirmationsStatusAndEmptyAnswerFaults) {
    mountsim::MountModel model;
    model.ra = 12.5822222;  // 12:34:56
    model.dec = 10;
    model.slewSpeed = 0.01;
    // The ACK script answers "A", then "L", after which the default "P" returns.
    model.pulsarAckScript = "AL";
    ApPort p(model, "lx200pulsar2");
    EXPECT_EQ(p.exchange("\x06", 1), "A");
    EXPECT_EQ(p.exchange("\x06", 1), "L");
    EXPECT_EQ(p.exchange("\x06", 1), "P");
    EXPECT_EQ(p.exchange(":YV#"), "PULSAR V5.73a ,2019.11.05.#");
    // The profile starts in low precision: 34 min 56 s is 34.93 min, printed as 34.9.
    EXPECT_EQ(p.exchange("#:GR#"), "12:34.9#");
    // Pulsar2 confirms the precision toggle with "1", unlike the generic profile's silent ":U#".
    EXPECT_EQ(p.exchange("#:U#", 1), "1");
    EXPECT_EQ(p.exchange("#:GR#"), "12:34:56#");
    EXPECT_EQ(p.exchange("#:Sr 05:35:00#", 1), "1");
    // With slewSpeed 0.01, the slew started by "#:MS#" is still running when "#:YGi#" asks again,
    // so the answer is 0 before the slew and 1 after.
    EXPECT_EQ(p.exchange("#:YGi#"), "0#");
    EXPECT_EQ(p.exchange("#:MS#"), "0#");
    EXPECT_EQ(p.exchange("#:YGi#"), "1#");
    EXPECT_EQ(p.exchange(":SC 11/05/19#", 1), "1");
    // An empty write just reads the two texts that followed the "1" for ":SC".
    EXPECT_EQ(p.exchange(""), "Updating planetary data#");
    EXPECT_EQ(p.exchange(""), "                        #");
    EXPECT_EQ(p.exchange("#:YSP0,1#", 1), "1");
    EXPECT_EQ(p.exchange("#:YGP#"), "0,1#");
    EXPECT_EQ(p.exchange("#:YH#"), "1#");
    EXPECT_EQ(p.exchange("#:YGj#"), "1#");
    p.sim->injectFault("#:YGk#", mountsim::Fault::emptyAnswers(2));
    // Two empty answers, each a bare '#', come before the real "0#", so four bytes cover all
    // three.
    EXPECT_EQ(p.exchange("#:YGk#", 4), "##0#");
    p.sim->injectFault("#:St 045:30#", mountsim::Fault::emptyAnswers(1));
    // One empty answer comes before the one-byte confirmation.
    EXPECT_EQ(p.exchange("#:St 045:30#", 2), "#1");
    p.sim->updateModel([](mountsim::MountModel& m) { m.pulsarRefuse = true; });
    // With pulsarRefuse set, the setter answers "0".
    EXPECT_EQ(p.exchange("#:YSN1#", 1), "0");
}

}  // namespace
