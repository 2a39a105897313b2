// The LimeSuite fake keeps the real library's documented behaviour and reports misuse.
#include "zanttest/fake_limesuite.h"

#include <gtest/gtest.h>

#include <vector>

namespace fl = zanttest::fakelime;

namespace {

// Resetting before and after each test keeps one test's list, devices, streams and misuses from
// reaching the next; the boards belong to each test.
class FakeLime : public ::testing::Test {
protected:
    void SetUp() override { fl::reset(); }
    void TearDown() override { fl::reset(); }

    // Opens by the board's own entry, so it finds that board among others; a failed open fails the
    // test and returns null.
    lms_device_t* open(const std::shared_ptr<fl::Board>& board) {
        lms_device_t* d = nullptr;
        EXPECT_EQ(LMS_Open(&d, board->info.c_str(), nullptr), 0);
        return d;
    }
    // Returned by value carrying the handle LMS_SetupStream wrote, which is all the fake needs to
    // find the stream again.
    lms_stream_t rxStream(lms_device_t* d, uint32_t fifo) {
        lms_stream_t s{};
        s.isTx = LMS_CH_RX;
        s.fifoSize = fifo;
        s.throughputVsLatency = 0.5f;
        s.dataFmt = lms_stream_t::LMS_FMT_F32;
        EXPECT_EQ(LMS_SetupStream(d, &s), 0);
        return s;
    }
};

TEST_F(FakeLime, ListOpenAndSetUpCalls) {
    // Before any plug the list is empty.
    EXPECT_EQ(LMS_GetDeviceList(nullptr), 0);
    auto a = fl::plug(std::make_shared<fl::Board>());
    auto b = fl::plug(std::make_shared<fl::Board>());
    b->openFails = true;
    ASSERT_EQ(LMS_GetDeviceList(nullptr), 2);
    std::vector<lms_info_str_t> list(2);
    ASSERT_EQ(LMS_GetDeviceList(list.data()), 2);
    EXPECT_EQ(a->info, list[0]);
    EXPECT_EQ(b->info, list[1]);
    EXPECT_NE(a->info, b->info);

    lms_device_t* d = nullptr;
    // list[1] is b's entry, and b is set to fail; d stays null because LMS_Open clears it.
    EXPECT_EQ(LMS_Open(&d, list[1], nullptr), -1);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(LMS_Open(&d, "no such board", nullptr), -1);
    ASSERT_EQ(LMS_Open(&d, nullptr, nullptr), 0);  // none given: the first board
    EXPECT_EQ(fl::openCalls(), 3);

    // Only Calibrate fails, yet all seven calls are recorded below, the failing one included.
    a->results = {{"Calibrate", -1}};
    EXPECT_EQ(LMS_Init(d), 0);
    EXPECT_EQ(LMS_EnableChannel(d, LMS_CH_RX, 0, true), 0);
    EXPECT_EQ(LMS_SetAntenna(d, LMS_CH_RX, 0, 2), 0);
    EXPECT_EQ(LMS_SetNormalizedGain(d, LMS_CH_RX, 0, 0.5), 0);
    EXPECT_EQ(LMS_SetLOFrequency(d, LMS_CH_TX, 1, 1.42e9), 0);
    EXPECT_EQ(LMS_SetSampleRate(d, 2e6, 4), 0);
    EXPECT_EQ(LMS_Calibrate(d, LMS_CH_RX, 0, 1e4, 0), -1);
    EXPECT_EQ(a->calls(), (std::vector<fl::Call>{{"Init", fl::NONE, fl::NONE, {}},
                                                 {"EnableChannel", fl::RX, 0, {1}},
                                                 {"SetAntenna", fl::RX, 0, {2}},
                                                 {"SetNormalizedGain", fl::RX, 0, {0.5}},
                                                 {"SetLOFrequency", fl::TX, 1, {1.42e9}},
                                                 {"SetSampleRate", fl::NONE, fl::NONE, {2e6, 4}},
                                                 {"Calibrate", fl::RX, 0, {1e4, 0}}}));
    EXPECT_EQ(a->sampleRate(), 2e6);
    EXPECT_EQ(fl::openDevices(), 1);
    EXPECT_EQ(LMS_Close(d), 0);
    // A closed device answers -1, and it is noted.
    EXPECT_EQ(LMS_SetAntenna(d, LMS_CH_RX, 0, 0), -1);
    EXPECT_EQ(LMS_Close(d), -1);
    // The two misuses are the SetAntenna and the second Close on the closed device.
    EXPECT_EQ(fl::misuses().size(), 2u);
}

TEST_F(FakeLime, StreamFifoAndSamplesCountedAsPairs) {
    auto board = fl::plug(std::make_shared<fl::Board>());
    lms_device_t* d = open(board);
    // 1000 samples a second, so runFor(0.03) below adds exactly 30.
    LMS_SetSampleRate(d, 1000, 0);
    lms_stream_t s = rxStream(d, 100);
    lms_stream_status_t status{};
    ASSERT_EQ(LMS_GetStreamStatus(&s, &status), 0);
    EXPECT_FALSE(status.active);
    EXPECT_EQ(status.fifoSize, 100u);
    board->runFor(1);  // not started: nothing arrives
    ASSERT_EQ(LMS_StartStream(&s), 0);
    board->runFor(0.03);
    LMS_GetStreamStatus(&s, &status);
    EXPECT_TRUE(status.active);
    EXPECT_EQ(status.fifoFilledCount, 30u);
    board->runFor(1);
    LMS_GetStreamStatus(&s, &status);
    EXPECT_EQ(status.fifoFilledCount, 100u);  // up to the FIFO size

    // Exactly count x 8 bytes, the pattern going on across receives; fewer when the FIFO runs dry.
    std::vector<float> buf(2 * 80 + 2, 7.0f);
    // 80 of the 100 waiting; the two extra floats set to 7 show nothing past 80 samples is
    // written.
    ASSERT_EQ(LMS_RecvStream(&s, buf.data(), 80, nullptr, 1000), 80);
    EXPECT_EQ(buf[2 * 80], 7.0f);
    EXPECT_EQ(buf[2 * 79], fl::patternI(79));
    EXPECT_EQ(buf[2 * 79 + 1], -fl::patternI(79));
    // Only 20 remain, and the first of them is sample 80, the pattern going on from the last
    // receive.
    ASSERT_EQ(LMS_RecvStream(&s, buf.data(), 80, nullptr, 1000), 20);
    EXPECT_EQ(buf[0], fl::patternI(80));
    board->setFill(5000);
    board->maxRecv = 10;
    // The fill goes past the FIFO size, as a misbehaving board might; maxRecv then limits the
    // receive to 10.
    EXPECT_EQ(LMS_RecvStream(&s, buf.data(), 80, nullptr, 1000), 10);
    board->results = {{"RecvStream", -1}};
    EXPECT_EQ(LMS_RecvStream(&s, buf.data(), 80, nullptr, 1000), -1);
    // 80 + 20 + 10; the failing receive moves nothing.
    EXPECT_EQ(board->streams()[0].received, 110u);

    ASSERT_EQ(LMS_StopStream(&s), 0);
    LMS_GetStreamStatus(&s, &status);
    EXPECT_FALSE(status.active);
    ASSERT_EQ(LMS_DestroyStream(d, &s), 0);
    EXPECT_TRUE(board->streams()[0].destroyed);
    EXPECT_EQ(LMS_Close(d), 0);
    // No misuse: the stream was stopped and destroyed before the close.
    EXPECT_TRUE(fl::misuses().empty());
}

TEST_F(FakeLime, StreamMisuse) {
    auto board = fl::plug(std::make_shared<fl::Board>());
    lms_device_t* d = open(board);
    lms_stream_t gone = rxStream(d, 10);
    // Destroyed at once, so each later call on it is misuse.
    LMS_DestroyStream(d, &gone);
    float buf[2];
    lms_stream_status_t status{};
    EXPECT_EQ(LMS_StartStream(&gone), -1);
    EXPECT_EQ(LMS_GetStreamStatus(&gone, &status), -1);
    EXPECT_EQ(LMS_RecvStream(&gone, buf, 1, nullptr, 1000), -1);
    EXPECT_EQ(LMS_DestroyStream(d, &gone), -1);
    lms_stream_t never{};
    // A zeroed stream has handle 0, never given out, so it is unknown rather than destroyed.
    EXPECT_EQ(LMS_StopStream(&never), -1);
    rxStream(d, 10);
    EXPECT_EQ(LMS_Close(d), 0);  // with that stream live
    const auto m = fl::misuses();
    // Four destroyed-stream notes, one unknown stream, and one from closing with the second stream
    // still live.
    ASSERT_EQ(m.size(), 6u);
    EXPECT_NE(m[0].find("destroyed stream"), std::string::npos);
    EXPECT_NE(m[4].find("unknown stream"), std::string::npos);
    EXPECT_NE(m[5].find("still live"), std::string::npos);
}

}  // namespace
