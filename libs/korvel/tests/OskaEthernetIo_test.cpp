// The first-generation HTTP transport against the loopback camera simulator: sessions, the
// register requests and their batches, the reply parses, image set-up and download, status,
// the MAC address and the serial ports by letter.
#include "OskaEthernetIo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeCamIo.h"
#include "KorvelHttpSim.h"
#include "KrvTestUtil.h"
#include "zanttest/tempdir.h"

using namespace krvtest;

namespace {

using Targets = std::vector<std::string>;

// Answers requests whose target starts with `prefix` with `body`.
std::function<std::optional<HttpReply>(const std::string&)> answer(const std::string& prefix,
                                                                   std::string body, int status = 200) {
    // Targets without the prefix give nullopt and are left to the simulator's usual answers; the
    // status defaults to 200.
    return [prefix, body, status](const std::string& target) -> std::optional<HttpReply> {
        if (target.rfind(prefix, 0) == 0) return HttpReply::text(body, status);
        return std::nullopt;
    };
}

// True if any captured line has exactly this type and a message containing the text.
bool loggedContaining(const ScopedLogCapture& log, const std::string& type, const std::string& text) {
    for (const LogLine& line : log.lines()) {
        if (line.type == type && contains(line.message, text)) return true;
    }
    return false;
}

class OskaEthernetIoTest : public ::testing::Test {
protected:
    // Creating the io sends the session-open request; the targets are cleared afterwards so each
    // test sees only its own requests.
    void SetUp() override {
        io_ = std::make_unique<OskaEthernetIo>(camera_.server.address());
        camera_.server.clearTargets();
    }
    Targets targets() const { return camera_.server.targets(); }

    // Members are built in this order and destroyed in reverse, so the io closes its session while
    // the simulator still runs and the capture still records.
    ScopedLogCapture log_;
    OskaHttpCamera camera_;
    std::unique_ptr<OskaEthernetIo> io_;
};

}  // namespace

TEST(OskaEthernetSession, OpenAndClose) {
    ScopedLogCapture log;
    OskaHttpCamera camera;
    {
        OskaEthernetIo io(camera.server.address());
        EXPECT_TRUE(loggedContaining(log, "info", "Connected to device " + camera.server.address()));
    }
    EXPECT_EQ(camera.server.targets(), (Targets{"/SESSION?Open", "/SESSION?Close"}));
    EXPECT_TRUE(
        loggedContaining(log, "info", "Connection to device " + camera.server.address() + " is closed."));

    // A 503 reply without a session id makes the constructor throw with 1, quoting the body.
    camera.server.inject(answer("/SESSION?Open", "<html>busy</html>", 503));
    EXPECT_TRUE(isKorvelError(thrownText([&] { OskaEthernetIo io(camera.server.address()); }),
                              "OskaEthernetIo", "Invalid open session response = <html>busy</html>", 1));

    // A close answered without a session id is logged, never raised.
    camera.server.inject(answer("/SESSION?Close", "what?"));
    { OskaEthernetIo io(camera.server.address()); }
    // The error is the second-to-last line, followed by the closed line.
    ASSERT_GE(log.lines().size(), 2u);
    const LogLine& invalid = log.lines()[log.lines().size() - 2];
    EXPECT_EQ(invalid.type, "error");
    EXPECT_TRUE(endsWith(invalid.message, ":Invalid close session response = what?")) << invalid.message;
    EXPECT_TRUE(contains(log.lines().back().message, " is closed."));

    // A close that fails in the client: logged, and the destructor returns.
    camera.server.inject([](const std::string& target) -> std::optional<HttpReply> {
        if (target != "/SESSION?Close") return std::nullopt;
        HttpReply r;
        // hangUp makes the server drop the connection without a reply.
        r.hangUp = true;
        return r;
    });
    const std::size_t before = log.lines().size();
    EXPECT_NO_THROW({ OskaEthernetIo io(camera.server.address()); });
    // At least two lines are added, and the last is an error.
    EXPECT_GT(log.lines().size(), before + 1);
    EXPECT_EQ(log.lines().back().type, "error");
}

TEST_F(OskaEthernetIoTest, RegisterRequestsAndBatches) {
    CameraStatusRegs::BasicStatus status{};
    // GetStatus reads seven registers in one request.
    io_->GetStatus(status);
    io_->WriteReg(2, 0);
    io_->WriteReg(3, 0x1A2B);
    io_->WriteSRMD(2, {0, 26});
    io_->WriteMRMD(7, {1, 2});
    // WriteReg sends unpadded lower-case hex. WriteSRMD sends repeated WD values for one register,
    // four digits each. WriteMRMD sends one request per register from 7 up, so the value 2 lands
    // in register 8.
    EXPECT_EQ(targets(), (Targets{"/FPGA?RR=95&RR=96&RR=105&RR=91&RR=104&RR=94&RR=93", "/FPGA?WR=2&WD=0x0",
                                  "/FPGA?WR=3&WD=0x1a2b", "/FPGA?WR=2&WD=0x0000&WD=0x001a",
                                  "/FPGA?WR=7&WD=0x1", "/FPGA?WR=8&WD=0x2"}));
    EXPECT_EQ(camera_.model.registers[8], 2);

    const struct {
        std::size_t count;
        std::size_t requests;
    } batches[] = {{80, 2}, {81, 3}, {0, 0}};
    for (const auto& b : batches) {
        camera_.server.clearTargets();
        io_->WriteSRMD(9, std::vector<uint16_t>(b.count, 5));
        EXPECT_EQ(targets().size(), b.requests) << b.count;
    }
    camera_.server.clearTargets();
    std::vector<uint16_t> regs;
    for (uint16_t r = 0; r < 41; ++r) {
        regs.push_back(r);
        camera_.model.registers[r] = static_cast<uint16_t>(0x100 + r);
    }
    // Reads split the same way: 40 registers take one request, and 41 take two, the second holding
    // only register 40, whose value is 0x100 + 40 = 0x128.
    EXPECT_EQ(io_->ReadRegs(std::vector<uint16_t>(regs.begin(), regs.begin() + 40)).size(), 40u);
    EXPECT_EQ(targets().size(), 1u);
    const auto values = io_->ReadRegs(regs);
    EXPECT_EQ(targets().size(), 3u);
    EXPECT_EQ(targets().back(), "/FPGA?RR=40");
    EXPECT_EQ(values.at(40), 0x128);
    EXPECT_EQ(values.at(0), 0x100);

    camera_.model.registers[101] = 0x0033;
    EXPECT_EQ(io_->ReadReg(101), 0x33);
    // The firmware revision comes from register 101.
    EXPECT_EQ(io_->GetFirmwareRev(), 0x33);
}

TEST_F(OskaEthernetIoTest, ReplyParses) {
    // Lines in no recognized form are skipped. Register 95 appears twice and the later 0x0034
    // wins, and 96 is returned although it was not asked for.
    camera_.server.inject(answer("/FPGA?RR=95",
                                 "junk line\n\n[95] = 0x0012\nno brackets x12\nRR[96]=0x0001\n"
                                 "RR[95]=0x0034"));
    auto values = io_->ReadRegs({95});
    EXPECT_EQ(values, (std::map<uint16_t, uint16_t>{{95, 0x34}, {96, 1}}));
    camera_.server.inject(answer("/FPGA?RR=95", "RR[95]=0x0012\n"));
    EXPECT_EQ(io_->ReadRegs({95}).at(95), 0x12);

    // nullptr removes the injected handler.
    camera_.server.inject(nullptr);
    camera_.model.registers = {{91, 0x0008}, {93, 1}, {94, 2}, {95, 3}, {96, 4}, {104, 5}, {105, 6}};
    CameraStatusRegs::AdvStatus adv{};
    adv.MostRecentFrame = 9;
    io_->GetStatus(adv);
    EXPECT_EQ(adv.TempHeatSink, 1);
    EXPECT_EQ(adv.TempCcd, 2);
    EXPECT_EQ(adv.CoolerDrive, 3);
    EXPECT_EQ(adv.InputVoltage, 4);
    EXPECT_EQ(adv.TdiCounter, 5);
    EXPECT_EQ(adv.SequenceCounter, 6);
    // 0x0008 in register 91 fills both Status and DataAvailFlag; the frame fields are zeroed, even
    // MostRecentFrame, which was 9.
    EXPECT_EQ(adv.Status, 8);
    EXPECT_EQ(adv.DataAvailFlag, 0x08);
    EXPECT_EQ(adv.uFrame, 0);
    EXPECT_EQ(uint32_t{adv.FetchCount}, 0u);
    EXPECT_EQ(adv.MostRecentFrame, 0);
    // 0x0007 lacks 0x0008, so the flag reads 0.
    camera_.model.registers[91] = 0x0007;
    CameraStatusRegs::BasicStatus basic{};
    io_->GetStatus(basic);
    EXPECT_EQ(basic.DataAvailFlag, 0);

    // The reply omits register 93, so the status read throws and names it.
    camera_.server.inject(answer("/FPGA?RR=95",
                                 "RR[95]=0x1\nRR[96]=0x1\nRR[105]=0x1\nRR[91]=0x1\nRR[104]=0x1\n"
                                 "RR[94]=0x1\n"));
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_->GetStatus(basic); }), "OskaEthernetIo",
                              "Failed to find register 93 in status map", 6));

    // Replies a parse cannot use fail with the request named; an error page reads as 0.
    camera_.server.inject(answer("/FPGA?RR=7", "no equals sign"));
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_->ReadReg(7); }), "OskaEthernetIo",
                              "Unexpected reply to " + camera_.server.address() + "/FPGA?RR=7", 1));
    camera_.server.inject(answer("/FPGA?RR=7", "<p id=page>Server Error</p>", 500));
    // A 500 page reads as value 0 without setting the error state.
    EXPECT_EQ(io_->ReadReg(7), 0);
    EXPECT_FALSE(io_->IsError());
}

TEST_F(OskaEthernetIoTest, ImageSetUpAndDownload) {
    // The request carries 0,0, then 200 and 300 (100 times 3), then 0xFFFFFFFF. The non-bulk
    // set-up and the cancel both throw without sending a request.
    io_->SetupImgXfer(100, 200, 3, true);
    EXPECT_EQ(targets(), (Targets{"/FPGA?CI=0,0,200,300,0xFFFFFFFF"}));
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_->SetupImgXfer(100, 200, 3, false); }), "OskaEthernetIo",
                              "Bulk sequence must be active for OskaEthernetIo", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_->CancelImgXfer(); }), "OskaEthernetIo",
                              "CancelImgXfer not supported on oska ethernet cameras.", 5));
    EXPECT_EQ(targets().size(), 1u);

    camera_.model.setImage({0x1234, 0xABCD, 0x0001});
    std::vector<uint16_t> image(3);
    io_->GetImageData(image);
    EXPECT_EQ(image, (std::vector<uint16_t>{0x1234, 0xABCD, 0x0001}));

    std::vector<uint16_t> big(4, 7);
    // A four-word buffer asks for 8 bytes; the 6-byte image fails with 1 and leaves the buffer
    // unchanged.
    EXPECT_TRUE(isKorvelError(
        thrownText([&] { io_->GetImageData(big); }), "OskaEthernetIo",
        camera_.server.address() + "/UE/image.bin error - 8 bytes requsted 6 bytes received.", 1));
    EXPECT_EQ(big, std::vector<uint16_t>(4, 7));
    // Five bytes for a six-byte buffer throw std::runtime_error.
    camera_.server.inject(answer("/UE/image.bin", std::string(5, '\x01')));
    EXPECT_THROW(io_->GetImageData(image), std::runtime_error);

    // Through the front end the recovery ends in the cancel's refusal, the first error logged.
    FakeFrontEnd front(std::shared_ptr<OskaEthernetIo>(std::move(io_)), CamModel::Interface_Ethernet);
    camera_.server.clearTargets();
    EXPECT_TRUE(isKorvelError(thrownText([&] { front.GetImageData(image); }), "OskaEthernetIo",
                              "CancelImgXfer not supported on oska ethernet cameras.", 5));
    EXPECT_TRUE(loggedContaining(log_, "error", "6 bytes requsted 5 bytes received."));
    EXPECT_EQ(camera_.model.writes.size(), 10u);  // the flushing reset
}

TEST_F(OskaEthernetIoTest, SerialPortsByLetter) {
    // Ports go out as letters, 0 as A and 1 as B; flow control on goes out as S and odd parity as
    // O.
    io_->SetSerialBaudRate(1, 19200);
    io_->SetSerialFlowControl(0, Krv::SerialFC_On);
    io_->SetSerialParity(1, Krv::SerialParity_Odd);
    EXPECT_EQ(targets(), (Targets{"/SERCFG?SetBitRate=B,19200", "/SERCFG?SetFlowControl=A,S",
                                  "/SERCFG?SetParityBits=B,O"}));
    EXPECT_EQ(io_->GetSerialBaudRate(1), 19200u);
    EXPECT_EQ(io_->GetSerialFlowControl(0), Krv::SerialFC_On);
    EXPECT_EQ(io_->GetSerialParity(1), Krv::SerialParity_Odd);
    // Port 0's parity was never set and reads None.
    EXPECT_EQ(io_->GetSerialParity(0), Krv::SerialParity_None);
    // Replies are matched by case: lower-case s and e read as Unknown.
    camera_.model.serial[0].flow = "s";
    camera_.model.serial[0].parity = "e";
    EXPECT_EQ(io_->GetSerialFlowControl(0), Krv::SerialFC_Unknown);
    EXPECT_EQ(io_->GetSerialParity(0), Krv::SerialParity_Unknown);

    camera_.server.clearTargets();
    EXPECT_TRUE(
        isKorvelError(thrownText([&] { io_->GetSerialParity(2); }), "OskaEthernetIo", "Invalid port 2", 6));
    // With port 2 and parity 3 both out of range, the parity is reported, so the value is checked
    // before the port; none of these calls sends a request.
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_->SetSerialParity(2, static_cast<Krv::SerialParity>(3)); }),
                              "OskaEthernetIo", "Invalid Parity value = 3", 6));
    EXPECT_TRUE(
        isKorvelError(thrownText([&] { io_->SetSerialFlowControl(0, static_cast<Krv::SerialFC>(2)); }),
                      "OskaEthernetIo", "Invalid SerialFlowControl value = 2", 6));
    std::string text;
    EXPECT_TRUE(
        isKorvelError(thrownText([&] { io_->ReadSerial(0, text); }), "OskaEthernetIo", "Not implemented", 6));
    EXPECT_TRUE(
        isKorvelError(thrownText([&] { io_->WriteSerial(0, "x"); }), "OskaEthernetIo", "Not implemented", 6));
    EXPECT_TRUE(targets().empty());

    // A reply that names the port but gives no rate fails with 1, naming the full target.
    camera_.server.inject(answer("/SERCFG?GetBitRate", "GetBitRate,A"));
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_->GetSerialBaudRate(0); }), "OskaEthernetIo",
                              "Unexpected reply to " + camera_.server.address() + "/SERCFG?GetBitRate=A", 1));
}

TEST_F(OskaEthernetIoTest, MacInfoRebootAndVersion) {
    camera_.model.registers[101] = 20;
    std::string mac;
    // The address takes two requests: the NVRAM tag read, then the file download.
    io_->GetMacAddress(mac);
    EXPECT_EQ(mac, camera_.model.mac);
    EXPECT_EQ(targets(), (Targets{"/NVRAM?Tag=10&Length=6&Get", "/UE/nvram.bin"}));
    // A NUL inside the stored address ends the reported text at "AB".
    camera_.model.mac = std::string("AB\0CD", 5);
    EXPECT_EQ(io_->GetInfo(), "Interface: Ethernet\nCamera Firmware: 20\nMac Address: AB\n");
    camera_.model.mac = "001B2C";
    EXPECT_EQ(io_->GetInfo(), "Interface: Ethernet\nCamera Firmware: 20\nMac Address: 001B2C\n\n");
    io_->Reboot();
    EXPECT_EQ(camera_.model.reboots, 1);
    // The driver version is the curl library's version text.
    EXPECT_EQ(io_->GetDriverVersion().rfind("libcurl/", 0), 0u);
}

TEST(OskaEthernetAddress, OnlyHttpIsSpoken) {
    ScopedLogCapture log;
    // The directory holds a file named like the open request with a session id, so a file URL
    // could answer it; construction still throws an error from the curl wrapper that ends in :1.
    zanttest::TempDir tmp;
    tmp.write("SESSION?Open", "SessionId=1");
    const std::string error = thrownText([&] { OskaEthernetIo io("file://" + tmp.path()); });
    EXPECT_EQ(error.rfind("libkorvel:libCurlWrap(", 0), 0u) << error;
    EXPECT_TRUE(endsWith(error, ":1")) << error;
}
