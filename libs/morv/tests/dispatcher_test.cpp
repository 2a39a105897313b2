// The dispatcher's gates, counters, busy word and small commands, through MORVUnivDrvCommand.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CommandTables.h"
#include "MorvConstants.h"
#include "MorvTestSupport.h"

using namespace morvtest;
namespace ta = morv::test_access;

// Runs the same check with CC_GET_DRIVER_HANDLE and with CC_GET_ERROR_STRING as the handle's first
// command.
class FirstCommand : public ::testing::TestWithParam<int16_t> {};

TEST_P(FirstCommand, SetsTheDriverControlDefaultsWhateverItIs) {
    // On a fresh handle control 3 is still 0. After either first command every control holds its
    // default, for example control 3 becomes 16384 and control 5 becomes 100.
    ASSERT_EQ(ta::driverControl(3), 0u);
    DriverHandleResults handle{};
    GetErrorStringParams error{0};
    GetErrorStringResults text{};
    command(GetParam(), GetParam() == CC_GET_DRIVER_HANDLE ? static_cast<void*>(nullptr) : &error,
            GetParam() == CC_GET_DRIVER_HANDLE ? static_cast<void*>(&handle) : &text);
    for (int i = 0; i < morv::DRIVER_CONTROL_COUNT; ++i)
        EXPECT_EQ(ta::driverControl(i), morv::DRIVER_CONTROL_DEFAULTS[i]) << "control " << i;
    EXPECT_EQ(ta::driverControl(3), 16384u);
    EXPECT_EQ(ta::driverControl(5), 100u);
}
INSTANTIATE_TEST_SUITE_P(HandleOrFreeClass, FirstCommand,
                         ::testing::Values<int16_t>(CC_GET_DRIVER_HANDLE, CC_GET_ERROR_STRING));

// The gates answer in a fixed order: driver not open, device not open, no link. A command that
// passes all three answers MORV_ERR_DEVICE_NOT_IMPLEMENTED.
TEST(Gates, FreshHandleMovesThroughDriverDeviceAndLinkGates) {
    EXPECT_EQ(command(CC_GET_CCD_INFO), MORV_ERR_DRIVER_NOT_OPEN);
    openDriver();
    EXPECT_EQ(command(CC_GET_CCD_INFO), MORV_ERR_DEVICE_NOT_OPEN);
    current().deviceOpen = 1;
    EXPECT_EQ(command(CC_GET_CCD_INFO), MORV_ERR_CAMERA_NOT_FOUND);
    current().linkEstablished = 1;
    EXPECT_EQ(command(CC_GET_CCD_INFO), MORV_ERR_DEVICE_NOT_IMPLEMENTED);  // past every gate
}

// A command number and the error it must answer.
struct GateCase {
    int16_t command;
    int16_t expected;
};

TEST(Gates, DeviceOpenWithoutLinkPassesOnlyTheDeviceClass) {
    openDevice();
    // With the device open but no link, only the link commands pass to
    // MORV_ERR_DEVICE_NOT_IMPLEMENTED, and the other listed numbers below 90 answer
    // MORV_ERR_CAMERA_NOT_FOUND. The listed numbers from 90 up get past the gates and fail only on
    // their own handling.
    const GateCase cases[] = {
        {CC_SET_IRQL, MORV_ERR_CAMERA_NOT_FOUND},
        {CC_GET_IRQL, MORV_ERR_CAMERA_NOT_FOUND},
        {CC_GET_AO_MODEL, MORV_ERR_CAMERA_NOT_FOUND},
        {CC_START_EXPOSURE, MORV_ERR_CAMERA_NOT_FOUND},
        {CC_GET_TURBO_STATUS, MORV_ERR_CAMERA_NOT_FOUND},  // refused numbers below 90 wait for the link
        {65, MORV_ERR_CAMERA_NOT_FOUND},
        {0, MORV_ERR_CAMERA_NOT_FOUND},
        {-5, MORV_ERR_CAMERA_NOT_FOUND},
        {CC_ESTABLISH_LINK, MORV_ERR_DEVICE_NOT_IMPLEMENTED},
        {CC_GET_LINK_STATUS, MORV_ERR_DEVICE_NOT_IMPLEMENTED},
        {CC_DIFF_GUIDER, MORV_ERR_BAD_PARAMETER},  // past the gates, no record
        {CC_SEND_BLOCK, MORV_ERR_BAD_PC_COMMAND},
        {CC_GET_AD, MORV_ERR_BAD_PC_COMMAND},
        {CC_CLOCK_AD, MORV_ERR_BAD_PARAMETER},  // past the gates, no record
        {CC_SYSTEM_TEST, MORV_ERR_BAD_PARAMETER},  // past the gates, no record
        {CC_FIRMWARE, MORV_ERR_BAD_PARAMETER},  // past the gates, no record
        {CC_BULK_IO, MORV_ERR_BAD_PARAMETER},  // past the gates, no record
        {CC_RIPPLE_CORRECTION, MORV_ERR_BAD_PC_COMMAND},
        {CC_EZUSB_RESET, MORV_ERR_BAD_PC_COMMAND},
        {104, MORV_ERR_BAD_PC_COMMAND},
        {CC_BREAKPOINT, MORV_ERR_BAD_PC_COMMAND},
    };
    for (const auto& c : cases) EXPECT_EQ(command(c.command), c.expected) << "command " << c.command;

    uint64_t timer = ~0ull;
    // The microsecond timer answers 0 and reports 0 on this handle.
    EXPECT_EQ(command(CC_GET_US_TIMER, nullptr, &timer), 0);
    EXPECT_EQ(timer, 0u);
}

TEST(Gates, NumbersWithoutAHandlerAreRefusedAndCountedOnceLinked) {
    establishLink();
    std::vector<int16_t> refused = {0, CC_GET_TURBO_STATUS, CC_GET_LINE, -5, -32768, 104, 32767};
    // Numbers 60 to 89 have no handler and are refused together with the listed ones. Each refusal
    // adds one command and one failure and leaves the successes alone.
    for (int16_t n = 60; n <= 89; ++n) refused.push_back(n);
    for (int16_t n : refused) {
        const Counters before = counters();
        EXPECT_EQ(command(n), MORV_ERR_BAD_PC_COMMAND) << "command " << n;
        EXPECT_EQ(counters(), (Counters{before.commands + 1, before.failed + 1, before.ok}))
            << "command " << n;
    }
}

TEST(Gates, BreakpointIsRefusedInEveryStateOnceAHandleIsSelected) {
    EXPECT_EQ(command(CC_BREAKPOINT), MORV_ERR_BAD_PC_COMMAND);
    establishLink();  // opening the driver starts the handle's counts afresh
    EXPECT_EQ(command(CC_BREAKPOINT), MORV_ERR_BAD_PC_COMMAND);
    // After opening, the counts are zero commands, one failure and one success. So the breakpoint
    // adds a failure but not a command, and the open itself counts as the success.
    EXPECT_EQ(counters(), (Counters{0, 1, 1}));
}

TEST(Counting, GateRefusalsCountAsFailuresWithoutReachingTheSwitch) {
    EXPECT_EQ(command(CC_START_EXPOSURE), MORV_ERR_DRIVER_NOT_OPEN);
    // Gate refusals add to the failures but not to the commands. After the reset by openDriver,
    // three more gate refusals give 3 failures next to the open's 1 success.
    EXPECT_EQ(counters(), (Counters{0, 1, 0}));
    openDriver();  // a full reset of the free handle, then the open counts itself
    EXPECT_EQ(counters(), (Counters{0, 0, 1}));
    EXPECT_EQ(command(CC_START_EXPOSURE), MORV_ERR_DEVICE_NOT_OPEN);
    current().deviceOpen = 1;
    EXPECT_EQ(command(CC_START_EXPOSURE), MORV_ERR_CAMERA_NOT_FOUND);
    current().linkEstablished = 1;
    ta::setBusyWord(1);
    EXPECT_EQ(command(CC_START_EXPOSURE), MORV_ERR_SHARE_ERROR);
    EXPECT_EQ(counters(), (Counters{0, 3, 1}));

    DriverHandleResults handle{};
    DriverHandleParams select{0};
    command(CC_GET_DRIVER_HANDLE, nullptr, &handle);
    command(CC_SET_DRIVER_HANDLE, &select, nullptr);
    // Getting and selecting the driver handle leave all three counts unchanged.
    EXPECT_EQ(counters(), (Counters{0, 3, 1}));
}

TEST(Busy, AnOverlappingCommandGetsShareErrorWhileFreeCommandsAreServed) {
    establishLink();
    ta::setBusyWord(1);
    uint16_t irql = 7;
    // While the busy word is set the command is refused, its result stays 7, and the busy word
    // stays 1.
    EXPECT_EQ(command(CC_GET_IRQL, nullptr, &irql), MORV_ERR_SHARE_ERROR);
    EXPECT_EQ(irql, 7);
    EXPECT_EQ(ta::busyWord(), 1) << "the refused command must not clear another command's flag";

    GetErrorStringParams params{22};
    GetErrorStringResults text{};
    // Error string 22 is served even while the busy word is set.
    EXPECT_EQ(command(CC_GET_ERROR_STRING, &params, &text), 0);
    EXPECT_STREQ(text.errorString, "Share Error");

    ta::setBusyWord(0);
    EXPECT_EQ(command(CC_GET_IRQL, nullptr, &irql), 0);
    EXPECT_EQ(ta::busyWord(), 0) << "cleared when the command returns";
    // The busy word is back at 0 both after a successful command and after a failing one.
    EXPECT_EQ(command(CC_START_EXPOSURE), MORV_ERR_DEVICE_NOT_IMPLEMENTED);
    EXPECT_EQ(ta::busyWord(), 0) << "cleared after a failing command too";
}

TEST(NotBuiltYet, CommandsAnswerDeviceNotImplementedAfterTheirGates) {
    openDriver();
    current().deviceOpen = 1;
    for (int16_t n : {CC_ESTABLISH_LINK, CC_GET_LINK_STATUS}) {
        const Counters before = counters();
        EXPECT_EQ(command(n), MORV_ERR_DEVICE_NOT_IMPLEMENTED) << "device class " << n;
        EXPECT_EQ(counters(), (Counters{before.commands + 1, before.failed + 1, before.ok})) << n;
    }
    current().linkEstablished = 1;
    // Link-class numbers are not built yet. Each one answers not implemented and counts as one
    // command and one failure.
    const int16_t linkClass[] = {1, 2, 50, 3, 14, 4, 35, 25, 5, 51, 6, 11};
    for (int16_t n : linkClass) {
        const Counters before = counters();
        EXPECT_EQ(command(n), MORV_ERR_DEVICE_NOT_IMPLEMENTED) << "link class " << n;
        EXPECT_EQ(counters(), (Counters{before.commands + 1, before.failed + 1, before.ok})) << n;
    }
}

TEST(SmallCommands, AnswerOnALinkedHandle) {
    establishLink();
    const Counters before = counters();
    EXPECT_EQ(command(CC_RIPPLE_CORRECTION), MORV_ERR_BAD_PC_COMMAND);
    EXPECT_EQ(counters(), (Counters{before.commands + 1, before.failed + 1, before.ok}));
    EXPECT_EQ(command(CC_DEBUG_LOG), 0);
    EXPECT_EQ(command(CC_SET_IRQL), 0);

    uint16_t irql = 0xFFFF;
    EXPECT_EQ(command(CC_GET_IRQL, nullptr, &irql), 0);
    EXPECT_EQ(irql, 0);

    current().aoModel = 0x12345;
    uint16_t ao = 0;
    EXPECT_EQ(command(CC_GET_AO_MODEL, nullptr, &ao), 0);
    // Only the low 16 bits are returned: 0x12345 & 0xFFFF = 0x2345.
    EXPECT_EQ(ao, 0x2345);

    BTDISetupParams btdi{3};
    BTDISetupResults result{0x5A};
    // Without btdiCapable set, BTDI setup is refused and its result keeps 0x5A.
    EXPECT_EQ(command(CC_BTDI_SETUP, &btdi, &result), MORV_ERR_BAD_CAMERA_COMMAND);
    EXPECT_EQ(result.btdiReturn, 0x5A);
}

TEST(SmallCommands, MissingRecordsAreBadParameters) {
    establishLink();
    EXPECT_EQ(command(CC_GET_IRQL), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(command(CC_GET_AO_MODEL), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(command(CC_GET_US_TIMER), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(command(CC_GET_PENTIUM_CYCLE_COUNT), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(command(CC_GET_ERROR_STRING), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(command(CC_GET_DRIVER_HANDLE), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(command(CC_SET_DRIVER_HANDLE), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(command(CC_GET_DRIVER_INFO), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(command(CC_SET_DRIVER_CONTROL), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(command(CC_GET_DRIVER_OPTIONS), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(command(CC_SET_DRIVER_OPTIONS), MORV_ERR_BAD_PARAMETER);
    // Once btdiCapable is set, BTDI setup reaches the record check and fails on the missing record
    // instead of being refused as a camera command.
    current().btdiCapable = 1;
    EXPECT_EQ(command(CC_BTDI_SETUP), MORV_ERR_BAD_PARAMETER);
}

TEST(CommandNames, CoverTheTableAndLeaveTheUnassignedSpanEmpty) {
    EXPECT_STREQ(morv::CommandName(0), "NULL");
    EXPECT_STREQ(morv::CommandName(CC_START_EXPOSURE), "CC_START_EXPOSURE");
    EXPECT_STREQ(morv::CommandName(CC_GET_PENTIUM_CYCLE_COUNT), "CC_GET_PENTIUM_CYCLE_COUNT");
    EXPECT_STREQ(morv::CommandName(CC_GET_AO_MODEL), "CC_GET_AO_MODEL");
    // Numbers 60 to 89, 104 and negative numbers have no name and give a null pointer.
    EXPECT_EQ(morv::CommandName(60), nullptr);
    EXPECT_EQ(morv::CommandName(89), nullptr);
    EXPECT_STREQ(morv::CommandName(CC_SEND_BLOCK), "CC_SEND_BLOCK");
    EXPECT_STREQ(morv::CommandName(CC_BREAKPOINT), "CC_BREAKPOINT");
    EXPECT_EQ(morv::CommandName(104), nullptr);
    EXPECT_EQ(morv::CommandName(-1), nullptr);
}
