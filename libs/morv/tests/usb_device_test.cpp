// USB cameras end to end on the simulated camera: device open and close, the engine and pipe
// rules, pipe transfers and their bounds, vendor requests, CC_BULK_IO and the USB queries.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <numeric>
#include <sstream>

#include "DriverHandles.h"
#include "MorvCameraSim.h"
#include "MorvTestSupport.h"
#include "USBDeviceAccess.h"
#include "USBLinkLayer.h"
#include "zanttest/tempdir.h"

using namespace morvtest;
using namespace morvsim;
namespace ta = morv::test_access;

namespace {

// Test fixture for the USB camera tests. Each test starts by calling fu::reset() and sending the
// driver log to a fresh file in its own temp directory. TearDown fails the test if fu::misuses()
// holds any entry, and the failure message prints those entries.
class USBCamera : public ::testing::Test {
protected:
    void SetUp() override {
        fu::reset();
        ta::setLogPath(dir_.file("morvudrv.log"));
    }
    // Comparing with an empty vector, rather than checking a size, makes gtest print every
    // recorded misuse when the check fails.
    void TearDown() override { EXPECT_EQ(fu::misuses(), std::vector<std::string>{}); }

    // Returns the plugged camera so a test can still set its failure and reply knobs after the
    // plug, and before or after the open.
    std::shared_ptr<MorvCamera> plugCamera(const std::string& engine, Endpoints endpoints,
                                           uint16_t product = PRODUCT_FIRST) {
        return fu::plug(std::make_shared<MorvCamera>(product, engine, endpoints));
    }
    // Only deviceType is set; the rest of the record stays zero. The driver's int16 status comes
    // back unchanged, and 0 means success.
    static int16_t openDeviceCode(uint16_t code) {
        OpenDeviceParams params{};
        params.deviceType = code;
        return command(CC_OPEN_DEVICE, &params);
    }
    // Driver open, then the device: the usual start.
    void openCamera(uint16_t code = DEV_USB1) {
        // The ASSERT below can abort only this helper, not the calling test, so a caller that goes
        // on after a failed open will report later, knock-on failures.
        openDriver();
        ASSERT_EQ(openDeviceCode(code), 0);
    }
    // A new handle with its driver open, made current.
    static void newHandle() {
        // A test that asks for a new handle after closing handle 0 gets handle 0 back, so "new"
        // means the first free slot, not always a higher number.
        DriverHandleParams params{MORV_NEW_DRIVER_HANDLE};
        ASSERT_EQ(command(CC_SET_DRIVER_HANDLE, &params), 0);
        openDriver();
    }
    static void selectHandle(uint16_t handle) {
        // Switches the current handle only; unlike newHandle it opens no driver.
        DriverHandleParams params{handle};
        ASSERT_EQ(command(CC_SET_DRIVER_HANDLE, &params), 0);
    }

    // Log lines without their time stamps.
    std::vector<std::string> logLines() const {
        // Rereads the whole log file on every call, so a check sees every line written up to that
        // moment.
        std::vector<std::string> lines;
        std::istringstream in(zanttest::TempDir::read(dir_.file("morvudrv.log")));
        std::string line;
        while (std::getline(in, line)) {
            // Strips a trailing CR so that CRLF line endings still compare equal to the expected
            // strings.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Only the first ": " is cut, so "<stamp>: MORVUDrv: ResetPipes = OK" becomes
            // "MORVUDrv: ResetPipes = OK". A line with no ": " is kept whole.
            const auto colon = line.find(": ");
            lines.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
        }
        return lines;
    }
    bool logged(const std::string& line) const {
        // Needs an exact whole-line match; a substring of a line does not count.
        const auto lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::size_t loggedCount(const std::string& line) const {
        // Counts exact matches, which lets tests check that a message appears once per open or
        // once per open and close.
        const auto lines = logLines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
    static std::vector<fu::Transfer> bulkTransfers(const fu::Device& camera) {
        // Keeps only bulk transfers, in the order they were logged, so control requests and
        // clear-halts do not shift the indexes the tests check.
        std::vector<fu::Transfer> out;
        for (auto& t : transfersOf(camera))
            if (t.kind == fu::Transfer::Kind::Bulk) out.push_back(t);
        return out;
    }

    zanttest::TempDir dir_;
};

// Pipe references in descriptor order, as the simulator's endpoint sets give them.
struct EngineCase {
    const char* engine;
    Endpoints endpoints;
    // Member pointer to the one family flag the engine string should set; nullptr means every flag
    // should stay 0.
    uint16_t morv::DriverHandleRecord::*flag;
    // Expected "camera found" log line, or nullptr when the engine logs none and the check is
    // skipped.
    const char* line;
    // Expected pipe reference for each role; 0 where the engine's endpoint set gives that role no
    // pipe.
    uint32_t commandIn, commandOut, pixelIn, pixelInRight, altIn, altOut;
    // Endpoint addresses in the order the open resets them; addresses with bit 7 set are IN
    // endpoints.
    std::vector<uint8_t> resets;
};

}  // namespace

TEST_F(USBCamera, DevicesOfTheFirstProductAreCountedFirst) {
    // The second product is plugged first, so bus order alone would put it at index 0. The open
    // still claims the first product's device, so devices of the first product are counted first.
    auto second = plugCamera(ENGINE_NOLLIN, Endpoints::PixelPipe, PRODUCT_SECOND);
    auto first = plugCamera(ENGINE_NOLLIN, Endpoints::PixelPipe, PRODUCT_FIRST);
    openCamera(DEV_USB1);
    EXPECT_EQ(fu::claimedInterfaces(*first), std::set<int>{0});
    EXPECT_EQ(fu::claimedInterfaces(*second), std::set<int>{});
    EXPECT_EQ(current().usbDeviceIndex, 0);
    EXPECT_EQ(current().linkType, morv::LINK_USB);
    EXPECT_EQ(current().usbClassLink, 1);
    // DEV_USB2 is opened from a second handle because the first handle already has a device open.
    newHandle();
    ASSERT_EQ(openDeviceCode(DEV_USB2), 0);
    EXPECT_EQ(fu::claimedInterfaces(*second), std::set<int>{0});
    EXPECT_EQ(current().usbDeviceIndex, 1);
}

TEST_F(USBCamera, AnIndexBeyondTheDevicesPresentIsNotFound) {
    // Three devices give indexes 0 to 2. DEV_USB4 asks for index 3, which the log reports as "(3)"
    // against the count of 3 present.
    for (int i = 0; i < 3; ++i) plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    openDriver();
    EXPECT_EQ(openDeviceCode(DEV_USB4), MORV_ERR_DEVICE_NOT_FOUND);
    EXPECT_TRUE(logged("MORVUDrv: Not enough devices present (3) to access selected device (3)"));
    EXPECT_EQ(current().deviceOpen, 0);
    // A failed open must leave no open device handle and no live context behind.
    EXPECT_EQ(fu::counters().openHandles, 0);
    EXPECT_EQ(fu::counters().liveContexts, 0) << "the session goes with the last object";
}

TEST_F(USBCamera, FirstFreeDeviceSkipsIndexesOtherHandlesHold) {
    for (int i = 0; i < 2; ++i) plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    // DEV_USB takes the first index that no other handle holds, so the second handle gets index 1.
    openCamera(DEV_USB);
    EXPECT_EQ(current().usbDeviceIndex, 0);
    newHandle();
    ASSERT_EQ(openDeviceCode(DEV_USB), 0);
    EXPECT_EQ(current().usbDeviceIndex, 1);
    selectHandle(0);
    ASSERT_EQ(command(CC_CLOSE_DRIVER), 0);
    // Closing the driver releases the index and marks it free with 0xFFFF, so the next DEV_USB
    // open can take index 0 again.
    EXPECT_EQ(ta::handle(0).usbDeviceIndex, 0xFFFF);
    newHandle();
    ASSERT_EQ(ta::currentHandle(), 0) << "the closed handle is the free one";
    ASSERT_EQ(openDeviceCode(DEV_USB), 0);
    EXPECT_EQ(current().usbDeviceIndex, 0);
    EXPECT_EQ(fu::counters().openHandles, 2);
}

TEST_F(USBCamera, DeviceCodesOutsideTheUSBRangeAndRepeatedOpensAndCloses) {
    plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    openDriver();
    const struct {
        // Each code below fails. Only the parallel code is reported as not implemented; every
        // other code, inside or outside the numbered range, is reported as not found.
        uint16_t code;
        int16_t expected;
    } cases[] = {{DEV_NONE, MORV_ERR_DEVICE_NOT_FOUND},
                 {DEV_LPT2, MORV_ERR_DEVICE_NOT_IMPLEMENTED},
                 {4, MORV_ERR_DEVICE_NOT_FOUND},
                 {0x7EFF, MORV_ERR_DEVICE_NOT_FOUND},
                 {0x7F0A, MORV_ERR_DEVICE_NOT_FOUND},
                 {0xFFFF, MORV_ERR_DEVICE_NOT_FOUND}};
    // After each failed code the record must still show no open device and no link type.
    for (const auto& c : cases) {
        EXPECT_EQ(openDeviceCode(c.code), c.expected) << c.code;
        EXPECT_EQ(current().deviceOpen, 0) << c.code;
        EXPECT_EQ(current().linkType, morv::LINK_NONE) << c.code;
    }
    EXPECT_EQ(command(CC_CLOSE_DEVICE), MORV_ERR_DEVICE_NOT_OPEN);
    // Without a parameter record the open cannot read a device code, so it fails as a bad
    // parameter before any lookup.
    EXPECT_EQ(command(CC_OPEN_DEVICE), MORV_ERR_BAD_PARAMETER) << "no record";
    ASSERT_EQ(openDeviceCode(DEV_USB1), 0);
    EXPECT_EQ(counters(), (Counters{0, 0, 1})) << "zeroed by the open, which then counts itself";
    // A second open on the same handle is refused while the first is still open.
    EXPECT_EQ(openDeviceCode(DEV_USB1), MORV_ERR_DEVICE_NOT_CLOSED);
    EXPECT_EQ(command(CC_CLOSE_DEVICE), 0);
    EXPECT_EQ(current().deviceOpen, 0);
    EXPECT_EQ(current().linkType, morv::LINK_USB) << "kept until the next open";
    EXPECT_EQ(command(CC_CLOSE_DEVICE), MORV_ERR_DEVICE_NOT_OPEN);
    EXPECT_EQ(fu::counters().openHandles, 0);
}

TEST_F(USBCamera, AFailedOpenLeavesNothingClaimedAndTheOldLinkFields) {
    auto camera = plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    // Makes claiming the interface fail, so the open fails after the engine string has already
    // been read.
    camera->claimFailure = LIBUSB_ERROR_BUSY;
    openDriver();
    // Parallel-link values are planted first to show which record fields a failed USB open
    // overwrites and which it leaves alone.
    current().linkType = morv::LINK_PARALLEL;
    current().deviceCode = DEV_LPT3;
    current().linkEstablished = 1;
    EXPECT_EQ(openDeviceCode(DEV_USB1), MORV_ERR_DEVICE_NOT_FOUND);
    EXPECT_TRUE(logged("MORVUDrv: Unable to open interface 0. rc=E0000006"));
    EXPECT_EQ(fu::counters().openHandles, 0);
    EXPECT_EQ(fu::claimedInterfaces(*camera), std::set<int>{});
    EXPECT_EQ(current().linkType, morv::LINK_PARALLEL);
    EXPECT_EQ(current().deviceCode, DEV_LPT3);
    EXPECT_EQ(current().linkEstablished, 0) << "the partial reset stays done";
    EXPECT_EQ(current().family17, 1) << "the engine flag set before the failure stays";
    EXPECT_FALSE(current().usbInterface);
    // A close that goes straight to the USB layer, with no interface held, returns 0 and resets no
    // pipes.
    EXPECT_EQ(morv::USBIDRIVER_OpenDevice(CC_CLOSE_DEVICE, nullptr), 0) << "closing nothing";
    EXPECT_FALSE(logged("MORVUDrv:Resetting pipes..."));
}

TEST_F(USBCamera, EachEngineStringSetsItsFlagAndItsPipeRoles) {
    // The last case plugs the MOXTAN endpoint set under a NOLLIN string: the engine string, not
    // the endpoints, decides the pipe roles.
    const EngineCase cases[] = {
        {ENGINE_NOLLIN, Endpoints::PixelPipe, &morv::DriverHandleRecord::family16, "MORVUDrv: NOLLIN camera found.",
         2, 1, 3, 0, 0, 0, {0x81, 0x82, 0x01}},
        {ENGINE_MOXTAN, Endpoints::PixelPipeRight, &morv::DriverHandleRecord::family21,
         "MORVUDrv: MOXTAN camera found.", 2, 1, 3, 4, 0, 0, {0x81, 0x82, 0x86, 0x01}},
        {ENGINE_ZELMO, Endpoints::AlternatePipe, &morv::DriverHandleRecord::family17, "MORVUDrv: ZELMO camera found.",
         4, 3, 0, 0, 2, 1, {0x86, 0x81, 0x02, 0x01}},
        {ENGINE_GIRVA, Endpoints::PixelPipe, &morv::DriverHandleRecord::family20, "MORVUDrv: GIRVA camera found.",
         2, 1, 3, 0, 0, 0, {0x81, 0x82, 0x01}},
        {ENGINE_GIRVA_B, Endpoints::PixelPipe, &morv::DriverHandleRecord::family20, "MORVUDrv: GIRVA camera found.",
         2, 1, 3, 0, 0, 0, {0x81, 0x82, 0x01}},
        {ENGINE_BRUNTA, Endpoints::AlternatePipe, &morv::DriverHandleRecord::family19,
         "MORVUDrv: BRUNTA camera found.", 4, 3, 0, 0, 2, 1, {0x86, 0x81, 0x02, 0x01}},
        {ENGINE_BRUNTA_B, Endpoints::AlternatePipe, &morv::DriverHandleRecord::family19,
         "MORVUDrv: BRUNTA camera found.", 4, 3, 0, 0, 2, 1, {0x86, 0x81, 0x02, 0x01}},
        {ENGINE_OLDER, Endpoints::Older, nullptr, nullptr, 2, 1, 0, 0, 0, 0, {0x82, 0x02}},
        // A pixel-pipe engine other than type 21 gets no right pixel pipe, and no reset of it.
        {ENGINE_NOLLIN, Endpoints::PixelPipeRight, &morv::DriverHandleRecord::family16,
         "MORVUDrv: NOLLIN camera found.", 2, 1, 3, 0, 0, 0, {0x81, 0x82, 0x01}},
    };
    openDriver();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        // Each case starts from a fresh fu::reset() and its own camera, so pipe numbers and reset
        // lists never carry over between cases.
        fu::reset();
        auto camera = plugCamera(c.engine, c.endpoints);
        ASSERT_EQ(openDeviceCode(DEV_USB1), 0);
        auto& r = current();
        // Walks all five family flags. Only c.flag must be 1; when c.flag is nullptr nothing
        // matches, so all five must be 0.
        for (auto flag : {&morv::DriverHandleRecord::family16, &morv::DriverHandleRecord::family17,
                          &morv::DriverHandleRecord::family19, &morv::DriverHandleRecord::family20,
                          &morv::DriverHandleRecord::family21})
            EXPECT_EQ(r.*flag, flag == c.flag ? 1 : 0);
        if (c.line) {
            EXPECT_EQ(loggedCount(c.line), 1u) << "one line per open";
        }
        // The raw engine string is logged right after "MORVUDrv:" with no space, and this happens
        // for every case, including the older engine.
        EXPECT_TRUE(logged(std::string("MORVUDrv:") + c.engine));
        EXPECT_EQ(std::vector<uint32_t>({r.pipeCommandIn, r.pipeCommandOut, r.pipePixelIn, r.pipePixelInRight,
                                         r.pipeAltIn, r.pipeAltOut}),
                  std::vector<uint32_t>({c.commandIn, c.commandOut, c.pixelIn, c.pixelInRight, c.altIn, c.altOut}));
        // Reset order for ZELMO, for example, is 0x86, 0x81, 0x02, 0x01: the two IN pipes first,
        // then the two OUT pipes.
        EXPECT_EQ(endpointResets(*camera), c.resets);
        ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
        // Removing the log file means the next case's loggedCount sees only the lines from its own
        // open.
        std::remove(dir_.file("morvudrv.log").c_str());
    }
}

TEST_F(USBCamera, AFailingSecondStringDoesNotFailTheOpen) {
    auto camera = plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    // The camera fails only its second string request. The open still succeeds, but with no engine
    // string to match, no family flag is set.
    camera->failString2 = true;
    openCamera();
    EXPECT_TRUE(logged("MORVUDrv:Morv Instruments"));
    EXPECT_FALSE(logged("MORVUDrv:USBZ-CAM Engine"));
    EXPECT_EQ(current().family17, 0) << "treated as an older camera";
}

TEST_F(USBCamera, EndpointResetsReportAFailingRequest) {
    auto camera = plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    openCamera();
    EXPECT_TRUE(logged("MORVUDrv: ResetPipes = OK"));
    const auto setup = transfersOf(*camera);
    // Picks the first control transfer with bRequest 1, the standard CLEAR_FEATURE request. A
    // bmRequestType of 0x02 targets an endpoint, and wValue 0 selects ENDPOINT_HALT.
    auto reset = std::find_if(setup.begin(), setup.end(), [](const fu::Transfer& t) { return t.setup.bRequest == 1; });
    ASSERT_NE(reset, setup.end());
    EXPECT_EQ(std::make_tuple(reset->setup.bmRequestType, reset->setup.wValue, reset->setup.wLength),
              std::make_tuple(uint8_t{0x02}, uint16_t{0}, uint16_t{0}));

    // Only endpoint 0x81 fails, yet all four endpoints are reset again. The new four follow the
    // four resets from the open.
    camera->clearFeatureFailures[0x81] = LIBUSB_ERROR_PIPE;
    EXPECT_TRUE(morv::USBIDRIVER_ResetPipes());
    EXPECT_TRUE(logged("MORVUDrv:Failed to reset Alt ZELMO In pipe. rc=E0000009"));
    EXPECT_TRUE(logged("MORVUDrv: ResetPipes = FAIL"));
    EXPECT_EQ(endpointResets(*camera), (std::vector<uint8_t>{0x86, 0x81, 0x02, 0x01, 0x86, 0x81, 0x02, 0x01}))
        << "a failure does not stop the others";
}

TEST_F(USBCamera, ATimedCameraThatNeverAnswersGivesRxTimeoutAfterTheTenSecondLimit) {
    auto camera = plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    openCamera();
    // A silent camera never answers, so the first bulk read runs into its timeout.
    camera->silent = true;
    fu::clearTransfers();
    uint8_t buffer[16];
    uint64_t length = sizeof buffer;
    EXPECT_EQ(morv::USBRead(false, buffer, length), MORV_ERR_RX_TIMEOUT);
    EXPECT_EQ(length, 0u);
    const auto log = transfersOf(*camera);
    // Exactly one read on the command IN pipe 0x86 with a 10000 ms timeout, then one clear-halt on
    // that same endpoint. No retry comes in between.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].endpoint, 0x86);
    EXPECT_EQ(log[0].timeoutMs, 10000u);
    EXPECT_EQ(log[1].kind, fu::Transfer::Kind::ClearHalt);
    EXPECT_EQ(log[1].endpoint, 0x86);
    EXPECT_TRUE(logged("MORVUDrv:Read from IN pipe failed. rc=E00002EB"));
}

TEST_F(USBCamera, TheTimedReadWaitsOutItsRealLimit) {
    auto camera = plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    openCamera();
    camera->silent = true;
    // With waitOutTimeouts set, the simulator really waits out each timeout, so this test takes at
    // least ten seconds of wall time.
    camera->waitOutTimeouts = true;
    uint8_t buffer[16];
    uint64_t length = sizeof buffer;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(morv::USBRead(false, buffer, length), MORV_ERR_RX_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(USBCamera, ReadsThePartLeavesUntimedStillHaveABound) {
    auto camera = plugCamera(ENGINE_OLDER, Endpoints::Older);
    openCamera();
    camera->silent = true;
    fu::clearTransfers();
    uint8_t buffer[16];
    uint64_t length = sizeof buffer;
    // The older engine has no pixel pipe, so a pixel read (true) goes to the command IN pipe 0x82.
    // Even this untimed read is bounded by USB_UNTIMED_LIMIT_MS.
    EXPECT_EQ(morv::USBRead(true, buffer, length), MORV_ERR_RX_TIMEOUT) << "no pixel pipe: the command pipe";
    EXPECT_EQ(length, 0u);
    const auto log = transfersOf(*camera);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].endpoint, 0x82);
    EXPECT_EQ(log[0].timeoutMs, morv::USB_UNTIMED_LIMIT_MS);
    EXPECT_EQ(morv::USB_UNTIMED_LIMIT_MS, 60000u);
    EXPECT_EQ(log[1].kind, fu::Transfer::Kind::ClearHalt);

    // Setting DO_TIMED_READS in the options gives the older camera the same 10000 ms timeout that
    // the ZELMO camera gets without it.
    current().driverOptions[morv::DO_TIMED_READS] = 1;
    fu::clearTransfers();
    length = sizeof buffer;
    EXPECT_EQ(morv::USBRead(false, buffer, length), MORV_ERR_RX_TIMEOUT);
    EXPECT_EQ(transfersOf(*camera)[0].timeoutMs, 10000u) << "options word 3 times every camera";
}

// No polling floor: a reply waiting on the bus is one read, with no sleep before or after it.
TEST_F(USBCamera, ThousandCommandRepliesAreOneReadEachWithoutASleep) {
    auto camera = plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    openCamera();
    // 1000 two-byte replies are queued, each tagged with its own index so that any reordering
    // shows up.
    for (int i = 0; i < 1000; ++i) camera->replies.push_back({0xA5, static_cast<uint8_t>(i)});
    // Data logging is turned off here; fu::setDataLogLimit is called with 0.
    fu::setDataLogLimit(0);
    // Starts a virtual clock at 1000000; any sleep inside a read would advance it past that value.
    ta::useVirtualClock(1000000);
    fu::clearTransfers();
    uint8_t reply[2];
    for (int i = 0; i < 1000; ++i) {
        uint64_t length = sizeof reply;
        ASSERT_EQ(morv::USBRead(false, reply, length), 0);
        ASSERT_EQ(reply[1], static_cast<uint8_t>(i));
    }
    EXPECT_EQ(ta::virtualClock(), 1000000u) << "a read slept";
    EXPECT_EQ(transfersOf(*camera).size(), 1000u);
}

TEST_F(USBCamera, PixelReadsComeInPiecesFromTheChosenPipe) {
    auto camera = plugCamera(ENGINE_MOXTAN, Endpoints::PixelPipeRight);
    // 40000 bytes numbered 0, 1, 2 and so on (wrapping as uint8_t), so a misplaced piece breaks
    // the equality check below.
    camera->pixels.resize(40000);
    std::iota(camera->pixels.begin(), camera->pixels.end(), 0);
    openCamera();
    fu::clearTransfers();
    std::vector<uint8_t> image(40000);
    uint64_t length = image.size();
    ASSERT_EQ(morv::USBRead(true, image.data(), length), 0);
    EXPECT_EQ(length, 40000u);
    EXPECT_EQ(image, camera->pixels);
    std::vector<std::size_t> pieces;
    for (auto& t : bulkTransfers(*camera)) {
        EXPECT_EQ(t.endpoint, 0x82);
        EXPECT_EQ(t.timeoutMs, morv::USB_UNTIMED_LIMIT_MS);
        pieces.push_back(t.requested);
    }
    // Reads are capped at 16384 bytes each: 40000 = 16384 + 16384 + 7232, and every piece goes to
    // 0x82 with the untimed limit.
    EXPECT_EQ(pieces, (std::vector<std::size_t>{16384, 16384, 7232}));

    // pixelChannel 1 selects the right pixel pipe 0x86, while channel 0 above used 0x82.
    current().pixelChannel = 1;
    fu::clearTransfers();
    length = 100;
    ASSERT_EQ(morv::USBRead(true, image.data(), length), 0);
    EXPECT_EQ(bulkTransfers(*camera).at(0).endpoint, 0x86);

    // Channel 2 selects no pipe: the read returns 0 bytes and makes no transfer.
    current().pixelChannel = 2;
    fu::clearTransfers();
    EXPECT_EQ(morv::USBIDRIVER_ReadPixelPipe(image.data(), 100), 0u);
    EXPECT_TRUE(transfersOf(*camera).empty());
}

TEST_F(USBCamera, PixelReadsStopOnFailureAndOnAnEmptyAnswer) {
    auto camera = plugCamera(ENGINE_NOLLIN, Endpoints::PixelPipe);
    camera->pixels.resize(20000);
    openCamera();
    std::vector<uint8_t> image(40000);
    uint64_t length = image.size();
    // The camera holds 20000 of the 40000 bytes asked for. The reads go 16384, then 3616, then an
    // empty answer, which stops the loop with RX timeout and reports the 20000 bytes received.
    EXPECT_EQ(morv::USBRead(true, image.data(), length), MORV_ERR_RX_TIMEOUT);
    EXPECT_EQ(length, 20000u) << "the camera ran dry: what came is reported";
    EXPECT_EQ(bulkTransfers(*camera).size(), 3u);

    // A failing pixel endpoint fails the first piece, so nothing is counted and length comes back
    // 0.
    camera->pixelFailure = LIBUSB_ERROR_PIPE;
    length = image.size();
    EXPECT_EQ(morv::USBRead(true, image.data(), length), MORV_ERR_RX_TIMEOUT);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(logged("MORVUDrv: Read from Pixel IN pipe failed. rc=E0000009"));
}

TEST_F(USBCamera, FlushReadsThePixelPipesOfATypeTwentyOneCameraOnly) {
    auto camera = plugCamera(ENGINE_MOXTAN, Endpoints::PixelPipeRight);
    camera->pixels.resize(100);
    openCamera();
    // cameraType is set to 21 by hand; the flush reads the pixel pipes only when this field is 21.
    current().cameraType = 21;
    fu::clearTransfers();
    EXPECT_EQ(morv::USBFlush(), 0);
    const auto reads = bulkTransfers(*camera);
    ASSERT_EQ(reads.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(reads[i].endpoint, i == 0 ? 0x82 : 0x86);
        // Each flush read asks for 8192 bytes with a 30 ms timeout, so an empty pipe costs only a
        // short timeout.
        EXPECT_EQ(reads[i].requested, 8192u);
        EXPECT_EQ(reads[i].timeoutMs, 30u);
    }
    EXPECT_TRUE(logged("USBIDRIVER_FlushPipes: Flushing pipes, expect some timeouts..."));
    // "100/0" counts the 100 pixel bytes drained against 0 bytes from the command pipe. "byes" is
    // the driver's own spelling and must match exactly.
    EXPECT_TRUE(logged("USBIDRIVER_FlushPipes: Read 100/0 byes from async pixel/com pipes to flush"));

    ASSERT_EQ(command(CC_CLOSE_DEVICE), 0);
    fu::reset();
    auto older = plugCamera(ENGINE_OLDER, Endpoints::Older);
    ASSERT_EQ(openDeviceCode(DEV_USB1), 0);
    fu::clearTransfers();
    // On an older camera the flush makes no transfers at all.
    EXPECT_TRUE(morv::USBIDRIVER_FlushPipes());
    EXPECT_TRUE(transfersOf(*older).empty());
}

TEST_F(USBCamera, VendorRequestsCarryTheirFields) {
    auto camera = plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    camera->vendorInData = {1, 2, 3, 4};
    openCamera();
    fu::clearTransfers();
    uint8_t data[4] = {};
    uint64_t length = 4;
    EXPECT_EQ(morv::USBVendorIn(data, length, 0x1111, 0x2222), 0);
    EXPECT_EQ(data[3], 4);
    length = 4;
    EXPECT_EQ(morv::USBVendorOut(data, length, 0x3333, 0x4444, 0xAD), 0);
    length = 4;
    EXPECT_EQ(morv::USBVendorOutDword(data, length, 0x12345678, 0xAF), 0);
    const auto log = transfersOf(*camera);
    ASSERT_EQ(log.size(), 3u);
    // 0xC0 is a vendor request from device to host and 0x40 a vendor request from host to device.
    // Vendor In always uses request 0xA2, while the out requests take theirs from the caller.
    const fu::Setup expected[] = {{0xC0, 0xA2, 0x1111, 0x2222, 4}, {0x40, 0xAD, 0x3333, 0x4444, 4},
                                  {0x40, 0xAF, 0x5678, 0x1234, 4}};
    for (int i = 0; i < 3; ++i) {
        const auto& s = log[i].setup;
        EXPECT_EQ(std::make_tuple(s.bmRequestType, s.bRequest, s.wValue, s.wIndex, s.wLength),
                  std::make_tuple(expected[i].bmRequestType, expected[i].bRequest, expected[i].wValue,
                                  expected[i].wIndex, expected[i].wLength))
            << i;
        EXPECT_EQ(log[i].timeoutMs, 10000u);
    }
    EXPECT_TRUE(logged("MORVUDrv:Vendor Out DWORD Request..."));

    // A failed vendor request sets length to 0xFFFFFFFF rather than 0. An In request reports an RX
    // timeout and an Out request a TX timeout.
    camera->vendorFailure = LIBUSB_ERROR_IO;
    length = 4;
    EXPECT_EQ(morv::USBVendorIn(data, length, 0, 0), MORV_ERR_RX_TIMEOUT);
    EXPECT_EQ(length, 0xFFFFFFFFu);
    EXPECT_TRUE(logged("MORVUDrv:Vendor In Request Failed. rc=E0000001"));
    length = 4;
    EXPECT_EQ(morv::USBVendorOut(data, length, 0, 0, 0xAD), MORV_ERR_TX_TIMEOUT);
    EXPECT_EQ(length, 0xFFFFFFFFu);
}

TEST_F(USBCamera, WritesReachTheirPipesAndAFailedOneGivesTxTimeout) {
    auto camera = plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    openCamera();
    const uint8_t frame[3] = {1, 2, 3};
    uint64_t length = sizeof frame;
    EXPECT_EQ(morv::USBWrite(frame, length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(morv::USBWriteAlt(frame, length), 0);
    // USBWrite goes to command OUT 0x02 and USBWriteAlt goes to alternate OUT 0x01.
    EXPECT_EQ(camera->writtenTo, (std::vector<uint8_t>{0x02, 0x01}));
    camera->bulkOutFailure = LIBUSB_ERROR_PIPE;
    EXPECT_EQ(morv::USBWrite(frame, length), MORV_ERR_TX_TIMEOUT);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(logged("MORVUDrv:Write to OUT pipe failed. rc=E0000009"));
    // The reply is queued on the command pipe, so reading the alternate IN pipe 0x81 finds nothing
    // and times out.
    camera->replies.push_back({9, 8, 7});
    uint8_t alt[3] = {};
    length = 3;
    EXPECT_EQ(morv::USBReadAlt(alt, length), MORV_ERR_RX_TIMEOUT) << "the alternate IN pipe is 0x81, not the command pipe";
    EXPECT_TRUE(logged("MORVUDrv:Read from ZELMO Alt IN pipe failed. rc=E00002EB"));
}

TEST_F(USBCamera, BulkIOChecksItsRecordAndReportsTheCount) {
    auto camera = plugCamera(ENGINE_OLDER, Endpoints::Older);
    openCamera();
    // The empty reply is queued first, so the 100-byte reply reaches the 100-byte read case.
    camera->replies.push_back({});
    camera->replies.push_back(std::vector<uint8_t>(100, 0x42));
    std::vector<uint8_t> buffer(100);
    // Setting dataLength to 77 before each call shows whether the command wrote the count: 77
    // means untouched.
    BulkIOResults result{77};
    const struct {
        uint16_t command;
        uint64_t length;
        void* data;
        int16_t expected;
        uint64_t count;
    } cases[] = {
        {BIO_READ, 0, nullptr, 0, 0},
        {BIO_READ, 10, nullptr, MORV_ERR_BAD_PARAMETER, 77},
        {3, 0, nullptr, MORV_ERR_BAD_PARAMETER, 77},
        {BIO_READ, 100, buffer.data(), 0, 100},
        {BIO_WRITE, 5, buffer.data(), 0, 5},
        {BIO_FLUSH, 0, nullptr, 0, 77},
    };
    for (const auto& c : cases) {
        BulkIOParams params{c.command, 0, c.length, c.data};
        result.dataLength = 77;
        EXPECT_EQ(command(CC_BULK_IO, &params, &result), c.expected) << c.command << " " << c.length;
        EXPECT_EQ(result.dataLength, c.count) << c.command << " " << c.length;
    }
    EXPECT_EQ(buffer[99], 0x42);

    // Link types are changed by hand to reach the other BULK_IO paths, then set back to USB before
    // the test ends.
    current().linkType = morv::LINK_ETHERNET;
    BulkIOParams flush{BIO_FLUSH, 0, 0, nullptr};
    EXPECT_EQ(command(CC_BULK_IO, &flush, &result), 0) << "an Ethernet link has nothing to flush";
    current().linkType = morv::LINK_PARALLEL;
    BulkIOParams read{BIO_READ, 0, 100, buffer.data()};
    EXPECT_EQ(command(CC_BULK_IO, &read, &result), MORV_ERR_DEVICE_NOT_IMPLEMENTED);
    current().linkType = morv::LINK_USB;
}

TEST_F(USBCamera, ClosingTheDriverReleasesTheCamera) {
    auto camera = plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    openCamera(DEV_USB);
    // Closing the driver with a device open also closes the device: the interface, handle and
    // context are all released.
    ASSERT_EQ(command(CC_CLOSE_DRIVER), 0);
    EXPECT_EQ(fu::claimedInterfaces(*camera), std::set<int>{});
    EXPECT_EQ(fu::counters().openHandles, 0);
    EXPECT_EQ(fu::counters().liveContexts, 0);
    EXPECT_EQ(current().deviceOpen, 0);
    newHandle();
    ASSERT_EQ(openDeviceCode(DEV_USB), 0);
    EXPECT_EQ(current().usbDeviceIndex, 0);
}

TEST_F(USBCamera, AFullResetReleasesWhatTheHandleHolds) {
    auto camera = plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    openCamera();
    // A full reset of the record with argument 0 releases the interface and handle, just as a
    // close does.
    morv::ResetHandleRecord(current(), 0);
    EXPECT_FALSE(current().usbInterface);
    EXPECT_EQ(fu::claimedInterfaces(*camera), std::set<int>{});
    EXPECT_EQ(fu::counters().openHandles, 0);
}

TEST_F(USBCamera, QueryOpensAndClosesEachIndexAndLeavesTheHandleAsItWas) {
    for (int i = 0; i < 3; ++i) plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    openDriver();
    // Sets driver control 14 to 5 before the query; the last check shows the query keeps that
    // value.
    SetDriverControlParams control{14, 5};
    ASSERT_EQ(command(CC_SET_DRIVER_CONTROL, &control), 0);
    QueryUSBResults results;
    // Filling the results with 0x55 shows that the query writes every row, including the camera
    // type 0xFFFF and the empty strings.
    std::memset(&results, 0x55, sizeof results);
    EXPECT_EQ(command(CC_QUERY_USB, nullptr, &results), 0);
    EXPECT_EQ(results.camerasFound, 0) << "no camera links yet";
    for (const auto& row : results.usbInfo) {
        EXPECT_EQ(row.cameraFound, 0);
        EXPECT_EQ(row.cameraType, 0xFFFF);
        EXPECT_STREQ(row.name, "");
        EXPECT_STREQ(row.serialNumber, "");
    }
    EXPECT_EQ(loggedCount("MORVUDrv: ZELMO camera found."), 3u);
    // Each of the three cameras is opened and closed once, giving two ResetPipes lines apiece. The
    // query then tries a fourth index and gets the not-enough-devices line.
    EXPECT_EQ(loggedCount("MORVUDrv: ResetPipes = OK"), 6u) << "each opened and closed once";
    EXPECT_TRUE(logged("MORVUDrv: Not enough devices present (3) to access selected device (3)"));
    EXPECT_EQ(fu::counters().openHandles, 0);
    EXPECT_EQ(current().deviceOpen, 0);
    EXPECT_EQ(ta::usableHandleCount(), 4);
    EXPECT_EQ(ta::driverControl(14), 5u);
}

TEST_F(USBCamera, QueriesSetTheUsableHandleCountAndRefuseAnOpenDevice) {
    openDriver();
    QueryUSBResults2 eight{};
    // QUERY_USB2 fills eight rows and sets the usable handle count to 8; QUERY_USB sets it back to
    // 4.
    EXPECT_EQ(command(CC_QUERY_USB2, nullptr, &eight), 0);
    EXPECT_EQ(ta::usableHandleCount(), 8);
    EXPECT_EQ(eight.usbInfo[7].cameraType, 0xFFFF);
    QueryUSBResults four{};
    EXPECT_EQ(command(CC_QUERY_USB, nullptr, &four), 0);
    EXPECT_EQ(ta::usableHandleCount(), 4);
    // With no results record the query is refused as a bad parameter.
    EXPECT_EQ(command(CC_QUERY_USB), MORV_ERR_BAD_PARAMETER);

    plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    ASSERT_EQ(openDeviceCode(DEV_USB1), 0);
    QueryUSBResults untouched;
    std::memset(&untouched, 0x77, sizeof untouched);
    // With a device open on the current handle, the query is refused before writing anything, so
    // the 0x77 fill remains.
    EXPECT_EQ(command(CC_QUERY_USB, nullptr, &untouched), MORV_ERR_DEVICE_NOT_CLOSED);
    EXPECT_EQ(untouched.camerasFound, 0x7777);
    EXPECT_EQ(current().deviceOpen, 1);
}

TEST_F(USBCamera, AQueryLeavesACameraHeldByAnotherHandleAlone) {
    auto camera = plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    openCamera();
    // The reply is queued on the camera that handle 0 holds, then read back after the query to
    // show that handle 0 still owns the camera.
    camera->replies.push_back({0xA5, 1});
    newHandle();
    QueryUSBResults results{};
    // The query from handle 1 cannot claim the interface handle 0 holds, so it logs the failure
    // and reports the row as camera type 0xFFFF without disturbing the holder.
    EXPECT_EQ(command(CC_QUERY_USB, nullptr, &results), 0);
    EXPECT_EQ(results.usbInfo[0].cameraType, 0xFFFF);
    EXPECT_TRUE(logged("MORVUDrv: Unable to open interface 0. rc=E0000006"));
    selectHandle(0);
    uint8_t reply[2];
    BulkIOParams read{BIO_READ, 0, 2, reply};
    BulkIOResults count{};
    EXPECT_EQ(command(CC_BULK_IO, &read, &count), 0) << "the holder's camera still answers";
    EXPECT_EQ(reply[1], 1);
}

TEST_F(USBCamera, UnplugDuringUseThenReplug) {
    auto camera = plugCamera(ENGINE_ZELMO, Endpoints::AlternatePipe);
    openCamera();
    // Unplugs the camera while its interface is claimed, so the next read and the close both meet
    // a missing device.
    fu::unplug(*camera);
    uint8_t buffer[8];
    uint64_t length = sizeof buffer;
    EXPECT_EQ(morv::USBRead(false, buffer, length), MORV_ERR_RX_TIMEOUT);
    EXPECT_TRUE(logged("MORVUDrv:Read from IN pipe failed. rc=E0000004"));
    // The close still returns 0 and releases the handle even though the pipe reset and the
    // interface close both fail.
    EXPECT_EQ(command(CC_CLOSE_DEVICE), 0);
    EXPECT_TRUE(logged("MORVUDrv: Failed to reset Bulk IN pipe. rc=E0000004"));
    EXPECT_TRUE(logged("MORVUDrv: USBInterfaceClose() failed. rc=E0000004"));
    EXPECT_EQ(fu::counters().openHandles, 0);
    // Plugging the same camera object back in lets a fresh open succeed on index 0.
    fu::plug(camera);
    EXPECT_EQ(openDeviceCode(DEV_USB1), 0);
}
