// Host connection: listing per protocol, the choice of transport at open and its result numbers.
#include <gtest/gtest.h>

#include "HostConnection.h"
#include "TyxCameraSim.h"

namespace ff = zanttest::fakeftdi;
using tyxtest::TyxCamera;

namespace {

// Two simulated cameras are on the fake USB bus, with serials "1111" and "2222" and different
// product numbers.
class HostConnectionTest : public ::testing::Test {
protected:
    tyxtest::TyxHome home;
    std::shared_ptr<TyxCamera> first = ff::plug(std::make_shared<TyxCamera>(0xEB48, "Cam", "1111"));
    std::shared_ptr<TyxCamera> second = ff::plug(std::make_shared<TyxCamera>(0xEB49, "Cam", "2222"));
};

// The Unknown and TCP/IP protocols add nothing and still return 0. Each USB protocol appends both
// cameras after the kept entry in the same order, so 1 + 2 + 2 = 5 entries.
TEST_F(HostConnectionTest, ListingAppendsForTheUsbProtocolsOnly) {
    HostConnection connection;
    std::vector<CameraID> list{CameraID("kept", 1)};
    for (auto protocol : {CameraID::CP_Unknown, CameraID::CP_TCPIP}) {
        EXPECT_EQ(connection.ListDevices(list, protocol), 0);
        EXPECT_EQ(list.size(), 1u);
    }
    EXPECT_EQ(connection.ListDevices(list, CameraID::CP_USBFIFO), 0);
    EXPECT_EQ(connection.ListDevices(list, CameraID::CP_USB), 0);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].SerialNumber, "kept");
    EXPECT_EQ(list[1].SerialNumber, list[3].SerialNumber);
    EXPECT_EQ(list[2].SerialNumber, list[4].SerialNumber);

    // A failed search reaches only the log.
    first->failing["ftdi_usb_find_all"] = -5;
    EXPECT_EQ(connection.ListDevices(list, CameraID::CP_USBFIFO), 0);
}

TEST_F(HostConnectionTest, OpenPicksTheUsbTransportAndAdds200ToItsFailures) {
    HostConnection connection;
    EXPECT_EQ(connection.Close(), 0);  // nothing chosen yet
    EXPECT_EQ(connection.Current(), nullptr);

    CameraID id("", "1111", "Cam", 0x0403, 0xEB48, CameraID::CP_USBFIFO);
    CameraID absent = id;
    absent.ChannelSerial = "3333";
    // A serial that no camera has fails with 403, and the chosen transport stays in place.
    EXPECT_EQ(connection.Open(absent), 403);
    EXPECT_NE(connection.Current(), nullptr);  // kept after a failed open
    {
        // The holder keeps camera "1111" open, so the second open fails with 405; leaving the
        // scope releases it.
        HostConnection holder;
        ASSERT_EQ(holder.Open(id), 0);
        EXPECT_EQ(connection.Open(id), 405);
    }
    first->failing["ftdi_set_latency_timer"] = -2;
    // A failing latency-timer call fails the open with 402. Clearing the failure lets the close
    // and the next open succeed.
    EXPECT_EQ(connection.Open(id), 402);
    first->failing.clear();
    EXPECT_EQ(connection.Close(), 0);
    EXPECT_FALSE(ff::isOpen(*first));

    ASSERT_EQ(connection.Open(id), 0);
    EXPECT_TRUE(ff::isOpen(*first));
    // A network ID switches away from the USB transport. The open fails with 2700 and no transport
    // is current afterwards, yet Close still returns 0.
    EXPECT_EQ(connection.Open(CameraID("net", 0x7F000001)), 2700);
    EXPECT_EQ(connection.Current(), nullptr);
    EXPECT_EQ(connection.Close(), 0);
}

}  // namespace
