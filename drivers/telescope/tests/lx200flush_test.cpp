// Commands written just before an exchange reach the mount: a peer that leaves every byte in the
// pseudo-terminal until the exchange's own command has come must still find the earlier ones
// there. Flushing the output queue at the start of an exchange throws such bytes away (the
// park's "#:KA" before the pier-side query), so the exchanges may drop stale input only.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lx200apdriver.h"
#include "lx200driver.h"
#include "lx200generic.h"
#include "lx200gotonova.h"
#include "lx200zeq25.h"
#include "zant/harness.h"
#include "zanttest/pty.h"
#include "zanttest/wait.h"

namespace {

using namespace std::chrono_literals;

constexpr int ROUNDS = 200;

std::size_t pending(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

// One exchange of the slow peer: reads nothing until `expected.size()` bytes wait in the line (or
// a bound passes), then takes them all and answers `reply`. Returns what it took.
std::string slowPeer(const zanttest::PtyPair& pty, const std::string& expected, const std::string& reply) {
    (void)zanttest::waitUntil([&] { return pending(pty.master()) >= expected.size(); }, 500ms, 1ms);
    std::string got = zanttest::readFor(pty.master(), expected.size(), 50ms);
    zanttest::drain(pty.master());
    if (!pty.writeMaster(reply)) got += " (reply not written)";
    return got;
}

class ZEQ25Port : public LX200ZEQ25 {
public:
    void attach(int fd) { portFd = fd; }
};

class GotoNovaPort : public LX200GotoNova {
public:
    void attach(int fd) { portFd = fd; }
    using LX200GotoNova::syncSideOfPier;
};

class OutputKept : public ::testing::Test {
protected:
    void SetUp() override {
        setLX200TimeoutForTests(1);
        lx200ap::setPierSideTimeoutForTests(1);
    }
    void TearDown() override { lx200::installMountForTests(nullptr); }

    // Runs `exchange` ROUNDS times on one line; each round the peer must take `expected` whole.
    void rounds(const std::string& expected, const std::string& reply,
                const std::function<void(int)>& exchange) {
        zanttest::PtyPair pty;
        zanttest::UniqueFd port = pty.openSlave();
        for (int i = 0; i < ROUNDS; ++i) {
            std::string got;
            std::thread peer([&] { got = slowPeer(pty, expected, reply); });
            exchange(port.get());
            peer.join();
            ASSERT_EQ(got, expected) << "round " << i;
        }
    }

    zant::Harness harness{"zant_lx200generic"};
};

TEST_F(OutputKept, AstroPhysicsParkEndReachesTheMount) {
    auto owned = std::make_unique<LX200Generic>();
    LX200Generic* mount = owned.get();
    lx200::installMountForTests(std::move(owned));
    harness.getProperties();
    // The classic class ends a park with "#:KA"; GTOCP2 and the experimental class also stop
    // tracking; then each asks the pier side.
    rounds("#:KA:pS#", "East#", [&](int fd) {
        ASSERT_EQ(::write(fd, "#:KA", 4), 4);
        lx200ap::syncSideOfPier(*mount, fd, __FILE__);
    });
    rounds("#:KA#:RT9#:pS#", "West#", [&](int fd) {
        ASSERT_EQ(::write(fd, "#:KA", 4), 4);
        ASSERT_EQ(selectAPTrackingMode(fd, 4), 0);
        lx200ap::syncSideOfPier(*mount, fd, __FILE__);
    });
}

TEST_F(OutputKept, SlewPollsKeepTheCommandBeforeThem) {
    rounds(":Q#:D#", "#", [](int fd) {
        ASSERT_EQ(abortSlew(fd), 0);
        EXPECT_EQ(isSlewComplete(fd), 1);
    });

    auto owned = std::make_unique<ZEQ25Port>();
    ZEQ25Port* zeq25 = owned.get();
    lx200::installMountForTests(std::move(owned));
    harness.getProperties();
    rounds(":q#:SE#", "0", [&](int fd) {
        zeq25->attach(fd);
        ASSERT_EQ(::write(fd, ":q#", 3), 3);
        EXPECT_TRUE(zeq25->isSlewComplete());
        zeq25->attach(-1);
    });
}

TEST_F(OutputKept, GotoNovaPierSideKeepsTheCommandBeforeIt) {
    auto owned = std::make_unique<GotoNovaPort>();
    GotoNovaPort* mount = owned.get();
    lx200::installMountForTests(std::move(owned));
    harness.getProperties();
    rounds(":MP1#:pS#", "East#", [&](int fd) {
        mount->attach(fd);
        ASSERT_EQ(::write(fd, ":MP1#", 5), 5);
        mount->syncSideOfPier();
        mount->attach(-1);
    });
}

}  // namespace
