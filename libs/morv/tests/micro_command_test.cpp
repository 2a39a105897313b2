// Micro-controller commands through the exported MicroCommand on a simulated USB camera: payload
// bytes, reply forms and checks, decoding, refusals, and the readout wrappers and handlers built on them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "Clock.h"
#include "MorvCameraSim.h"
#include "MorvSimSupport.h"
#include "MorvTestSupport.h"
#include "USBLinkLayer.h"

using namespace morvtest;
using namespace morvsim;
namespace ta = morv::test_access;

namespace {

using Bytes = std::vector<uint8_t>;

// A record of host-order words, as a caller lays one out.
Bytes words(std::initializer_list<uint16_t> values) {
    // Each value goes out low byte first whatever the host order, so 300 becomes 0x2C, 0x01.
    Bytes out;
    for (uint16_t v : values) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    return out;
}

// StartExposureParams: ccd, the time at 8, abg and shutter at 16 and 18.
Bytes startExposure(uint16_t ccd, uint64_t time, uint16_t abg, uint16_t shutter) {
    // Unlike words(), memcpy lays each field out in host byte order; bytes 2–7, 10–15 and 20–23
    // stay zero.
    Bytes r(24, 0);
    std::memcpy(&r[0], &ccd, 2);
    std::memcpy(&r[8], &time, 8);
    std::memcpy(&r[16], &abg, 2);
    std::memcpy(&r[18], &shutter, 2);
    return r;
}

// MC_REGULATE_TEMP: a 32-bit mode, then A and B.
Bytes regulate(uint32_t mode, uint16_t a, uint16_t b) {
    // The fields sit back to back at 0, 4 and 6, so the record is exactly 8 bytes.
    Bytes r(8, 0);
    std::memcpy(&r[0], &mode, 4);
    std::memcpy(&r[4], &a, 2);
    std::memcpy(&r[6], &b, 2);
    return r;
}

// The struct is copied as the compiler laid it out, padding included, so the bytes match what a
// caller passing a real RWUSBI2CParams would hand over.
Bytes i2c(uint8_t reg, uint8_t data, uint16_t write, uint8_t device) {
    RWUSBI2CParams p{reg, data, write, device};
    Bytes r(sizeof p);
    std::memcpy(r.data(), &p, sizeof p);
    return r;
}

// Each test opens its own simulated camera. The transfer log is cleared after opening, so
// transfersOf and fu::transfers see only the traffic the test itself causes.
class Micro : public ::testing::Test {
protected:
    void SetUp() override {
        openSimulatedCamera(camera);
        fu::clearTransfers();
    }
    // An empty record is passed as a null pointer, which is how the "record missing" refusal is
    // reached. params is a non-const reference because MicroCommand may write adjusted values back
    // into it.
    int16_t micro(uint16_t mc, uint16_t type, Bytes& params, void* results = nullptr) {
        return MicroCommand(mc, type, params.empty() ? nullptr : params.data(), results);
    }
    // Only valid once at least one command has been decoded, since back() on an empty list is
    // undefined.
    const DecodedCommand& last() const { return camera->micro.commands.back(); }
    // Refused calls leave this count unchanged, which is how the tests tell a refusal from a sent
    // command.
    std::size_t sent() const { return camera->micro.commands.size(); }

    std::shared_ptr<MorvCamera> camera;
};

// cameraType is the argument given to MicroCommand. It is separate from the record's own
// cameraType, which handle may set; the two can differ.
struct PayloadCase {
    const char* name;
    std::function<void(morv::DriverHandleRecord&)> handle;
    uint16_t command;
    uint16_t cameraType;
    Bytes params;
    uint8_t header;
    Bytes payload;  // empty: check the header only
};

}  // namespace

TEST_F(Micro, PayloadsAreByteExact) {
    // Leaves the handle record as it is, for cases that need no setup.
    auto none = [](morv::DriverHandleRecord&) {};
    // Payload words are sent high byte first, so 1001 appears as 0x03, 0xE9. The same rows give
    // 0x03EA (1002) on type 19 but 1001 on type 16, so only type 19 rounds the count up. The "dump
    // 16" and "dump 17" payloads differ only in byte 6.
    const PayloadCase cases[] = {
        {"relay scaled", none, MC_RELAY, 17, words({300, 0, 0, 0}), 0x45, {18, 0, 0, 0, 1}},
        {"pulse", none, MC_PULSE, 17, words({3, 5, 100}), 0x55, {3, 0, 1, 0, 61}},
        {"pulse width 0", none, MC_PULSE, 17, words({3, 0, 100}), 0x55, {3, 0, 0, 0, 7}},
        {"eeprom read", none, MC_EEPROM, 17, i2c(0x12, 0x34, 0, 0xA0), 0x73, {0x92, 0x34, 0xA0}},
        {"misc type 8", none, MC_MISC_CONTROL, 8, words({1, 3, 3}), 0x81, {0x10}},
        {"misc type 16", [](auto& r) { r.cameraType = 16; }, MC_MISC_CONTROL, 16, words({1, 1, 2}), 0x81, {0x19}},
        {"misc fan byte", [](auto& r) { r.cameraType = 17; }, MC_MISC_CONTROL, 17, words({1, 1, 2}), 0x82,
         {0x19, 255}},
        {"misc external shutter", [](auto& r) { r.externalTrackingCCD = 1; }, MC_MISC_CONTROL, 16,
         words({0, 5, 0}), 0x81, {0x40}},
        {"rounding 19", none, MC_READOUT, 19, words({RS_DL_ROW, 1001, 7}), 0xF6, {2, 0, 0x03, 0xEA, 0, 7}},
        {"rounding 16", none, MC_READOUT, 16, words({RS_DL_ROW, 1001, 7}), 0xF6, {2, 0, 0x03, 0xE9, 0, 7}},
        {"dump 16", none, MC_READOUT, 16, words({RS_DUMP_ROWS | 0x0100, 0x0003, 10, 512, 7}), 0xF8,
         {6, 1, 3, 0, 10, 0x02, 0x01, 7}},
        {"dump 17", none, MC_READOUT, 17, words({RS_DUMP_ROWS | 0x0100, 0x0003, 10, 512, 7}), 0xF8,
         {6, 1, 3, 0, 10, 0x02, 0x00, 7}},
        {"exposure 16", [](auto& r) { r.cameraType = 16; r.model16 = 0; }, MC_START_EXPOSURE, 16,
         startExposure(0, 100, 2, 1), 0x04, {0, 0, 0x60, 0x06}},
        {"exposure 17", [](auto& r) { r.cameraType = 17; }, MC_START_EXPOSURE, 17, startExposure(0, 10, 0, 1), 0x04,
         {0, 0, 1, 0x04}},
        {"exposure tracking limit", [](auto& r) { r.microReadout = 0; }, MC_START_EXPOSURE, 4,
         startExposure(1, 0x123456, 7, 2), 0x04, {0, 0xFF, 0xFF, 0}},
        {"temperature old", [](auto& r) { r.cameraType = 16; }, MC_REGULATE_TEMP, 16, regulate(1, 0x0800, 300),
         0x23, {1, 0x80, 0xFF}},
        {"temperature new", [](auto& r) { r.cameraType = 19; }, MC_REGULATE_TEMP, 19, regulate(2, 300, 40), 0x23,
         {2, 0xFF, 0x28}},
        {"regulate 2", none, MC_REGULATE_TEMP2, 17, words({0, 0, 1, 1}), 0x23, {0x70, 0, 0}},
        {"end exposure", [](auto& r) { r.msExposureCapable = 1; }, MC_END_EXPOSURE, 17, words({0x2001}), 0x11,
         {0x81}},
        {"system test", none, MC_SYSTEM_TEST, 17, words({1, 0, 1, 0, 1}), 0xA2, {0x15, 0}},
        {"control ccd", none, MC_CONTROL_CCD, 17, {}, 0xC2, {1, 0}},
        {"long setup", none, MC_READOUT, 17, words({RS_DL_SETUP3, 0, 1, 2, 3, 5, 6, 7}), 0xFF, {}},
        {"long setup 4", none, MC_READOUT, 21, Bytes(22, 0x16), 0xFF, {}},
        {"tx bytes", none, MC_TX_BYTES, 17, {3, 0, 'a', 'b', 'c'}, 0xB0, {3, 'a', 'b', 'c'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only these four record fields are saved and put back at the end of each case, so that
        // one case's handle edits do not reach the next.
        auto& r = current();
        const auto saved = std::make_tuple(r.cameraType, r.model16, r.microReadout, r.externalTrackingCCD);
        c.handle(r);
        Bytes params = c.params;
        // 4096 bytes leaves room for any data reply a case may produce.
        std::vector<uint8_t> results(4096);
        const std::size_t before = sent();
        EXPECT_EQ(micro(c.command, c.cameraType, params, results.data()), 0);
        // ASSERT ends the case if the count is wrong, so that last() is never compared against
        // some other case's command.
        ASSERT_EQ(sent(), before + 1);
        EXPECT_EQ(last().header, c.header);
        if (!c.payload.empty()) {
            EXPECT_EQ(last().payload, c.payload);
        }
        std::tie(r.cameraType, r.model16, r.microReadout, r.externalTrackingCCD) = saved;
    }
    // The indexes equal the case positions (20 is "control ccd", 21 and 22 the long setups)
    // because each case adds exactly one command to a list that starts empty.
    EXPECT_EQ(camera->micro.commands[20].payload, Bytes({1, 0})) << "control ccd";
    // The eight words of "long setup" are all sent: 16 bytes.
    EXPECT_EQ(camera->micro.commands[21].payload.size(), 16u);
    EXPECT_EQ(camera->micro.commands[22].payload.size(), 21u) << "the low byte of word 10 is not sent";
}

// The call writes the values it actually used back into the caller's record. The relay's 300 and
// 40 become 18 and 2; the pulse width of 5 becomes 1.
TEST_F(Micro, RelayAndPulseWriteTheirAdjustedValuesBack) {
    Bytes relay = words({300, 0, 40, 0});
    ASSERT_EQ(micro(MC_RELAY, 17, relay), 0);
    EXPECT_EQ(relay, words({18, 0, 2, 0}));
    Bytes pulse = words({3, 5, 100});
    ASSERT_EQ(micro(MC_PULSE, 17, pulse), 0);
    EXPECT_EQ(pulse, words({3, 1, 100}));
}

TEST_F(Micro, AnMCSystemWriteOf58BytesFillsASixtyFourByteFrame) {
    // Byte 0 selects the system operation and byte 1 holds the count of 58 data bytes; the
    // remaining bytes are the data.
    Bytes write(62, 0x33);
    write[0] = 3;
    write[1] = 58;
    ASSERT_EQ(micro(MC_SYSTEM, 17, write), 0);
    EXPECT_EQ(last().header, 0xE0);
    EXPECT_EQ(camera->written.back().size(), 64u);
}

// Each fault is queued just before its own call, so every call meets at most one fault. Short,
// missing and stalled replies all end up as an RX timeout.
TEST_F(Micro, AcknowledgeBytes) {
    const struct {
        std::optional<MicroFault> fault;
        int16_t expected;
    } cases[] = {{std::nullopt, 0},
                 {MicroFault::Nak, MORV_ERR_NAK_RECEIVED},
                 {MicroFault::Can, MORV_ERR_CAN_RECEIVED},
                 {MicroFault::OtherByte, MORV_ERR_UNKNOWN_RESPONSE},
                 {MicroFault::ShortReply, MORV_ERR_RX_TIMEOUT},
                 {MicroFault::NoReply, MORV_ERR_RX_TIMEOUT},
                 {MicroFault::Stall, MORV_ERR_RX_TIMEOUT}};
    for (const auto& c : cases) {
        if (c.fault) camera->micro.faults.push_back(*c.fault);
        Bytes none;
        EXPECT_EQ(micro(MC_CONTROL_CCD, 17, none), c.expected);
    }
    const auto reads = transfersOf(*camera);
    // Entry 0 is the first command's write and entry 1 its reply read; that first exchange had no
    // fault queued.
    EXPECT_EQ(reads[1].requested, 2u) << "an acknowledge is a 2-byte transfer";
}

TEST_F(Micro, DataRepliesAreCheckedBeforeTheyAreDecoded) {
    // Set before the fault loop to show that the faults, not the version, decide the outcome
    // there.
    camera->micro.versionWord = 0x3105;
    const struct {
        std::optional<MicroFault> fault;
        int16_t expected;
    } cases[] = {{MicroFault::WrongHeader, MORV_ERR_UNKNOWN_RESPONSE},
                 {MicroFault::WrongStart, MORV_ERR_UNKNOWN_RESPONSE},
                 {MicroFault::Nak, MORV_ERR_RX_TIMEOUT},  // a 2-byte answer to a 4-byte read is short
                 {MicroFault::ShortReply, MORV_ERR_RX_TIMEOUT}};
    for (const auto& c : cases) {
        camera->micro.faults.push_back(*c.fault);
        // The 0x7777 sentinel shows that a rejected reply writes nothing into the results.
        uint16_t version[2] = {0x7777, 0x7777};
        Bytes none;
        EXPECT_EQ(micro(MC_GET_VERSION, 17, none, version), c.expected);
        EXPECT_EQ(version[0], 0x7777) << "results untouched";
    }
    const struct {
        uint16_t word, firmware, type;
    } versions[] = {{0x3105, 0x105, 8}, {0x2105, 0x105, 0}, {0x0ABC, 0xABC, 4}, {0x4001, 1, 9}, {0x5001, 1, 0}};
    for (const auto& v : versions) {
        camera->micro.versionWord = v.word;
        uint16_t version[2] = {};
        Bytes none;
        ASSERT_EQ(micro(MC_GET_VERSION, 17, none, version), 0);
        EXPECT_EQ(version[0], v.firmware);
        EXPECT_EQ(version[1], v.type);
    }
}

TEST_F(Micro, TemperatureStatusReadsItsFormByCameraType) {
    // Type 15 decodes its reply as shown: byte 0 as is, bytes 1, 3 and 4 shifted left by 4 into
    // words 1, 3 and 4, and byte 4 itself into word 2. So 0x10 becomes 0x100, and 0x40 appears
    // both as 0x40 and as 0x300's neighbour in word 4.
    camera->micro.temperature = {1, 0x10, 0x20, 0x30, 0x40};
    uint16_t status[5] = {};
    Bytes none;
    ASSERT_EQ(micro(MC_TEMP_STATUS, 15, none, status), 0);
    EXPECT_EQ(transfersOf(*camera).back().requested, 8u) << "7 rounded up";
    EXPECT_EQ(std::vector<uint16_t>(status, status + 5), (std::vector<uint16_t>{1, 0x100, 0x40, 0x200, 0x300}));

    // Type 17 reads 10 bytes. The byte pairs 1–2, 3–4 and 5–6 form big-endian words, and byte 7
    // goes to word 2: 0x01, 0x02 becomes 0x0102.
    camera->micro.temperature = {0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 77};
    ASSERT_EQ(micro(MC_TEMP_STATUS, 17, none, status), 0);
    EXPECT_EQ(transfersOf(*camera).back().requested, 10u);
    EXPECT_EQ(std::vector<uint16_t>(status, status + 5), (std::vector<uint16_t>{0, 0x0102, 77, 0x0304, 0x0506}));
}

TEST_F(Micro, StatusDecodingFollowsTheCameraTypeArgument) {
    // The same record is reused across the calls below without being cleared, so any field a type
    // does not decode keeps its earlier value. The 0x77 preset relies on this.
    MicroStatusResults s;
    std::memset(&s, 0, sizeof s);
    s.auxCode = 0x77;
    camera->micro.status = {0xE5, 0xF5, 0x0D};
    Bytes none;
    ASSERT_EQ(micro(MC_STATUS, 20, none, &s), 0);
    EXPECT_EQ(s.auxCode, 0x77u) << "type 20 keeps it";
    EXPECT_EQ(s.shutterCode, 9);
    EXPECT_EQ(std::make_tuple(s.imagingState, s.trackingState, s.shutterState, s.ledState), std::make_tuple(1u, 1u, 2u, 3u));
    EXPECT_EQ(std::vector<uint16_t>(s.relays, s.relays + 4), (std::vector<uint16_t>{1, 1, 1, 1}));
    EXPECT_EQ(std::make_tuple(s.fanOn, s.pulseActive, s.serialStatus, s.statusBit3),
              std::make_tuple(uint16_t{1}, uint16_t{0}, uint16_t{1}, uint16_t{0}));

    // The reply bytes are unchanged here; only the type argument differs, and type 16 now fills
    // auxCode (5) and extStatusBit.
    ASSERT_EQ(micro(MC_STATUS, 16, none, &s), 0);
    EXPECT_EQ(s.auxCode, 5u);
    EXPECT_EQ(s.extStatusBit, 1);
    EXPECT_EQ(s.shutterCode, 9);
    // For type 17 the third status byte becomes shutterCode whole (0x0D), and auxCode is set to 0.
    ASSERT_EQ(micro(MC_STATUS, 17, none, &s), 0);
    EXPECT_EQ(s.shutterCode, 0x0D);
    EXPECT_EQ(s.auxCode, 0u);
    EXPECT_EQ(std::make_tuple(s.statusInfoA, s.statusInfoB), std::make_tuple(0u, 1u));

    // These record flags make type 8 ask for the short two-byte status, read as a 4-byte transfer.
    current().legacyReadout = 1;
    current().adc16Bit = 1;
    camera->micro.status = {0x7D, 0x1A};
    ASSERT_EQ(micro(MC_STATUS, 8, none, &s), 0);
    EXPECT_EQ(transfersOf(*camera).back().requested, 4u);
    EXPECT_EQ(std::make_tuple(s.imagingState, s.trackingState, s.auxCode), std::make_tuple(1u, 0u, 7u));
    EXPECT_EQ(std::vector<uint16_t>(s.relays, s.relays + 4), (std::vector<uint16_t>{0, 1, 0, 1}));
    EXPECT_EQ(s.fanOn, 1);
    EXPECT_EQ(std::make_tuple(s.statusInfoA, s.statusInfoB), std::make_tuple(2u, 3u));
}

TEST_F(Micro, RefusalsSendNothing) {
    // Filled with 0x5A so that any write by a refused call would show in results[0].
    std::vector<uint8_t> results(4096, 0x5A);
    const struct {
        const char* name;
        uint16_t command;
        uint16_t type;
        Bytes params;
        void* results;
        int16_t expected;
    } cases[] = {
        {"command 13", 13, 17, words({0}), nullptr, MORV_ERR_BAD_CAMERA_COMMAND},
        {"command 16", 16, 17, words({0}), nullptr, MORV_ERR_BAD_CAMERA_COMMAND},
        {"sub-command 25", MC_READOUT, 17, words({25}), nullptr, MORV_ERR_BAD_PARAMETER},
        {"system 4", MC_SYSTEM, 17, {4, 0, 0, 0}, nullptr, MORV_ERR_BAD_PARAMETER},
        {"system 11", MC_SYSTEM, 17, {11, 0, 0, 0}, nullptr, MORV_ERR_BAD_PARAMETER},
        {"read AD type 16", MC_READOUT, 16, words({RS_READ_AD}), results.data(), MORV_ERR_BAD_CAMERA_COMMAND},
        {"offset type 4", MC_READOUT, 4, words({RS_OFFSET_PIXELS, 0, 10}), results.data(), MORV_ERR_BAD_CAMERA_COMMAND},
        {"right model 0", MC_READOUT, 21, words({RS_OFFSET_PIXELS_RIGHT, 0, 10}), results.data(),
         MORV_ERR_BAD_CAMERA_COMMAND},
        {"system read of 9", MC_SYSTEM, 17, {0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, results.data(),
         MORV_ERR_BAD_PARAMETER},
        {"pixels without results", MC_READOUT, 17, words({RS_DL_ROW, 10}), nullptr, MORV_ERR_BAD_PARAMETER},
        {"data without results", MC_GET_VERSION, 17, {}, nullptr, MORV_ERR_BAD_PARAMETER},
        {"record missing", MC_RELAY, 17, {}, nullptr, MORV_ERR_BAD_PARAMETER},
        {"tx bytes 62", MC_TX_BYTES, 17, Bytes(64, 0), results.data(), MORV_ERR_BAD_PARAMETER},
    };
    // Each case is copied by value so its record can be edited. The TX_BYTES count byte becomes
    // 62, which is refused, while 61 below is accepted.
    for (auto c : cases) {
        if (c.command == MC_TX_BYTES) c.params[0] = 62;
        EXPECT_EQ(micro(c.command, c.type, c.params, c.results), c.expected) << c.name;
    }
    // Every refusal happens before anything reaches the link: no command is decoded, no frame is
    // written, and no result is written.
    EXPECT_EQ(sent(), 0u);
    EXPECT_TRUE(camera->written.empty());
    EXPECT_EQ(results[0], 0x5A);

    // The record holds two count bytes followed by 61 data bytes; the sent payload is one count
    // byte plus those 61, which makes 62.
    Bytes tx(63, 'x');
    tx[0] = 61;
    tx[1] = 0;
    EXPECT_EQ(micro(MC_TX_BYTES, 17, tx, results.data()), 0);
    EXPECT_EQ(last().payload.size(), 62u);
    EXPECT_EQ(results[0], 61) << "the count the camera sent";
}

TEST_F(Micro, DriverControlSixSkipsPixelDownloadsOnly) {
    // Control 6 set to 0 makes pixel downloads return 0 at once, without sending anything or
    // touching the results. The setup sub-command further down is still sent.
    SetDriverControlParams off{6, 0};
    ASSERT_EQ(command(CC_SET_DRIVER_CONTROL, &off), 0);
    Bytes rows = words({RS_DLP_ROWS, 4, 2});
    uint8_t results[16];
    std::memset(results, 0x5A, sizeof results);
    EXPECT_EQ(micro(MC_READOUT, 17, rows, results), 0);
    EXPECT_EQ(sent(), 0u);
    EXPECT_EQ(results[0], 0x5A);
    Bytes setup = words({RS_DL_SETUP, 0, 1, 2});
    EXPECT_EQ(micro(MC_READOUT, 17, setup), 0);
    EXPECT_EQ(sent(), 1u);
}

TEST_F(Micro, PixelDownloadsComeFromThePixelPipeWhereThereIsOne) {
    camera->micro.pixels = {1, 2, 3, 4, 5, 6};
    Bytes row = words({RS_DL_ROW, 3, 0});
    uint8_t pixels[6] = {};
    ASSERT_EQ(micro(MC_READOUT, 17, row, pixels), 0);
    EXPECT_EQ(Bytes(pixels, pixels + 6), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(transfersOf(*camera).back().endpoint, 0x86) << "the command pipe of an alternate-pipe engine";

    // The device is closed and the simulated USB state reset before a camera with a separate pixel
    // pipe is plugged and opened as DEV_USB1.
    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
    fu::reset();
    auto pixelCamera = fu::plug(std::make_shared<MorvCamera>(PRODUCT_FIRST, ENGINE_NOLLIN, Endpoints::PixelPipe));
    pixelCamera->micro.pixels = {9, 8, 7, 6};
    OpenDeviceParams open{};
    open.deviceType = DEV_USB1;
    ASSERT_EQ(command(CC_OPEN_DEVICE, &open), 0);
    Bytes two = words({RS_DL_ROW, 2, 0});
    ASSERT_EQ(micro(MC_READOUT, 16, two, pixels), 0);
    EXPECT_EQ(Bytes(pixels, pixels + 4), (Bytes{9, 8, 7, 6}));
    // With a pixel pipe present, the download comes from 0x82 rather than from the command pipe.
    EXPECT_EQ(transfersOf(*pixelCamera).back().endpoint, 0x82);
}

TEST_F(Micro, LinkFailures) {
    // Only the first call meets the bulk-out failure; it is cleared before the next one.
    camera->bulkOutFailure = LIBUSB_ERROR_PIPE;
    Bytes none;
    EXPECT_EQ(micro(MC_CONTROL_CCD, 17, none), MORV_ERR_TX_TIMEOUT);
    camera->bulkOutFailure = LIBUSB_SUCCESS;
    camera->micro.faults.push_back(MicroFault::ShortReply);
    uint16_t version[2];
    EXPECT_EQ(micro(MC_GET_VERSION, 17, none, version), MORV_ERR_RX_TIMEOUT);
    // Only the link type is changed, so the same command shows how each link kind fails.
    current().linkType = morv::LINK_NONE;
    EXPECT_EQ(micro(MC_CONTROL_CCD, 17, none), MORV_ERR_DEVICE_NOT_IMPLEMENTED);
    current().linkType = morv::LINK_ETHERNET;
    EXPECT_EQ(micro(MC_CONTROL_CCD, 17, none), MORV_ERR_SOCKET_ERROR) << "no server connection";
}

TEST_F(Micro, EEPROMWritesToTheA0DeviceLetItSettle) {
    // On the virtual clock any pause shows as a clock advance; it starts at 1000000.
    ta::useVirtualClock(1000000);
    const uint64_t start = morv::MillisecondClock();
    Bytes other = i2c(0x10, 0x42, 1, 0xA2);
    EXPECT_EQ(micro(MC_EEPROM, 17, other), 0);
    EXPECT_EQ(morv::MillisecondClock(), start) << "no pause for other devices";
    Bytes write = i2c(0x10, 0x42, 1, 0xA0);
    EXPECT_EQ(micro(MC_EEPROM, 17, write), 0);
    EXPECT_EQ(morv::MillisecondClock(), start + 10) << "15 ms on a clock of 10 ms steps";
    // The simulator keys its I2C map by device << 8 | register, so 0xA010 means device 0xA0,
    // register 0x10.
    EXPECT_EQ(camera->micro.i2c[0xA010], 0x42);
    uint8_t byte = 0;
    Bytes read = i2c(0x10, 0, 0, 0xA0);
    EXPECT_EQ(micro(MC_EEPROM, 17, read, &byte), 0);
    EXPECT_EQ(byte, 0x42);
}

TEST_F(Micro, ReadoutWrappers) {
    const struct {
        uint32_t k;
        uint8_t mask;
    } masks[] = {{0, 0}, {1, 0}, {2, 1}, {3, 3}, {5, 7}, {8, 7}, {9, 15}, {129, 255}};
    for (const auto& m : masks) {
        ASSERT_EQ(morv::USBDumpRows(1, 100, 10, 2, m.k), 0);
        EXPECT_EQ(last().payload.back(), m.mask) << m.k;
    }
    ASSERT_EQ(morv::USBClearCCD(0, 20000, 640, 4), 0);
    // 80000 is the product 20000 × 4, and 640 appears as 0x02, 0x80.
    EXPECT_EQ(last().payload, (Bytes{RS_CLEAR_CCD, 0, 0x02, 0x80, 0x38, 0x80})) << "14464 = 80000 in 16 bits";
    ASSERT_EQ(morv::USBManClocks(1), 0);
    EXPECT_EQ(last().payload, (Bytes{RS_MAN_CLOCKS, 1}));
    // USBSetVdd returns the second reply byte.
    camera->micro.readoutReply = {0, 0x44};
    EXPECT_EQ(morv::USBSetVdd(1), 0x44);
    camera->micro.faults.push_back(MicroFault::Nak);
    EXPECT_EQ(morv::USBSetVdd(0), 0) << "no reply: 0";
}

TEST_F(Micro, GetPixelsPicksTheChannelByCameraAndCCD) {
    current().cameraType = 17;
    uint8_t pixels[8];
    const struct {
        uint16_t ccd;
        uint8_t channel;
    } channels[] = {{0, 2}, {1, 4}, {2, 5}, {130, 2}};
    for (const auto& c : channels) {
        ASSERT_EQ(morv::USBGetPixels(c.ccd, pixels, 10, 4, 0, 1), 0);
        // The two words after the channel are the offset (10) and the count (4), each sent high
        // byte first.
        EXPECT_EQ(last().payload, (Bytes{RS_OFFSET_PIXELS, c.channel, 0, 10, 0, 4})) << c.ccd;
    }
    current().cameraType = 21;
    // On type 21 model 2, ccd 1 switches to the right-side sub-command and records pixel channel
    // 1. ccd 0 goes back to channel 0.
    current().model21 = 2;
    ASSERT_EQ(morv::USBGetPixels(1, pixels, 0, 2, 0, 1), 0);
    EXPECT_EQ(current().pixelChannel, 1u);
    EXPECT_EQ(last().payload[0], RS_OFFSET_PIXELS_RIGHT);
    ASSERT_EQ(morv::USBGetPixels(0, pixels, 0, 2, 0, 1), 0);
    EXPECT_EQ(current().pixelChannel, 0u);
    EXPECT_EQ(last().payload[0], RS_OFFSET_PIXELS);

    // Model 3 is refused: an error line goes to stderr and nothing is sent.
    current().model21 = 3;
    const std::size_t before = sent();
    testing::internal::CaptureStderr();
    EXPECT_EQ(morv::USBGetPixels(0, pixels, 0, 2, 0, 1), MORV_ERR_DEVICE_NOT_IMPLEMENTED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "parusbio.c --> USBGetPixels : CE_DEVICE_NOT_IMPLEMENTED\n");
    EXPECT_EQ(sent(), before);
}

TEST_F(Micro, ADControlRegistersAndValues) {
    const struct {
        uint32_t type;
        uint16_t command;
        int16_t data;
        int16_t expected;
        Bytes record;
    } cases[] = {
        {4, 1, -300, 0, {RS_WRITE_AD, 0x51, 0xFF}},
        {4, 0, 100, 0, {RS_WRITE_AD, 0x20, 0x3F}},
        {4, 3, 200, 0, {RS_WRITE_AD, 0x60, 0xC8}},
        {17, 8, 5, 0, {RS_WRITE_AD_RIGHT, 0xB0, 5}},
        {4, 12, 0, MORV_ERR_BAD_PARAMETER, {}},
        {4, 21, 0, MORV_ERR_BAD_PARAMETER, {}},
    };
    for (const auto& c : cases) {
        // The AD encoding depends on the record's camera type, so each case sets it first. On type
        // 17, command 8 uses the right-side sub-command.
        current().cameraType = c.type;
        USBADControlParams params{c.command, c.data};
        const std::size_t before = sent();
        EXPECT_EQ(command(CC_USB_AD_CONTROL, &params), c.expected) << c.command;
        if (c.record.empty()) {
            // Refused register numbers send nothing.
            EXPECT_EQ(sent(), before);
        } else {
            EXPECT_EQ(last().payload, c.record) << c.command;
        }
    }
}

TEST_F(Micro, I2CAccessThroughTheCamera) {
    camera->micro.i2c[0xA403] = 0x5C;
    RWUSBI2CParams read{3, 0, 0, 0xA4};
    uint8_t byte = 0;
    ASSERT_EQ(command(CC_RW_USB_I2C, &read, &byte), 0);
    // A read sets bit 7 of the register byte: register 3 becomes 0x83, as 0x12 became 0x92 in the
    // EEPROM case.
    EXPECT_EQ(last().payload, (Bytes{0x83, 0, 0xA4}));
    EXPECT_EQ(byte, 0x5C);
    RWUSBI2CParams refused{3, 0, 0, 0xA1};
    EXPECT_EQ(command(CC_RW_USB_I2C, &refused, &byte), MORV_ERR_BAD_PARAMETER);
    const std::size_t before = sent();
    // Over an Ethernet link this command is refused before any micro command is sent.
    current().linkType = morv::LINK_ETHERNET;
    current().deviceCode = DEV_ETH;
    EXPECT_EQ(command(CC_RW_USB_I2C, &read, &byte), MORV_ERR_BAD_CAMERA_COMMAND);
    EXPECT_EQ(sent(), before);
}

TEST_F(Micro, BulkFlushOnUSBDumpsTheFifoThenFlushesThePipes) {
    BulkIOParams flush{BIO_FLUSH, 0, 0, nullptr};
    BulkIOResults result{};
    ASSERT_EQ(command(CC_BULK_IO, &flush, &result), 0);
    // The flush first sends a FIFO dump; the reads that follow drain the command pipe, and the
    // pipe is then cleared.
    EXPECT_EQ(last().payload, (Bytes{RS_DUMP_FIFO}));
    const auto reads = transfersOf(*camera);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back().kind, fu::Transfer::Kind::ClearHalt) << "the flush read ran out on the command pipe";
    // The last read before the clear used a 30 ms timeout.
    EXPECT_EQ(reads[reads.size() - 2].timeoutMs, 30u);
}

TEST_F(Micro, SmallCommandsSendTheirMicroCommands) {
    Bytes test = words({0, 1, 0, 0, 1});
    EXPECT_EQ(command(CC_SYSTEM_TEST, test.data()), 0);
    // These words give 0x12, while { 1, 0, 1, 0, 1 } in the payload table gives 0x15.
    EXPECT_EQ(last().payload, (Bytes{0x12, 0}));

    BTDISetupParams btdi{7};
    BTDISetupResults result{0};
    // BTDI setup is refused until the record marks the camera as capable; btdiReturn then takes
    // the second reply byte.
    EXPECT_EQ(command(CC_BTDI_SETUP, &btdi, &result), MORV_ERR_BAD_CAMERA_COMMAND);
    current().btdiCapable = 1;
    camera->micro.readoutReply = {3, 0x9C};
    EXPECT_EQ(command(CC_BTDI_SETUP, &btdi, &result), 0);
    EXPECT_EQ(last().payload, (Bytes{RS_SETUP_TDI, 7}));
    EXPECT_EQ(result.btdiReturn, 0x9C);
}

// Their speed is measured by bench/morv (morv_status); here, what makes it: no round trip
// sleeps (no polling floor) and each is one command out and one reply in.
TEST_F(Micro, AThousandStatusRoundTripsNeverSleepAndTakeOneExchangeEach) {
    fu::setDataLogLimit(0);
    // Any sleep in a round trip would move this clock, so an unchanged value proves that none
    // slept.
    ta::useVirtualClock(1000000);
    MicroStatusResults s{};
    Bytes none;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(micro(MC_STATUS, 17, none, &s), 0);
    EXPECT_EQ(ta::virtualClock(), 1000000u) << "a round trip slept";
    EXPECT_EQ(sent(), 1000u);
    const auto log = fu::transfers();
    // 2000 entries means two transfers per round trip. This holds only because SetUp cleared the
    // log.
    ASSERT_EQ(log.size(), 2000u);
    for (std::size_t i = 0; i < log.size(); i += 2) {
        // Bit 7 of a USB endpoint address marks IN, so even entries are command writes and odd
        // ones reply reads.
        ASSERT_EQ(log[i].endpoint & 0x80, 0) << i;
        ASSERT_EQ(log[i + 1].endpoint & 0x80, 0x80) << i;
    }
}
