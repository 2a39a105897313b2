// The DSUSB adapter against its model on the libusb fake: finding it, its state byte, and the
// timed command pairs that open and close a shutter.
#include "dsusbdriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dsusbmodel.h"
#include "zant/harness.h"
#include "zant/logger.h"

namespace fakeusb = zanttest::fakeusb;
using gphototest::DsusbModel;

namespace {

// Each test starts from a reset libusb fake with debug logging on, because the assertions below
// look for the adapter's search, "RC:" and "CMD <" log lines.
class DsusbTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakeusb::reset();
        ZANT::Logger::getInstance().setDebug(true);
    }
    // Runs after every test, including the one that unplugs the model while the adapter is still
    // alive, so the adapter's later calls must not misuse the fake either.
    void TearDown() override { EXPECT_TRUE(fakeusb::misuses().empty()); }

    // The adapter's log lines, in order.
    std::vector<std::string> lines() const {
        // Keeps only harness messages containing "DSUSB", "CMD <" or "RC: ", in their logged
        // order; in the not-found case exactly two such lines are expected.
        std::vector<std::string> out;
        for (const auto& m : harness_.messages())
            if (m.find("DSUSB") != std::string::npos || m.find("CMD <") != std::string::npos ||
                m.find("RC: ") != std::string::npos)
                out.push_back(m);
        return out;
    }
    bool logged(const std::string& needle) const { return harness_.sawMessage(needle); }

    zant::Harness harness_{"zant_gphoto_ccd"};
};

// Three cases: product 0x9021 is found on the first search (one "Finding DSUSB" line), 0x9026
// needs a second search (two lines), and with nothing plugged both searches run and neither
// connects. The 0x9021 search is logged in every case.
TEST_F(DsusbTest, FindsEitherProductAndReadsItsState) {
    struct Case {
        std::optional<uint16_t> product;
        bool connected;
        int findingLines;
    } cases[] = {{0x9021, true, 1}, {0x9026, true, 2}, {std::nullopt, false, 2}};
    for (const auto& c : cases) {
        // Labels failures with the product id, or 0 for the case with no model.
        SCOPED_TRACE(c.product ? *c.product : 0);
        // Cleared per case so the line counts cover only this adapter.
        harness_.clear();
        std::shared_ptr<DsusbModel> model;
        // The model starts with state byte 0x30, which the adapter should report as "Info Byte:
        // 0X30".
        if (c.product) model = fakeusb::plug(std::make_shared<DsusbModel>(*c.product, 0x30));
        {
            // Scoped so the adapter is destroyed before the open-handle check below.
            DSUSBDriver adapter("Canon DSLR");
            EXPECT_EQ(adapter.is_connected, c.connected);
            int finding = 0;
            for (const auto& line : lines()) finding += line.find("Finding DSUSB") != std::string::npos;
            EXPECT_EQ(finding, c.findingLines);
            EXPECT_TRUE(logged("Finding DSUSB 0x134A, 0x9021 ..."));
            EXPECT_EQ(logged("Connected to DSUSB!"), c.connected);
            EXPECT_EQ(logged("RC: 1 - Info Byte: 0X30"), c.connected);
            if (c.connected) {
                EXPECT_EQ(adapter.state_byte, 0x30);
            } else {
                EXPECT_EQ(lines().size(), 2u);  // only the two searches
            }
        }
        // Once the adapter is gone, no libusb handle may remain open, whether or not it connected.
        EXPECT_EQ(fakeusb::counters().openHandles, 0);
        // Removes this case's model so the next case searches an empty bus.
        if (model) fakeusb::unplug(*model);
    }
}

// The model stamps each written byte with steady-clock time, so the gap inside each command pair
// can be measured.
TEST_F(DsusbTest, ShutterCommandsComeInTimedPairs) {
    auto model = fakeusb::plug(std::make_shared<DsusbModel>());
    DSUSBDriver adapter("Canon DSLR");
    ASSERT_TRUE(adapter.is_connected);
    EXPECT_TRUE(adapter.openShutter());
    EXPECT_TRUE(adapter.closeShutter());

    const auto writes = model->writes();
    // Open sends the first two bytes and close the last two; the four checks below index into this
    // list.
    ASSERT_EQ(model->bytes(), (std::vector<uint8_t>{0x22, 0x23, 0x32, 0x30}));
    // Only the gap inside each pair must reach 100 ms; nothing bounds the time between open and
    // close.
    EXPECT_GE(writes[1].at - writes[0].at, std::chrono::milliseconds(100));
    EXPECT_GE(writes[3].at - writes[2].at, std::chrono::milliseconds(100));
    for (const char* line : {"DSUSB Opening Shutter ...", "Asserting Focus ...", "CMD <0X22>",
                             "Asserting Shutter ...", "CMD <0X23>", "DSUSB Closing Shutter ...",
                             "Deasserting Shutter ...", "CMD <0X32>", "Deasserting Focus ...",
                             "CMD <0X30>"})
        EXPECT_TRUE(logged(line)) << line;
    // The model answers with the last byte it was sent, so after close the state read back is
    // 0x30.
    EXPECT_TRUE(adapter.readState());
    EXPECT_EQ(adapter.state_byte, 0x30);
}

// With the model unplugged, both shutter calls still return true while readState returns false,
// and the model records no writes.
TEST_F(DsusbTest, UnpluggedAdapterStillAnswersTrue) {
    auto model = fakeusb::plug(std::make_shared<DsusbModel>());
    DSUSBDriver adapter("Canon DSLR");
    ASSERT_TRUE(adapter.is_connected);
    fakeusb::unplug(*model);
    EXPECT_TRUE(adapter.openShutter());
    EXPECT_TRUE(adapter.closeShutter());
    EXPECT_FALSE(adapter.readState());
    EXPECT_TRUE(model->writes().empty());
}

}  // namespace
