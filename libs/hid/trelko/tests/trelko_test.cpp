// The guide-port library: the pulse report of each direction, refused directions, link failures,
// closed slots, Close against a pulse in progress, and the end of hidapi with the last adapter.
#include <gtest/gtest.h>
#include <zanttest/fake_hidapi.h>
#include <zanttest/wait.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ExportedSymbols.h"
#include "HidReports.h"
#include "TRELKOConv.h"

namespace fh = zanttest::fakehid;

namespace {

using Report = std::vector<unsigned char>;

// The adapter: each report switches the line of its report ID as byte 1 says.
class TrelkoModel : public fh::DeviceModel {
public:
    // Every report is recorded, even one of the wrong length. Only a 16-byte report switches the
    // line keyed by its report ID to byte 1; any other length fails with -1 and switches nothing.
    int sendFeatureReport(const unsigned char* data, std::size_t length) override {
        std::lock_guard<std::mutex> lock(mu_);
        sent_.emplace_back(data, data + length);
        if (length != 16) return -1;
        lines_[data[0]] = data[1];
        return static_cast<int>(length);
    }
    // Copies are taken under the lock, so the test thread gets a snapshot while a pulser thread
    // may still be sending.
    std::vector<Report> sent() {
        std::lock_guard<std::mutex> lock(mu_);
        return sent_;
    }
    std::map<int, int> lines() {
        std::lock_guard<std::mutex> lock(mu_);
        return lines_;
    }

private:
    // The mutex guards both containers, because the pulse threads and the test thread touch them
    // at once.
    std::mutex mu_;
    std::vector<Report> sent_;
    std::map<int, int> lines_;
};

class TrelkoTest : public ::testing::Test {
protected:
    TrelkoTest() {
        fh::reset();
        // The pause is cut to 1 ms so that each pulse barely slows the tests; one test raises it
        // to measure it.
        hidcommon::reportPauseMs = 1;
    }
    // Resetting again on teardown keeps devices, held sends and counters from leaking into the
    // next test.
    ~TrelkoTest() override { fh::reset(); }

    // The adapter is added under vendor 0x03C3 and the library's product 0xCCCC, and the new path
    // is taken to be the last one listed. Each call replaces `model`, so the model always belongs
    // to the latest adapter.
    int openAdapter(const std::string& path = "/dev/hidraw0") {
        model = std::make_shared<TrelkoModel>();
        fh::DeviceInfo info;
        info.path = path;
        info.vendorId = 0x03C3;
        info.productId = 0xCCCC;
        fh::addDevice(info, model);
        const int count = TRELKOGetNum();
        int id = -1;
        EXPECT_EQ(TRELKOGetID(count - 1, &id), TRELKO_SUCCESS);
        EXPECT_EQ(TRELKOOpen(id), TRELKO_SUCCESS);
        return id;
    }

    std::shared_ptr<TrelkoModel> model;
};

}  // namespace

TEST_F(TrelkoTest, EachDirectionSwitchesItsReportId) {
    struct Case {
        int direction, on;
        unsigned char reportId;
    } cases[] = {{2, 1, 4}, {2, 0, 4}, {0, 1, 1}, {1, 1, 2}, {3, 1, 3}, {3, 0, 3}};
    const int id = openAdapter();
    for (const auto& c : cases) {
        ASSERT_EQ(TRELKOPulseGuide(id, c.direction, c.on), TRELKO_SUCCESS);
        Report expected(16, 0);
        expected[0] = c.reportId;
        expected[1] = static_cast<unsigned char>(c.on);
        EXPECT_EQ(model->sent().back(), expected) << c.direction << "/" << c.on;
    }
    // The final states follow the cases: report 4 is 0 after {2,0}, reports 1 and 2 are on, and
    // report 3 is 0 after {3,0}.
    EXPECT_EQ(model->lines(), (std::map<int, int>{{1, 1}, {2, 1}, {3, 0}, {4, 0}}));
}

TEST_F(TrelkoTest, UnknownDirectionsSendNothing) {
    const int id = openAdapter();
    ASSERT_EQ(TRELKOPulseGuide(id, 2, 1), TRELKO_SUCCESS);
    // Directions 4, -1 and 255 are refused before anything is sent, so only the first pulse
    // reaches the model.
    for (int direction : {4, -1, 255}) EXPECT_EQ(TRELKOPulseGuide(id, direction, 0), TRELKO_INVALID_VALUE);
    EXPECT_EQ(model->sent().size(), 1u);
    EXPECT_EQ(model->lines()[4], 1);  // the line switched before stays as it was
}

TEST_F(TrelkoTest, LinkFailuresAndClosedSlots) {
    int id = openAdapter();
    fh::failNext("/dev/hidraw0", fh::Op::SendFeature, -2);
    // The fake's failure -2 maps to the general error, and then the pulse after removal reports
    // REMOVED.
    EXPECT_EQ(TRELKOPulseGuide(id, 0, 1), TRELKO_GENERAL_ERROR);
    fh::removeDevice("/dev/hidraw0");
    EXPECT_EQ(TRELKOPulseGuide(id, 0, 1), TRELKO_REMOVED);
    EXPECT_EQ(TRELKOGetNum(), 0);
    // Removal emptied the slot, so its ID now counts as invalid rather than closed.
    EXPECT_EQ(TRELKOIsOpened(id), TRELKO_INVALID_ID);

    id = openAdapter("/dev/hidraw1");
    EXPECT_EQ(TRELKOIsOpened(id), TRELKO_SUCCESS);
    EXPECT_EQ(TRELKOClose(id), TRELKO_SUCCESS);
    EXPECT_EQ(TRELKOIsOpened(id), TRELKO_CLOSED);
    EXPECT_EQ(TRELKOPulseGuide(id, 0, 1), TRELKO_CLOSED);  // listed, never opened again
    EXPECT_EQ(TRELKOIsOpened(128), TRELKO_INVALID_ID);
    EXPECT_EQ(TRELKOPulseGuide(-1, 0, 1), TRELKO_INVALID_ID);
    int ids[2] = {};
    EXPECT_EQ(TRELKOGetProductIDs(ids), 1);
    EXPECT_EQ(ids[0], 0xCCCC);
    EXPECT_STREQ(get_TRELKO_SDK_Ver(), "1, 0, 0, 0");
}

TEST_F(TrelkoTest, HidapiStartsWithAnAdapterAndEndsWithTheLastClose) {
    const int first = openAdapter("/dev/hidraw0");
    const int second = openAdapter("/dev/hidraw1");
    // Each CTRELKO constructor calls hid_init, so two adapters mean at least two starts.
    EXPECT_GE(fh::calls().init, 2);
    EXPECT_EQ(TRELKOClose(first), TRELKO_SUCCESS);
    EXPECT_EQ(fh::calls().exit, 0);
    EXPECT_EQ(TRELKOClose(second), TRELKO_SUCCESS);
    EXPECT_EQ(fh::calls().exit, 1);
    // A second close of the same ID succeeds but does not end hidapi again.
    EXPECT_EQ(TRELKOClose(second), TRELKO_SUCCESS);  // nothing left to close
    EXPECT_EQ(fh::calls().exit, 1);
}

// The last close ends hidapi under the table's lock: threads that count, open and close at the
// same time never reach hidapi between its end and the next start.
TEST_F(TrelkoTest, OpenCloseStormNeverUsesHidapiAfterItsEnd) {
    const int first = openAdapter("/dev/hidraw0");
    const int second = openAdapter("/dev/hidraw1");
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([=] {
            // Odd threads use `first` and even ones use `second`. Threads 4 and 5 also rescan, so
            // enumeration races with open and close.
            const int id = t % 2 ? first : second;
            for (int i = 0; i < 200; ++i) {
                if (t >= 4) (void)TRELKOGetNum();
                (void)TRELKOOpen(id);
                (void)TRELKOClose(id);
            }
        });
    }
    for (auto& t : threads) t.join();
    // At least one exit shows that the last-close path really ran during the storm.
    EXPECT_GT(fh::calls().exit, 0);
    EXPECT_EQ(fh::calls().afterExit, 0);
}

TEST_F(TrelkoTest, CloseWaitsForAPulseInProgress) {
    const int id = openAdapter();
    fh::holdSends("/dev/hidraw0");
    std::atomic<int> pulse{-1};
    std::thread pulser([&] { pulse = TRELKOPulseGuide(id, 1, 1); });
    ASSERT_TRUE(zanttest::waitUntil([] { return fh::heldSends("/dev/hidraw0") == 1; }));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_EQ(TRELKOClose(id), TRELKO_SUCCESS);
        closed = true;
    });
    // The close is still pending after 100 ms because the held pulse owns the slot's lock.
    EXPECT_FALSE(zanttest::waitUntil([&] { return closed.load(); }, std::chrono::milliseconds(100)));
    fh::releaseSends("/dev/hidraw0");
    pulser.join();
    closer.join();
    EXPECT_EQ(pulse, TRELKO_SUCCESS);
    // Direction 1 is report 2, and the pulse switched that line on before the close went through.
    EXPECT_EQ(model->lines()[2], 1);
    EXPECT_EQ(TRELKOPulseGuide(id, 1, 0), TRELKO_CLOSED);
    EXPECT_EQ(fh::openHandles(), 0);
}

TEST_F(TrelkoTest, ASwitchTakesThePauseAndNoMore) {
    hidcommon::reportPauseMs = 200;
    const int id = openAdapter();
    // The counter is read after the open, so only the pulse's pauses are counted.
    const unsigned pauses = hidcommon::reportPausesTaken;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(TRELKOPulseGuide(id, 0, 1), TRELKO_SUCCESS);
    // With a 200 ms pause, the pulse cannot return sooner than that.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(hidcommon::reportPausesTaken - pauses, 1u);  // the pause, and no second one
}

TEST(TrelkoLibrary, ShippedLibraryExportsOnlyItsInterface) {
    const std::set<std::string> expected = {
        "TRELKOGetNum", "TRELKOGetID",      "TRELKOOpen",     "TRELKOClose",
        "TRELKOGetProductIDs", "TRELKOPulseGuide", "TRELKOIsOpened", "hid_open_index",
        "_Z18get_TRELKO_SDK_Verv",
    };
    // Beyond the C functions, only the version function is exported, under its mangled C++ name.
    EXPECT_EQ(exportedSymbols(HID_SHIPPED_LIBRARY), expected);
}
