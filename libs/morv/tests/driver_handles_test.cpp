// Driver handles, driver open and close, resets, error texts, driver controls, options and
// driver information.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "DriverHandles.h"
#include "MorvTestSupport.h"

using namespace morvtest;
namespace ta = morv::test_access;

// The static_asserts pin the byte layout of records that pass through command(), so a field change
// that moves an offset fails the build instead of a test. The offset of 8 for controlValue means
// the index field is followed by padding that brings the u64 to its 8-byte boundary.
static_assert(sizeof(GetDriverInfoResults0) == 68, "driver information record");
static_assert(offsetof(SetDriverControlParams, controlValue) == 8, "u64 at its natural boundary");
static_assert(sizeof(GetPentiumCycleCountResults) == 16, "two u64 counts");

namespace {

// Returns the raw command code, so callers can check refusals as well as successes. No results
// buffer is passed.
int16_t setHandle(uint16_t value) {
    DriverHandleParams params{value};
    return command(CC_SET_DRIVER_HANDLE, &params, nullptr);
}

// The results are seeded with 0xBEEF, so a command that reports success without writing the handle
// shows up as a wrong handle rather than as a stale zero. The cast to int16_t lets callers compare
// the result with plain int literals.
int16_t currentHandleByCommand() {
    DriverHandleResults results{0xBEEF};
    EXPECT_EQ(command(CC_GET_DRIVER_HANDLE, nullptr, &results), 0);
    return static_cast<int16_t>(results.handle);
}

// Index and value go through one params record, whose u64 offset is pinned by the static_assert
// above.
int16_t setControl(uint16_t index, uint64_t value) {
    SetDriverControlParams params{index, value};
    return command(CC_SET_DRIVER_CONTROL, &params, nullptr);
}

// The results are seeded with 0xDEAD, so an unwritten value is visible. With expectedCode the same
// helper can check refusals, and it still returns whatever ends up in controlValue.
uint64_t getControl(uint16_t index, int16_t expectedCode = 0) {
    GetDriverControlParams params{index};
    GetDriverControlResults results{0xDEAD};
    EXPECT_EQ(command(CC_GET_DRIVER_CONTROL, &params, &results), expectedCode) << "control " << index;
    return results.controlValue;
}

// The params are a two-word header of 5 and 16, the same values as words 0 and 1 of the reset
// options. A header of {5, 15} is refused (see below). The const_cast is needed because command
// takes a non-const params pointer.
DriverOptions getOptions() {
    DriverOptions options{};
    const uint16_t header[2] = {5, 16};
    EXPECT_EQ(command(CC_GET_DRIVER_OPTIONS, const_cast<uint16_t*>(header), &options), 0);
    return options;
}

// The results are filled with 0xAA, so the "nothing written" checks can compare maxRequest against
// 0xAAAA.
GetDriverInfoResults0 driverInfo(int16_t request, int16_t expectedCode) {
    GetDriverInfoParams params{request};
    GetDriverInfoResults0 info;
    std::memset(&info, 0xAA, sizeof info);
    EXPECT_EQ(command(CC_GET_DRIVER_INFO, &params, &info), expectedCode) << "request " << request;
    return info;
}

}  // namespace

// Handle 0 is current at start, but selecting it is refused because selection requires inUse.
// Handles past the usable count of 4, such as 7, hold the 0xFFFF USB index that a full reset also
// sets.
TEST(Handles, AtStartHandleZeroIsCurrentButNotYetSelectable) {
    EXPECT_EQ(currentHandleByCommand(), 0);
    EXPECT_EQ(setHandle(0), MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(ta::usableHandleCount(), 4);
    EXPECT_EQ(ta::handle(7).usbDeviceIndex, 0xFFFF);
}

// MORV_NEW_DRIVER_HANDLE picks the lowest handle whose inUse is clear, and only CC_OPEN_DRIVER
// sets inUse. So repeated requests without an open keep returning handle 0. Each loop pass opens
// its handle, so the next request gets h + 1. With all four usable handles open the request fails
// with MORV_ERR_MEMORY_ERROR and handle 3 stays current. Raising the usable count to 8 frees
// handle 4.
TEST(Handles, NewHandleIsTheLowestFreeOneAndOnlyTakenByOpeningTheDriver) {
    EXPECT_EQ(setHandle(MORV_NEW_DRIVER_HANDLE), 0);
    EXPECT_EQ(currentHandleByCommand(), 0);
    EXPECT_EQ(setHandle(MORV_NEW_DRIVER_HANDLE), 0);
    EXPECT_EQ(currentHandleByCommand(), 0) << "not in use until CC_OPEN_DRIVER";
    for (int h = 0; h < 4; ++h) {
        ASSERT_EQ(setHandle(MORV_NEW_DRIVER_HANDLE), 0);
        ASSERT_EQ(currentHandleByCommand(), h);
        openDriver();
    }
    EXPECT_EQ(setHandle(MORV_NEW_DRIVER_HANDLE), MORV_ERR_MEMORY_ERROR);
    EXPECT_EQ(currentHandleByCommand(), 3);
    ta::setUsableHandleCount(8);
    EXPECT_EQ(setHandle(MORV_NEW_DRIVER_HANDLE), 0);
    EXPECT_EQ(currentHandleByCommand(), 4);
}

// Each refusal has a different cause. Handle 4 is in use but not below the usable count of 4.
// Handle 2 is in range but not in use. 8, 100, 0xFFFE and 0x8000 are out of range. Every refusal
// leaves handle 0 current.
TEST(Handles, SelectingAnUnusableHandleIsRefusedAndTheCurrentOneStays) {
    openDriver();             // handle 0
    ta::handle(4).inUse = 1;  // in use, but beyond the usable count
    ta::handle(2).inUse = 0;
    for (uint16_t bad :
         {uint16_t{4}, uint16_t{2}, uint16_t{8}, uint16_t{100}, uint16_t{0xFFFE}, uint16_t{0x8000}}) {
        EXPECT_EQ(setHandle(bad), MORV_ERR_BAD_PARAMETER) << bad;
        EXPECT_EQ(currentHandleByCommand(), 0) << bad;
    }
    ta::handle(2).inUse = 1;
    EXPECT_EQ(setHandle(2), 0);
    EXPECT_EQ(currentHandleByCommand(), 2);
}

// Counters live in each handle's record. The failed CC_DEBUG_LOG on handle 1, which has no device
// open, raises only handle 1's failedCount.
TEST(Handles, EachHandleKeepsItsOwnRecord) {
    openDriver();
    ASSERT_EQ(setHandle(MORV_NEW_DRIVER_HANDLE), 0);
    openDriver();
    ASSERT_EQ(ta::currentHandle(), 1);
    EXPECT_EQ(command(CC_DEBUG_LOG), MORV_ERR_DEVICE_NOT_OPEN);
    EXPECT_EQ(ta::handle(1).failedCount, 1u);
    EXPECT_EQ(ta::handle(0).failedCount, 0u);
}

// A close before any open and a second close are both refused. A second open on the same handle is
// refused too. A successful close clears both driverOpen and inUse, which makes the handle free
// for MORV_NEW_DRIVER_HANDLE again. With no device open, no device close is issued.
TEST(OpenClose, DriverOpensOnceAndClosesOnce) {
    EXPECT_EQ(command(CC_CLOSE_DRIVER), MORV_ERR_DRIVER_NOT_OPEN);
    EXPECT_EQ(command(CC_OPEN_DRIVER), 0);
    EXPECT_EQ(current().inUse, 1);
    EXPECT_EQ(command(CC_OPEN_DRIVER), MORV_ERR_DRIVER_NOT_CLOSED);
    EXPECT_EQ(command(CC_CLOSE_DRIVER), 0);
    EXPECT_EQ(current().driverOpen, 0);
    EXPECT_EQ(current().inUse, 0);
    EXPECT_EQ(command(CC_CLOSE_DRIVER), MORV_ERR_DRIVER_NOT_OPEN);
    EXPECT_EQ(ta::deviceCloseRequests(), 0u) << "no device, nothing to close";
}

// establishLink leaves a device open, so closing the driver sends exactly one device close before
// releasing the handle.
TEST(OpenClose, ClosingTheDriverClosesAnOpenDeviceFirst) {
    establishLink();
    EXPECT_EQ(command(CC_CLOSE_DRIVER), 0) << "whatever the device close reports";
    EXPECT_EQ(ta::deviceCloseRequests(), 1u);
    EXPECT_EQ(current().driverOpen, 0);
    EXPECT_EQ(current().inUse, 0);
}

// The record is dirtied before the open. Opening a free handle runs a full reset, so the counters
// start at zero, and then the successful open itself is counted. ethSocket returns to -1.
TEST(OpenClose, OpeningAFreeHandleStartsFromAFullReset) {
    auto& record = current();
    record.commandCount = 9;
    record.linkEstablished = 1;
    record.deviceOpen = 1;
    record.ethSocket = 5;
    record.logTimeOrigin = 1234;
    openDriver();
    EXPECT_EQ(record.commandCount, 0u);
    EXPECT_EQ(record.okCount, 1u) << "the open counts itself";
    EXPECT_EQ(record.deviceOpen, 0);
    EXPECT_EQ(record.linkEstablished, 0);
    EXPECT_EQ(record.ethSocket, -1);
    EXPECT_EQ(record.logTimeOrigin, 1234u) << "the log origin outlives resets";
}

// ResetHandleRecord's second argument chooses the scope. With 1, only link state is cleared. With
// 0, device, counters, driver state, socket, USB index and options are cleared as well. Both
// scopes keep cameraType, logTimeOrigin and logFlagsCommand.
TEST(Reset, PartialResetKeepsTheDeviceAndDriverFullResetClearsThem) {
    morv::DriverHandleRecord record{};
    auto dirty = [&record] {
        record.linkType = 3;
        record.deviceCode = 0x7F01;
        record.deviceOpen = 1;
        record.commandCount = record.failedCount = record.okCount = 7;
        record.driverOpen = 1;
        record.inUse = 1;
        record.linkEstablished = 1;
        record.aoModel = 2;
        record.usbClassLink = 1;
        record.hasTrackingCCD = 0;
        record.microReadout = 0;
        record.legacyReadout = 1;
        record.highestCCD = 2;
        record.btdiCapable = 1;
        record.verticalFlushCapable = 1;
        record.keepVddOn = 1;
        record.imagingOffset = 11;
        record.offsetType8 = 12;
        record.miscControlRecord = {0, 3, 0};
        record.teFrozen = record.autoFreeze = 1;
        record.vddState = 1;
        record.cfwCachedModel = 5;
        record.cfwSecondProbeDone = record.cfwSecondAddressFound = 1;
        record.driverOptions[7] = 99;
        record.ethSocket = 4;
        record.usbDeviceIndex = 2;
        record.cameraType = 17;
        record.logTimeOrigin = 55;
        record.logFlagsCommand = 1;
    };
    // Several reset values are not zero: hasTrackingCCD, microReadout, highestCCD, fanEnable and
    // ledState become 1, and vddState becomes 0xFFFF. A reset therefore cannot be a plain memset.
    auto expectLinkStateReset = [&record] {
        EXPECT_EQ(record.linkEstablished, 0);
        EXPECT_EQ(record.aoModel, 0u);
        EXPECT_EQ(record.usbClassLink, 0);
        EXPECT_EQ(record.hasTrackingCCD, 1);
        EXPECT_EQ(record.microReadout, 1);
        EXPECT_EQ(record.legacyReadout, 0);
        EXPECT_EQ(record.highestCCD, 1u);
        EXPECT_EQ(record.btdiCapable, 0);
        EXPECT_EQ(record.verticalFlushCapable, 0);
        EXPECT_EQ(record.keepVddOn, 0);
        EXPECT_EQ(record.imagingOffset, 0);
        EXPECT_EQ(record.offsetType8, 0);
        EXPECT_EQ(record.miscControlRecord.fanEnable, 1);
        EXPECT_EQ(record.miscControlRecord.shutterCommand, 0);
        EXPECT_EQ(record.miscControlRecord.ledState, 1);
        EXPECT_EQ(record.teFrozen, 0);
        EXPECT_EQ(record.autoFreeze, 0);
        EXPECT_EQ(record.vddState, 0xFFFF);
        EXPECT_EQ(record.cfwCachedModel, 0u);
        EXPECT_EQ(record.cfwSecondProbeDone, 0);
        EXPECT_EQ(record.cfwSecondAddressFound, 0);
        EXPECT_EQ(record.cameraType, 17u);
        EXPECT_EQ(record.logTimeOrigin, 55u);
        EXPECT_EQ(record.logFlagsCommand, 1);
    };

    // Partial reset: everything outside the link state must survive, including the eighth options
    // word.
    dirty();
    morv::ResetHandleRecord(record, 1);
    expectLinkStateReset();
    EXPECT_EQ(record.deviceOpen, 1);
    EXPECT_EQ(record.linkType, 3u);
    EXPECT_EQ(record.commandCount, 7u);
    EXPECT_EQ(record.driverOpen, 1);
    EXPECT_EQ(record.inUse, 1);
    EXPECT_EQ(record.ethSocket, 4);
    EXPECT_EQ(record.driverOptions[7], 99);

    // The record is dirtied again so the full reset is checked against the same starting state.
    dirty();
    morv::ResetHandleRecord(record, 0);
    expectLinkStateReset();
    EXPECT_EQ(record.linkType, 0u);
    EXPECT_EQ(record.deviceCode, 0u);
    EXPECT_EQ(record.deviceOpen, 0);
    EXPECT_EQ(record.commandCount + record.failedCount + record.okCount, 0u);
    EXPECT_EQ(record.driverOpen, 0);
    EXPECT_EQ(record.inUse, 0);
    EXPECT_EQ(record.ethSocket, -1);
    EXPECT_EQ(record.usbDeviceIndex, 0xFFFF);
    // These are the default options. Word 7, 16384, is the pixel-transfer limit that driver
    // control 3 reads and writes.
    const uint16_t options[8] = {5, 16, 0, 0, 1, 1, 1, 16384};
    EXPECT_EQ(std::memcmp(record.driverOptions, options, sizeof options), 0);
}

// With no handle in use, the result is 0. Next, handle 0 claims index 0 and handle 1 claims index
// 2. Handle 2's index 1 does not count because that handle is not in use, and handle 5 is past the
// usable count, so the result is 1. Once handles 2 and 3 claim 1 and 3, all of 0 to 3 are taken
// and the result is 0xFFFF. With eight usable handles, handle 5's index 1 counts but 4 is free, so
// the result is 4.
TEST(UsbIndex, FirstIndexNoUsableHandleInUseHolds) {
    EXPECT_EQ(morv::FindFreeUsbIndex(), 0);
    ta::handle(0).inUse = 1;
    ta::handle(0).usbDeviceIndex = 0;
    ta::handle(1).inUse = 1;
    ta::handle(1).usbDeviceIndex = 2;
    ta::handle(2).usbDeviceIndex = 1;  // not in use: its index is free
    ta::handle(5).inUse = 1;
    ta::handle(5).usbDeviceIndex = 1;  // beyond the usable count
    EXPECT_EQ(morv::FindFreeUsbIndex(), 1);
    for (int h = 2; h < 4; ++h) {
        ta::handle(h).inUse = 1;
        ta::handle(h).usbDeviceIndex = static_cast<uint16_t>(h == 2 ? 1 : 3);
    }
    EXPECT_EQ(morv::FindFreeUsbIndex(), 0xFFFF);
    ta::setUsableHandleCount(8);
    EXPECT_EQ(morv::FindFreeUsbIndex(), 4);
}

// Each code from 0 to 40 indexes its own text. The results are prefilled with 'x', so EXPECT_STREQ
// passes only if a terminated string was written. Codes 41 and 0xFFFF are refused and leave the
// buffer untouched.
TEST(ErrorStrings, EveryCodeHasItsTextAndHigherCodesAreRefused) {
    const char* texts[] = {"No Error",
                           "Camera not Found",
                           "Exposure in Progress",
                           "No Exposure in Progress",
                           "Bad PC Command",
                           "Bad Camera Command",
                           "Bad Parameter",
                           "TX Timeout",
                           "RX Timeout",
                           "NAK Received",
                           "CAN Received",
                           "Unknown Response",
                           "Bad Length",
                           "A/D Timeout",
                           "Keyboard Escape",
                           "Checksum Error",
                           "EEPROM Error",
                           "Shutter Failure",
                           "Unknown Camera",
                           "Driver Not Found",
                           "Driver not Open",
                           "Driver not Closed",
                           "Share Error",
                           "PLUVO Not Found",
                           "AO Error",
                           "ECP Error",
                           "Memory Error",
                           "Device not Found",
                           "Device not Open",
                           "Device not Closed",
                           "Device not Implemented",
                           "Device Disabled",
                           "OS Error",
                           "Socket Error",
                           "Server Not Found",
                           "CFW Error",
                           "Motor Focus Error",
                           "Firmware Error",
                           "Differential Guider Error",
                           "Ripple Correction Error",
                           "EzUSB Reset Error"};
    static_assert(sizeof texts / sizeof *texts == 41, "41 codes");
    for (uint16_t code = 0; code < 41; ++code) {
        GetErrorStringParams params{code};
        GetErrorStringResults results;
        std::memset(&results, 'x', sizeof results);
        ASSERT_EQ(command(CC_GET_ERROR_STRING, &params, &results), 0) << code;
        EXPECT_STREQ(results.errorString, texts[code]) << code;
    }
    for (uint16_t code : {uint16_t{41}, uint16_t{0xFFFF}}) {
        GetErrorStringParams params{code};
        GetErrorStringResults results;
        std::memset(&results, 'x', sizeof results);
        EXPECT_EQ(command(CC_GET_ERROR_STRING, &params, &results), MORV_ERR_BAD_PARAMETER);
        EXPECT_EQ(results.errorString[0], 'x') << "nothing written";
    }
}

// The rules differ by index. For control 17, setting 100 reads back 8 while 5 is kept. Control 18
// stores 100 as given. Control 0 keeps a value wider than 32 bits. Control 4 is refused as not
// implemented and reads 0. Index 20 and 0xFFFF are refused for both get and set.
TEST(DriverControls, SetRulesByIndex) {
    openDriver();
    EXPECT_EQ(setControl(17, 100), 0);
    EXPECT_EQ(getControl(17), 8u);
    EXPECT_EQ(setControl(17, 5), 0);
    EXPECT_EQ(getControl(17), 5u);
    EXPECT_EQ(setControl(18, 100), 0);
    EXPECT_EQ(getControl(18), 100u);
    EXPECT_EQ(setControl(0, 0xFFFFFFFFFFull), 0);
    EXPECT_EQ(getControl(0), 0xFFFFFFFFFFull);
    EXPECT_EQ(setControl(4, 1), MORV_ERR_DEVICE_NOT_IMPLEMENTED);
    EXPECT_EQ(getControl(4), 0u);
    EXPECT_EQ(setControl(20, 1), MORV_ERR_BAD_PARAMETER);
    getControl(20, MORV_ERR_BAD_PARAMETER);
    getControl(0xFFFF, MORV_ERR_BAD_PARAMETER);
}

// Control 3 is word 7 of the current handle's options, valid from 1 to 16384. Setting 0, 16385 or
// 2^40 is refused and leaves the value at 16384. A change made through CC_SET_DRIVER_OPTIONS shows
// up in control 3. A newly opened handle gets the default from its full reset.
TEST(DriverControls, PixelTransferLimitLivesInTheHandlesOptions) {
    openDriver();
    EXPECT_EQ(getControl(3), 16384u);
    for (uint64_t bad : {0ull, 16385ull, 1ull << 40}) {
        EXPECT_EQ(setControl(3, bad), MORV_ERR_BAD_PARAMETER) << bad;
        EXPECT_EQ(getControl(3), 16384u);
    }
    EXPECT_EQ(setControl(3, 1), 0);
    EXPECT_EQ(getControl(3), 1u);
    EXPECT_EQ(getOptions().word[7], 1);
    EXPECT_EQ(ta::driverControl(3), 16384u) << "the library-wide slot is not used";

    DriverOptions options = getOptions();
    options.word[7] = 1000;
    EXPECT_EQ(command(CC_SET_DRIVER_OPTIONS, &options, nullptr), 0);
    EXPECT_EQ(getControl(3), 1000u);

    ASSERT_EQ(setHandle(MORV_NEW_DRIVER_HANDLE), 0);
    openDriver();
    EXPECT_EQ(getControl(3), 16384u) << "a new handle starts from the default";
}

// A record is refused if word 0 is not 5, word 1 is not 16, or word 7 is outside 1 to 16384. Each
// bad record also sets word 2 to 1, so a partial store would show as a difference from the reset
// words. A bad get header ({5, 15}) is refused before any word is written, which leaves 0x7777 in
// place.
TEST(DriverOptions, InvalidRecordsChangeNothing) {
    openDriver();
    const DriverOptions original = getOptions();
    const uint16_t reset[8] = {5, 16, 0, 0, 1, 1, 1, 16384};
    EXPECT_EQ(std::memcmp(original.word, reset, sizeof reset), 0);
    struct Case {
        int word;
        uint16_t value;
    };
    for (const Case& c :
         {Case{0, 0}, Case{0, 4}, Case{1, 5}, Case{1, 17}, Case{7, 0}, Case{7, 16385}, Case{7, 0xFFFF}}) {
        DriverOptions bad = original;
        bad.word[2] = 1;
        bad.word[c.word] = c.value;
        EXPECT_EQ(command(CC_SET_DRIVER_OPTIONS, &bad, nullptr), MORV_ERR_BAD_PARAMETER)
            << "word " << c.word << " = " << c.value;
        EXPECT_EQ(std::memcmp(getOptions().word, reset, sizeof reset), 0);
    }
    const uint16_t badHeader[2] = {5, 15};
    DriverOptions untouched;
    std::memset(&untouched, 0x77, sizeof untouched);
    EXPECT_EQ(command(CC_GET_DRIVER_OPTIONS, const_cast<uint16_t*>(badHeader), &untouched),
              MORV_ERR_BAD_PARAMETER);
    EXPECT_EQ(untouched.word[0], 0x7777);
}

TEST(DriverOptions, AValidRecordIsStoredWhole) {
    openDevice();
    // Word 7 of 512 is inside the 1 to 16384 range, and words 2 to 6 differ from the defaults, so
    // the comparison proves that all eight words are stored.
    DriverOptions options{{5, 16, 1, 1, 0, 0, 0, 512}};
    EXPECT_EQ(command(CC_SET_DRIVER_OPTIONS, &options, nullptr), 0);
    EXPECT_EQ(std::memcmp(getOptions().word, options.word, sizeof options.word), 0);
}

// Request 0 describes the library. Its version 0x0484 matches BundleVersionFromText("4.84"), and
// it reports 2 as the highest request. Requests 1 and 2 answer "No Device Open" until a device is
// open.
TEST(DriverInfo, LibraryAndDeviceRequests) {
    openDriver();
    GetDriverInfoResults0 info = driverInfo(0, 0);
    EXPECT_EQ(info.version, 0x0484);
    EXPECT_STREQ(info.name, "MORVUDrv.framework");
    EXPECT_EQ(info.maxRequest, 2);

    for (int16_t request : {1, 2}) {
        info = driverInfo(request, 0);
        EXPECT_EQ(info.version, 0);
        EXPECT_STREQ(info.name, "No Device Open");
        EXPECT_EQ(info.maxRequest, 2);
    }
    for (int16_t bad : {3, -1, 0x7FFF}) {
        info = driverInfo(bad, MORV_ERR_BAD_PARAMETER);
        EXPECT_EQ(info.maxRequest, 0xAAAA) << "nothing written";
    }

    // With a device open, the answer to requests 1 and 2 depends on linkType. Type 2 names a kext,
    // types 0 and 1 are not implemented, and types 3 and 4 fail with a socket error.
    current().deviceOpen = 1;
    current().linkType = 2;
    info = driverInfo(1, 0);
    EXPECT_STREQ(info.name, "MORVUSBEDriver.kext");
    EXPECT_EQ(info.version, 0);
    info = driverInfo(2, 0);
    EXPECT_STREQ(info.name, "MORVUSBLoader.kext");

    for (uint32_t link : {0u, 1u}) {
        current().linkType = link;
        driverInfo(1, MORV_ERR_DEVICE_NOT_IMPLEMENTED);
    }
    for (uint32_t link : {3u, 4u}) {
        current().linkType = link;
        driverInfo(1, MORV_ERR_SOCKET_ERROR);  // asked of a camera server, but no connection
    }
}

// The text before the first dot goes into the high byte, and the next number's decimal digits are
// read as hex digits into the low byte. So "4.84" gives 0x0484 and "12.3" gives 0x0C03. Parts
// after the second number are ignored ("4.5.2" gives 0x0405, "1.2x" gives 0x0102). A lone "7"
// gives 0x0700. Empty or non-numeric text gives 0. An overlong major number yields 0xFF00.
TEST(DriverInfo, VersionTextsBecomeBcd) {
    struct Case {
        const char* text;
        uint16_t version;
    };
    for (const Case& c :
         {Case{"4.5.2", 0x0405}, Case{"4.84", 0x0484}, Case{"12.3", 0x0C03}, Case{"7", 0x0700}, Case{"", 0},
          Case{"beta", 0}, Case{"1.2x", 0x0102}, Case{"99999999999999999999999", 0xFF00}}) {
        EXPECT_EQ(morv::BundleVersionFromText(c.text), c.version) << c.text;
    }
}
