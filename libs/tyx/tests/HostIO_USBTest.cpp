// USB-FIFO transport over the libftdi1 fake: identity records, listing rules, the bridge set-up
// of an open, time-out pairs, the polled read on virtual time, reply packets and the log channel.
#include <gtest/gtest.h>

#include <algorithm>

#include "CameraID.h"
#include "HostIO_USB.h"
#include "TyxCameraSim.h"

namespace ff = zanttest::fakeftdi;
using tyxtest::Bytes;
using tyxtest::TyxCamera;

namespace {

// Default VidPid and CameraID values come first; then copy and assignment must carry all seven
// identity fields. The (name, address) constructor fills both serials with the name, leaves the
// USB fields zero and picks the TCP/IP protocol.
TEST(CameraIdentity, ConstructorsAndCopyKeepEveryField) {
    const VidPid vp;
    EXPECT_EQ(vp.Vid, 0x0403);
    EXPECT_EQ(vp.Pid, 0xEB48);

    const CameraID none;
    EXPECT_EQ(none.ConnProto, CameraID::CP_Unknown);
    EXPECT_EQ(none.VendorID, 0);
    EXPECT_EQ(none.IPv4Address, 0u);

    CameraID original("SN", "sn", "Desc", 0x0403, 0xEB49, CameraID::CP_USBFIFO);
    original.IPv4Address = 0x7F000001;
    CameraID copy(original);
    CameraID assigned;
    assigned = original;
    for (const CameraID* c : {&copy, &assigned}) {
        EXPECT_EQ(c->ConnProto, CameraID::CP_USBFIFO);
        EXPECT_EQ(c->SerialNumber, "SN");
        EXPECT_EQ(c->ChannelSerial, "sn");
        EXPECT_EQ(c->Description, "Desc");
        EXPECT_EQ(c->VendorID, 0x0403);
        EXPECT_EQ(c->ProductID, 0xEB49);
        EXPECT_EQ(c->IPv4Address, 0x7F000001u);
    }

    const CameraID byAddress("cam1", 0x7F000001);
    EXPECT_EQ(byAddress.SerialNumber, "cam1");
    EXPECT_EQ(byAddress.ChannelSerial, "cam1");
    EXPECT_EQ(byAddress.Description, "");
    EXPECT_EQ(byAddress.VendorID, 0);
    EXPECT_EQ(byAddress.ProductID, 0);
    EXPECT_EQ(byAddress.ConnProto, CameraID::CP_TCPIP);
    EXPECT_EQ(byAddress.IPv4Address, 0x7F000001u);
}

// Each test registers simulated cameras with the fake bridge library. home supplies the settings
// file, the log folder and the virtual clock on which the polled read's waiting is measured.
class HostIOUSBTest : public ::testing::Test {
protected:
    // Returns the registered camera so a test can change its vendor, make a named library call
    // fail, feed it data or inspect the calls the transport made.
    std::shared_ptr<TyxCamera> plug(int product, const std::string& desc, const std::string& serial) {
        return ff::plug(std::make_shared<TyxCamera>(product, desc, serial));
    }
    // SerialNumber stays empty because OpenEx finds the bridge by ChannelSerial, as
    // OpenFailuresGiveTheBridgeErrorPlus200 shows by changing only that field.
    static CameraID idOf(const TyxCamera& cam) {
        return CameraID("", cam.serial, cam.description, cam.vendor, cam.product, CameraID::CP_USBFIFO);
    }
    // The read and write time-outs in force, as the camera sees them with the next request.
    static std::pair<int, int> timeoutsInForce(HostIO_USB& io, TyxCamera& cam) {
        // The camera records each request with the time-outs set at that moment; the two-byte ping
        // only serves to produce one such request.
        const Bytes ping{0x01, 0x00};
        int written = 0;
        EXPECT_EQ(io.Write(ping.data(), 2, written), 0);
        // Clears what the ping left pending, so later reads in the test start from an empty queue.
        cam.discardPending();
        const auto r = cam.requests().back();
        return {r.readTimeoutMs, r.writeTimeoutMs};
    }

    tyxtest::TyxHome home;
};

TEST_F(HostIOUSBTest, ListingFindsBothBridgeIdsOnly) {
    plug(0xEB49, "Second", "2222");
    plug(0xEB48, "First", "1111");
    plug(0x6001, "Other product", "3333");
    ff::plug(std::make_shared<TyxCamera>(0xEB48, "Other vendor", "4444"))->vendor = 0x1234;

    HostIO_USB io;
    // The stale entry shows that ListDevices replaces the list rather than appending to it.
    std::vector<CameraID> list{CameraID()};
    // Only the two bridge product ids of vendor 0x0403 are listed. Product 0x6001 and vendor
    // 0x1234 are skipped, and the 0xEB48 bridge comes first although it was plugged second.
    ASSERT_EQ(io.ListDevices(list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].SerialNumber, "1111");
    EXPECT_EQ(list[0].ProductID, 0xEB48);
    EXPECT_EQ(list[1].SerialNumber, "2222");
    EXPECT_EQ(list[1].ProductID, 0xEB49);
    for (const auto& id : list) {
        EXPECT_EQ(id.VendorID, 0x0403);
        EXPECT_EQ(id.ConnProto, CameraID::CP_USBFIFO);
    }
}

TEST_F(HostIOUSBTest, ListingAppliesTheSerialAndDescriptionRules) {
    plug(0xEB48, "Guider", "5678B");
    plug(0xEB48, "TYX Camera A", "1234A");
    plug(0xEB48, "Cam ", "ab12");
    plug(0xEB48, "Cam A  A", "77aa");
    plug(0xEB48, "No serial", "9999")->serialUnreadable = true;

    HostIO_USB io;
    std::vector<CameraID> list;
    ASSERT_EQ(io.ListDevices(list), 0);
    // serial is what SerialNumber reports; channel is the bridge's own serial, kept in
    // ChannelSerial, which OpenEx later matches.
    struct Expected {
        const char* serial;
        const char* channel;
        const char* description;
    } expected[] = {
        {"1234", "1234A", "TYX Camera"},
        {"AB12", "ab12", "Cam "},
        {"77", "77aa", "Cam A"},
    };
    // Three of the five bridges are listed, in the order they were plugged. The Guider bridge with
    // serial 5678B and the bridge whose serial cannot be read are left out.
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].SerialNumber, expected[i].serial);
        EXPECT_EQ(list[i].ChannelSerial, expected[i].channel);
        EXPECT_EQ(list[i].Description, expected[i].description);
    }
}

TEST_F(HostIOUSBTest, ListingExaminesAtMost128BridgesPerIdAndReportsAFailedSearch) {
    for (int i = 0; i < 130; ++i) plug(0xEB48, "Cam", std::to_string(1000 + i));
    HostIO_USB io;
    std::vector<CameraID> list;
    ASSERT_EQ(io.ListDevices(list), 0);
    ASSERT_EQ(list.size(), 128u);
    // 1127 is 1000 + 127, so the 128 kept are the first 128 plugged.
    EXPECT_EQ(list.back().SerialNumber, "1127");

    // A failed search for the second id fails the whole listing, turning the library's -5 into 5.
    // The list is emptied even though the first id's search would find 128.
    plug(0xEB49, "Cam", "1")->failing["ftdi_usb_find_all"] = -5;
    EXPECT_EQ(io.ListDevices(list), 5);
    EXPECT_TRUE(list.empty());
}

TEST_F(HostIOUSBTest, OpenSetsUpTheBridgeWithBitModesForTheHighSpeedIdOnly) {
    for (int product : {0xEB49, 0xEB48}) {
        SCOPED_TRACE(product);
        auto cam = plug(product, "Cam", "ab12");
        HostIO_USB io;
        std::vector<CameraID> list;
        ASSERT_EQ(io.ListDevices(list), 0);
        ASSERT_EQ(list.size(), 1u);
        ASSERT_EQ(list[0].SerialNumber, "AB12");
        ASSERT_EQ(io.OpenEx(list[0]), 0);  // found by the serial the bridge reports

        std::vector<std::string> names;
        for (const auto& c : cam->calls()) names.push_back(c.name);
        std::vector<std::string> expected{"ftdi_usb_open_desc"};
        // Only 0xEB49 gets the two bit-mode calls, placed between the open and the flow control.
        if (product == 0xEB49) expected.insert(expected.end(), {"ftdi_set_bitmode", "ftdi_set_bitmode"});
        expected.insert(expected.end(), {"ftdi_setflowctrl", "ftdi_tcioflush", "ftdi_read_data_set_chunksize",
                                         "ftdi_write_data_set_chunksize", "ftdi_set_latency_timer"});
        EXPECT_EQ(names, expected);
        EXPECT_EQ(cam->calls("ftdi_usb_open_desc")[0].args[2], INTERFACE_A);
        EXPECT_EQ(cam->calls("ftdi_setflowctrl")[0].args, std::vector<int>{SIO_RTS_CTS_HS});
        EXPECT_EQ(cam->calls("ftdi_read_data_set_chunksize")[0].args, std::vector<int>{16384});
        EXPECT_EQ(cam->calls("ftdi_write_data_set_chunksize")[0].args, std::vector<int>{65536});
        EXPECT_EQ(cam->calls("ftdi_set_latency_timer")[0].args, std::vector<int>{16});
        if (product == 0xEB49) {
            const auto modes = cam->calls("ftdi_set_bitmode");
            EXPECT_EQ(modes[0].args, (std::vector<int>{0xFF, 0x00}));
            EXPECT_EQ(modes[1].args, (std::vector<int>{0xFF, 0x40}));
            // On the virtual clock the second bit mode follows the first by 10000 µs, a 10 ms
            // pause.
            EXPECT_EQ(modes[1].atMicros - modes[0].atMicros, 10000);
        }
        EXPECT_EQ(io.Close(), 0);
        EXPECT_FALSE(ff::isOpen(*cam));
        // Unplugging lets the next product's run find only its own bridge, which its size check of
        // 1 needs.
        ff::unplug(*cam);
    }
}

TEST_F(HostIOUSBTest, OpenTakesChunkSizesFromTheSettings) {
    auto cam = plug(0xEB48, "Cam", "1");
    struct Case {
        const char* key;
        const char* value;
        const char* call;
        int expectedCalls;
        // expectedCalls 0 means the chunk-size call is skipped; otherwise expectedArg is the size
        // passed to it.
        int expectedArg;
    } cases[] = {
        {"USBInSize", "999", "ftdi_read_data_set_chunksize", 0, 0},
        {"USBInSize", "1000", "ftdi_read_data_set_chunksize", 1, 16384},
        {"USBInSize", "65536", "ftdi_read_data_set_chunksize", 1, 16384},
        {"USBOutSize", "999", "ftdi_write_data_set_chunksize", 0, 0},
        {"USBOutSize", "4096", "ftdi_write_data_set_chunksize", 1, 4096},
    };
    // A setting below 1000 suppresses the call. On the read side 1000 and 65536 alike give 16384,
    // while the write side passes 4096 through.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Emptying the file first keeps the previous case's key out of this one.
        tyxtest::writeFile(home.path() + "/.TYXConfig", "");
        home.settings("SOFTWARE/TYX/API/", {{c.key, c.value}});
        HostIO_USB io;
        // Calls made by earlier cases' opens are cleared, so only this open's calls are counted.
        cam->clearCalls();
        ASSERT_EQ(io.OpenEx(idOf(*cam)), 0);
        const auto calls = cam->calls(c.call);
        ASSERT_EQ(static_cast<int>(calls.size()), c.expectedCalls);
        if (c.expectedCalls > 0) {
            EXPECT_EQ(calls[0].args[0], c.expectedArg);
        }
    }
}

TEST_F(HostIOUSBTest, OpenPutsItsOwnTimeoutsInForceUntilTheFirstSelection) {
    home.settings("SOFTWARE/TYX/API/", {{"USBReadTimeout", "3000"}});
    auto cam = plug(0xEB48, "Cam", "1");
    HostIO_USB io;
    ASSERT_EQ(io.OpenEx(idOf(*cam)), 0);
    // OpenEx's own pair is 15000 ms read and 5000 ms write; USBReadTimeout=3000 is ignored until a
    // time-out is selected.
    EXPECT_EQ(timeoutsInForce(io, *cam), std::make_pair(15000, 5000));
    ASSERT_EQ(io.SetIOTimeout(IOTimeoutStandard), 0);
    EXPECT_EQ(timeoutsInForce(io, *cam), std::make_pair(3000, 5000));
}

TEST_F(HostIOUSBTest, TimeoutSelectionAndTheMinimum) {
    auto cam = plug(0xEB48, "Cam", "1");
    HostIO_USB io;
    ASSERT_EQ(io.OpenEx(idOf(*cam)), 0);
    ASSERT_EQ(io.SetTimeouts(500, 200), 0);
    // 500 and 200 both come back as 1000, so neither time-out goes below 1000 ms.
    EXPECT_EQ(timeoutsInForce(io, *cam), std::make_pair(1000, 1000));
    struct Case {
        IOTimeout selector;
        std::pair<int, int> expected;
    } cases[] = {
        {IOTimeoutExtended, {20000, 20000}},
        {IOTimeoutShort, {1000, 1000}},
        {static_cast<IOTimeout>(7), {15000, 5000}},  // the standard pair, unchanged by SetTimeouts
    };
    for (const auto& c : cases) {
        // An unknown selector such as 7 falls back to the standard pair.
        ASSERT_EQ(io.SetIOTimeout(c.selector), 0);
        EXPECT_EQ(timeoutsInForce(io, *cam), c.expected) << c.selector;
    }
    // SetStandardReadTimeout changes only the read half, and takes effect at once here because
    // selector 7 left the standard pair in force.
    ASSERT_EQ(io.SetStandardReadTimeout(2500), 0);
    EXPECT_EQ(timeoutsInForce(io, *cam), std::make_pair(2500, 5000));
}

TEST_F(HostIOUSBTest, OpenFailuresGiveTheBridgeErrorPlus200) {
    auto cam = plug(0xEB48, "Cam", "1");
    HostIO_USB io;
    CameraID absent = idOf(*cam);
    absent.ChannelSerial = "2";
    // The result is 200 plus the library's code negated: 203 when no bridge has this
    // ChannelSerial.
    EXPECT_EQ(io.OpenEx(absent), 203);

    {
        // The holder is destroyed at the end of the block, so the later open gets past the open
        // step and reaches the latency failure.
        HostIO_USB holder;
        ASSERT_EQ(holder.OpenEx(idOf(*cam)), 0);
        // 205 while another transport holds the same bridge open.
        EXPECT_EQ(io.OpenEx(idOf(*cam)), 205);
    }

    // A -2 from the latency timer, the last set-up step, gives 202. The bridge stays open, and
    // Close still closes it.
    cam->failing["ftdi_set_latency_timer"] = -2;
    EXPECT_EQ(io.OpenEx(idOf(*cam)), 202);
    EXPECT_TRUE(ff::isOpen(*cam));
    cam->clearCalls();
    EXPECT_EQ(io.Close(), 0);
    EXPECT_EQ(cam->calls("ftdi_usb_close").size(), 1u);  // the open flag was kept
    EXPECT_FALSE(ff::isOpen(*cam));

    // A failed open leaves the transport usable.
    cam->failing.clear();
    EXPECT_EQ(io.OpenEx(idOf(*cam)), 0);
}

TEST_F(HostIOUSBTest, PolledReadHasOneDeadlineOnTheLibraryClock) {
    auto cam = plug(0xEB48, "Cam", "1");
    HostIO_USB io;
    ASSERT_EQ(io.OpenEx(idOf(*cam)), 0);
    Bytes buffer(300);
    int received = -1;

    // Three pieces within the 15 s deadline.
    cam->deliver(Bytes(100, 1), 1000000);
    cam->deliver(Bytes(100, 2), 5000000);
    cam->deliver(Bytes(100, 3), 14000000);
    // The deadline runs from the start of the read, not from each piece, so the piece at 14 s
    // still counts and all 300 bytes arrive.
    EXPECT_EQ(io.Read(buffer.data(), 300, received), 0);
    EXPECT_EQ(received, 300);
    EXPECT_EQ(buffer[299], 3);

    // Part of it by the deadline: that part, and success.
    cam->deliver(Bytes(120, 4), 2000000);
    cam->deliver(Bytes(180, 5), 16000000);
    EXPECT_EQ(io.Read(buffer.data(), 300, received), 0);
    // Only the 120 bytes that arrived before 15 s are returned, and the result is still 0.
    EXPECT_EQ(received, 120);
    // The 180 late bytes are dropped, so the next read waits on an empty queue.
    cam->discardPending();

    // Nothing: 4 once the deadline has passed, logged.
    home.marker("LOGUSBTOFILE", "2");
    // The log marker is only taken up at a close, so the transport is closed and reopened before
    // the logged read.
    ASSERT_EQ(io.Close(), 0);
    ASSERT_EQ(io.OpenEx(idOf(*cam)), 0);
    const std::int64_t start = home.clock.steadyMicros();
    // With nothing sent, a read returns 4 and 0 bytes; the virtual clock shows it waited past 15 s
    // by less than 20 ms.
    EXPECT_EQ(io.Read(buffer.data(), 10, received), 4);
    EXPECT_EQ(received, 0);
    const std::int64_t waited = home.clock.steadyMicros() - start;
    EXPECT_GT(waited, 15000000);
    EXPECT_LT(waited, 15000000 + 20000);  // one latency period at most beyond it
    const auto lines = tyxtest::logMessages(home.logPath(), "USB");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "***USB_Read Timeout***"), lines.end());
}

TEST_F(HostIOUSBTest, ReplyPacketChecksItsHeader) {
    auto cam = plug(0xEB48, "Cam", "1");
    HostIO_USB io;
    ASSERT_EQ(io.OpenEx(idOf(*cam)), 0);
    // The short pair keeps the cases with missing bytes from waiting 15 s each.
    ASSERT_EQ(io.SetIOTimeout(IOTimeoutShort), 0);
    struct Case {
        const char* name;
        Bytes wire;
        int result;
        int received;
        int leftInQueue;
    } cases[] = {
        {"announces 127", {0x10, 127, 1, 2, 3, 4, 5}, 1600, 0, 5},
        {"announces 0", {0x10, 0}, 1704, 0, 0},
        {"one header byte", {0x10}, 1400, 0, 0},
        {"no header", {}, 1404, 0, 0},
        {"10 announced, 4 sent", {0x10, 10, 1, 2, 3, 4}, 0, 6, 0},
        {"complete", {0x10, 3, 1, 2, 3}, 0, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cam->deliver(c.wire);
        std::uint8_t reply[128] = {};
        int received = -1;
        // received counts the two header bytes: a complete 3-byte payload gives 5, and 4 of 10
        // announced bytes gives 6, both with result 0. Two header bytes plus 127 make 129, more
        // than the 128-byte reply, and that case gives 1600. An announced 0 gives 1704, a lone
        // header byte 1400 and nothing at all 1404.
        EXPECT_EQ(io.ReadPacket(reply, sizeof reply, received), c.result);
        if (c.result == 0) {
            EXPECT_EQ(received, c.received);
        }
        int rx = -1;
        EXPECT_EQ(io.GetReadQueueStatus(rx), 0);
        EXPECT_EQ(rx, c.leftInQueue);  // a refused payload is not read
        // Purge clears what a case left behind, such as the five refused bytes, before the next
        // case.
        ASSERT_EQ(io.Purge(), 0);
    }
}

TEST_F(HostIOUSBTest, AnUnpluggedBridgeFailsAtOnce) {
    auto cam = plug(0xEB48, "Cam", "1");
    HostIO_USB io;
    ASSERT_EQ(io.OpenEx(idOf(*cam)), 0);
    ff::unplug(*cam);
    const std::int64_t start = home.clock.steadyMicros();
    std::uint8_t buffer[4] = {1, 2, 3, 4};
    int count = -1;
    EXPECT_EQ(io.Write(buffer, 4, count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(io.Read(buffer, 4, count), 4);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(io.ResetDevice(), 1);
    EXPECT_EQ(io.Purge(), 1);
    // Every call fails at once: no virtual time passes, so the read does not wait out its
    // deadline.
    EXPECT_EQ(home.clock.steadyMicros(), start);
    // Close still succeeds after the bridge is gone.
    EXPECT_EQ(io.Close(), 0);
}

TEST_F(HostIOUSBTest, LogChannelStartsAtTheFirstClose) {
    home.marker("LOGUSBTOFILE", "2");
    auto cam = plug(0xEB48, "Cam One", "1");
    HostIO_USB io;
    ASSERT_EQ(io.OpenEx(idOf(*cam)), 0);
    // Logging is already marked on, yet the first open writes nothing.
    EXPECT_TRUE(tyxtest::logMessages(home.logPath(), "USB").empty());
    ASSERT_EQ(io.Close(), 0);
    ASSERT_EQ(io.OpenEx(idOf(*cam)), 0);
    const auto lines = tyxtest::lines(tyxtest::readFile(home.logPath()));
    ASSERT_FALSE(lines.empty());
    // The first line of the log file after the reopen ends with the open's message; whatever
    // precedes the comma is not checked.
    const std::string suffix = ",USB:OpenEx name: Cam One";
    EXPECT_TRUE(lines[0].size() > suffix.size() &&
                lines[0].compare(lines[0].size() - suffix.size(), suffix.size(), suffix) == 0)
        << lines[0];
}

}  // namespace
