// Ethernet discovery against a UDP camera on 127.0.0.1 (free ports and short listening cycles
// through the test seams): the request's bytes, records from replies, defaults, stray and
// forged replies, socket failures, and one search with the shipped port and timing.
#include "FindDeviceEthernet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "DeviceStr.h"
#include "FindDeviceUsb.h"
#include "KorvelUdpSim.h"
#include "KorvelUsbModels.h"
#include "KrvCfgFixture.h"
#include "KrvTestUtil.h"
#include "UdpSocketTestAccess.h"
#include "zanttest/tempdir.h"

using namespace krvtest;

namespace {

// The exact discovery datagram expected on the wire. RequestAndRecords compares it byte for byte
// and checks its size of 224.
const std::string kRequest =
    "MIME-Version: 1.0\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Transfer-Encoding: binary\r\n"
    "Content-Length: 0x3f\r\n"
    "X-Project: Korvel\r\n"
    "X-Project-Version: 0.1\r\n"
    "\r\n"
    "Discovery::Request-Except: \"Korvel\"; 0x12345678; 0; 5; 0; 0\r\n\r\n";

class FindDeviceEthernetTest : public ::testing::Test {
protected:
    // The sample config supplies the camera matrix that each record's model text comes from. Bind
    // port 0 lets the system pick a free port, and 60000-microsecond cycles keep each search
    // short.
    void SetUp() override {
        writeSampleConfig(home_.prefix());
        UdpSocketTestAccess::SetBindPort(0);
        UdpSocketTestAccess::SetCycleMicroseconds(60000);
    }
    void TearDown() override { UdpSocketTestAccess::Reset(); }

    // Searches 127.0.0.1 with a camera that answers these datagrams.
    std::string search(const std::vector<std::string>& replies, std::string* request = nullptr) {
        // The simulator answers the request with these datagrams in order. Pointing the
        // destination at its port sends the request there, and the captured request is copied out
        // after Find returns.
        UdpCameraSim camera(replies);
        UdpSocketTestAccess::SetDestinationPort(camera.port());
        const std::string answer = finder_.Find("127.0.0.1");
        if (request) *request = camera.request();
        return answer;
    }

    zanttest::ScopedHome home_;
    ScopedLogCapture log_;
    FindDeviceEthernet finder_;
};

// A full reply in which each item becomes a record field. For example, FirmwareRev 50 appears as
// firmwareRev=0x32, and CameraModel 0x1234 as id=0x34.
const std::string kOska =
    cameraReply({"CameraModel: 0x1234", "FirmwareRev: 50",
                 "Configure-Tcp-Ip::IPv4-Address-1-Current: 127.0.0.1", "Configure-Tcp-Ip::IPv4-Port-1: 8080",
                 "Monitor-Camera::Name-Camera-1: \"02:00:00:00:00:01\"", "InterfaceStatus: \"Ready\""});
// A reply with only the model and firmware items, so the other fields take their defaults.
const std::string kTevra = cameraReply({"CameraModel: 412", "FirmwareRev: 110"});

}  // namespace

TEST_F(FindDeviceEthernetTest, RequestAndRecords) {
    std::string request;
    // Of four datagrams, "not a camera" yields no record while a bare kReplyPrefix does, which
    // makes three records.
    const std::string answer = search({kOska, "not a camera", kTevra, kReplyPrefix}, &request);
    EXPECT_EQ(request, kRequest);
    EXPECT_EQ(request.size(), 224u);

    const std::string model52 = sampleCamera(52).model;
    const std::vector<std::string> records = DeviceStr::GetVect(answer);
    ASSERT_EQ(records.size(), 3u) << answer;
    EXPECT_EQ(records[0],
              "interface=ethernet,deviceType=camera,address=127.0.0.1,port=8080,mac=02:00:00:00:00:01,"
              "interfaceStatus=Ready,id=0x34,firmwareRev=0x32,model=OskaE-" +
                  model52);
    EXPECT_EQ(records[1],
              "interface=ethernet,deviceType=camera,address=0.0.0.0,port=0,mac=0,interfaceStatus=NA,"
              "id=0x19c,firmwareRev=0x6e,model=Tevra-" +
                  sampleCamera(412).model);
    // The bare prefix carries no items at all, and it yields id 0x7f with firmwareRev 0.
    EXPECT_EQ(records[2],
              "interface=ethernet,deviceType=camera,address=0.0.0.0,port=0,mac=0,interfaceStatus=NA,"
              "id=0x7f,firmwareRev=0,model=OskaE-" +
                  sampleCamera(127).model);
    // Ten seconds are reported as both the timeout and the elapsed time, even with the shortened
    // listening cycles.
    EXPECT_EQ(finder_.GetTimeout(), 10u);
    EXPECT_EQ(finder_.GetElapsedSecs(), 10u);
}

TEST_F(FindDeviceEthernetTest, AtMostTenReplies) {
    // Twelve identical replies still produce only ten records.
    std::vector<std::string> replies(12, kTevra);
    EXPECT_EQ(DeviceStr::GetVect(search(replies)).size(), 10u);
}

TEST_F(FindDeviceEthernetTest, BadRepliesAreSkipped) {
    const struct {
        std::string reply;
        std::string logged;
    } cases[] = {
        {cameraReply({"CameraModel: 0x12", "FirmwareRev: 2000"}), "Invalid camera firmware revision = 2000"},
        {cameraReply({"CameraModel:0x12"}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Counting starts here, so only lines logged during this case's search are seen.
        const std::size_t before = log_.lines().size();
        const std::vector<std::string> records = DeviceStr::GetVect(search({kOska, c.reply, kTevra}));
        EXPECT_EQ(records.size(), 2u);
        int fromFinder = 0;
        for (std::size_t i = before; i < log_.lines().size(); ++i) {
            if (contains(log_.lines()[i].message, "FindDeviceEthernet(")) {
                ++fromFinder;
                EXPECT_TRUE(contains(log_.lines()[i].message, c.logged)) << log_.lines()[i].message;
            }
        }
        // Each bad reply is logged exactly once by the finder, while the good replies around it
        // still make their two records.
        EXPECT_EQ(fromFinder, 1);
    }
}

TEST_F(FindDeviceEthernetTest, MalformedItemLinesRaiseTheLibrarysError) {
    // A line holding a key but no ": " has no value to take: each reader raises the library's
    // error (kind 0) and leaves the value as it was, as does a whole reply made of such a line.
    using Reader = void (FindDeviceEthernet::*)(const std::string&, std::string&);
    const struct {
        Reader reader;
        std::string line;
    } cases[] = {
        {&FindDeviceEthernet::GetId, "CameraModel:0x12"},
        {&FindDeviceEthernet::GetFirmwareRev, "FirmwareRev:110"},
        {&FindDeviceEthernet::GetIpAddr, "Configure-Tcp-Ip::IPv4-Address-1-Current:1.2.3.4"},
        {&FindDeviceEthernet::GetPort, "Configure-Tcp-Ip::IPv4-Port-1:80"},
        {&FindDeviceEthernet::GetMacAddr, "Monitor-Camera::Name-Camera-1:aa"},
        {&FindDeviceEthernet::GetInterfaceStatus, "InterfaceStatus:up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string value = "kept";
        // Member pointers let one loop call each reader on its malformed line. The value is set to
        // "kept" first, so an untouched value shows the reader wrote nothing.
        const std::string text = thrownText([&] { (finder_.*c.reader)(c.line, value); });
        EXPECT_EQ(text.rfind("libkorvel:FindDeviceEthernet(", 0), 0u) << text;
        // The thrown text ends in the error kind, here 0.
        EXPECT_TRUE(endsWith(text, ":0")) << text;
        EXPECT_EQ(value, "kept");
    }
    const std::string reply = thrownText([&] { finder_.MakeDeviceStr(cameraReply({"CameraModel:0x12"})); });
    EXPECT_EQ(reply.rfind("libkorvel:FindDeviceEthernet(", 0), 0u) << reply;
}

TEST_F(FindDeviceEthernetTest, ConfigurationErrorsReachTheCallerAsOverUsb) {
    // The same camera (id 200, which the sample matrix lacks) on USB and on the network.
    auto usbCamera = fu::plug(std::make_shared<KorvelCameraModel>(0x0020, 7));
    // Registers 100 and 101 give the camera id 200 and firmware 110, the same values the network
    // reply below carries.
    usbCamera->registers = {{100, 200}, {101, 110}};
    const std::string reply = cameraReply({"CameraModel: 200", "FirmwareRev: 110"});
    FindDeviceUsb usb;
    const struct {
        bool installed;
        std::string cause;
    } cases[] = {{true, "did not find camera id 200"}, {false, "Failed to open file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        // The second case removes the matrix file, so both transports must fail on opening it
        // instead of on the missing id.
        if (!c.installed) std::filesystem::remove(camCfgDir(home_.prefix()) + "kvnmatrix.txt");
        const std::string overUsb = thrownText([&] { usb.Find(); });
        ASSERT_TRUE(contains(overUsb, c.cause)) << overUsb;
        EXPECT_TRUE(contains(overUsb, "libkorvel:CameraInfo(")) << overUsb;
        const std::size_t before = log_.lines().size();
        // The network search must raise the USB path's text unchanged. The "not a camera" datagram
        // before the reply is skipped rather than aborting the search.
        EXPECT_EQ(thrownText([&] { search({"not a camera", reply}); }), overUsb);
        ASSERT_EQ(log_.lines().size(), before + 2);  // the raise's own line, then discovery's
        EXPECT_TRUE(contains(log_.lines().back().message, "FindDeviceEthernet("));
    }
}

TEST_F(FindDeviceEthernetTest, ReplyValuesCannotForgeItems) {
    // The values here carry ',', '=' and record tags.
    const std::string forged = cameraReply({"CameraModel: 412", "FirmwareRev: 110",
                                            "Configure-Tcp-Ip::IPv4-Address-1-Current: a,address=6.6.6.6",
                                            "InterfaceStatus: </d><d>x=1"});
    const std::string answer = search({forged});
    const std::vector<std::string> records = DeviceStr::GetVect(answer);
    ASSERT_EQ(records.size(), 1u) << answer;
    EXPECT_EQ(DeviceStr::GetAddr(records[0]), "aaddress6.6.6.6");
    EXPECT_TRUE(contains(records[0], ",interfaceStatus=/ddx1,"));
}

TEST_F(FindDeviceEthernetTest, SocketFailuresCloseTheSocket) {
    uint16_t port = 0;
    {
        // holder keeps the port bound, so the search's bind on that port fails with kind 0.
        zanttest::UdpSocket holder;
        port = holder.port();
        UdpSocketTestAccess::SetBindPort(port);
        EXPECT_TRUE(isKorvelError(thrownText([&] { finder_.Find("127.0.0.1"); }), "UdpSocketBase",
                                  "Binding socket failed", 0));
    }
    // A resolver that always fails makes the host lookup fail.
    UdpSocketTestAccess::SetResolver([](const std::string&, in_addr&) { return false; });
    EXPECT_TRUE(isKorvelError(thrownText([&] { finder_.Find("no-such-host.invalid"); }), "UdpSocketBase",
                              "Failed to create hostent structure", 0));
    // Binding the same port again succeeds only if the failed searches no longer hold it.
    zanttest::UdpSocket again(port);  // the failed search let go of its port
    EXPECT_EQ(again.port(), port);
}

TEST_F(FindDeviceEthernetTest, SilentNetwork) {
    // Nothing answers, so Find returns the empty record "<d></d>", and ten seconds are still
    // reported.
    UdpSocketTestAccess::SetDestinationPort(1);  // nobody listens there on 127.0.0.1
    EXPECT_EQ(finder_.Find("127.0.0.1"), "<d></d>");
    EXPECT_EQ(finder_.GetElapsedSecs(), 10u);
}

TEST(FindDeviceEthernetShipped, ShippedPortAndTiming) {
    ScopedLogCapture log;
    try {
        // probe only checks that 2571 is free. It closes at the end of the try block, so the
        // search can then bind the port.
        zanttest::UdpSocket probe(2571);
    } catch (const std::exception&) {
        GTEST_SKIP() << "port 2571 is held by something else on this machine";
    }
    FindDeviceEthernet finder;
    const auto start = std::chrono::steady_clock::now();
    // The request comes back to the search's own socket and is dropped.
    EXPECT_EQ(finder.Find("127.0.0.1"), "<d></d>");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(finder.GetElapsedSecs(), 10u);
    // Without the shortened cycles the search lasts about its ten-second timeout; the range leaves
    // room for scheduling.
    EXPECT_GE(took, std::chrono::seconds(9));
    EXPECT_LE(took, std::chrono::seconds(15));
}
