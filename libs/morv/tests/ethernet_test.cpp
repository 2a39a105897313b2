// Cameras behind an Ethernet camera server, against the server simulator on a loopback address:
// open and close, IOCTL frames and their faults, the micro-command pipeline, pixel blocks, the raw
// stream, the parallel-port family and driver information.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "EthernetChannel.h"
#include "MicroCommand.h"
#include "MorvServerSim.h"
#include "MorvTestSupport.h"
#include "ParallelPortFamily.h"
#include "zanttest/wait.h"

using namespace morvtest;
using namespace morvsim;
namespace ta = morv::test_access;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t SHUT_DOWN = 0x9C40212C;
constexpr uint32_t MICRO_COMMAND = 0x9C4020DC;
constexpr uint32_t READ_BYTES = 0x9C4020E4;
constexpr uint32_t DRIVER_INFO = 0x9C402120;
constexpr uint32_t GET_PIXELS = 0x9C402124;

// Each test starts with the driver open and a fresh simulated server. The device is opened by the
// test itself, through openServer or openWithName.
class Ethernet : public ::testing::Test {
protected:
    void SetUp() override {
        // Sets the Ethernet receive timeout before the server and driver exist.
        // ASilentServerRunsIntoTheRealTimeOut raises it to show the wait really lasts that long.
        ta::setEthernetTimeoutMs(2000);
        server = std::make_unique<MorvCameraServer>();
        openDriver();
    }
    // An address of 0 means the simulator's own address. Any other value is sent as given, which
    // OpenFailures uses to aim at an address where nothing listens. Returns the open command's
    // status.
    int16_t openServer(uint32_t address = 0) {
        OpenDeviceParams params{};
        params.deviceType = DEV_ETH;
        params.ipAddress = address != 0 ? address : server->addressValue();
        return command(CC_OPEN_DEVICE, &params);
    }
    // The name must be set before the open, because the open picks the link type from the name the
    // server reports (see the first test). After a successful open, this marks the link as
    // established in the current handle.
    void openWithName(const std::string& name) {
        MorvCameraServer::setDriverName(server->driverInfo, name);
        ASSERT_EQ(openServer(), 0);
        current().linkEstablished = 1;
    }
    // Returns the server's exchange log by value. A saved log does not change as later frames
    // arrive, so tests call this again after each step they check.
    std::vector<ServerExchange> exchanges() { return server->exchanges(); }
    std::unique_ptr<MorvCameraServer> server;
};

}  // namespace

// "Camera Server USB Link" must give link 4 with usbClassLink 1, and plain "Camera Server" must
// give link 3 with 0. Each round opens, checks that a second open is refused while the device is
// open, then closes.
TEST_F(Ethernet, OpenChoosesTheLinkByTheServersCameraName) {
    const struct {
        const char* name;
        uint32_t link;
        uint16_t usbClass;
    } cases[] = {{"Camera Server USB Link", 4, 1}, {"Camera Server", 3, 0}};
    for (const auto& c : cases) {
        MorvCameraServer::setDriverName(server->driverInfo, c.name);
        ASSERT_EQ(openServer(), 0) << c.name;
        EXPECT_EQ(current().linkType, c.link);
        EXPECT_EQ(current().usbClassLink, c.usbClass);
        EXPECT_GE(current().ethSocket, 0);
        EXPECT_EQ(openServer(), MORV_ERR_DEVICE_NOT_CLOSED);
        ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
        // Closing releases the socket, and the close's last exchange is SHUT_DOWN.
        EXPECT_EQ(current().ethSocket, -1);
        EXPECT_EQ(exchanges().back().code, SHUT_DOWN);
    }
    // Two rounds of one open and one close give exactly four exchanges. The first is the open's
    // DRIVER_INFO request.
    const auto log = exchanges();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].code, DRIVER_INFO);
    // The request word 1 as two bytes, low byte first. The same shape appears in
    // DriverInformationComesFromTheServer with the request numbers 1 and 2. The driver asks the
    // server for a 68-byte reply.
    EXPECT_EQ(log[0].payload, (Bytes{1, 0}));
    EXPECT_EQ(log[0].replyLength, 68);
    // With everything closed, calling the open entry point directly with the close code reports
    // DEVICE_NOT_OPEN.
    EXPECT_EQ(morv::ETHOpenDevice(CC_CLOSE_DEVICE, nullptr), MORV_ERR_DEVICE_NOT_OPEN);
}

TEST_F(Ethernet, OpenFailures) {
    // When nothing listens, the open fails with SERVER_NOT_FOUND and leaves no device open and no
    // socket.
    EXPECT_EQ(openServer(0x7FFFFFFD), MORV_ERR_SERVER_NOT_FOUND) << "nothing listens at 127.255.255.253";
    EXPECT_EQ(current().deviceOpen, 0);
    EXPECT_EQ(current().ethSocket, -1);
    // Faults are queued on the server and taken by the next exchanges in order. Here the open's
    // driver-information request gets status 16.
    server->faults.push_back({ServerFault::Status, 16});
    EXPECT_EQ(openServer(), 16) << "the driver information's failure";
    // The status comes back as the open's result, yet the device stays marked open on link 3.
    EXPECT_EQ(current().deviceOpen, 1);
    EXPECT_EQ(current().linkType, 3u);
}

TEST_F(Ethernet, FrameStatusAndLengths) {
    openWithName("Camera Server");
    uint8_t reply[2] = {0x55, 0x55};
    // With a 2-byte reply asked for, a non-zero server status (8) surfaces as RX_TIMEOUT rather
    // than as the status itself.
    server->faults.push_back({ServerFault::Status, 8});
    EXPECT_EQ(morv::ETHDeviceIOControl(0x9C402108, "\1\0", 2, reply, 2), MORV_ERR_RX_TIMEOUT);
    const std::size_t before = exchanges().size();
    // A reply length of 32769 is refused with MEMORY_ERROR before any frame goes out.
    EXPECT_EQ(morv::ETHDeviceIOControl(0x9C402108, "\1\0", 2, reply, 32769), MORV_ERR_MEMORY_ERROR);
    EXPECT_EQ(exchanges().size(), before) << "nothing sent";
    server->faults.push_back({ServerFault::Status, 9});
    // With a reply length of 0 the reply is still read, and the server's status 9 is returned
    // unchanged.
    EXPECT_EQ(morv::ETHDeviceIOControl(0x9C40210C, "\1\0", 2, nullptr, 0), 9) << "m = 0 still reads the reply";
    // A reply of some other length is reported as RX_TIMEOUT. It copies nothing and keeps the
    // connection, so the next request succeeds with a fresh reply. This is unlike the length
    // faults in the next test, which drop the connection.
    server->faults.push_back({ServerFault::OtherLength, 0});
    EXPECT_EQ(morv::ETHDeviceIOControl(0x9C402108, "\1\0", 2, reply, 2), MORV_ERR_RX_TIMEOUT);
    EXPECT_EQ(reply[0], 0x55) << "nothing copied";
    EXPECT_GE(current().ethSocket, 0) << "the connection stays";
    EXPECT_EQ(morv::ETHDeviceIOControl(0x9C402108, "\1\0", 2, reply, 2), 0);
    EXPECT_EQ(reply[0], 1);
}

// Three faults: the server closes mid-frame, announces a frame of 40000, or announces one of 9.
// Each one must close the socket, close the driver and free the handle.
TEST_F(Ethernet, ABrokenOrUntrustworthyStreamReleasesTheHandle) {
    const ServerFault faults[] = {{ServerFault::CloseMidFrame, 0},
                                  {ServerFault::FrameLength, 40000},
                                  {ServerFault::FrameLength, 9}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.value);
        // A previous round closes the driver, so the driver is reopened. deviceOpen is cleared so
        // the open is not refused with DEVICE_NOT_CLOSED.
        if (current().driverOpen == 0) openDriver();
        current().deviceOpen = 0;
        openWithName("Camera Server");
        server->faults.push_back(fault);
        const std::size_t before = exchanges().size();
        uint16_t word = 0;
        EXPECT_EQ(morv::ETHDeviceIOControl(0x9C402108, "\1\0", 2, &word, 2), MORV_ERR_RX_TIMEOUT);
        EXPECT_EQ(current().ethSocket, -1);
        EXPECT_EQ(current().driverOpen, 0);
        EXPECT_EQ(current().inUse, 0);
        // Only the failed request is logged. No SHUT_DOWN is sent over the broken stream.
        EXPECT_EQ(exchanges().size(), before + 1) << "no shutdown request";
        EXPECT_EQ(command(CC_GET_DRIVER_INFO), MORV_ERR_DRIVER_NOT_OPEN);
    }
}

TEST_F(Ethernet, ASilentServerRunsIntoTheRealTimeOut) {
    // Runs in real time: the silent server must hold the call for the whole 10 s before the handle
    // is released.
    ta::setEthernetTimeoutMs(10000);
    openWithName("Camera Server");
    server->faults.push_back({ServerFault::Silent, 0});
    uint16_t word = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(morv::ETHDeviceIOControl(0x9C402108, "\1\0", 2, &word, 2), MORV_ERR_RX_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(current().ethSocket, -1);
    EXPECT_EQ(current().inUse, 0);
}

TEST_F(Ethernet, PipelinedPixelRepliesKeepOneRequestQueued) {
    openWithName("USB Camera Server");
    // Sets driver control 13 to 1, the setting this test and the next two use to get pipelined
    // replies.
    SetDriverControlParams pipeline{13, 1};
    ASSERT_EQ(command(CC_SET_DRIVER_CONTROL, &pipeline), 0);
    std::vector<uint8_t> pixels(4000);
    // 0xD0, 0x07 read low byte first is 0x07D0 = 2000 pixels. At 2 bytes each, that is the
    // 4000-byte reply checked below.
    Bytes row = {RS_DL_ROW, 0, 0xD0, 0x07, 0, 0};  // 2000 pixels
    ASSERT_EQ(MicroCommand(MC_READOUT, 17, row.data(), pixels.data()), 0);
    // The duplicate frame can go out after MicroCommand returns, so the test waits for it. Entry 0
    // is the open's DRIVER_INFO, and entries 1 and 2 are the same readout frame, whose second
    // reply is left queued.
    ASSERT_TRUE(server->waitForExchanges(3));
    auto log = exchanges();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].payload, log[2].payload) << "the first pipelined frame goes twice";
    EXPECT_EQ(log[1].replyLength, 4000);
    EXPECT_TRUE(ta::ethReplyPending());

    // The next command first drains the queued reply. Its own frame then goes once, asks 2 bytes,
    // and leaves nothing pending.
    ASSERT_EQ(MicroCommand(MC_CONTROL_CCD, 17, nullptr, nullptr), 0) << "its own acknowledge, after the drain";
    log = exchanges();
    ASSERT_EQ(log.size(), 4u) << "a plain frame goes once";
    EXPECT_EQ(log[3].replyLength, 2);
    EXPECT_FALSE(ta::ethReplyPending());
}

TEST_F(Ethernet, AMissingQueuedReplyIsAnRxTimeoutAndStaysPending) {
    openWithName("USB Camera Server");
    SetDriverControlParams pipeline{13, 1};
    ASSERT_EQ(command(CC_SET_DRIVER_CONTROL, &pipeline), 0);
    // Status 0 answers the first readout frame. The two Silent faults mean neither the duplicate
    // nor the following command gets a reply.
    server->faults.push_back({ServerFault::Status, 0});
    server->faults.push_back({ServerFault::Silent, 0});  // the duplicate is never answered
    server->faults.push_back({ServerFault::Silent, 0});  // nor the next command, so nothing waits
    std::vector<uint8_t> pixels(4000);
    Bytes row = {RS_DL_ROW, 0, 0xD0, 0x07, 0, 0};
    ASSERT_EQ(MicroCommand(MC_READOUT, 17, row.data(), pixels.data()), 0);
    const auto start = std::chrono::steady_clock::now();
    // The drain gives up with RX_TIMEOUT after at least 190 ms and keeps the reply marked pending.
    EXPECT_EQ(MicroCommand(MC_CONTROL_CCD, 17, nullptr, nullptr), MORV_ERR_RX_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    EXPECT_TRUE(ta::ethReplyPending());
}

TEST_F(Ethernet, AQueuedReplyDiesWithItsConnection) {
    openWithName("USB Camera Server");
    SetDriverControlParams pipeline{13, 1};
    ASSERT_EQ(command(CC_SET_DRIVER_CONTROL, &pipeline), 0);
    server->faults.push_back({ServerFault::Status, 0});
    server->faults.push_back({ServerFault::CloseMidFrame, 0});  // the connection breaks on the duplicate
    std::vector<uint8_t> pixels(4000);
    Bytes row = {RS_DL_ROW, 0, 0xD0, 0x07, 0, 0};
    ASSERT_EQ(MicroCommand(MC_READOUT, 17, row.data(), pixels.data()), 0);
    ASSERT_TRUE(ta::ethReplyPending());
    ASSERT_TRUE(server->waitForExchanges(3));
    // The broken connection fails the next command. It clears the pending mark and closes the
    // socket, so no stale reply survives.
    EXPECT_NE(MicroCommand(MC_CONTROL_CCD, 17, nullptr, nullptr), 0);
    EXPECT_FALSE(ta::ethReplyPending());
    EXPECT_EQ(current().ethSocket, -1);

    // The failure closed the driver, so the driver is reopened and deviceOpen is cleared before
    // the device is opened again. The next command then gets only its own reply.
    openDriver();
    current().deviceOpen = 0;
    openWithName("USB Camera Server");
    EXPECT_EQ(MicroCommand(MC_CONTROL_CCD, 17, nullptr, nullptr), 0) << "gets its own reply";
}

TEST_F(Ethernet, MicroRepliesOnBothServerLinks) {
    openWithName("Camera Server");
    uint16_t version[2] = {};
    // On link 3 the version request asks the server for 4 bytes.
    ASSERT_EQ(MicroCommand(MC_GET_VERSION, 8, nullptr, version), 0);
    EXPECT_EQ(version[0], 0x105);
    EXPECT_EQ(exchanges().back().replyLength, 4);
    uint8_t vdd[2] = {};
    {
        // Simulator state is changed only while its lock is held.
        auto lk = server->lock();
        server->micro.readoutReply = {0, 7};
    }
    Bytes setVdd = {RS_SET_VDD, 1};
    // A readout whose reply size the request does not give goes out with replyLength 0. A
    // READ_BYTES exchange asking 4 bytes follows and fetches the reply, which is where vdd[1] = 7
    // comes from.
    ASSERT_EQ(MicroCommand(MC_READOUT, 8, setVdd.data(), vdd), 0);
    auto log = exchanges();
    EXPECT_EQ(log[log.size() - 2].replyLength, 0) << "a reply the request does not size";
    EXPECT_EQ(log.back().code, READ_BYTES);
    EXPECT_EQ(log.back().replyLength, 4);
    EXPECT_EQ(vdd[1], 7);
    Bytes bigRow = {RS_DL_ROW, 0, 100, 0, 0, 0};
    std::vector<uint8_t> pixels(200);
    const std::size_t before = exchanges().size();
    // On this link a 100-pixel row readout is refused with MEMORY_ERROR, and nothing is sent.
    EXPECT_EQ(MicroCommand(MC_READOUT, 17, bigRow.data(), pixels.data()), MORV_ERR_MEMORY_ERROR);
    EXPECT_EQ(exchanges().size(), before) << "nothing sent";

    // A reply fetched on its own.
    uint8_t frame[2] = {0xA5, 0x60};
    // The frame is sent with no reply asked (m = 0). ETHReadMicroReply then fetches 3 bytes
    // separately and reports the count in want.
    uint32_t n = 2, m = 0;
    ASSERT_EQ(morv::ETHSendMicroBlock(frame, n, nullptr, m, false, false), 0);
    uint8_t three[3] = {};
    uint32_t want = 3;
    ASSERT_EQ(morv::ETHReadMicroReply(three, want), 0);
    EXPECT_EQ(want, 3u);
    EXPECT_EQ(Bytes(three, three + 3), (Bytes{0xA5, 0x62, 0x41}));

    // Reopened on the USB-named link: the control command travels as a MICRO_COMMAND exchange
    // asking 2 bytes.
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
    openWithName("USB Camera Server");
    ASSERT_EQ(MicroCommand(MC_CONTROL_CCD, 17, nullptr, nullptr), 0);
    EXPECT_EQ(exchanges().back().code, MICRO_COMMAND);
    EXPECT_EQ(exchanges().back().replyLength, 2) << "an acknowledge is asked as 2 bytes behind the server";
}

TEST_F(Ethernet, PixelBlocksHandOutALineAtATime) {
    openWithName("Camera Server");
    // A line of 1000 pixels gives 4 lines per block. That is 4 × 1000 × 2 = 8000 bytes per
    // GET_PIXELS reply.
    ASSERT_EQ(morv::ETHInitPixelReadout(8, 0, 0, 1000, 0, 0, 1, 1, 1000), 0);
    EXPECT_EQ(current().readoutLinesPerBlock, 4);
    std::vector<uint16_t> line(1000);
    const std::size_t start = exchanges().size();
    for (int call = 1; call <= 5; ++call) {
        ASSERT_EQ(morv::ETHGetPixels(8, line.data()), 0);
        const auto log = exchanges();
        // Call 1 fetches a block, calls 2 to 4 are served from it without traffic, and call 5
        // fetches the next block.
        EXPECT_EQ(log.size(), start + (call <= 4 ? 1 : 2)) << call;
        if (call == 2) {
            EXPECT_EQ(line[0], 1000) << "bytes 2000-3999 of the block";
        }
    }
    const auto log = exchanges();
    EXPECT_EQ(log[start].code, GET_PIXELS);
    EXPECT_EQ(log[start].replyLength, 8000);
    // The request is 20 bytes, and byte 18 holds the lines per block.
    EXPECT_EQ(log[start].payload.size(), 20u);
    EXPECT_EQ(log[start].payload[18], 4) << "lines per block last";

    const struct {
        uint16_t count, height;
        int16_t lines;
    } blocks[] = {{3000, 0, 1}, {10, 0, 10}, {10, 3, 3}, {5000, 0, 1}};
    for (const auto& b : blocks) {
        ASSERT_EQ(morv::ETHInitPixelReadout(8, 0, 0, b.count, 0, b.height, 1, 1, b.count), 0);
        EXPECT_EQ(current().readoutLinesPerBlock, b.lines) << b.count << " " << b.height;
    }
    EXPECT_EQ(current().readoutLineWidth, 4096) << "count capped";
    // A count of 0 is refused with BAD_PARAMETER.
    EXPECT_EQ(morv::ETHInitPixelReadout(8, 0, 0, 0, 0, 0, 1, 1, 0), MORV_ERR_BAD_PARAMETER);
}

TEST_F(Ethernet, RawStream) {
    openWithName("Camera Server");
    {
        auto lk = server->lock();
        // In raw mode the server takes the bytes as a plain stream rather than as frames.
        server->rawMode = true;
    }
    std::vector<uint8_t> out(10000, 0x3C);
    BulkIOParams write{BIO_WRITE, 0, out.size(), out.data()};
    BulkIOResults result{};
    EXPECT_EQ(command(CC_BULK_IO, &write, &result), 0);
    EXPECT_EQ(result.dataLength, 10000u);
    // The server receives on its own side, so the test waits until all 10000 bytes have arrived.
    EXPECT_TRUE(zanttest::waitUntil([&] {
        auto lk = server->lock();
        return server->rawReceived.size() == 10000;
    }));

    server->sendRaw(std::vector<uint8_t>(5000, 0x7E));
    std::vector<uint8_t> in(8192);
    BulkIOParams read{BIO_READ, 0, in.size(), in.data()};
    // Only 5000 of the 8192 bytes asked for arrive. The read ends in RX_TIMEOUT but still reports
    // and copies the 5000 bytes received.
    EXPECT_EQ(command(CC_BULK_IO, &read, &result), MORV_ERR_RX_TIMEOUT);
    EXPECT_EQ(result.dataLength, 5000u);
    EXPECT_EQ(in[4999], 0x7E);

    BulkIOParams flush{BIO_FLUSH, 0, 0, nullptr};
    EXPECT_EQ(command(CC_BULK_IO, &flush, &result), 0);
    // The lock is held to the end of the test while rawReceived is read.
    auto lk = server->lock();
    EXPECT_EQ(server->rawReceived.size(), 10000u) << "a flush sends nothing";
}

TEST_F(Ethernet, ParallelPortFamily) {
    openWithName("Camera Server");
    ASSERT_EQ(morv::LPTWritePort(0, 4), 0);
    EXPECT_EQ(exchanges().back().code, 0x9C4020D8u);
    EXPECT_EQ(exchanges().back().payload, (Bytes{0, 4}));
    std::vector<uint16_t> pixels(100);
    // 100 pixels come back as a 200-byte reply, from a 20-byte request.
    ASSERT_EQ(morv::LPTGetPixels(8, 0, 10, 100, 5, 1, 1, 100, pixels.data()), 0);
    EXPECT_EQ(exchanges().back().replyLength, 200);
    EXPECT_EQ(exchanges().back().payload.size(), 20u);
    EXPECT_EQ(pixels[3], 0x1003);
    // Control 2 is set to 0x12345. The dump-lines request below ends with 0x45, 0x23, 0, 0: the
    // low 16 bits 0x2345, low byte first, then a zero word.
    SetDriverControlParams k{2, 0x12345};
    ASSERT_EQ(command(CC_SET_DRIVER_CONTROL, &k), 0);
    ASSERT_EQ(morv::LPTDumpLines(8, 100, 10, 2), 0);
    EXPECT_EQ(exchanges().back().payload, (Bytes{8, 0, 100, 0, 10, 0, 2, 0, 0x45, 0x23, 0, 0}));
    // With tc253Variant set, the legacy dump puts 1 in byte 10 and ends with 0.
    current().tc253Variant = 1;
    ASSERT_EQ(morv::LPTDumpLegacyLines(8, 100, 10, 2), 0);
    EXPECT_EQ(exchanges().back().payload.back(), 0);
    EXPECT_EQ(exchanges().back().payload[10], 1) << "flag for a TC253 type 8";
    // LPTSetVdd returns 1 when the server accepts the request. A status fault (8 here) makes it
    // return 0.
    EXPECT_EQ(morv::LPTSetVdd(1), 1);
    server->faults.push_back({ServerFault::Status, 8});
    EXPECT_EQ(morv::LPTSetVdd(1), 0);
    ASSERT_EQ(morv::LPTClearImagingArray(6, 250, 3), 0);
    // Three arguments, each sent as a 16-bit word, low byte first.
    EXPECT_EQ(exchanges().back().payload, (Bytes{6, 0, 250, 0, 3, 0}));

    const std::size_t before = exchanges().size();
    // On a USB link the parallel-port calls send nothing. WritePort reports DEVICE_NOT_IMPLEMENTED
    // and SetVdd returns 0.
    current().linkType = morv::LINK_USB;
    EXPECT_EQ(morv::LPTWritePort(0, 4), MORV_ERR_DEVICE_NOT_IMPLEMENTED);
    EXPECT_EQ(morv::LPTSetVdd(1), 0);
    EXPECT_EQ(exchanges().size(), before);
}

TEST_F(Ethernet, DriverInformationComesFromTheServer) {
    for (const char* name : {"Camera Server", "USB Camera Server"}) {
        // The previous round leaves the device open, so it is closed before the name changes.
        if (current().deviceOpen) {
            ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
        }
        MorvCameraServer::setDriverName(server->driverInfo, name);
        ASSERT_EQ(openServer(), 0);
        for (int16_t request : {1, 2}) {
            GetDriverInfoParams params{request};
            GetDriverInfoResults0 info{};
            // The name and version 0x0200 reported for both request numbers come from the server.
            // The request goes out as its number in two bytes.
            ASSERT_EQ(command(CC_GET_DRIVER_INFO, &params, &info), 0);
            EXPECT_STREQ(info.name, name);
            EXPECT_EQ(info.version, 0x0200);
            EXPECT_EQ(exchanges().back().payload, (Bytes{static_cast<uint8_t>(request), 0}));
        }
        server->faults.push_back({ServerFault::Status, 31});
        GetDriverInfoParams params{1};
        GetDriverInfoResults0 info{};
        // A failing status from the server (31) becomes the command's result.
        EXPECT_EQ(command(CC_GET_DRIVER_INFO, &params, &info), 31);
    }
}
