// Packet exchange: its result numbers against a scripted transport, and over the libftdi1 fake
// with the simulated camera's faults, on virtual time.
#include <gtest/gtest.h>

#include <deque>

#include "HostIO_USB.h"
#include "TYX_PacketWrapper.h"
#include "TyxCameraSim.h"

namespace ff = zanttest::fakeftdi;
using tyxtest::Bytes;
using tyxtest::TyxCamera;

namespace {

// A transport that answers from a script and records what the exchange asked of it.
struct ScriptedIO : IHostIO {
    // Queue answers, one per call: (status, rx, tx); the last one repeats.
    struct Queues {
        // A nonzero status becomes the query's result and leaves the caller's rx and tx untouched.
        // rx counts bytes waiting to be read and tx counts bytes waiting to be written.
        int status;
        int rx;
        int tx;
    };
    // The deque starts with one all-clear answer, so an exchange that never sets queues sees empty
    // queues on every query. A test's script is used front to back, and its last entry answers
    // every later query.
    std::deque<Queues> queues{{0, 0, 0}};
    // A nonzero writeStatus fails every WritePacket before anything is recorded in written.
    int writeStatus = 0;
    int writeCount = -1;  // -1: all bytes
    int readStatus = 0;
    Bytes reply;          // what ReadPacket delivers
    int replyCount = -1;  // -1: the reply's size

    // These record what the exchange did, in call order: the bytes each WritePacket accepted, the
    // count asked of each raw Read during a drain, and each timeout selector that was set.
    std::vector<Bytes> written;
    std::vector<int> rawReads;
    std::vector<int> timeoutCalls;

    int ListDevices(std::vector<CameraID>&) override { return 0; }
    int OpenEx(CameraID) override { return 0; }
    int SetTimeouts(int, int) override { return 0; }
    int Close() override { return 0; }
    int Write(const std::uint8_t*, int, int&) override { return 0; }
    // It claims the full count as received, so each drain round takes exactly one read per query.
    int Read(std::uint8_t*, int count, int& received) override {
        rawReads.push_back(count);
        received = count;
        return 0;
    }
    int GetReadWriteQueueStatus(int& rx, int& tx) override {
        // The answer is copied before any pop. The last entry is never popped, so it repeats.
        const Queues q = queues.front();
        if (queues.size() > 1) queues.pop_front();
        if (q.status == 0) {
            rx = q.rx;
            tx = q.tx;
        }
        return q.status;
    }
    int ResetDevice() override { return 0; }
    int purgeStatus = 0;
    int purges = 0;
    int Purge() override {
        ++purges;
        return purgeStatus;
    }
    int GetReadQueueStatus(int& rx) override {
        rx = 0;
        return 0;
    }
    int SetStandardReadTimeout(int) override { return 0; }
    int SetStandardWriteTimeout(int) override { return 0; }
    int SetIOTimeout(IOTimeout t) override {
        timeoutCalls.push_back(t);
        return 0;
    }
    int MaxBytesPerReadBlock() override { return 32640; }
    int WritePacket(const std::uint8_t* bytes, int count, int& n) override {
        if (writeStatus != 0) return writeStatus;
        // writeCount simulates a short write, and the recorded bytes shrink to match: 0 gives the
        // "nothing written" case and 3 gives the "part written" one.
        n = writeCount < 0 ? count : writeCount;
        written.emplace_back(bytes, bytes + n);
        return 0;
    }
    int ReadPacket(std::uint8_t* buffer, int capacity, int& received) override {
        if (readStatus != 0) return readStatus;
        // At most capacity bytes are copied, so a scripted reply longer than the buffer cannot
        // overrun it.
        std::copy(reply.begin(), reply.begin() + std::min<int>(capacity, static_cast<int>(reply.size())),
                  buffer);
        // When replyCount is set, received comes from it and can differ from the number of bytes
        // actually copied.
        received = replyCount < 0 ? static_cast<int>(reply.size()) : replyCount;
        return 0;
    }
    int GetTransferType() override { return 1; }
};

// Builds a request whose byte 1 announces the payload length and whose payload counts up from 0.
// The fill stops at the buffer's end, so an oversized announcement still fits. Example:
// request(0x21, 4) gives 0x21, 4, 0, 1, 2, 3, then zeros.
PacketBuffer request(std::uint8_t code, int payload) {
    PacketBuffer r{};
    r[0] = code;
    r[1] = static_cast<std::uint8_t>(payload);
    for (int i = 0; i < payload && i + 2 < static_cast<int>(r.size()); ++i)
        r[2 + i] = static_cast<std::uint8_t>(i);
    return r;
}

// The wrapper's waits show up as exact advances of home.clock, and the timing checks below compare
// those advances.
class PacketWrapperTest : public ::testing::Test {
protected:
    tyxtest::TyxHome home;
    TYX_PacketWrapper wrapper;
    PacketBuffer reply{};
};

// 124 payload bytes is the largest length accepted, and all 126 bytes go out. At 125 the exchange
// returns 1000, stores it in LastStatus and writes nothing.
TEST_F(PacketWrapperTest, RequestLengthLimit) {
    ScriptedIO io;
    io.reply = {0x21, 0};
    EXPECT_EQ(wrapper.PKT_SendPacket(io, request(0x21, 124), reply, false, IOTimeoutStandard), 0);
    ASSERT_EQ(io.written.size(), 1u);
    EXPECT_EQ(io.written[0].size(), 126u);
    EXPECT_EQ(wrapper.PKT_SendPacket(io, request(0x21, 125), reply, false, IOTimeoutStandard), 1000);
    EXPECT_EQ(wrapper.LastStatus, 1000);
    EXPECT_EQ(io.written.size(), 1u);
}

// Every failing pre-check returns before the request is written. When the query fails, the result
// is 500 plus its status. It is 600 when both queues hold bytes, 800 when only output is pending,
// and 700 when stale input was drained. Only the drain reads, and it costs 100000 µs of virtual
// time.
TEST_F(PacketWrapperTest, QueueCheckBeforeTheRequest) {
    struct Case {
        const char* name;
        ScriptedIO::Queues first;
        int result;
        int drained;
    } cases[] = {
        {"query fails", {7, 0, 0}, 507, 0},
        {"both queues hold bytes", {0, 3, 2}, 600, 0},
        {"bytes wait to be written", {0, 0, 2}, 800, 0},
        {"stale input", {0, 5, 0}, 700, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedIO io;
        io.queues = {c.first, {0, 0, 0}};
        const std::int64_t start = home.clock.steadyMicros();
        EXPECT_EQ(wrapper.PKT_SendPacket(io, request(0x21, 0), reply, false, IOTimeoutStandard), c.result);
        EXPECT_TRUE(io.written.empty());
        EXPECT_EQ(io.rawReads, c.drained ? std::vector<int>{c.drained} : std::vector<int>{});
        EXPECT_EQ(home.clock.steadyMicros() - start, c.drained ? 100000 : 0);
        EXPECT_EQ(io.timeoutCalls,
                  std::vector<int>{IOTimeoutStandard});  // failures restore the standard pair
    }
}

// The first query shows 5 stale bytes, and one read drains them. The second query fails with 3,
// which ends the drain, but the result is still 700, not 503.
TEST_F(PacketWrapperTest, TheDrainEndsWhenTheQueueQueryFails) {
    ScriptedIO io;
    io.queues = {{0, 5, 0}, {3, 5, 0}};
    EXPECT_EQ(wrapper.PKT_CheckQueues(io), 700);
    EXPECT_EQ(io.rawReads.size(), 1u);
}

// Input is announced on every query, so the drain reads ten times over exactly one virtual second
// and then purges once. A successful purge gives 700. A failing purge gives 500 plus its status,
// so 1700 becomes 2200.
TEST_F(PacketWrapperTest, InputThatKeepsComingIsDrainedForASecondThenPurged) {
    for (int purgeStatus : {0, 1700}) {
        SCOPED_TRACE(purgeStatus);
        ScriptedIO io;
        io.queues = {{0, 5, 0}};  // for ever
        io.purgeStatus = purgeStatus;
        const std::int64_t start = home.clock.steadyMicros();
        EXPECT_EQ(wrapper.PKT_CheckQueues(io), purgeStatus == 0 ? 700 : 500 + purgeStatus);
        EXPECT_EQ(io.rawReads.size(), 10u);
        EXPECT_EQ(io.purges, 1);
        EXPECT_EQ(home.clock.steadyMicros() - start, 1000000);
    }
}

// Result codes by stage: a write status s gives 1100 + s (9 becomes 1109); zero bytes written
// gives 1200; a short write gives 1300; a read status s gives 1400 + s (1404 becomes 2804); a
// wrong echoed code gives 1500; a reply shorter than its length byte announces gives 1900.
// LastStatus mirrors the return value, and only failures set the standard timeout pair back.
TEST_F(PacketWrapperTest, WriteAndReplyFailures) {
    struct Case {
        const char* name;
        int writeStatus;
        int writeCount;
        int readStatus;
        Bytes reply;
        int replyCount;
        int result;
    } cases[] = {
        {"write fails", 9, -1, 0, {0x21, 0}, -1, 1109},
        {"nothing written", 0, 0, 0, {0x21, 0}, -1, 1200},
        {"part written", 0, 3, 0, {0x21, 0}, -1, 1300},
        {"read fails", 0, -1, 1404, {}, -1, 2804},
        {"echo differs", 0, -1, 0, {0x22, 0}, -1, 1500},
        {"fewer bytes than announced", 0, -1, 0, {0x21, 4, 1, 2}, 4, 1900},
        {"complete", 0, -1, 0, {0x21, 2, 1, 2}, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedIO io;
        io.writeStatus = c.writeStatus;
        io.writeCount = c.writeCount;
        io.readStatus = c.readStatus;
        io.reply = c.reply;
        io.replyCount = c.replyCount;
        EXPECT_EQ(wrapper.PKT_SendPacket(io, request(0x21, 4), reply, false, IOTimeoutStandard), c.result);
        EXPECT_EQ(wrapper.LastStatus, c.result);
        EXPECT_EQ(io.timeoutCalls, c.result ? std::vector<int>{IOTimeoutStandard} : std::vector<int>{});
    }
}

// A non-standard selector is set before the exchange and the standard one is restored after it. A
// standard exchange that succeeds sets no selector at all, as the complete case above shows.
TEST_F(PacketWrapperTest, SelectorIsInForceDuringTheExchangeOnly) {
    ScriptedIO io;
    io.reply = {0x21, 0};
    EXPECT_EQ(wrapper.PKT_SendPacket(io, request(0x21, 0), reply, false, IOTimeoutExtended), 0);
    EXPECT_EQ(io.timeoutCalls, (std::vector<int>{IOTimeoutExtended, IOTimeoutStandard}));
}

// Runs the real USB host I/O over the fake libftdi1 with a simulated camera plugged in. Code 0x21
// is scripted to answer with three payload bytes, so the faults below act on a known 5-byte reply.
class ExchangeOverBridgeTest : public PacketWrapperTest {
protected:
    ExchangeOverBridgeTest() {
        camera->script[0x21] = {0x00, 0x11, 0x22};
        EXPECT_EQ(io.OpenEx(CameraID("", "1234A", "TYX Camera A", 0x0403, 0xEB48, CameraID::CP_USBFIFO)), 0);
        EXPECT_EQ(io.SetIOTimeout(IOTimeoutStandard), 0);
    }
    int send(bool postCheck = false, IOTimeout timeout = IOTimeoutStandard) {
        return wrapper.PKT_SendPacket(io, request(0x21, 1), reply, postCheck, timeout);
    }

    // camera is declared before io, so it is constructed and plugged in first and is destroyed
    // after io.
    std::shared_ptr<TyxCamera> camera = ff::plug(std::make_shared<TyxCamera>());
    HostIO_USB io;
};

// Each case arms one fault. Stall delivers faultBytes bytes and, with stallMicros at -1, never
// delivers the rest. Example: a stall at 3 bytes sends 0x21, 3, 0x00 and holds back 0x11, 0x22,
// giving 1900. Resuming after 10 s, inside the standard pair's 15000 ms read timeout, completes
// with 0.
TEST_F(ExchangeOverBridgeTest, FaultsOfTheCameraReachTheCaller) {
    using F = TyxCamera::Fault;
    struct Case {
        const char* name;
        F fault;
        int bytes;
        std::int64_t stallMicros;
        int result;
    } cases[] = {
        {"no reply", F::Silence, 0, -1, 2804},
        {"one byte", F::Stall, 1, -1, 2800},
        {"127 announced", F::HeaderLong, 124, -1, 3000},
        {"payload missing", F::Stall, 2, -1, 3104},
        {"wrong echo", F::WrongEcho, 0, -1, 1500},
        {"announces more than follow", F::HeaderLong, 2, -1, 1900},
        {"stalls mid-payload for good", F::Stall, 3, -1, 1900},
        {"stalls mid-payload, resumes in time", F::Stall, 3, 10000000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camera->fault = c.fault;
        camera->faultBytes = c.bytes;
        camera->stallMicros = c.stallMicros;
        EXPECT_EQ(send(), c.result);
        // Purging the host side and dropping the camera's pending deliveries keeps leftovers from
        // one case out of the next.
        ASSERT_EQ(io.Purge(), 0);
        camera->discardPending();
    }
    // Once the faults are off, a clean exchange returns the scripted payload behind its echo and
    // length byte.
    camera->fault = F::None;
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 5), (Bytes{0x21, 3, 0x00, 0x11, 0x22}));
}

// faultCount 1 applies Surplus to one reply only. With the post-check on, that same exchange
// drains the extra bytes and returns 700. Without it the bytes stay queued, and the next
// exchange's pre-check reports 700 without sending anything, which is why only three requests
// reach the camera.
TEST_F(ExchangeOverBridgeTest, SurplusBytesAreDrainedAndReported) {
    camera->fault = TyxCamera::Fault::Surplus;
    camera->faultCount = 1;
    const std::int64_t start = home.clock.steadyMicros();
    EXPECT_EQ(send(true), 700);
    EXPECT_GE(home.clock.steadyMicros() - start, 100000);
    EXPECT_EQ(send(true), 0);

    camera->faultCount = 1;
    EXPECT_EQ(send(false), 0);
    EXPECT_EQ(send(false), 700);  // the next exchange finds them
    EXPECT_EQ(camera->requests().size(), 3u);
}

// The fake records each request's timeouts. The extended pair is 20000 ms both ways, and the
// standard pair is 15000 ms read and 5000 ms write. The second request shows that the standard
// pair is back in force.
TEST_F(ExchangeOverBridgeTest, ExtendedSelectorRunsUnderTheExtendedPair) {
    EXPECT_EQ(send(false, IOTimeoutExtended), 0);
    EXPECT_EQ(send(), 0);
    const auto requests = camera->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].readTimeoutMs, 20000);
    EXPECT_EQ(requests[0].writeTimeoutMs, 20000);
    EXPECT_EQ(requests[1].readTimeoutMs, 15000);
    EXPECT_EQ(requests[1].writeTimeoutMs, 5000);
}

}  // namespace
