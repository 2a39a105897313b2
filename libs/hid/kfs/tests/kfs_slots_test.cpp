// The focuser library's slot table and function interface: stable IDs across plug events, ID
// checks, per-operation locks against Close, and what the shipped library exports.
#include <hidapi/hidapi.h>
#include <zanttest/wait.h>

#include <atomic>
#include <cstdio>
#include <set>

#include "ExportedSymbols.h"
#include <thread>

#include "KfsFixture.h"

namespace fh = zanttest::fakehid;

// Two focusers get IDs 0 and 1 in enumeration order. Unplugging hidraw0 closes its open handle and
// frees ID 0, while hidraw1 keeps ID 1 and still answers with its position of 200. A focuser
// plugged later fills ID 0 even though it is listed at index 1.
TEST_F(KfsTest, DevicesKeepTheirIdsWhileOnTheBusAndFreedIdsAreReused) {
    plugKfs("/dev/hidraw0", idleAt(100));
    auto second = plugKfs("/dev/hidraw1", idleAt(200));
    ASSERT_EQ(KFSGetNum(), 2);
    int id = -1;
    ASSERT_EQ(KFSGetID(0, &id), KFS_SUCCESS);
    EXPECT_EQ(id, 0);
    ASSERT_EQ(KFSGetID(1, &id), KFS_SUCCESS);
    EXPECT_EQ(id, 1);
    ASSERT_EQ(KFSOpen(0), KFS_SUCCESS);
    ASSERT_EQ(KFSOpen(1), KFS_SUCCESS);
    // Each successful KFSOpen holds one handle in the fake hidapi, so two opens make two.
    EXPECT_EQ(fh::openHandles(), 2);

    // The scan done by KFSGetNum notices the missing path, which is why the count and the handle
    // count change together here.
    fh::removeDevice("/dev/hidraw0");
    EXPECT_EQ(KFSGetNum(), 1);
    EXPECT_EQ(fh::openHandles(), 1);  // slot 0 was closed
    ASSERT_EQ(KFSGetID(0, &id), KFS_SUCCESS);
    EXPECT_EQ(id, 1);
    int position = 0;
    EXPECT_EQ(KFSGetPosition(0, &position), KFS_INVALID_ID);  // its ID is free
    EXPECT_EQ(KFSGetPosition(1, &position), KFS_SUCCESS);
    EXPECT_EQ(position, 200);

    plugKfs("/dev/hidraw2", idleAt(300));
    ASSERT_EQ(KFSGetNum(), 2);
    // Enumeration order and IDs now differ: index 0 is hidraw1 with ID 1, and index 1 is hidraw2
    // with ID 0.
    ASSERT_EQ(KFSGetID(1, &id), KFS_SUCCESS);
    EXPECT_EQ(id, 0);  // the new focuser takes the lowest free slot
    ASSERT_EQ(KFSGetID(0, &id), KFS_SUCCESS);
    EXPECT_EQ(id, 1);
}

// KFSGetID checks the index against the current count, so 1 and -1 are both refused when one
// focuser is listed. A null output pointer with a valid index is a separate error.
TEST_F(KfsTest, BadIdsIndexesAndClosedSlotsAreRefused) {
    plugKfs("/dev/hidraw0", idleAt(100));
    ASSERT_EQ(KFSGetNum(), 1);
    int id = 42;
    EXPECT_EQ(KFSGetID(1, &id), KFS_INVALID_INDEX);
    EXPECT_EQ(KFSGetID(-1, &id), KFS_INVALID_INDEX);
    EXPECT_EQ(KFSGetID(0, nullptr), KFS_INVALID_VALUE);

    // The brace initialiser runs every call in listed order before any expectation is checked. The
    // close of slot 0 therefore comes after the move and the stop that found it never opened.
    struct Case {
        const char* what;
        KFS_RESULT got;
        KFS_RESULT expected;
    } cases[] = {
        {"open 128", KFSOpen(128), KFS_INVALID_ID},
        {"open -1", KFSOpen(-1), KFS_INVALID_ID},
        {"open free slot", KFSOpen(5), KFS_INVALID_ID},
        {"move on a slot never opened", KFSMove(0, 10), KFS_CLOSED},
        {"stop on a slot never opened", KFSStop(0), KFS_CLOSED},
        {"move on 128", KFSMove(128, 10), KFS_INVALID_ID},
        {"close a slot never opened", KFSClose(0), KFS_SUCCESS},
        {"close 128", KFSClose(128), KFS_INVALID_ID},
    };
    // The `what` label names the failing call, since every case shares this one line.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

    // A closed slot still fills the name, but it reports MaxStep 0 because no object exists to
    // read it from.
    KFS_PROPERTY property{};
    EXPECT_EQ(KFSGetProperty(0, &property), KFS_CLOSED);
    EXPECT_STREQ(property.Name, "KFS");
    EXPECT_EQ(property.MaxStep, 0);

    // The fake refuses the open, so KFSOpen reports REMOVED and leaves no object behind. A later
    // move then finds the slot closed, and no handle stays open.
    fh::failOpen("/dev/hidraw0", true);
    EXPECT_EQ(KFSOpen(0), KFS_REMOVED);
    EXPECT_EQ(KFSMove(0, 10), KFS_CLOSED);
    EXPECT_EQ(fh::openHandles(), 0);
}

TEST_F(KfsTest, ScanCountCoversOnlyRecordedPaths) {
    // The devices have no model; listing them needs only their info.
    for (int i = 0; i < 130; ++i) fh::addDevice(kfsInfo("/dev/hidraw" + std::to_string(i)), nullptr);
    // Of the 130 paths, only 128 are recorded, giving IDs 0 to 127; index 128 is refused.
    EXPECT_EQ(KFSGetNum(), 128);
    int id = -1;
    EXPECT_EQ(KFSGetID(127, &id), KFS_SUCCESS);
    EXPECT_EQ(id, 127);
    EXPECT_EQ(KFSGetID(128, &id), KFS_INVALID_INDEX);
}

TEST_F(KfsTest, CloseWaitsForAMoveInProgressWhichThenStillCompletes) {
    const int id = openFocuser();
    // From here on, sends to this path block until they are released. The move's first send, its
    // status query, stalls inside the operation's lock.
    fh::holdSends("/dev/hidraw0");
    std::atomic<int> moveResult{-1};
    std::thread mover([&] { moveResult = KFSMove(id, 5000); });
    ASSERT_TRUE(zanttest::waitUntil([] { return fh::heldSends("/dev/hidraw0") == 1; }));

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_EQ(KFSClose(id), KFS_SUCCESS);
        closed = true;
    });
    // The close must still be pending after 100 ms, because it waits for the slot lock that the
    // stalled move holds.
    EXPECT_FALSE(zanttest::waitUntil([&] { return closed.load(); }, std::chrono::milliseconds(100)));
    fh::releaseSends("/dev/hidraw0");
    mover.join();
    closer.join();
    // The move finishes normally even though a close was queued behind it.
    EXPECT_EQ(moveResult, KFS_SUCCESS);

    // The move's status query and control report, then the close's status query (the focuser
    // is moving, so it is not asked to store).
    auto sent = model->sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(KfsModel::isStatusQuery(sent[0]));
    EXPECT_EQ(sent[1][4], 1);  // move to 5000
    // 5000 is 0x1388, so the target goes out high byte first: 0x13 in byte 8 and 0x88 in byte 9.
    EXPECT_EQ(sent[1][8], 0x13);
    EXPECT_EQ(sent[1][9], 0x88);
    EXPECT_TRUE(KfsModel::isStatusQuery(sent[2]));
    // The close released the handle, and the slot no longer has an object.
    EXPECT_EQ(fh::openHandles(), 0);
    EXPECT_EQ(KFSMove(id, 10), KFS_CLOSED);
}

TEST_F(KfsTest, OperationWaitingOnAClosingSlotFindsNoObject) {
    const int id = openFocuser();
    fh::holdSends("/dev/hidraw0");
    // The close stalls in its own status query while it holds the slot lock.
    std::thread closer([&] { EXPECT_EQ(KFSClose(id), KFS_SUCCESS); });  // held in its status query
    ASSERT_TRUE(zanttest::waitUntil([] { return fh::heldSends("/dev/hidraw0") == 1; }));
    std::atomic<int> result{-1};
    std::thread mover([&] { result = KFSMove(id, 10); });
    fh::releaseSends("/dev/hidraw0");
    closer.join();
    mover.join();
    // The move came while the close held the slot, so it waited and then found no object.
    EXPECT_EQ(result, KFS_CLOSED);
    EXPECT_EQ(fh::openHandles(), 0);
}

TEST_F(KfsTest, ProductIdsPropertyAndVersion) {
    int ids[2] = {0, 0};
    // One product ID is written, so ids[1] keeps its 0. A null array is accepted and still returns
    // the count.
    EXPECT_EQ(KFSGetProductIDs(ids), 1);
    EXPECT_EQ(ids[0], 0x1F10);
    EXPECT_EQ(ids[1], 0);
    EXPECT_EQ(KFSGetProductIDs(nullptr), 1);
    EXPECT_STREQ(get_KFS_SDK_Ver(), "0, 2, 0218");

    const int id = openFocuser();
    KFS_PROPERTY property{};
    ASSERT_EQ(KFSGetProperty(id, &property), KFS_SUCCESS);
    EXPECT_EQ(property.ID, id);
    EXPECT_STREQ(property.Name, "KFS");
    EXPECT_EQ(property.MaxStep, 65000);
    EXPECT_EQ(KFSGetProperty(id, nullptr), KFS_INVALID_VALUE);
    // The property comes from the open object without sending any report to the focuser.
    EXPECT_TRUE(model->sent().empty());
}

TEST_F(KfsTest, OpenIndexListsDevicesAndOpensTheNth) {
    plugKfs("/dev/hidraw0", idleAt(1));
    plugKfs("/dev/hidraw1", idleAt(2));
    testing::internal::CaptureStdout();
    hid_device* device = hid_open_index(0x03C3, 0x1F10, 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(device, nullptr);
    // Each matching path is printed as "index: path", and the chosen one is printed again after
    // "open: ".
    EXPECT_EQ(printed, "0: /dev/hidraw0\n1: /dev/hidraw1\nopen: /dev/hidraw1\n");
    hid_close(device);

    testing::internal::CaptureStdout();
    // Index 2 with two devices, and the unknown product 0x7777, both give null; their output is
    // captured only to keep it off the console.
    EXPECT_EQ(hid_open_index(0x03C3, 0x1F10, 2), nullptr);
    EXPECT_EQ(hid_open_index(0x03C3, 0x7777, 0), nullptr);
    testing::internal::GetCapturedStdout();
}

// C functions appear under their plain names, and C++ ones under Itanium-mangled names; for
// example _Z11KFSSetSpeedii is KFSSetSpeed(int, int), with 11 as the name's length.
TEST(KfsLibrary, ShippedLibraryExportsOnlyItsInterface) {
    const std::set<std::string> names = exportedSymbols(HID_SHIPPED_LIBRARY);
    const std::set<std::string> expected = {
        // C linkage
        "KFSGetNum", "KFSGetID", "KFSOpen", "KFSClose", "KFSGetProductIDs", "KFSGetProperty", "KFSMove",
        "KFSStop", "KFSIsMoving", "KFSGetPosition", "KFSResetPostion", "KFSGetTemp", "KFSSetBeep", "KFSGetBeep",
        "KFSSetMaxStep", "KFSGetMaxStep", "KFSSetBacklash", "KFSGetBacklash", "KFSSetReverse", "KFSGetReverse",
        "KFSGetFirmwareVersion", "hid_open_index",
        // C++ linkage
        "_Z11KFSSetSpeedii", "_Z11KFSGetSpeediPi", "_Z14KFSSetMaxForceii", "_Z14KFSGetMaxForceiPi",
        "_Z10KFSSendCMDiPhibS_", "_Z16KFSSetRepeatTimeii", "_Z14KFSSetClearErrib", "_Z15get_KFS_SDK_Verv",
    };
    // Comparing whole sets fails on any extra export as well as on any missing one.
    EXPECT_EQ(names, expected);
}
