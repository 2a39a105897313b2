// The Quelm HTTP transport against the loopback camera simulator: the session key, the "OK"
// test, the image time-out from the remembered exposure registers, image set-up and download,
// the status record and the string database in blocks.
#include "QuelmEthernetIo.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CamHelpers.h"
#include "CaptureLog.h"
#include "KorvelHttpSim.h"
#include "KrvTestUtil.h"
#include "VirtualClock.h"
#include "libCurlWrapTestAccess.h"

using namespace krvtest;

namespace {

using Targets = std::vector<std::string>;

// Builds a reply override that answers with body for any target containing part. Returning nullopt
// lets the simulator answer as usual.
std::function<std::optional<HttpReply>(const std::string&)> answer(const std::string& part,
                                                                   std::string body) {
    return [part, body](const std::string& target) -> std::optional<HttpReply> {
        if (target.find(part) != std::string::npos) return HttpReply::text(body);
        return std::nullopt;
    };
}

class QuelmEthernetIoTest : public ::testing::Test {
protected:
    // Opening the transport sends Start_Session, so targets are cleared afterwards. The observer
    // records each URL with its time-out in seconds, and TearDown puts the previous observer back.
    void SetUp() override {
        io_ = std::make_unique<QuelmEthernetIo>(camera_.server.address());
        camera_.server.clearTargets();
        previous_ = CLibCurlWrapTestAccess::SetObserver(
            [this](const std::string& url, int32_t seconds) { timeouts_.emplace_back(url, seconds); });
    }
    void TearDown() override { CLibCurlWrapTestAccess::SetObserver(previous_); }
    std::string gateway(const std::string& request) const {
        // Rebuilds the full URL the transport sends for a request, ending with the current session
        // key.
        return camera_.server.address() + "/camcmd.cgi?req=" + request + "&keyval=" + io_->SessionKey();
    }

    ScopedLogCapture log_;
    QuelmHttpCamera camera_;
    std::unique_ptr<QuelmEthernetIo> io_;
    std::vector<std::pair<std::string, int32_t>> timeouts_;
    CLibCurlWrapTestAccess::Observer previous_;
};

}  // namespace

TEST(QuelmEthernetSession, KeyFromTheLocalClockOnEveryRequest) {
    ScopedLogCapture log;
    // With the clock fixed, the key is that local time formatted as %Y%m%d%H%M%S, which is 14
    // digits.
    VirtualClock clock({1700000000, 0});
    const std::time_t at = 1700000000;
    std::tm local{};
    localtime_r(&at, &local);
    char want[32];
    std::strftime(want, sizeof want, "%Y%m%d%H%M%S", &local);

    QuelmHttpCamera camera;
    {
        QuelmEthernetIo io(camera.server.address());
        EXPECT_EQ(io.SessionKey(), want);
        EXPECT_EQ(io.SessionKey().size(), 14u);
        io.ReadReg(1);
        io.WriteReg(2, 3);
    }
    EXPECT_EQ(camera.key, want);
    EXPECT_EQ(camera.keyMismatches, 0);
    const Targets targets = camera.server.targets();
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_EQ(targets[0], "/camcmd.cgi?req=Start_Session&keyval=" + std::string(want));
    // Both register requests carry wValue=1. The write adds its value as param.
    EXPECT_EQ(targets[1], "/camcmd.cgi?req=CC_Reg_Rd&wIndex=1&wValue=1&keyval=" + std::string(want));
    EXPECT_EQ(targets[2], "/camcmd.cgi?req=CC_Reg_Wr&wIndex=2&wValue=1&param=3&keyval=" + std::string(want));
    EXPECT_EQ(targets[3], "/camcmd.cgi?req=End_Session&keyval=" + std::string(want));

    // The key must follow the first "=" of the start reply.
    camera.server.inject(answer("Start_Session", "x=other&keyval=" + std::string(want)));
    // The reply's text after its first "=" is "other&keyval=...", not the key, so construction
    // throws at level 1.
    EXPECT_TRUE(isKorvelError(thrownText([&] { QuelmEthernetIo io(camera.server.address()); }),
                              "QuelmEthernetIo",
                              "ERROR - command " + camera.server.address() +
                                  "/camcmd.cgi?req=Start_Session&keyval=" + want + " failed.",
                              1));

    // An end answered wrongly, or failing in the client, is logged and never leaves the destructor.
    camera.server.inject(answer("End_Session", "no key here"));
    EXPECT_NO_THROW({ QuelmEthernetIo io(camera.server.address()); });
    camera.server.inject([](const std::string& target) -> std::optional<HttpReply> {
        if (target.find("End_Session") == std::string::npos) return std::nullopt;
        HttpReply r;
        r.hangUp = true;
        return r;
    });
    EXPECT_NO_THROW({ QuelmEthernetIo io(camera.server.address()); });
    int errors = 0;
    // At least three errors are logged: the refused start, the wrongly answered end and the end
    // that hung up.
    for (const LogLine& line : log.lines()) errors += line.type == "error";
    EXPECT_GE(errors, 3);
}

TEST_F(QuelmEthernetIoTest, ImageTimeoutFollowsTheRememberedExposure) {
    camera_.model.setImage({1, 2});
    std::vector<uint16_t> image(2);
    // Before any exposure register is written, the image download waits 60 seconds.
    io_->GetImageData(image);
    io_->WriteReg(4, 16);
    io_->WriteReg(5, 0);
    // Registers 4 = 16 and 5 = 0 give a remembered exposure of 1. The next download's time-out
    // becomes 61, while the other requests stay at 60.
    EXPECT_EQ(io_->getLastExposureTime(), 1u);
    io_->GetImageData(image);
    io_->ReadReg(7);
    ASSERT_EQ(timeouts_.size(), 5u);
    EXPECT_EQ(timeouts_[0].second, 60);
    EXPECT_EQ(timeouts_[3].first, camera_.server.address() + "/quelm.bin?keyval=" + io_->SessionKey());
    EXPECT_EQ(timeouts_[3].second, 61);
    EXPECT_EQ(timeouts_[4].second, 60);

    // A write without "OK" fails and leaves the remembered value.
    camera_.server.inject(answer("CC_Reg_Wr", "ERR 5"));
    EXPECT_TRUE(isKorvelError(
        thrownText([&] { io_->WriteReg(4, 0x1000); }), "QuelmEthernetIo",
        "ERROR - command " + gateway("CC_Reg_Wr&wIndex=4&wValue=1&param=4096") + " failed.", 1));
    // The refused write leaves the remembered exposure at 1.
    EXPECT_EQ(io_->getLastExposureTime(), 1u);

    // A download that fails in the client still gives the next request the default wait.
    camera_.server.inject([](const std::string& target) -> std::optional<HttpReply> {
        if (target.rfind("/quelm.bin", 0) != 0) return std::nullopt;
        HttpReply r;
        r.hangUp = true;
        return r;
    });
    timeouts_.clear();
    // The hung-up download used 61 seconds. The ReadReg after it is back at 60.
    EXPECT_THROW(io_->GetImageData(image), std::runtime_error);
    io_->ReadReg(7);
    ASSERT_EQ(timeouts_.size(), 2u);
    EXPECT_EQ(timeouts_[0].second, 61);
    EXPECT_EQ(timeouts_[1].second, 60);

    // The longest exposure the registers can hold.
    camera_.server.inject(nullptr);
    io_->WriteReg(4, 0xFFFF);
    io_->WriteReg(5, 0xFFFF);
    // 0xFFFF in both registers gives a remembered exposure of 5712.
    EXPECT_EQ(io_->getLastExposureTime(), 5712u);
}

TEST_F(QuelmEthernetIoTest, ImageSetUpCancelAndDownload) {
    io_->SetupImgXfer(10, 20, 1, false);
    io_->SetupImgXfer(10, 20, 3, false);
    io_->SetupImgXfer(10, 20, 3, true);
    io_->CancelImgXfer();
    // 10 × 20 = 200 pixels. With three frames, "frmCount=3" is added unless the last flag is set;
    // with the flag, the size becomes 600 and no frame count is sent. One frame sends no count.
    EXPECT_EQ(camera_.model.imageSetups,
              (Targets{"imgSize=200&param=0", "imgSize=200&frmCount=3&param=0", "imgSize=600&param=0"}));
    EXPECT_EQ(camera_.model.cancels, 1);
    EXPECT_EQ(camera_.keyMismatches, 0);
    EXPECT_EQ(camera_.server.targets()[2],
              "/camcmd.cgi?req=Start_Image&imgSize=600&param=0&keyval=" + io_->SessionKey());
    camera_.server.clearTargets();
    // 4096 × 4096 × 300 = 5033164800 is refused before any request goes out.
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_->SetupImgXfer(4096, 4096, 300, true); }),
                              "QuelmEthernetIo", "Invalid image size 5033164800", 6));
    EXPECT_TRUE(camera_.server.targets().empty());

    // Replies "K" and "O" are not "OK", so both calls throw.
    camera_.server.inject(answer("Stop_Image", "K"));
    EXPECT_THROW(io_->CancelImgXfer(), std::runtime_error);
    camera_.server.inject(answer("Start_Image", "O"));
    EXPECT_THROW(io_->SetupImgXfer(1, 1, 1, false), std::runtime_error);
    camera_.server.inject(nullptr);

    camera_.model.setImage({0x1234, 0xABCD});
    std::vector<uint16_t> image(2);
    io_->GetImageData(image);
    EXPECT_EQ(image, (std::vector<uint16_t>{0x1234, 0xABCD}));
    std::vector<uint16_t> big(3, 9);
    // Three pixels need 6 bytes, but the image holds 2 pixels (4 bytes). The call throws and the
    // buffer keeps its 9s.
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_->GetImageData(big); }), "QuelmEthernetIo",
                              camera_.server.address() + "/quelm.bin?keyval=" + io_->SessionKey() +
                                  " error -  requested 6 bytes, but received 4 bytes.",
                              1));
    EXPECT_EQ(big, std::vector<uint16_t>(3, 9));
}

TEST_F(QuelmEthernetIoTest, StatusRecord) {
    CameraStatusRegs::AdvStatus& s = camera_.model.status;
    s = {0x0102, 0x0304, 5, 6, 7, 8, 0x0091, 10, 11, 12, 13, 0x01020304, 0x08};
    CameraStatusRegs::AdvStatus adv{};
    io_->GetStatus(adv);
    EXPECT_EQ(adv.TempHeatSink, 0x0102);
    EXPECT_EQ(adv.TempCcd, 0x0304);
    EXPECT_EQ(adv.Status, 0x0091);
    EXPECT_EQ(adv.CurrentFrame, 13);
    EXPECT_EQ(uint32_t{adv.FetchCount}, 0x01020304u);
    EXPECT_EQ(adv.DataAvailFlag, 0x08);
    CameraStatusRegs::BasicStatus basic{};
    io_->GetStatus(basic);
    EXPECT_EQ(basic.uFrame, 10);
    EXPECT_EQ(uint32_t{basic.FetchCount}, 0x01020304u);

    // 30 bytes: the first 27 count.
    std::string record(27, '\0');
    // Bytes 0–1 hold the heat sink temperature high byte first, so 0x00, 0x42 reads as 0x42. The
    // zero bytes give a fetch count of 0.
    record[1] = 0x42;
    camera_.server.inject(answer("Get_Status", record + "xyz"));
    io_->GetStatus(adv);
    EXPECT_EQ(adv.TempHeatSink, 0x42);
    EXPECT_EQ(uint32_t{adv.FetchCount}, 0u);

    // A 26-byte reply is refused, and the status record keeps its earlier values.
    camera_.server.inject(answer("Get_Status", std::string(26, '\x7F')));
    const CameraStatusRegs::AdvStatus before = adv;
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_->GetStatus(adv); }), "QuelmEthernetIo",
                              "status reply of 26 bytes, 27 expected", 1));
    EXPECT_EQ(adv.TempHeatSink, before.TempHeatSink);
    EXPECT_EQ(uint32_t{adv.FetchCount}, uint32_t{before.FetchCount});
}

TEST_F(QuelmEthernetIoTest, MacNetworkAndInfo) {
    // Register 101 = 0x0117 = 279 is shown as the camera firmware. The network text stops at its
    // embedded NUL, so "garbage" does not appear.
    camera_.model.registers[101] = 0x0117;
    camera_.model.network = std::string("IP=10.0.0.2\0garbage", 19);
    std::string mac;
    io_->GetMacAddress(mac);
    EXPECT_EQ(mac, camera_.model.mac);
    EXPECT_EQ(io_->GetNetworkSettings(), camera_.model.network);
    EXPECT_EQ(io_->GetInfo(), "Interface: Ethernet\nCamera Firmware: 279\nIP=10.0.0.2\n");
    EXPECT_FALSE(io_->IsError());
}

TEST_F(QuelmEthernetIoTest, StringDatabaseInBlocks) {
    const struct {
        std::size_t total;  // bytes of the packed image
        std::vector<std::pair<uint32_t, uint32_t>> blocks;
    } sizes[] = {
        {2600, {{0, 1280}, {0, 1280}, {1280, 1280}, {2560, 40}}},
        {8191,
         {{0, 1280},
          {0, 1280},
          {1280, 1280},
          {2560, 1280},
          {3840, 1280},
          {5120, 1280},
          {6400, 1280},
          {7680, 511}}},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.total);
        // Texts of 200 bytes, then one that makes the total.
        std::vector<std::string> texts;
        // The loop counts 3 bytes to start plus each text and one more byte. For 2600 bytes it
        // adds twelve texts, reaching 2415, and the last text of 2600 − 2415 − 1 = 184 bytes makes
        // the total. The assert checks this.
        std::size_t size = 3;
        while (size + 201 + 2 <= c.total) {
            texts.push_back(std::string(200, 'a' + texts.size() % 26));
            size += 201;
        }
        texts.push_back(std::string(c.total - size - 1, 'z'));
        camera_.model.strDb = CamStrDb::PackStrings(texts);
        ASSERT_EQ(camera_.model.strDb.size(), c.total);
        camera_.strDbBlocks.clear();
        EXPECT_EQ(io_->ReadStrDatabase(), texts);
        EXPECT_EQ(camera_.strDbBlocks, c.blocks);
    }

    // A header of 8192 is read; 8193 is logged and gives nothing.
    camera_.model.strDb = CamStrDb::PackStrings({"q"});
    // The first two bytes are a size stored low byte first: 0x00, 0x20 is 8192 and is read. 0x01,
    // 0x20 is 8193, which is logged and gives an empty list.
    camera_.model.strDb.resize(8192, 0);
    camera_.model.strDb[0] = 0x00;
    camera_.model.strDb[1] = 0x20;
    EXPECT_EQ(io_->ReadStrDatabase(), (std::vector<std::string>{"q"}));
    camera_.model.strDb[0] = 0x01;
    EXPECT_TRUE(io_->ReadStrDatabase().empty());
    EXPECT_TRUE(contains(log_.lines().back().message,
                         "Read of Quelm string db returned an in valid size (8193 ).  "));

    std::vector<uint8_t> block;
    // An "ERR" reply makes a block read return false and log the reply. A whole-database read then
    // throws on its first block.
    camera_.server.inject(answer("get_str_db", "ERR 2: no database"));
    EXPECT_FALSE(io_->ReadStrDatabase(0, 1280, block));
    EXPECT_TRUE(contains(log_.lines().back().message, "Error returned with str db cmd: ERR 2: no database"));
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_->ReadStrDatabase(); }), "QuelmEthernetIo",
                              "Initial read of str db via ethernet failed.", 1));
    camera_.server.inject(answer("get_str_db", "ERR "));
    EXPECT_TRUE(io_->ReadStrDatabase(0, 4, block));
    // An empty reply also returns false, with its own log line.
    camera_.server.inject(answer("get_str_db", ""));
    EXPECT_FALSE(io_->ReadStrDatabase(0, 1280, block));
    EXPECT_TRUE(contains(log_.lines().back().message, "string db cmd return a zero size response"));

    // A later block fails; a long block is cut to the count asked.
    camera_.model.strDb = CamStrDb::PackStrings(std::vector<std::string>(13, std::string(200, 'k')));
    camera_.server.inject([](const std::string& target) -> std::optional<HttpReply> {
        if (target.find("offset=1280") != std::string::npos) return HttpReply::text("");
        return std::nullopt;
    });
    EXPECT_TRUE(isKorvelError(thrownText([&] { io_->ReadStrDatabase(); }), "QuelmEthernetIo",
                              "Read string db failed at offset 1280 with a read of 1280 bytes.", 1));
    const std::vector<uint8_t> image = CamStrDb::PackStrings({"ab", "c"});
    // Each reply carries 3000 extra bytes. The block is cut to the count asked for, so the packed
    // "ab", "c" still decode.
    camera_.server.inject([image](const std::string& target) -> std::optional<HttpReply> {
        if (target.find("get_str_db") == std::string::npos) return std::nullopt;
        return HttpReply::text(std::string(image.begin(), image.end()) + std::string(3000, 'x'));
    });
    EXPECT_EQ(io_->ReadStrDatabase(), (std::vector<std::string>{"ab", "c"}));
}
