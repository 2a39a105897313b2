// Link establishment and the link status.
#include "LinkEstablishment.h"

#include <cstddef>
#include <cstring>

#include "AdaptiveOptics.h"
#include "CCDLineOperations.h"
#include "CameraControls.h"
#include "CameraEEPROM.h"
#include "CameraGeometry.h"
#include "DriverHandleRecord.h"
#include "DriverHandles.h"
#include "MicroCommand.h"
#include "Records.h"
#include "SensorHelpers.h"
#include "TemperatureRegulation.h"
#include "USBLinkLayer.h"

namespace morv {

// These records are copied byte for byte to the caller, so their sizes and the count field's
// offset are fixed.
static_assert(sizeof(EstablishLinkResults) == 2, "link record");
static_assert(sizeof(GetLinkStatusResults) == 24 && offsetof(GetLinkStatusResults, commandCount) == 8,
              "link status record");

namespace {

constexpr uint32_t CAMERA_TYPE_ROWS = 23;
// Codes at or beyond the table's end map to the last row.
constexpr uint32_t PLACEHOLDER_TYPE = CAMERA_TYPE_ROWS - 1;

// Model texts of the camera codes; row 7 is the telescope-control device, the last a placeholder.
constexpr const char* CAMERA_TYPE_TEXTS[CAMERA_TYPE_ROWS] = {
    "T0",     "T1",    "T2",     "T3",     "A4",     "A5",     "L6",    "PLUVO",
    "L8",     "T9",    "B10",    "T11",    "C12",    "C13",    "D14",   "E15",
    "NOLLIN", "ZELMO", "F18",    "BRUNTA", "GIRVA",  "MOXTAN", "Unknown"};

constexpr uint16_t OPTION_LARGE_TRACKING = 0x01;
constexpr uint16_t OPTION_COLOR = 0x08;
constexpr uint16_t OPTION_4 = 0x10;
constexpr uint8_t TC253_FIRMWARE = 0x11;
constexpr int16_t TC253_LEFT_COLUMNS = 710;
constexpr std::size_t WIDTH_TEST_PIXELS = 128;

// The codes EstablishLink will link to; any other code is reported as an unknown camera.
bool accepted(uint32_t code) {
    switch (code) {
        case 4: case 5: case 6: case 8: case 10: case 12: case 13: case 14: case 15:
        case 16: case 17: case 18: case 19: case 20: case 21:
            return true;
        default:
            return false;
    }
}

// Codes the camera's EEPROM names (all but the two told by their version code).
bool eepromTyped(uint32_t code) {
    return accepted(code) && code != 6 && code != 8;
}

// Model indices above a family's last model are clamped to that model, e.g. an index of 9 becomes
// 8 for code 17.
uint32_t capped(uint32_t value, uint32_t cap) {
    return value < cap ? value : cap;
}

// The link flags are cleared on every attempt, so flags from a camera linked earlier do not
// survive a relink or a failed link.
void clearLinkFlags(DriverHandleRecord& r) {
    r.adc16Bit = r.largeTrackingCCD = r.tc253Variant = r.kai340Variant = r.colorCCD = r.eepromOption4 = 0;
    r.vddStaysOn = r.btdiCapable = r.msExposureCapable = r.requiresStartExposure2 = r.sensorOptionOne = 0;
    r.vflushOffForExposure = 0;
    r.aoModel = 0;
    r.vddState = VDD_STATE_UNKNOWN;
}

// The code the USB engine names, where it names one; the EEPROM's word counts otherwise.
uint32_t applyFamilyFlags(DriverHandleRecord& r, uint32_t code) {
    // Family flags already on the record take precedence over the EEPROM's code. Family 17 turns
    // into 19 when the EEPROM says 19, and the flags are moved to match.
    if (r.family16) return 16;
    if (r.family17) {
        if (code == 19) {
            r.family19 = 1;
            r.family17 = 0;
            return 19;
        }
        return 17;
    }
    if (r.family20) return 20;
    if (r.family21) return 21;
    return code;
}

void setModelIndices(DriverHandleRecord& r, uint32_t code) {
    const uint32_t m = r.eepromCopy.modelIndex;
    if (code == 15) r.model15 = capped(m, 6);
    r.family16 = code == 16;
    if (code == 16) r.model16 = capped(m, 5);
    r.family20 = code == 20;
    r.family21 = code == 21;
    if (code == 21) r.model21 = capped(m, 3);
    r.family17 = 0;
    r.zelmoLargeVariant = 0;
    if (code == 17) {
        r.zelmoLargeVariant = (r.eepromCopy.options & OPTION_LARGE_TRACKING) != 0;
        r.family17 = 1;
        r.model17 = capped(m, 8);
    }
    r.family19 = code == 19;
    if (code == 19) r.model19 = capped(m, 7);
}

// Exact match: the text must either fill the serial field or be followed by a NUL, so "KAI340"
// does not match "KAI3400".
bool serialIs(const CameraEEPROM& e, const char* text) {
    const std::size_t n = std::strlen(text);
    return std::strncmp(e.serialNumber, text, n) == 0 && (n == sizeof e.serialNumber || e.serialNumber[n] == '\0');
}

void setVariants(DriverHandleRecord& r, uint32_t code) {
    if (code == 15 && r.model15 == 5) r.vddStaysOn = 1;
    if (code == 6 || code == 8) {
        r.legacyReadout = 1;
        r.microReadout = 0;
    }
    if (code == 8) r.adc16Bit = DetectAdcWidth();
    r.largeTrackingCCD =
        r.usbClassLink && ((r.eepromCopy.options & OPTION_LARGE_TRACKING) != 0 || code == 17 || code == 19);
    // TC253 when a code-8 camera's firmware low byte is at least 0x11.
    r.tc253Variant = code == 8 && (r.firmwareVersion & 0xFF) >= TC253_FIRMWARE;
    if (code == 14 && serialIs(r.eepromCopy, "KAI340")) r.kai340Variant = 1;
    if ((r.eepromCopy.options & OPTION_COLOR) != 0) r.colorCCD = 1;
    if ((r.eepromCopy.options & OPTION_4) != 0) r.eepromOption4 = 1;
    if (r.eepromCopy.sensorOption == 1) r.sensorOptionOne = 1;
}

void readColumnRecord(DriverHandleRecord& r) {
    // writeFlag 0 makes the request a read. On failure the record is zeroed, and repairColumns
    // skips every zero entry, so no columns are repaired.
    r.columnRecord.writeFlag = 0;
    ColumnEEPROMParams request = r.columnRecord;
    if (ColumnEEPROM(&request, &r.columnRecord) != MORV_ERR_NO_ERROR) r.columnRecord = ColumnEEPROMParams{};
}

// The A/D gain and the offset readers; only the gain's error is reported.
uint16_t primeGainAndOffsets(const DriverHandleRecord& r) {
    const uint16_t error = MicroInitADGain(0, 1);
    // The offset of CCD 0 and 1 is read, and of CCD 2 as well when an external tracking CCD is
    // fitted. Their errors are dropped.
    const uint16_t last = r.externalTrackingCCD ? 2 : 1;
    for (uint16_t ccd = 0; ccd <= last; ++ccd) {
        ReadOffsetParams p{ccd};
        ReadOffsetResults out{};
        (void)ReadOffset(&p, &out);
    }
    return error;
}

// Identifies the camera: its version code, then (for EEPROM-typed cameras) the EEPROM's code.
uint16_t identify(DriverHandleRecord& r, uint32_t& code, uint16_t& version) {
    uint16_t reply[2] = {0, 0};
    uint16_t error = morv::MicroCommand(MC_GET_VERSION, 4, nullptr, reply);
    version = reply[0];
    code = reply[1];
    // Codes 6 and 8 are taken from the version reply as they are, without an EEPROM read.
    if (error != MORV_ERR_NO_ERROR || code == 6 || code == 8) return error;
    if (eepromTyped(code)) {
        r.cameraType = code;
        error = GetEEPROM(static_cast<uint16_t>(code), r.eepromCopy);
        code = r.eepromCopy.model;
        // A bad EEPROM checksum or read still lets the camera link, with whatever GetEEPROM left
        // in the copy. Vdd is turned off only when the error is clear.
        if (error == MORV_ERR_CHECKSUM_ERROR || error == MORV_ERR_EEPROM_ERROR) error = MORV_ERR_NO_ERROR;
        if (error == MORV_ERR_NO_ERROR) SetVdd(false);
    } else {
        error = MORV_ERR_UNKNOWN_CAMERA;
    }
    // Read on USB-class links even when identification failed.
    if (r.usbClassLink) (void)GetBootEEPROM(static_cast<uint16_t>(code), r.bootEepromCopy);
    return error;
}

}  // namespace

const char* CameraTypeText(uint32_t code) {
    return CAMERA_TYPE_TEXTS[code < CAMERA_TYPE_ROWS ? code : PLACEHOLDER_TYPE];
}

uint16_t DetectAdcWidth() {
    DriverHandleRecord& r = CurrentRecord();
    r.adc16Bit = 1;
    // A USB-class link reads no parallel offset: there is nothing to test, the camera is 12-bit.
    if (r.usbClassLink) return 0;
    uint16_t offset = 0;
    // Reads a parallel offset line of the chip's total width into the scratch line.
    if (ReadParallelOffset(8, static_cast<uint16_t>(r.ccdGeometry[0].totalWidth), offset, 0xFFFF) !=
        MORV_ERR_NO_ERROR)
        return 0;
    const uint16_t* p = LineScratch();
    // Compares each pixel's top four bits with the low four bits of the pixel before. It returns 1
    // at the first pair that differs and 0 when all 127 pairs match.
    for (std::size_t i = 1; i < WIDTH_TEST_PIXELS; ++i)
        if ((p[i] >> 12) != (p[i - 1] & 0x0F)) return 1;
    return 0;
}

uint16_t EstablishLink(void* results) {
    DriverHandleRecord& r = CurrentRecord();
    clearLinkFlags(r);
    r.usbClassLink = r.linkType == LINK_USB || r.linkType == LINK_ETHERNET_USB;
    // A plain USB link is flushed before the version request; a failed flush is reported as an OS
    // error.
    if (r.linkType == LINK_USB && USBFlush() != MORV_ERR_NO_ERROR) return MORV_ERR_OS_ERROR;

    uint32_t code = 0;
    uint16_t version = 0;
    uint16_t error = identify(r, code, version);
    if (error == MORV_ERR_NO_ERROR) {
        code = applyFamilyFlags(r, code);
        // A stored code outside the accepted ones would index the camera tables past their rows.
        if (!accepted(code)) error = MORV_ERR_UNKNOWN_CAMERA;
    }
    if (error != MORV_ERR_NO_ERROR) {
        r.linkEstablished = 0;
        // Every failure except an unknown camera is reported as camera not found, and the link is
        // marked down.
        return error == MORV_ERR_UNKNOWN_CAMERA ? error : static_cast<uint16_t>(MORV_ERR_CAMERA_NOT_FOUND);
    }
    r.cameraType = code;
    r.firmwareVersion = version;

    if ((code == 17 || code == 19) && r.linkType == LINK_USB) {
        uint16_t word = 0;
        (void)QueryAltPipeWord(word);
    }
    setModelIndices(r, code);
    if (code == 16) (void)CheckGateArray();
    setVariants(r, code);
    if (code == 21) readColumnRecord(r);
    SetupCameraGeometry(code, r.largeTrackingCCD);
    // The TC253 variant moves the left columns to 710 and loses two active columns. Example: width
    // 500 with 10 right columns gives 498 + 710 + 10 = 1218.
    if (r.tc253Variant) {
        CCDGeometry& g = r.ccdGeometry[0];
        g.leftColumns = TC253_LEFT_COLUMNS;
        g.width = static_cast<int16_t>(g.width - 2);
        g.totalWidth = static_cast<int16_t>(g.width + g.leftColumns + g.rightColumns);
    }
    if (r.usbClassLink && code != 16 && code != 20) DetectI2CAO();
    // Only the gain's error can turn a found camera into a failed call, and the link is still
    // marked established.
    if (DriverControlValue(DC_SKIP_LINK_GAIN_STEPS) == 0 && r.usbClassLink) error = primeGainAndOffsets(r);

    r.linkEstablished = 1;
    if (results != nullptr) writeRecord(results, EstablishLinkResults{static_cast<uint16_t>(code)});
    if (r.autoFreeze) (void)FreezeTE(0);
    return error;
}

uint16_t GetLinkStatus(void* results) {
    if (results == nullptr) return MORV_ERR_BAD_PARAMETER;
    const DriverHandleRecord& r = CurrentRecord();
    const bool linked = r.linkEstablished == 1;
    // Words: the link flag, a zero, and the camera code. The code and both counters read as 0
    // unless the flag is exactly 1.
    const uint16_t words[3] = {r.linkEstablished, 0, static_cast<uint16_t>(linked ? r.cameraType : 0)};
    const uint64_t counts[2] = {linked ? r.commandCount : 0, linked ? r.failedCount : 0};
    auto* out = static_cast<unsigned char*>(results);
    std::memcpy(out, words, sizeof words);  // the padding after them is the caller's
    // The counters go at their record offset (8), after the padding that follows the three words.
    std::memcpy(out + offsetof(GetLinkStatusResults, commandCount), counts, sizeof counts);
    return MORV_ERR_NO_ERROR;
}

}  // namespace morv
