// CCD line operations. Parallel-port links (1, 3) go through the camera server's command family,
// USB-class links (2, 4) through the MC_READOUT sub-commands; any other link has no way to reach
// the CCD and gives 30.
#include "CCDLineOperations.h"

#include <cmath>
#include <cstring>

#include "Clock.h"
#include "DriverHandleRecord.h"
#include "DriverHandles.h"
#include "MicroCommand.h"
#include "ParallelPortFamily.h"
#include "USBLinkLayer.h"

namespace morv {

namespace {

enum class Path { Parallel, Usb, None };

// Maps the current handle's link type to the routine family every operation below uses. Callers
// turn Path::None into MORV_ERR_DEVICE_NOT_IMPLEMENTED, except SetVdd, which then sends nothing.
Path linkPath() {
    switch (CurrentRecord().linkType) {
        case LINK_PARALLEL: case LINK_ETHERNET: return Path::Parallel;
        case LINK_USB: case LINK_ETHERNET_USB: return Path::Usb;
        default: return Path::None;
    }
}

// OFFSET_PIXELS is how many pixels an offset reading averages. OFFSET_FLOOR is taken off the
// measured exposure offset, and results below it clamp to zero. FLUSH_BIT is the bit the vertical
// flush sets or clears in the system flush register.
constexpr uint16_t OFFSET_PIXELS = 128;
constexpr uint16_t OFFSET_FLOOR = 100;
constexpr uint8_t FLUSH_BIT = 0x04;

// The exposure start and end that make the older cameras put a bias line on the CCD.
uint16_t shortExposure(uint16_t cameraType) {
    // The start record is all zero except the 64-bit value 1 copied in at byte 8. The end record
    // is two zero bytes, and it is sent only if the start succeeded.
    uint8_t start[START_EXPOSURE_RECORD_SIZE] = {};
    const uint64_t time = 1;
    std::memcpy(start + 8, &time, sizeof time);
    const uint16_t error = morv::MicroCommand(MC_START_EXPOSURE, cameraType, start, nullptr);
    if (error != MORV_ERR_NO_ERROR) return error;
    uint8_t end[2] = {};
    return morv::MicroCommand(MC_END_EXPOSURE, cameraType, end, nullptr);
}

// Masks each pixel, sums in 64 bits and rounds to nearest by adding n/2 before dividing; n must be
// non-zero. Example: pixels 100 and 101 give (201 + 1) / 2 = 101.
uint16_t mean(const uint16_t* pixels, uint32_t n, uint16_t mask) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += pixels[i] & mask;
    return static_cast<uint16_t>((sum + n / 2) / n);
}

// Types 6 and 8 keep one offset field each whatever the CCD. Other types keep separate imaging and
// tracking fields.
uint16_t& offsetTarget(DriverHandleRecord& r, uint16_t cameraType, uint16_t ccd) {
    if (cameraType == 6) return r.offsetType6;
    if (cameraType == 8) return r.offsetType8;
    return ccd != 0 ? r.trackingOffset : r.imagingOffset;
}

// The driver option and the no-offset control can switch measuring off for every type. Beyond
// that, types 14 and 16 to 21 never measure, type 15 measures unless model15 is 1, 2 or 4, and all
// other types measure.
bool offsetMeasured(const DriverHandleRecord& r, uint16_t cameraType) {
    if (r.driverOptions[DO_MEASURE_OFFSET] == 0 || DriverControlValue(DC_NO_EXPOSURE_OFFSET) != 0) return false;
    switch (cameraType) {
        case 14: case 16: case 17: case 18: case 19: case 20: case 21: return false;
        case 15: return !(r.model15 == 1 || r.model15 == 2 || r.model15 == 4);
        default: return true;
    }
}

}  // namespace

// A single static buffer serves every caller in this file, so each reading overwrites the previous
// one.
uint16_t* LineScratch() {
    static uint16_t line[LINE_SCRATCH_PIXELS];
    return line;
}

// On parallel links the CCD picks the tracking or imaging clear, and columns is not passed. USB
// links take the CCD narrowed to 8 bits.
uint16_t ClearITArray(uint16_t cameraType, uint16_t ccd, uint16_t rows, uint16_t columns, uint16_t clears) {
    switch (linkPath()) {
        case Path::Parallel:
            return ccd != 0 ? LPTClearTrackingArray(cameraType, rows, clears)
                            : LPTClearImagingArray(cameraType, rows, clears);
        case Path::Usb:
            return USBClearCCD(static_cast<uint8_t>(ccd), rows, columns, clears);
        case Path::None:
            break;
    }
    return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
}

uint16_t DumpCCDLines(uint16_t cameraType, uint16_t ccd, uint16_t columns, uint16_t lines, uint16_t vbin) {
    uint16_t error = MORV_ERR_DEVICE_NOT_IMPLEMENTED;
    switch (linkPath()) {
        case Path::Parallel:
            // Types 6 and 8 use the legacy dump for either CCD.
            if (cameraType == 6 || cameraType == 8)
                error = LPTDumpLegacyLines(cameraType, columns, lines, vbin);
            else if (ccd != 0)
                error = LPTDumpTrackingLines(cameraType, columns, lines, vbin);
            else
                error = LPTDumpLines(cameraType, columns, lines, vbin);
            break;
        case Path::Usb: {
            // The dump mask control is clamped to 65535 before it reaches USBDumpRows.
            const uint64_t control = DriverControlValue(DC_DUMP_MASK_LINES);
            const auto k = static_cast<uint32_t>(control < 65535 ? control : 65535);
            const auto c = static_cast<uint8_t>(ccd);
            const auto vb = static_cast<uint8_t>(vbin);
            // The camera's row counter cannot take a multiple of 256 chip rows in one go.
            if (lines != 0 && (static_cast<uint32_t>(lines) * vbin) % 256 == 0) {
                const auto first = static_cast<uint16_t>(lines / 2 + 1);
                error = USBDumpRows(c, columns, first, vb, k);
                const auto rest = static_cast<uint16_t>(lines - first);
                if (error == MORV_ERR_NO_ERROR && rest != 0) error = USBDumpRows(c, columns, rest, vb, k);
            } else {
                error = USBDumpRows(c, columns, lines, vb, k);
            }
            break;
        }
        case Path::None:
            break;
    }
    // The readout-started flag of the chosen CCD is cleared whether or not the dump succeeded.
    DriverHandleRecord& r = CurrentRecord();
    (ccd == 0 ? r.imagingReadoutStarted : r.trackingReadoutStarted) = 0;
    return error;
}

// Type 21 is never switched. Switching off is skipped for type 20, for type 14 with kai340Variant,
// when keepVddOn is set, or when the keep-switching option is zero. The cached vddState then
// avoids sending a request that would change nothing.
void SetVdd(bool on) {
    DriverHandleRecord& r = CurrentRecord();
    const uint32_t type = r.cameraType;
    if (type == 21) return;
    if (!on && (type == 20 || (type == 14 && r.kai340Variant) || r.keepVddOn ||
                r.driverOptions[DO_KEEP_VDD_SWITCHING] == 0))
        return;
    const uint16_t wanted = on ? 1 : 0;
    if (wanted == r.vddState) return;
    uint16_t changed = 0;
    switch (linkPath()) {
        case Path::Parallel: changed = LPTSetVdd(wanted); break;
        case Path::Usb: changed = USBSetVdd(static_cast<uint8_t>(wanted)); break;
        case Path::None: break;
    }
    // The settle wait runs only after a successful switch-on reported as a change: 350 ms for type
    // 15 model 4 or type 10, 150 ms for type 16, otherwise 250 ms.
    if (on && changed != 0) {
        uint64_t settle = 250;
        if ((type == 15 && r.model15 == 4) || type == 10)
            settle = 350;
        else if (type == 16)
            settle = 150;
        SleepMilliseconds(settle);
    }
    r.vddState = wanted;
}

// Without the control, the capability flag and the firmware flag, this returns success and does
// nothing. Types 17, 19, 20 and 21 also succeed silently, and any type other than 14, 15 and 18 is
// refused.
uint16_t EnableVerticalFlush(bool on) {
    const DriverHandleRecord& r = CurrentRecord();
    if (DriverControlValue(DC_VERTICAL_FLUSH) == 0 || !r.verticalFlushCapable || !r.verticalFlushFirmware)
        return MORV_ERR_NO_ERROR;
    const uint32_t type = r.cameraType;
    if (type == 17 || type == 19 || type == 20 || type == 21) return MORV_ERR_NO_ERROR;
    if (type != 14 && type != 15 && type != 18) return MORV_ERR_BAD_CAMERA_COMMAND;
    const auto t = static_cast<uint16_t>(type);
    // The request record has room for a read's data bytes, as the encoder copies them.
    uint8_t read[4 + MC_SYSTEM_READ_MAX] = {0, 1, SYSTEM_FLUSH_ADDRESS, 0};
    uint8_t reply[MC_SYSTEM_READ_MAX] = {};
    uint16_t error = morv::MicroCommand(MC_SYSTEM, t, read, reply);
    if (error != MORV_ERR_NO_ERROR) return error;
    // Read-modify-write keeps the other bits of the register. Example: a reply of 0x31 becomes
    // 0x35 for on and stays 0x31 for off.
    const auto value = static_cast<uint8_t>(on ? reply[0] | FLUSH_BIT : reply[0] & ~FLUSH_BIT);
    uint8_t write[5] = {1, 1, SYSTEM_FLUSH_ADDRESS, 0, value};
    return morv::MicroCommand(MC_SYSTEM, t, write, nullptr);
}

// When no measurement applies, the stored offset is zeroed and the call succeeds. A failed read
// returns before target is touched, so the old offset stays.
uint16_t MeasureExposureOffset(uint16_t cameraType, uint16_t ccd, uint16_t a, uint16_t b) {
    DriverHandleRecord& r = CurrentRecord();
    uint16_t& target = offsetTarget(r, cameraType, ccd);
    if (!offsetMeasured(r, cameraType)) {
        target = 0;
        return MORV_ERR_NO_ERROR;
    }
    uint16_t* line = LineScratch();
    uint16_t error = MORV_ERR_DEVICE_NOT_IMPLEMENTED;
    switch (linkPath()) {
        case Path::Parallel: error = ReadOffsetPixels(cameraType, ccd, OFFSET_PIXELS, line, a, b); break;
        case Path::Usb:
            // On USB links the 128 pixels start at column a + b. The parallel path hands a and b
            // to ReadOffsetPixels separately.
            error = USBGetPixels(ccd, line, static_cast<uint16_t>(a + b), OFFSET_PIXELS, 0, 1);
            break;
        case Path::None: break;
    }
    if (error != MORV_ERR_NO_ERROR) return error;
    const uint16_t level = mean(line, OFFSET_PIXELS, 0xFFFF);
    // Example: a mean of 1150 stores 1050, and a mean of 80 stores 0.
    target = level >= OFFSET_FLOOR ? static_cast<uint16_t>(level - OFFSET_FLOOR) : 0;
    return MORV_ERR_NO_ERROR;
}

uint16_t ReadOffsetPixels(uint16_t cameraType, uint16_t ccd, uint16_t count, uint16_t* buffer, uint16_t a,
                          uint16_t b) {
    uint16_t error = MORV_ERR_NO_ERROR;
    // Only types 6 and 8 prepare a bias line first. Both write 4 to port 0, with the result
    // ignored; type 6 then runs the short exposure and type 8 sends MC_CONTROL_CCD.
    if (cameraType == 6) {
        (void)LPTWritePort(0, 4);
        error = shortExposure(cameraType);
    } else if (cameraType == 8) {
        (void)LPTWritePort(0, 4);
        error = morv::MicroCommand(MC_CONTROL_CCD, 8, nullptr, nullptr);
    }
    if (error != MORV_ERR_NO_ERROR) return error;
    return LPTGetPixels(cameraType, ccd, b, count, 0, 1, 1, a, buffer);
}

// USB links report an offset of zero and succeed. On parallel links type 8 gets both the CCD
// control command and the short exposure, and any failure leaves offset unchanged.
uint16_t ReadParallelOffset(uint16_t cameraType, uint16_t column, uint16_t& offset, uint16_t mask) {
    switch (linkPath()) {
        case Path::Usb:
            offset = 0;
            return MORV_ERR_NO_ERROR;
        case Path::None:
            return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
        case Path::Parallel:
            break;
    }
    (void)LPTWritePort(0, 4);
    uint16_t error = MORV_ERR_NO_ERROR;
    if (cameraType == 8) error = morv::MicroCommand(MC_CONTROL_CCD, 8, nullptr, nullptr);
    if (error == MORV_ERR_NO_ERROR) error = shortExposure(cameraType);
    uint16_t* line = LineScratch();
    if (error == MORV_ERR_NO_ERROR)
        error = LPTGetPixels(cameraType, 0, static_cast<uint16_t>(column * 10), OFFSET_PIXELS, 0, 1, 1, 0, line);
    if (error != MORV_ERR_NO_ERROR) return error;
    offset = mean(line, OFFSET_PIXELS, mask);
    return MORV_ERR_NO_ERROR;
}

// Clears the array once, powers Vdd for the imaging CCD, then reads 260 pixels for type 21 and 256
// for others.
uint16_t MeasureOffsetStats(uint16_t cameraType, uint16_t ccd, uint16_t rows, uint16_t columns, uint16_t& offset,
                            double* noise) {
    uint16_t error = ClearITArray(cameraType, ccd, rows, columns, 1);
    if (error != MORV_ERR_NO_ERROR) return error;
    if (ccd == 0) SetVdd(true);
    const uint16_t n = cameraType == 21 ? 260 : 256;
    uint16_t* line = LineScratch();
    switch (linkPath()) {
        case Path::Parallel: error = LPTGetPixels(cameraType, ccd, columns, n, 0, 1, 1, 0, line); break;
        case Path::Usb: error = USBGetPixels(ccd, line, columns, n, 0, 1); break;
        case Path::None: error = MORV_ERR_DEVICE_NOT_IMPLEMENTED; break;
    }
    double sum = 0.0;
    double squares = 0.0;
    for (uint16_t i = 0; i < n; ++i) {
        sum += line[i];
        squares += static_cast<double>(line[i]) * line[i];
    }
    offset = mean(line, n, 0xFFFF);
    if (noise != nullptr) {
        const double m = sum / n;
        // Population variance taken as the mean of squares minus the squared mean. Rounding can
        // make it slightly negative, so it is clamped to zero. Example: pixels alternating 100 and
        // 102 give 10202 − 10201 = 1, so the noise is 1.
        const double variance = squares / n - m * m;
        *noise = std::sqrt(variance > 0.0 ? variance : 0.0);
    }
    // Vdd goes back off only for the imaging CCD and only when vddStaysOn is zero.
    if (ccd == 0 && CurrentRecord().vddStaysOn == 0) SetVdd(false);
    return error;
}

uint16_t ClockAD(uint16_t count) {
    // The count is capped at CLOCK_AD_LIMIT. USB links clock the converter by reading n pixels
    // from CCD 0, column 0 into the scratch line, and the pixels themselves go unused.
    const uint16_t n = count < CLOCK_AD_LIMIT ? count : CLOCK_AD_LIMIT;
    switch (linkPath()) {
        case Path::Parallel: return LPTClockAD(n);
        case Path::Usb: return USBGetPixels(0, LineScratch(), 0, n, 0, 1);
        case Path::None: break;
    }
    return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
}

uint16_t ClockADCommand(const void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    uint16_t count = 0;
    // memcpy reads the word at byte 6 whatever the alignment of the caller's record.
    std::memcpy(&count, static_cast<const uint8_t*>(params) + 6, sizeof count);
    return ClockAD(count);
}

}  // namespace morv
