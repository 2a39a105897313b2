// Link establishment, the link status, the CCD information and the USB query, on simulated USB
// cameras of each family and on cameras of codes 6 and 8 behind the camera server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MorvServerSim.h"
#include "MorvSimSupport.h"

using namespace morvtest;
using namespace morvsim;
namespace ta = morv::test_access;

namespace {

// Each case calls fu::reset, switches to a virtual clock and opens the driver; cameras are plugged
// and linked inside the case.
class Link : public ::testing::Test {
protected:
    void SetUp() override {
        fu::reset();
        ta::useVirtualClock(1000000);
        openDriver();
    }
    static std::shared_ptr<MorvCamera> plug(const Family& f, const CameraEEPROM& e, bool badChecksum = false) {
        return plugCamera(f, e, badChecksum);
    }
    // Opens device index 0 by default and links it; a null result pointer is accepted, as
    // GainStepsAndOptionalRecords relies on.
    static int16_t link(uint16_t index = 0, EstablishLinkResults* out = nullptr) { return openAndLink(index, out); }
    // Sends CC_GET_CCD_INFO with the given request number and writes the reply into out, whose
    // layout depends on the request.
    static int16_t info(int16_t request, void* out) {
        GetCCDInfoParams p{request};
        return command(CC_GET_CCD_INFO, &p, out);
    }
    // MC_READOUT commands other than the supply switch.
    static std::size_t readouts(const MorvCamera& cam) {
        std::size_t n = 0;
        for (const auto& c : cam.micro.commands) n += c.command == MC_READOUT && c.payload.at(0) != RS_SET_VDD;
        return n;
    }
};

}  // namespace

// Each row pairs a family engine with an EEPROM identity and expects the code, the composed name
// and the readout-mode count: 10 for most, 11 for codes 19 and 21, and 4 for code 20.
TEST_F(Link, EachFamilyLinksAndDescribesItsModes) {
    const struct {
        Family family;
        CameraEEPROM eeprom;
        uint16_t code;
        const char* name;
        uint16_t modes;
    } cases[] = {
        {OLDER, identity(4), 4, "MORV A4 Dual CCD Camera", 10},
        {OLDER, identity(14), 14, "MORV D14 Dual CCD Camera", 10},
        {OLDER, identity(15, 1), 15, "MORV E2 3 CCD Camera", 10},
        {NOLLIN, identity(16, 3), 16, "MORV N4 CCD Camera", 10},
        {ZELMO, identity(17, 0), 17, "MORV Z1 3 CCD Camera", 10},
        {ZELMO, identity(17, 2, 0x01), 17, "MORV ZL3 3 CCD Camera", 10},
        {BRUNTA, identity(19, 4), 19, "MORV B5 3 CCD Camera", 11},
        {GIRVA, identity(20), 20, "MORV GIRVA CCD Camera", 4},
        {MOXTAN, identity(21, 1, 0x08), 21, "MORV M2 Color CCD Camera", 11},
    };
    // fu::reset and CC_CLOSE_DEVICE bracket each row, so each camera links on its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fu::reset();
        auto cam = plug(c.family, c.eeprom);
        EstablishLinkResults linked{};
        ASSERT_EQ(link(0, &linked), 0);
        EXPECT_EQ(linked.cameraType, c.code);
        EXPECT_EQ(current().linkEstablished, 1);
        EXPECT_EQ(current().firmwareVersion, 0x105);

        GetCCDInfoResults out{};
        ASSERT_EQ(info(0, &out), 0);
        EXPECT_EQ(out.cameraType, c.code);
        EXPECT_EQ(out.firmwareVersion, 0x105);
        EXPECT_STREQ(out.name, c.name);
        EXPECT_EQ(out.readoutModeCount, c.modes);
        // Mode 0 is the full imaging CCD and mode 1 halves both sides; the first copy with height
        // 0 sits at index 3, or 2 for code 20, and the copy after it keeps the unbinned pixel
        // height.
        const auto& g = current().ccdGeometry[0];
        const ReadoutModeInfo* m = out.readoutModes;
        EXPECT_EQ(m[0].width, g.width);
        EXPECT_EQ(m[1].width, g.width / 2);
        EXPECT_EQ(m[1].height, g.height / 2);
        const int copies = c.code == 20 ? 2 : 3;
        EXPECT_EQ(m[copies].width, m[0].width) << "height-0 copy";
        EXPECT_EQ(m[copies].height, 0);
        EXPECT_EQ(m[copies + 1].pixelHeight, m[0].pixelHeight) << "copies keep the unbinned pixel height";
        // Except on code 20, mode 0 carries the EEPROM's imaging gain and mode 9 divides the width
        // by 9; with 11 modes the last mode reports width 0.
        if (c.code != 20) {
            EXPECT_EQ(m[0].gain, 0x0230) << "the EEPROM's imaging gain";
            EXPECT_EQ(m[9].width, g.width / 9);
        }
        if (c.modes == 11) {
            EXPECT_EQ(m[10].width, 0);
        }
        ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
    }
}

// A code-4 EEPROM with a failed check on the code-16 engine links as 16; a code-19 EEPROM on the
// code-17 engine links as 19 with family19 set; a model of 200 is held to 8.
TEST_F(Link, TheEEPROMAndTheEngineDecideTheCode) {
    // A bad checksum is forgiven: the default record follows the engine.
    auto cam = plug(NOLLIN, identity(4), true);
    EstablishLinkResults linked{};
    EXPECT_EQ(link(0, &linked), 0);
    EXPECT_EQ(linked.cameraType, 16);
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);

    fu::reset();
    cam = plug(ZELMO, identity(19));
    EXPECT_EQ(link(), 0);
    EXPECT_EQ(current().cameraType, 19u);
    EXPECT_EQ(current().family19, 1);
    EXPECT_EQ(current().family17, 0);
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);

    fu::reset();
    cam = plug(ZELMO, identity(17, 200));
    EXPECT_EQ(link(), 0);
    EXPECT_EQ(current().model17, 8u) << "capped";
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
}

// Each row pairs a version word and EEPROM model with the refusal expected, and a NAK makes the
// camera look absent; after any refusal the link stays down and CCD information still answers
// CAMERA_NOT_FOUND.
TEST_F(Link, UnknownAndSilentCamerasAreRefused) {
    const struct {
        uint16_t version;
        uint8_t model;
        bool fail;
        int16_t expected;
    } cases[] = {
        {0x4105, 4, false, MORV_ERR_UNKNOWN_CAMERA},  // version code 9
        {0x2105, 4, false, MORV_ERR_UNKNOWN_CAMERA},  // version code 0
        {VERSION_CODE4, 7, false, MORV_ERR_UNKNOWN_CAMERA},
        {VERSION_CODE4, 30, false, MORV_ERR_UNKNOWN_CAMERA},
        {VERSION_CODE4, 4, true, MORV_ERR_CAMERA_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " model " << int{c.model});
        fu::reset();
        auto cam = plug(OLDER, identity(c.model));
        cam->micro.versionWord = c.version;
        if (c.fail) cam->micro.faults.push_back(MicroFault::Nak);
        EXPECT_EQ(link(), c.expected);
        EXPECT_EQ(current().linkEstablished, 0);
        GetCCDInfoResults out{};
        EXPECT_EQ(info(0, &out), MORV_ERR_CAMERA_NOT_FOUND) << "camera commands stay gated";
        ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
    }
}

// Driver control 14 at 1 skips the link's A/D gain and offset steps, so no readout other than the
// supply switch is sent; at 0 the same camera gets those readouts.
TEST_F(Link, GainStepsAndOptionalRecords) {
    setDriverControl(14, 1);
    auto cam = plug(ZELMO, identity(17));
    EXPECT_EQ(link(), 0) << "null result record";
    EXPECT_EQ(current().linkEstablished, 1);
    EXPECT_EQ(readouts(*cam), 0u) << "no A/D gain, no offsets";
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);

    setDriverControl(14, 0);
    fu::reset();
    cam = plug(ZELMO, identity(17));
    EXPECT_EQ(link(), 0);
    EXPECT_GT(readouts(*cam), 0u);
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);

    // A model-3 code-21 camera links, but its A/D gain step answers 30.
    fu::reset();
    cam = plug(MOXTAN, identity(21, 3));
    EXPECT_EQ(link(), MORV_ERR_DEVICE_NOT_IMPLEMENTED);
    EXPECT_EQ(current().linkEstablished, 1);
    EXPECT_EQ(current().model21, 3u);
}

// columnData[3] holds 0x55 before the link, so a zero record afterwards shows that the failed
// column read clears the whole record and leaves no stale bytes.
TEST_F(Link, AnUnreadableColumnTableLeavesTheRecordZero) {
    current().columnRecord.columnData[3] = 0x55;  // left from an earlier camera
    auto cam = plug(MOXTAN, identity(21, 0, 0x100), true);  // the column read's own check fails
    EXPECT_EQ(link(), 0);
    EXPECT_EQ(current().cameraType, 21u);
    const ColumnEEPROMParams zero{};
    EXPECT_EQ(std::memcmp(&current().columnRecord, &zero, sizeof zero), 0);
}

// aoEcho makes the camera echo the walking-zero test; with aoEchoGood at -1 the unit is taken as
// model 1, and with 4 as model 0.
TEST_F(Link, WalkingZeroFindsTheSixteenBitUnit) {
    for (int good : {-1, 4}) {
        fu::reset();
        auto cam = plug(ZELMO, identity(17));
        cam->micro.aoEcho = true;
        cam->micro.aoEchoGood = good;
        EXPECT_EQ(link(), 0);
        EXPECT_EQ(current().aoModel, good < 0 ? 1u : 0u) << "fails at its fifth pass: " << good;
        ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
    }
}

// Opening alone leaves the link down, so the status reports zeros; the 0xAB fill shows that byte 6
// is padding the command never writes.
TEST_F(Link, StatusCountsTheStatusCommandItself) {
    auto cam = plug(OLDER, identity(4));
    OpenDeviceParams open{};
    open.deviceType = DEV_USB1;
    ASSERT_EQ(command(CC_OPEN_DEVICE, &open), 0);
    GetLinkStatusResults s;
    std::memset(&s, 0xAB, sizeof s);
    EXPECT_EQ(command(CC_GET_LINK_STATUS, nullptr, &s), 0);
    EXPECT_EQ(s.linkEstablished, 0);
    EXPECT_EQ(s.cameraType, 0);
    EXPECT_EQ(s.commandCount, 0u);
    EXPECT_EQ(s.failedCount, 0u);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&s)[6], 0xAB) << "padding untouched";

    ASSERT_EQ(command(CC_ESTABLISH_LINK), 0);
    EXPECT_EQ(command(CC_GET_LINK_STATUS, nullptr, &s), 0);
    EXPECT_EQ(s.linkEstablished, 1);
    EXPECT_EQ(s.reserved, 0);
    EXPECT_EQ(s.cameraType, 4);
    EXPECT_EQ(s.commandCount, 3u) << "the first status, the link, this status";
    EXPECT_EQ(s.failedCount, 0u);
}

// The refused pairs are requests 3, 7 and -1 on code 17, request 1 on codes 6, 8, 16, 20 and 21,
// request 2 on code 6 and request 5 on code 21; the 0xEE fill of a 552-byte buffer shows a refused
// request writes nothing.
TEST_F(Link, RequestsAreCheckedByCameraCode) {
    auto cam = plug(ZELMO, identity(17));
    ASSERT_EQ(link(), 0);
    const struct {
        uint32_t code;
        int16_t request;
    } refused[] = {{17, 3}, {17, 7}, {17, -1}, {6, 1}, {8, 1}, {6, 2}, {16, 1}, {20, 1}, {21, 1}, {21, 5}};
    for (const auto& c : refused) {
        current().cameraType = c.code;
        uint8_t out[552];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(info(c.request, out), MORV_ERR_BAD_PARAMETER) << c.code << " request " << c.request;
        EXPECT_EQ(out[0], 0xEE) << "untouched";
    }
}

// Request 1 describes the tracking CCD: two modes, plus a third at a third of the width when
// largeTrackingCCD is set; otherwise row 2 reports width 0.
TEST_F(Link, ModeRowsFollowTheGeometry) {
    auto cam = plug(OLDER, identity(4));
    ASSERT_EQ(link(), 0);
    auto& r = current();
    // The tracking CCD: two rows, or three with the large tracking sensor.
    for (uint16_t large : {0, 1}) {
        r.largeTrackingCCD = large;
        GetCCDInfoResults out{};
        ASSERT_EQ(info(1, &out), 0);
        EXPECT_EQ(out.readoutModeCount, large ? 3 : 2);
        EXPECT_EQ(out.readoutModes[1].width, r.ccdGeometry[1].width / 2);
        EXPECT_EQ(out.readoutModes[2].width, large ? r.ccdGeometry[1].width / 3 : 0);
    }
    // Mode 9 of a 765 by 510 CCD is 85 by 56, the height truncated from 56.67; each pair gives the
    // mode-9 pixel size expected for one unbinned pixel size, the same on both sides.
    r.ccdGeometry[0].width = 765;
    r.ccdGeometry[0].height = 510;
    for (const auto& c : {std::make_pair(0x0900, 0x8100), std::make_pair(0x2400, 0x9999)}) {
        r.ccdGeometry[0].pixelWidth = r.ccdGeometry[0].pixelHeight = static_cast<uint16_t>(c.first);
        GetCCDInfoResults out{};
        ASSERT_EQ(info(0, &out), 0);
        const ReadoutModeInfo& m9 = out.readoutModes[9];
        EXPECT_EQ(m9.mode, 9);
        EXPECT_EQ(m9.width, 85);
        EXPECT_EQ(m9.height, 56);
        EXPECT_EQ(m9.pixelWidth, static_cast<uint64_t>(c.second));
        EXPECT_EQ(m9.pixelHeight, static_cast<uint64_t>(c.second));
    }
    // A camera that stops answering leaves the record zero.
    cam->micro.faults.push_back(MicroFault::NoReply);
    GetCCDInfoResults out;
    std::memset(&out, 0xEE, sizeof out);
    EXPECT_EQ(info(0, &out), MORV_ERR_RX_TIMEOUT);
    const GetCCDInfoResults zero{};
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);
}

// Code 12 reads Color 3 CCD with both the color and external tracking flags set and Dual CCD with
// neither; the unknown code 7 is named Unknown and has no readout modes.
TEST_F(Link, NamesAreComposedFromTheFlags) {
    auto cam = plug(OLDER, identity(4));
    ASSERT_EQ(link(), 0);
    auto& r = current();
    r.cameraType = 12;
    const struct {
        uint16_t color, external;
        const char* name;
    } cases[] = {{1, 1, "MORV C12 Color 3 CCD Camera"}, {0, 0, "MORV C12 Dual CCD Camera"}};
    for (const auto& c : cases) {
        r.colorCCD = c.color;
        r.externalTrackingCCD = c.external;
        GetCCDInfoResults out{};
        ASSERT_EQ(info(0, &out), 0);
        EXPECT_STREQ(out.name, c.name);
    }
    r.cameraType = 7;
    GetCCDInfoResults out{};
    ASSERT_EQ(info(0, &out), 0);
    EXPECT_STREQ(out.name, "MORV Unknown CCD Camera");
    EXPECT_EQ(out.readoutModeCount, 0);
}

// Request 2 returns the EEPROM data, and a ten-character serial keeps its first nine. When the
// camera stops answering, the result still gets defaults: sensor option 1, serial "-", no columns.
TEST_F(Link, EEPROMDataAndCapabilities) {
    auto cam = plug(OLDER, identity(4, 3, 0, "0123456789"));  // a serial text filling its field
    ASSERT_EQ(link(), 0);
    GetCCDInfoResults2 e{};
    EXPECT_EQ(info(2, &e), 0);
    EXPECT_EQ(e.columnCount, 3);
    EXPECT_STREQ(e.serialNumber, "012345678") << "nine characters at most";

    cam->micro.faults.push_back(MicroFault::NoReply);
    EXPECT_EQ(info(2, &e), MORV_ERR_RX_TIMEOUT);
    EXPECT_EQ(e.sensorOption, 1);
    EXPECT_STREQ(e.serialNumber, "-");
    EXPECT_EQ(e.columnCount, 0);
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);

    fu::reset();
    cam = plug(ZELMO, identity(17, 0));
    ASSERT_EQ(link(), 0);
    ASSERT_EQ(current().aoModel, 0u);
    // Requests 4 and 5 return capability bits, 0x63 and 0x67 for a model-0 code-17 camera with
    // aoModel 0; request 4 also reports the imaging dumpRows as dumpExtra.
    GetCCDInfoResults4 caps{};
    EXPECT_EQ(info(4, &caps), 0);
    EXPECT_EQ(caps.capabilityBits, 0x63);
    EXPECT_EQ(caps.dumpExtra, static_cast<uint16_t>(current().ccdGeometry[0].dumpRows));
    EXPECT_EQ(info(5, &caps), 0);
    EXPECT_EQ(caps.capabilityBits, 0x67) << "large, code 17, external tracking CCD, 32, 64";

    // Request 6, after zelmoLargeVariant is set and the EEPROM options are 0x08, reports camera
    // and CCD bits of 1 and no extra bits.
    current().zelmoLargeVariant = 1;
    current().eepromCopy.options = 0x08;
    GetCCDInfoResults6 bits{};
    EXPECT_EQ(info(6, &bits), 0);
    EXPECT_EQ(bits.cameraBits, 1u);
    EXPECT_EQ(bits.ccdBits, 1u);
    EXPECT_EQ(bits.extraBits, 0u);
}

// Cameras of codes 6 and 8 behind the server are told apart by the version word and pixel pattern
// alone: no EEPROM command goes out, the 'Q' set in the EEPROM copy survives, and the readout uses
// the legacy path.
TEST_F(Link, LegacyCamerasBehindTheServer) {
    ta::setEthernetTimeoutMs(2000);
    const struct {
        uint16_t version;
        int pixel;  // parallel-port pixels: a constant or (-1) the counting pattern
        uint16_t code, adc16, tc253;
        const char* name;
        uint16_t modes;
    } cases[] = {
        {0x1010, 0, 6, 0, 0, "MORV L6 Camera", 2},
        {0x3010, 0, 8, 0, 0, "MORV L8 12-bit Camera", 6},
        {0x3010, -1, 8, 1, 0, "MORV L8 16-bit Camera", 6},
        {0x3011, 0, 8, 0, 1, "MORV TC253 Camera", 6},
    };
    // plainWidth is taken from the 12-bit code-8 row, so the TC253 row must stay after it; its
    // width is that width less 2, with 710 left columns.
    int16_t plainWidth = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MorvCameraServer server;
        server.micro.versionWord = c.version;
        server.lptPixelValue = c.pixel;
        server.micro.status = {0, 0};
        MorvCameraServer::setDriverName(server.driverInfo, "Camera Server");
        current().eepromCopy.serialNumber[0] = 'Q';
        OpenDeviceParams open{};
        open.deviceType = DEV_ETH;
        open.ipAddress = server.addressValue();
        ASSERT_EQ(command(CC_OPEN_DEVICE, &open), 0);
        EstablishLinkResults linked{};
        ASSERT_EQ(command(CC_ESTABLISH_LINK, nullptr, &linked), 0);
        EXPECT_EQ(linked.cameraType, c.code);
        for (const auto& m : server.micro.commands) EXPECT_NE(m.command, MC_EEPROM) << "no EEPROM traffic";
        EXPECT_EQ(current().eepromCopy.serialNumber[0], 'Q') << "EEPROM copy unchanged";
        EXPECT_EQ(current().legacyReadout, 1);
        EXPECT_EQ(current().microReadout, 0);
        EXPECT_EQ(current().adc16Bit, c.adc16);
        EXPECT_EQ(current().tc253Variant, c.tc253);
        const auto& g = current().ccdGeometry[0];
        if (c.code == 8 && !c.tc253 && !c.adc16) plainWidth = g.width;
        if (c.tc253) {
            EXPECT_EQ(g.leftColumns, 710);
            EXPECT_EQ(g.width, plainWidth - 2);
            EXPECT_EQ(g.totalWidth, g.width + 710 + g.rightColumns);
        }
        GetCCDInfoResults out{};
        ASSERT_EQ(info(0, &out), 0);
        EXPECT_STREQ(out.name, c.name);
        EXPECT_EQ(out.readoutModeCount, c.modes);
        GetCCDInfoResults3 st{};
        EXPECT_EQ(info(3, &st), 0);
        // statusInfoA from request 3 is 2 only for the 16-bit code-8 camera and 1 for the others.
        EXPECT_EQ(st.statusInfoA, c.code == 8 && c.adc16 ? 2 : 1);
        ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
    }
}

// The query fills one row per plugged camera. The second camera, whose version word no link
// accepts, leaves its row empty with code 0xFFFF and no name, as does the unused fourth row; model
// 1 of code 17 is named Z2, and the device is left closed afterwards.
TEST_F(Link, TheQueryFillsTheRowsOfLinkedCameras) {
    auto first = plug(OLDER, identity(4, 0, 0, "A-1"));
    auto broken = plug(OLDER, identity(4));
    broken->micro.versionWord = 0x4105;  // a code no link accepts
    auto third = plug(ZELMO, identity(17, 1, 0, "C-3"));
    QueryUSBResults q{};
    ASSERT_EQ(command(CC_QUERY_USB, nullptr, &q), 0);
    EXPECT_EQ(q.camerasFound, 2);
    EXPECT_EQ(q.usbInfo[0].cameraFound, 1);
    EXPECT_EQ(q.usbInfo[0].cameraType, 4);
    EXPECT_STREQ(q.usbInfo[0].name, "MORV A4 Dual CCD Camera");
    EXPECT_STREQ(q.usbInfo[0].serialNumber, "A-1");
    EXPECT_EQ(q.usbInfo[2].cameraType, 17);
    EXPECT_STREQ(q.usbInfo[2].name, "MORV Z2 3 CCD Camera");
    EXPECT_STREQ(q.usbInfo[2].serialNumber, "C-3");
    for (int empty : {1, 3}) {
        EXPECT_EQ(q.usbInfo[empty].cameraFound, 0);
        EXPECT_EQ(q.usbInfo[empty].cameraType, 0xFFFF);
        EXPECT_STREQ(q.usbInfo[empty].name, "");
    }
    EXPECT_EQ(current().deviceOpen, 0);
}
