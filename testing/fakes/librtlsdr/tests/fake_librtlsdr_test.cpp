// The librtlsdr fake keeps the real library's documented behaviour and reports misuse.
#include "zanttest/fake_librtlsdr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zanttest/wait.h"

namespace fr = zanttest::fakertlsdr;

namespace {

// Resetting on both sides means each test starts with no receivers, handles or misuses and leaves
// none behind.
class FakeRtlsdr : public ::testing::Test {
protected:
    void SetUp() override { fr::reset(); }
    void TearDown() override { fr::reset(); }
};

TEST_F(FakeRtlsdr, CountOpenSettingsAndReadBack) {
    EXPECT_EQ(rtlsdr_get_device_count(), 0u);
    auto a = fr::plug(std::make_shared<fr::Receiver>());
    auto b = fr::plug(std::make_shared<fr::Receiver>());
    b->openFails = true;
    EXPECT_EQ(rtlsdr_get_device_count(), 2u);
    rtlsdr_dev_t* h = nullptr;
    // Index 1 exists but has openFails set; index 2 does not exist. Both fail.
    EXPECT_LT(rtlsdr_open(&h, 1), 0);
    EXPECT_LT(rtlsdr_open(&h, 2), 0);
    ASSERT_EQ(rtlsdr_open(&h, 0), 0);
    // Set after open, because set calls read `results` at call time.
    a->results = {{"set_tuner_bandwidth", -5}};
    EXPECT_EQ(rtlsdr_set_agc_mode(h, 0), 0);
    EXPECT_EQ(rtlsdr_set_tuner_gain_mode(h, 1), 0);
    EXPECT_EQ(rtlsdr_set_tuner_gain(h, 105), 0);
    EXPECT_EQ(rtlsdr_set_center_freq(h, 1420000000), 0);
    EXPECT_EQ(rtlsdr_set_sample_rate(h, 2000000), 0);
    EXPECT_EQ(rtlsdr_set_tuner_bandwidth(h, 2000000), -5);
    EXPECT_EQ(a->settings(), (std::vector<std::pair<std::string, int64_t>>{{"set_agc_mode", 0},
                                                                           {"set_tuner_gain_mode", 1},
                                                                           {"set_tuner_gain", 105},
                                                                           {"set_center_freq", 1420000000},
                                                                           {"set_sample_rate", 2000000},
                                                                           {"set_tuner_bandwidth", 2000000}}));
    EXPECT_EQ(rtlsdr_get_tuner_gain(h), 87);  // the nearest supported gain
    EXPECT_EQ(rtlsdr_get_center_freq(h), 1420000000u);
    EXPECT_EQ(rtlsdr_get_sample_rate(h), 2000000u);
    // Close itself adds no misuse.
    EXPECT_EQ(rtlsdr_close(h), 0);
    // A closed handle answers as the library does, and it is noted.
    EXPECT_EQ(rtlsdr_set_agc_mode(h, 0), -1);
    EXPECT_EQ(rtlsdr_get_sample_rate(h), 0u);
    // The two misuses are the set and the get made on the closed handle.
    EXPECT_EQ(fr::misuses().size(), 2u);
}

TEST_F(FakeRtlsdr, AdjustedReadBack) {
    struct Coarse : fr::Receiver {
        // For 1000123: 1000123 / 1000 * 1000 = 1000000, plus 7 gives 1000007.
        uint32_t adjustRate(uint32_t rate) override { return rate / 1000 * 1000 + 7; }
    };
    auto rx = fr::plug(std::make_shared<Coarse>());
    rtlsdr_dev_t* h = nullptr;
    ASSERT_EQ(rtlsdr_open(&h, 0), 0);
    rtlsdr_set_sample_rate(h, 1000123);
    EXPECT_EQ(rtlsdr_get_sample_rate(h), 1000007u);
    rtlsdr_close(h);
}

TEST_F(FakeRtlsdr, StreamShortReadsErrorsAndUnplug) {
    auto rx = fr::plug(std::make_shared<fr::Receiver>());
    rtlsdr_dev_t* h = nullptr;
    ASSERT_EQ(rtlsdr_open(&h, 0), 0);
    std::vector<unsigned char> buf(300);
    int n = 0;
    ASSERT_EQ(rtlsdr_read_sync(h, buf.data(), 300, &n), 0);
    EXPECT_EQ(n, 300);
    rx->maxRead = 100;
    ASSERT_EQ(rtlsdr_read_sync(h, buf.data(), 300, &n), 0);
    EXPECT_EQ(n, 100);
    // The first read served 300 bytes, so this read begins at 300 % 256 = 44.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(buf[static_cast<std::size_t>(i)], (300 + i) % 256);  // counted across reads
    rx->readError = -8;
    // A failed read reports 0 bytes and serves none.
    EXPECT_EQ(rtlsdr_read_sync(h, buf.data(), 300, &n), -8);
    EXPECT_EQ(n, 0);
    rx->readError = 0;
    // After unplugging, the read and the set answer -1 and close still answers 0. None of these
    // are misuses, because the handle stays open.
    fr::unplug(*rx);
    EXPECT_EQ(rtlsdr_read_sync(h, buf.data(), 300, &n), -1);
    EXPECT_EQ(rtlsdr_set_center_freq(h, 1), -1);
    EXPECT_EQ(rtlsdr_close(h), 0);
    EXPECT_TRUE(fr::misuses().empty());
}

// Both readers block in the Held wait. The second to arrive finds the first counted and adds the
// first misuse. Closing while they wait adds the second, and release() then lets both finish.
TEST_F(FakeRtlsdr, HeldReadsAndMisuse) {
    auto rx = fr::plug(std::make_shared<fr::Receiver>());
    rx->pace = fr::Pace::Held;
    rtlsdr_dev_t* h = nullptr;
    ASSERT_EQ(rtlsdr_open(&h, 0), 0);
    std::atomic<int> done{0};
    auto reader = [&] {
        unsigned char b[16];
        int n = 0;
        rtlsdr_read_sync(h, b, 16, &n);
        ++done;
    };
    std::thread one(reader), two(reader);
    ASSERT_TRUE(zanttest::waitUntil([&] { return fr::misuses().size() == 1; }));  // two reads at once
    EXPECT_EQ(done.load(), 0);
    rtlsdr_close(h);  // while they wait
    rx->release();
    one.join();
    two.join();
    EXPECT_EQ(done.load(), 2);
    const auto m = fr::misuses();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_NE(m[1].find("read is in progress"), std::string::npos);

    // Paced: 2 x rate bytes per second.
    fr::reset();
    // reset() deleted the earlier handle, so `h` is reopened on the new receiver at index 0.
    auto paced = fr::plug(std::make_shared<fr::Receiver>());
    paced->pace = fr::Pace::Paced;
    ASSERT_EQ(rtlsdr_open(&h, 0), 0);
    rtlsdr_set_sample_rate(h, 250000);
    std::vector<unsigned char> buf(100000);
    int n = 0;
    const auto start = std::chrono::steady_clock::now();
    rtlsdr_read_sync(h, buf.data(), 100000, &n);
    // 100000 bytes at 2 × 250000 bytes per second take 200 ms; the 190 ms bound leaves room for
    // timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    rtlsdr_close(h);
}

}  // namespace
