// The filter-wheel library: moves with the one-way split, the position check and its repeat
// limit, both status layouts, the error state, the slot table shared in shape with the focuser
// but not in state, and what the shipped library exports.
#include <gtest/gtest.h>
#include <zanttest/tempdir.h>
#include <zanttest/wait.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <set>

#include "ExportedSymbols.h"
#include <thread>

#include "HidReports.h"
#include "KFSFocuser.h"
#include "KfsModel.h"
#include "WQXFilter.h"
#include "WqxModel.h"

namespace fh = zanttest::fakehid;

namespace {

class WqxTest : public ::testing::Test {
protected:
    // Each test starts and ends with an empty fake hidapi, and the library's pause between reports
    // is shortened to 1 ms.
    WqxTest() {
        fh::reset();
        hidcommon::reportPauseMs = 1;
    }
    ~WqxTest() override { fh::reset(); }

    // Plugs in a wheel after those already there, opens it and (unless told not to) reads its
    // slot count; the model's record starts empty.
    int openWheel(WqxState initial = WqxState{}, bool readCount = true, unsigned short product = 0x1F01) {
        // Paths count up from /dev/hidraw0 in each test, which the removal and close tests address
        // directly.
        model = plugWqx("/dev/hidraw" + std::to_string(next_++), initial, product);
        const int count = WQXGetNum();
        int id = -1;
        // Index count - 1 relies on the newest wheel being listed last.
        EXPECT_EQ(WQXGetID(count - 1, &id), WQX_SUCCESS);
        EXPECT_EQ(WQXOpen(id), WQX_SUCCESS);
        // The property query reads the slot count; without it every move is refused as
        // WQX_INVALID_VALUE.
        if (readCount) {
            WQX_PROPERTY property{};
            EXPECT_EQ(WQXGetProperty(id, &property), WQX_SUCCESS);
        }
        model->clearSent();
        return id;
    }

    // Polls once: result code and slot.
    std::pair<int, int> poll(int id) {
        // Starts at -7 so a poll that leaves the slot unwritten can be told apart from one that
        // reports -1.
        int slot = -7;
        int result = WQXGetPosition(id, &slot);
        return {result, slot};
    }

    std::shared_ptr<WqxModel> model;
    int next_ = 0;
};

WqxState resting(int slots, int position) {
    WqxState s;
    s.slots = slots;
    s.position = position;
    return s;
}

}  // namespace

// 7 slots, one way: 0 to 6 is distance 6, above the split distance 5, so the wheel is first sent
// partway and the position check sends the rest.
TEST_F(WqxTest, OneWayWheelSplitsALongMoveAndThePositionCheckFinishesIt) {
    const int id = openWheel(resting(7, 0));
    ASSERT_EQ(WQXSetDirection(id, true), WQX_SUCCESS);
    EXPECT_EQ(poll(id), std::make_pair(0, 0));  // resting on 0: the last position is known

    ASSERT_EQ(WQXSetPosition(id, 6), WQX_SUCCESS);
    auto moves = model->moves();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0], (Report{3, 0x7E, 0x5A, 1, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));  // slot 3, one way

    EXPECT_EQ(poll(id), std::make_pair(0, -1));  // stopped on 3: the move to 6 goes out again
    moves = model->moves();
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[1][5], 7);
    // The next poll lands the wheel on 6 and the check passes.
    EXPECT_EQ(poll(id), std::make_pair(0, 6));
}

// No case meets the split rule: one-way distance is counted in the turning direction, so 5 to 1 on
// 8 slots is 1 - 5 + 8 = 4 steps.
TEST_F(WqxTest, MovesThatNeedNoSplitGoDirectly) {
    struct Case {
        const char* what;
        int slots;
        bool oneWay, secondLayout;
        int from, to;
    } cases[] = {
        {"one way, distance 5", 7, true, false, 0, 5},
        {"one way, 8 slots, 5 to 1 (distance 4)", 8, true, false, 5, 1},
        {"both ways, distance 6", 7, false, false, 0, 6},
        {"second layout is not split", 7, true, true, 0, 6},
        {"six slots are not split", 6, true, false, 0, 5},
    };
    for (const auto& c : cases) {
        WqxState s = resting(c.slots, c.from);
        s.secondLayout = c.secondLayout;
        // Each case plugs a further wheel, so model always points at the one just opened.
        const int id = openWheel(s);
        ASSERT_EQ(WQXSetDirection(id, c.oneWay), WQX_SUCCESS);
        ASSERT_EQ(poll(id), std::make_pair(0, c.from)) << c.what;
        ASSERT_EQ(WQXSetPosition(id, c.to), WQX_SUCCESS) << c.what;
        auto moves = model->moves();
        ASSERT_EQ(moves.size(), 1u) << c.what;
        EXPECT_EQ(moves[0][4], c.oneWay ? 3 : 2) << c.what;
        EXPECT_EQ(moves[0][5], c.to + 1) << c.what;
        EXPECT_EQ(poll(id), std::make_pair(0, c.to)) << c.what;
    }
}

TEST_F(WqxTest, MovesThatCannotBeMadeAreRefused) {
    int id = openWheel(resting(7, 0));
    ASSERT_EQ(WQXSetDirection(id, true), WQX_SUCCESS);
    EXPECT_EQ(WQXSetPosition(id, 6), WQX_GENERAL_ERROR);  // split needed, no position seen yet
    EXPECT_TRUE(model->moves().empty());
    model->clearSent();
    // 7 slots allow 0 to 6; out-of-range targets fail before any report, so the record stays
    // empty.
    EXPECT_EQ(WQXSetPosition(id, 7), WQX_INVALID_VALUE);
    EXPECT_EQ(WQXSetPosition(id, -1), WQX_INVALID_VALUE);
    EXPECT_TRUE(model->sent().empty());

    id = openWheel(resting(7, 0), false);  // slot count not read
    // Without a slot count, even slot 0 is out of range.
    EXPECT_EQ(WQXSetPosition(id, 0), WQX_INVALID_VALUE);
    EXPECT_TRUE(model->sent().empty());

    // Busy.
    id = openWheel(resting(7, 0));
    // State 3 is neither idle nor error, so the status read before the move gives WQX_MOVING and
    // no move is sent.
    model->edit([](WqxState& s) { s.state = 3; });
    EXPECT_EQ(WQXSetPosition(id, 1), WQX_MOVING);
    EXPECT_TRUE(model->moves().empty());
}

TEST_F(WqxTest, IdleWheelWithDisagreeingPositionBytesFailsTheCheck) {
    WqxState s = resting(7, 0);
    // busyPolls 0 lands the move at once; bytes 3, 3, 2 then disagree, so the poll cannot confirm
    // slot 2 and re-sends it with byte 5 = 3.
    s.busyPolls = 0;
    const int id = openWheel(s);
    ASSERT_EQ(WQXSetPosition(id, 2), WQX_SUCCESS);
    model->edit([](WqxState& st) { st.rawBytes678 = std::array<unsigned char, 3>{3, 3, 2}; });
    EXPECT_EQ(poll(id), std::make_pair(0, -1));
    auto moves = model->moves();
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[1][5], 3);
}

TEST_F(WqxTest, SecondLayoutPositionsAndSlotCount) {
    struct Case {
        int position;
        int a, b;
    } cases[] = {{6, 1, 3}, {3, 4, 1}, {0, 1, 1}};
    WqxState s = resting(8, 0);
    s.secondLayout = true;
    // With 8 slots the model puts 5 in byte 9 and 8 - 5 + 1 = 4 in byte 13.
    s.firstGroup = 5;
    const int id = openWheel(s, false);
    WQX_PROPERTY property{};
    ASSERT_EQ(WQXGetProperty(id, &property), WQX_SUCCESS);
    EXPECT_EQ(property.slotNum, 8);  // 5 + 4 - 1
    for (const auto& c : cases) {
        model->edit([&](WqxState& st) { st.position = c.position; });
        // Each case's a and b are the counters the model encodes for that position; the poll must
        // decode them back to the position.
        EXPECT_EQ(poll(id), std::make_pair(0, c.position)) << "a " << c.a << " b " << c.b;
    }
}

TEST_F(WqxTest, AWheelThatKeepsMissingIsSentAgainUpToTheRepeatLimit) {
    WqxState s = resting(7, 0);
    s.busyPolls = 0;
    // Every move lands on slot 2 while the target is 4 (byte 5 = 5); with the default limit of 3
    // the first three polls re-send, and the fourth returns 6 with slot 2 and sends nothing.
    s.wrongSlot = 2;
    int id = openWheel(s);
    ASSERT_EQ(WQXSetPosition(id, 4), WQX_SUCCESS);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(poll(id), std::make_pair(0, -1)) << i;
        EXPECT_EQ(model->moves().size(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(model->moves().back()[5], 5);
    }
    EXPECT_EQ(poll(id), std::make_pair(6, 2));
    EXPECT_EQ(model->moves().size(), 4u);

    id = openWheel(s);
    // With limit 0 the first miss already gives up, leaving only the original move.
    ASSERT_EQ(WQXSetRepeatTime(id, 0), WQX_SUCCESS);
    ASSERT_EQ(WQXSetPosition(id, 4), WQX_SUCCESS);
    EXPECT_EQ(poll(id), std::make_pair(6, 2));
    EXPECT_EQ(model->moves().size(), 1u);
}

TEST_F(WqxTest, ErrorStateIsClearedAfterEveryStatusQueryAndReported) {
    const int id = openWheel(resting(7, 0));
    // A clear-error that has no effect keeps the wheel in state 6 with error byte 0x21.
    model->edit([](WqxState& s) {
        s.state = 6;
        s.errorCode = 0x21;
        s.clearable = false;
    });
    // The status query finds state 6, the clear-error command follows and the move is refused; the
    // poll then does the same, making four reports.
    EXPECT_EQ(WQXSetPosition(id, 1), WQX_ERROR_STATE);
    auto sent = model->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(WqxModel::isStatusQuery(sent[0]));
    EXPECT_TRUE(WqxModel::isClearError(sent[1]));
    EXPECT_EQ(poll(id), std::make_pair(6, -1));
    EXPECT_EQ(model->sent().size(), 4u);
    int code = 0;
    EXPECT_EQ(WQXGetHWErrorCode(id, &code), WQX_SUCCESS);
    EXPECT_EQ(code, 0x21);
    // A null code still succeeds.
    EXPECT_EQ(WQXGetHWErrorCode(id, nullptr), WQX_SUCCESS);

    // With clearing off, a wheel in state 6 is sent only the status query and the move comes back
    // WQX_MOVING.
    ASSERT_EQ(WQXSetClearErr(id, false), WQX_SUCCESS);
    model->clearSent();
    EXPECT_EQ(WQXSetPosition(id, 1), WQX_MOVING);
    EXPECT_EQ(model->sent().size(), 1u);
    EXPECT_TRUE(model->moves().empty());
}

TEST_F(WqxTest, PropertyProductIdsAndVersion) {
    const int id = openWheel(resting(7, 0), false);
    // State 0 makes the slot-count query return WQX_MOVING, yet ID and Name are filled and
    // slotNum, preset to 42, is zeroed.
    model->edit([](WqxState& s) { s.state = 0; });
    WQX_PROPERTY property{};
    property.slotNum = 42;
    EXPECT_EQ(WQXGetProperty(id, &property), WQX_MOVING);
    EXPECT_EQ(property.ID, id);
    EXPECT_STREQ(property.Name, "WQX");
    EXPECT_EQ(property.slotNum, 0);

    // The third entry stays 0: only two IDs are written.
    int ids[3] = {0, 0, 0};
    EXPECT_EQ(WQXGetProductIDs(ids), 2);
    EXPECT_EQ(ids[0], 0x1F01);
    EXPECT_EQ(ids[1], 0x1F02);
    EXPECT_EQ(ids[2], 0);
    EXPECT_EQ(WQXGetProductIDs(nullptr), 2);
    EXPECT_STREQ(WQXGetSDKVersion(), "1, 5, 0615");
    EXPECT_STREQ(get_WQX_SDK_Ver(), "1, 5, 0615");
}

TEST_F(WqxTest, EnumerationTakesTheFirstProductThenTheSecond) {
    // The 0x1F02 wheel is plugged first at the lower path, so index 0 going to 0x1F01 shows that
    // product order decides.
    auto second = plugWqx("/dev/hidraw0", resting(5, 0), 0x1F02);
    auto first = plugWqx("/dev/hidraw1", resting(5, 0), 0x1F01);
    ASSERT_EQ(WQXGetNum(), 2);
    int id = -1;
    ASSERT_EQ(WQXGetID(0, &id), WQX_SUCCESS);
    ASSERT_EQ(WQXOpen(id), WQX_SUCCESS);
    EXPECT_FALSE(first->sent().empty());  // the 0x1F01 wheel is enumerated first
    EXPECT_TRUE(second->sent().empty());
}

TEST_F(WqxTest, RemovedWheelIsClosedByTheNextEnumeration) {
    const int id = openWheel(resting(7, 0));
    // The next feature send fails, so the poll returns WQX_REMOVED.
    fh::failNext("/dev/hidraw0", fh::Op::SendFeature, -1, -1);
    EXPECT_EQ(poll(id).first, WQX_REMOVED);
    EXPECT_EQ(WQXGetNum(), 1);  // still listed, but its position query finds it gone
    // The enumeration closed the wheel's handle; polling it now gives WQX_CLOSED rather than
    // WQX_REMOVED.
    EXPECT_EQ(fh::openHandles(), 0);
    EXPECT_EQ(poll(id).first, WQX_CLOSED);

    fh::removeDevice("/dev/hidraw0");
    // Once unplugged, the wheel drops out of the count.
    EXPECT_EQ(WQXGetNum(), 0);
    EXPECT_EQ(poll(id).first, WQX_INVALID_ID);  // its ID is free
    fh::failNext("/dev/hidraw0", fh::Op::SendFeature, 0, 0);
    // The freed ID cannot be reopened.
    EXPECT_EQ(WQXOpen(id), WQX_INVALID_ID);
}

TEST_F(WqxTest, CloseWaitsForAMoveInProgress) {
    const int id = openWheel(resting(7, 0));
    // The move's feature send is held, so the mover stays inside its operation while Close is
    // tried.
    fh::holdSends("/dev/hidraw0");
    std::atomic<int> moveResult{-1};
    std::thread mover([&] { moveResult = WQXSetPosition(id, 3); });
    ASSERT_TRUE(zanttest::waitUntil([] { return fh::heldSends("/dev/hidraw0") == 1; }));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_EQ(WQXClose(id), WQX_SUCCESS);
        closed = true;
    });
    // Close must still be waiting 100 ms later; releasing the send lets the move finish first,
    // with exactly one move sent and the handle closed afterwards.
    EXPECT_FALSE(zanttest::waitUntil([&] { return closed.load(); }, std::chrono::milliseconds(100)));
    fh::releaseSends("/dev/hidraw0");
    mover.join();
    closer.join();
    EXPECT_EQ(moveResult, WQX_SUCCESS);
    ASSERT_EQ(model->moves().size(), 1u);
    EXPECT_EQ(fh::openHandles(), 0);
    EXPECT_EQ(poll(id).first, WQX_CLOSED);
}

TEST_F(WqxTest, NullPointersAndRawExchange) {
    const int id = openWheel(resting(7, 0));
    // Each null pointer is rejected before any report goes out.
    std::function<WQX_RESULT()> calls[] = {
        [&] { return WQXGetPosition(id, nullptr); },
        [&] { return WQXGetProperty(id, nullptr); },
        [&] { return WQXGetDirection(id, nullptr); },
        [&] { return WQXGetID(0, nullptr); },
        [&] { return WQXSendCMD(id, nullptr, 3, false, nullptr); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](), WQX_INVALID_VALUE) << i;
    EXPECT_TRUE(model->sent().empty());
    bool oneWay = true;
    EXPECT_EQ(WQXGetDirection(id, &oneWay), WQX_SUCCESS);
    // A wheel never set to one way reads back two-way.
    EXPECT_FALSE(oneWay);

    unsigned char bytes[20];
    // 20 bytes starting with the firmware query; only the first 16 go out.
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(0x40 + i);
    const unsigned char firmwareQuery[5] = {3, 0x7E, 0x5A, 2, 4};
    std::copy(std::begin(firmwareQuery), std::end(firmwareQuery), bytes);
    unsigned char reply[17] = {};
    ASSERT_EQ(WQXSendCMD(id, bytes, 20, true, reply), WQX_SUCCESS);
    // Length -1 sends the same 16 bytes again.
    ASSERT_EQ(WQXSendCMD(id, bytes, -1, false, nullptr), WQX_SUCCESS);
    ASSERT_EQ(WQXCalibrate(id), WQX_SUCCESS);
    auto sent = model->sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], Report(bytes, bytes + 16));
    EXPECT_EQ(sent[1], sent[0]);
    Report calibrate(bytes, bytes + 16);
    const unsigned char head[5] = {3, 0x7E, 0x5A, 1, 1};
    std::copy(std::begin(head), std::end(head), calibrate.begin());
    EXPECT_EQ(sent[2], calibrate);  // the rest as the output buffer last held it
    // The reply buffer holds report ID 1.
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(reply[4], 2);  // the firmware's answer
}

TEST_F(WqxTest, FocuserAndWheelInOneProcessKeepTheirOwnTables) {
    auto focuser = plugKfs("/dev/hidraw10", [] {
        KfsState s;
        s.position = s.target = 500;
        return s;
    }());
    const int wheelId = openWheel(resting(7, 0));
    ASSERT_EQ(KFSGetNum(), 1);
    ASSERT_EQ(WQXGetNum(), 1);
    int focuserId = -1;
    ASSERT_EQ(KFSGetID(0, &focuserId), KFS_SUCCESS);
    // Each library numbers its own devices from 0, so both IDs are 0 without clashing.
    EXPECT_EQ(focuserId, 0);
    EXPECT_EQ(wheelId, 0);
    zanttest::ScopedHome home;
    ASSERT_EQ(KFSOpen(focuserId), KFS_SUCCESS);
    focuser->clearSent();

    // A focuser move and a wheel move each reach only their own device.
    ASSERT_EQ(KFSMove(focuserId, 100), KFS_SUCCESS);
    ASSERT_EQ(WQXSetPosition(wheelId, 2), WQX_SUCCESS);
    EXPECT_EQ(focuser->controlReports().size(), 1u);
    EXPECT_EQ(model->moves().size(), 1u);
    for (const auto& r : focuser->sent()) EXPECT_FALSE(WqxModel::isMove(r));

    // Closing the focuser leaves the wheel open; afterwards each ID answers only from its own
    // table.
    ASSERT_EQ(KFSClose(focuserId), KFS_SUCCESS);
    EXPECT_EQ(poll(wheelId).first, WQX_SUCCESS);
    EXPECT_EQ(WQXClose(wheelId), WQX_SUCCESS);
    EXPECT_EQ(KFSMove(focuserId, 1), KFS_CLOSED);
}

// Only the C interface, hid_open_index and the four C++ functions under their mangled names.
TEST(WqxLibrary, ShippedLibraryExportsOnlyItsInterface) {
    const std::set<std::string> names = exportedSymbols(HID_SHIPPED_LIBRARY);
    const std::set<std::string> expected = {
        "WQXGetNum", "WQXGetID", "WQXOpen", "WQXClose", "WQXGetProductIDs", "WQXGetProperty", "WQXGetPosition",
        "WQXSetPosition", "WQXSetDirection", "WQXGetDirection", "WQXCalibrate", "WQXGetHWErrorCode",
        "WQXGetSDKVersion", "hid_open_index",
        "_Z10WQXSendCMDiPhibS_", "_Z16WQXSetRepeatTimeii", "_Z14WQXSetClearErrib", "_Z15get_WQX_SDK_Verv",
    };
    EXPECT_EQ(names, expected);
}
