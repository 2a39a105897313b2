// Ethernet camera discovery on loopback only: the query goes to 127.0.0.1 on ports of each test's
// own, responders answer from 127.0.0.x addresses. Probes reach either the camera-server simulator
// through the library's own entry or a scripted entry that answers for each address.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "EthernetDiscovery.h"
#include "MorvServerSim.h"
#include "MorvSimSupport.h"
#include "MorvTestSupport.h"
#include "zanttest/loopback.h"

using namespace morvtest;
using namespace std::chrono_literals;
namespace ta = morv::test_access;

namespace {

uint32_t hostAddress(const std::string& dotted) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

// What the scripted probe entry answers for one server, and what it was asked.
struct Server {
    // A link of 0 means the scripted link succeeds. Any other value is returned as the link error.
    int16_t link = 0;
    uint16_t type = 17;
    std::string name = "camera";
    std::string serial = "S1";
    bool ccdInfo = true;
};
// Scripted servers keyed by host address. probed records every open in order. controlDuringProbes
// records driver control 14 at each open. openAddress is the last opened address, which the later
// link and CCD calls answer for.
std::map<uint32_t, Server> servers;
std::vector<uint32_t> probed;
std::vector<uint64_t> controlDuringProbes;
uint32_t openAddress = 0;

// Opening succeeds only for an address in servers, but every attempt is recorded. A cleared
// ccdInfo makes both CCD information requests fail with MORV_ERR_RX_TIMEOUT. Request 0 fills the
// name, copying at most 63 characters; other requests fill the serial, copying at most 9.
int16_t scriptedProbe(int16_t command, void* params, void* results) {
    switch (command) {
        case CC_OPEN_DEVICE: {
            OpenDeviceParams p;
            std::memcpy(&p, params, sizeof p);
            openAddress = static_cast<uint32_t>(p.ipAddress);
            probed.push_back(openAddress);
            controlDuringProbes.push_back(ta::driverControl(14));
            return servers.count(openAddress) != 0 ? 0 : MORV_ERR_SERVER_NOT_FOUND;
        }
        case CC_ESTABLISH_LINK: {
            const Server& s = servers[openAddress];
            static_cast<EstablishLinkResults*>(results)->cameraType = s.type;
            return s.link;
        }
        case CC_GET_CCD_INFO: {
            const Server& s = servers[openAddress];
            if (!s.ccdInfo) return MORV_ERR_RX_TIMEOUT;
            if (static_cast<GetCCDInfoParams*>(params)->request == 0)
                std::strncpy(static_cast<GetCCDInfoResults*>(results)->name, s.name.c_str(), 63);
            else
                std::strncpy(static_cast<GetCCDInfoResults2*>(results)->serialNumber, s.serial.c_str(), 9);
            return 0;
        }
        default:
            return 0;
    }
}

class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        openDriver();
        servers.clear();
        probed.clear();
        controlDuringProbes.clear();
        answerPort = zanttest::UdpSocket().port();  // a free port, released for the library
        ta::setDiscoveryDestination("127.0.0.1");
        ta::setDiscoveryPorts(queryListener.port(), answerPort);
    }
    void TearDown() override {
        // Joins the responder if a test ended before query() did, since destroying a joinable
        // std::thread terminates the program.
        if (responder.joinable()) responder.join();
    }
    // After the query arrives, each answer is sent from its address, in order.
    void answerWith(std::vector<std::pair<std::string, std::string>> answers) {
        // The answers are captured by value because the thread outlives the call. It waits up to 5
        // s for the query and keeps its text in received.
        responder = std::thread([this, answers] {
            received = queryListener.receive(5000ms);
            for (const auto& [from, text] : answers) zanttest::UdpSocket(0, from).sendTo(answerPort, text);
        });
    }
    template <class Results>
    int16_t query(int16_t number, Results& out) {
        // The results are filled with 0x5A so that any field the command leaves alone stands out.
        // The responder is joined afterwards, so received and every answer are settled before the
        // checks.
        std::memset(&out, 0x5A, sizeof out);
        const int16_t error = command(number, nullptr, &out);
        if (responder.joinable()) responder.join();
        return error;
    }

    zanttest::UdpSocket queryListener;
    uint16_t answerPort = 0;
    std::thread responder;
    std::string received;
};

}  // namespace

TEST_F(Discovery, DefaultsAreTheBroadcastAndTheFixedPorts) {
    ta::setDiscoveryDestination("");
    // An empty destination falls back to the broadcast address.
    EXPECT_EQ(ta::discoveryDestination(), "255.255.255.255");
    EXPECT_EQ(morv::discovery_control::windowTicks(), 18u);
    uint32_t local = 0;
    EXPECT_EQ(morv::GetLocalIPAddress(local), 0);
    EXPECT_EQ(local, 0xFFFFFFFFu);
}

TEST_F(Discovery, QueryIsTheBareTextAndOnlyExactAcksCount) {
    ta::setDiscoveryProbe(scriptedProbe);
    // Only the exact three bytes "ACK" count: the 4-byte "ACK\0", the lower-case "ack" and "ACKS"
    // are all ignored.
    answerWith({{"127.0.0.2", std::string("ACK\0", 4)}, {"127.0.0.2", "ack"}, {"127.0.0.2", "ACKS"},
                {"127.0.0.3", "ACK"}});
    QueryEthernetResults out;
    ASSERT_EQ(query(CC_QUERY_ETHERNET, out), 0);
    EXPECT_EQ(received, "Query MORV Cameras");
    EXPECT_EQ(received.size(), 18u);
    EXPECT_EQ(probed, (std::vector<uint32_t>{hostAddress("127.0.0.3")}));
    EXPECT_EQ(controlDuringProbes, (std::vector<uint64_t>{1}));
}

TEST_F(Discovery, RowsAreFilledSortedAndCleared) {
    ta::setDiscoveryProbe(scriptedProbe);
    const uint32_t a = hostAddress("127.0.0.2"), b = hostAddress("127.0.0.3"), c = hostAddress("127.0.0.4");
    // Server a fails its link and gets no row. Server c has no CCD information, yet its row is
    // kept with an empty name and serial.
    servers[a] = Server{MORV_ERR_CAMERA_NOT_FOUND, 17, "first", "X"};
    servers[b] = Server{0, 19, "Zeta", "B050"};
    servers[c] = Server{0, 17, "Alpha", "A100", false};
    answerWith({{"127.0.0.2", "ACK"}, {"127.0.0.3", "ACK"}, {"127.0.0.4", "ACK"}});
    QueryEthernetResults out;
    ASSERT_EQ(query(CC_QUERY_ETHERNET, out), 0);
    EXPECT_EQ(probed, (std::vector<uint32_t>{a, b, c}));
    ASSERT_EQ(out.camerasFound, 2);
    const QueryEthernetInfo& r0 = out.ethernetInfo[0];
    EXPECT_EQ(r0.cameraFound, 1);
    // c (type 17) sorts before b (type 19), because rows are ordered by camera type first.
    EXPECT_EQ(r0.ipAddress, c);
    EXPECT_EQ(r0.cameraType, 17);
    EXPECT_STREQ(r0.name, "") << "its CCD information failed";
    EXPECT_STREQ(r0.serialNumber, "");
    const QueryEthernetInfo& r1 = out.ethernetInfo[1];
    EXPECT_EQ(r1.ipAddress, b);
    EXPECT_STREQ(r1.name, "Zeta");
    EXPECT_STREQ(r1.serialNumber, "B050");
    // Unused rows are cleared over the 0x5A fill: cameraFound 0, type 0xFFFF and an empty name.
    for (int i = 2; i < 4; ++i) {
        EXPECT_EQ(out.ethernetInfo[i].cameraFound, 0) << i;
        EXPECT_EQ(out.ethernetInfo[i].cameraType, 0xFFFF) << i;
        EXPECT_STREQ(out.ethernetInfo[i].name, "") << i;
    }
}

TEST_F(Discovery, RepeatedAnswersAndTheRowLimit) {
    ta::setDiscoveryProbe(scriptedProbe);
    const uint32_t a = hostAddress("127.0.0.2");
    servers[a] = Server{};
    answerWith({{"127.0.0.2", "ACK"}, {"127.0.0.2", "ACK"}});
    QueryEthernetResults out;
    ASSERT_EQ(query(CC_QUERY_ETHERNET, out), 0);
    // The same address answering twice is probed twice and gets two rows.
    EXPECT_EQ(probed, (std::vector<uint32_t>{a, a}));
    ASSERT_EQ(out.camerasFound, 2);
    EXPECT_EQ(out.ethernetInfo[0].ipAddress, a);
    EXPECT_EQ(out.ethernetInfo[1].ipAddress, a);

    const std::vector<std::pair<std::string, std::string>> five = {
        {"127.0.0.2", "ACK"}, {"127.0.0.3", "ACK"}, {"127.0.0.4", "ACK"}, {"127.0.0.5", "ACK"}, {"127.0.0.6", "ACK"}};
    probed.clear();
    answerWith(five);
    ASSERT_EQ(query(CC_QUERY_ETHERNET, out), 0);
    // QueryEthernetResults takes four rows, so the fifth answer is not probed. The second results
    // type probes all five and has at least eight rows, with row index 7 still cleared.
    EXPECT_EQ(probed.size(), 4u) << "the fifth server is not probed";
    probed.clear();
    QueryEthernetResults2 out2;
    answerWith(five);
    ASSERT_EQ(query(CC_QUERY_ETHERNET2, out2), 0);
    EXPECT_EQ(probed.size(), 5u);
    EXPECT_EQ(out2.ethernetInfo[7].cameraType, 0xFFFF);
}

TEST_F(Discovery, ServersOfOneTypeSortBySerial) {
    QueryEthernetInfo rows[3] = {};
    rows[0].cameraType = 17;
    std::strcpy(rows[0].serialNumber, "B050");
    rows[1].cameraType = 17;
    std::strcpy(rows[1].serialNumber, "A100");
    rows[2].cameraType = 4;
    std::strcpy(rows[2].serialNumber, "Z");
    // The ipAddress only marks one row. Type 4 sorts ahead of type 17, and within type 17 "A100"
    // sorts ahead of "B050".
    rows[0].ipAddress = 1;
    morv::SortEthernetCameras(rows, 3);
    EXPECT_STREQ(rows[0].serialNumber, "Z");
    EXPECT_STREQ(rows[1].serialNumber, "A100");
    EXPECT_STREQ(rows[2].serialNumber, "B050");

    // Equal rows keep their order.
    QueryEthernetInfo same[2] = {};
    same[0].ipAddress = 1;
    same[1].ipAddress = 2;
    morv::SortEthernetCameras(same, 2);
    EXPECT_EQ(same[0].ipAddress, 1u);
}

TEST_F(Discovery, AnAnsweringServerIsProbedThroughTheLibrary) {
    // A camera of type 4 behind the camera-server simulator: the probe opens it, links it (its
    // identity read from the EEPROM with or without the device byte), reads its name and serial
    // and closes it again.
    ta::setEthernetTimeoutMs(2000);
    for (const char* serverName : {"Camera Server", "Camera Server USB Link"}) {
        SCOPED_TRACE(serverName);
        morvsim::MorvCameraServer server;
        server.micro.versionWord = VERSION_CODE4;
        server.micro.status = {0, 0, 9};
        storeIdentity(server.micro, identity(4, 0, 0, "SRV-7"));
        morvsim::MorvCameraServer::setDriverName(server.driverInfo, serverName);
        const uint64_t control = ta::driverControl(14);
        answerWith({{server.address(), "ACK"}});
        QueryEthernetResults out;
        ASSERT_EQ(query(CC_QUERY_ETHERNET, out), 0);
        EXPECT_GE(server.connections(), 1) << "opened for the probe";
        EXPECT_EQ(current().deviceOpen, 0) << "and closed again";
        // Driver control 14 has the same value after the query as before it.
        EXPECT_EQ(ta::driverControl(14), control);
        ASSERT_EQ(out.camerasFound, 1);
        const QueryEthernetInfo& row = out.ethernetInfo[0];
        EXPECT_EQ(row.cameraFound, 1);
        EXPECT_EQ(row.ipAddress, server.addressValue());
        EXPECT_EQ(row.cameraType, 4);
        EXPECT_STREQ(row.name, "MORV A4 Dual CCD Camera");
        EXPECT_STREQ(row.serialNumber, "SRV-7");
        EXPECT_EQ(out.ethernetInfo[1].cameraType, 0xFFFF);
    }
}

TEST_F(Discovery, RefusalsSendNothing) {
    current().deviceOpen = 1;
    QueryEthernetResults out;
    EXPECT_EQ(command(CC_QUERY_ETHERNET, nullptr, &out), MORV_ERR_DEVICE_NOT_CLOSED);
    // With the device open the query is refused, and nothing reaches the listener within 200 ms.
    EXPECT_EQ(queryListener.receive(200ms), "");
    current().deviceOpen = 0;

    // Holding answerPort makes the library's socket setup fail. The descriptor count shows no
    // socket is left open.
    zanttest::UdpSocket taken(answerPort);
    const std::size_t before = openDescriptors();
    QueryEthernetResults2 out2;
    EXPECT_EQ(command(CC_QUERY_ETHERNET2, nullptr, &out2), MORV_ERR_SOCKET_ERROR);
    EXPECT_EQ(openDescriptors(), before) << "both sockets closed";
    EXPECT_EQ(queryListener.receive(200ms), "");
    // A null results record gives MORV_ERR_BAD_PARAMETER.
    EXPECT_EQ(command(CC_QUERY_ETHERNET, nullptr, nullptr), MORV_ERR_BAD_PARAMETER);
}

TEST_F(Discovery, NobodyAnswersWithinTheRealWindow) {
    ta::setDiscoveryProbe(scriptedProbe);
    // Control 14 is set to 0 first, so the check at the end shows the query puts it back.
    SetDriverControlParams control{14, 0};
    ASSERT_EQ(command(CC_SET_DRIVER_CONTROL, &control), 0);
    QueryEthernetResults out;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(command(CC_QUERY_ETHERNET, nullptr, &out), 0);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(out.camerasFound, 0);
    EXPECT_EQ(out.ethernetInfo[0].cameraType, 0xFFFF);
    EXPECT_TRUE(probed.empty());
    // With no answers, the real wait lasts between 0.9 and 2.5 s. The query text is still waiting
    // in the listener afterwards.
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 2.5);
    EXPECT_EQ(ta::driverControl(14), 0u) << "control 14 back to its value";
    EXPECT_EQ(queryListener.receive(1000ms), "Query MORV Cameras");
}
